#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vstr_guarded.h"

namespace {

using VStrTest::GuardedBuffer;
using VStrTest::kUntouched;
using VStrTest::ResetLastError;

struct Token {
    std::string text;
    int quoted;
    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Token& token) {
    return out << "{\"" << token.text << "\", " << token.quoted << "}";
}

// Every token up to the end of the text, each taken into a guarded buffer of the given
// capacity; then one more call at the terminator, which must give an empty token.
std::vector<Token> TokenizeAll(const char* text, const char* separators, uint32_t capacity = 64) {
    std::vector<Token> tokens;
    const char* cursor = text;
    while (*cursor != '\0') {
        GuardedBuffer buffer(capacity);
        const char* before = cursor;
        int quoted = -1;
        VStr::Tokenize(&cursor, buffer.data(), capacity, separators, &quoted);
        EXPECT_TRUE(buffer.GuardsIntact());
        EXPECT_GT(cursor, before) << "no progress";
        EXPECT_LE(cursor, text + std::strlen(text));
        if (cursor <= before) break;
        tokens.push_back({buffer.Text(), quoted});
    }
    GuardedBuffer buffer(capacity);
    const char* end = cursor;
    int quoted = -1;
    VStr::Tokenize(&cursor, buffer.data(), capacity, separators, &quoted);
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(quoted, 0);
    if (capacity > 0) {
        EXPECT_EQ(buffer.Text(), "");
    }
    EXPECT_TRUE(buffer.GuardsIntact());
    return tokens;
}

struct TokenizeCase {
    const char* text;
    const char* separators;
    std::vector<Token> tokens;
};

TEST(VStrTokenize, SeparatorsAndQuotes) {
    const TokenizeCase cases[] = {
        {"  \"a b\"c d", " \"", {{"a b", 1}, {"c", 0}, {"d", 0}}},
        // A quote after text ends the token and opens the next one.
        {"ab\"cd\"", " \"", {{"ab", 0}, {"cd", 1}}},
        {"\"\"", " \"", {{"", 1}}},
        {"x\"\"y", " \"", {{"x", 0}, {"", 1}, {"y", 0}}},
        // An unterminated quote runs to the end of the text.
        {"\"abc", " \"", {{"abc", 1}}},
        {"\"unterminated text", " \"", {{"unterminated text", 1}}},
        {"\"a b\" \"c d\"", " \"", {{"a b", 1}, {"c d", 1}}},
        {"a \"b c\"", " \"", {{"a", 0}, {"b c", 1}}},
        {"a \"", " \"", {{"a", 0}, {"", 1}}},
        // Separators inside quotes belong to the token.
        {"\"a,b\" c", " ,\"", {{"a,b", 1}, {"c", 0}}},
        // Only the separator that ends a token is consumed; the next call skips the rest.
        {"a  b", " ", {{"a", 0}, {"b", 0}}},
        {"a,b;;c", ",;", {{"a", 0}, {"b", 0}, {"c", 0}}},
        {"  a  ", " ", {{"a", 0}, {"", 0}}},
        {"", " \"", {}},
        {"   ", " ", {{"", 0}}},
        // Without a quote in the set, quotes are ordinary characters.
        {"\"\"", " ", {{"\"\"", 0}}},
        {"say \"hi there\"", " ", {{"say", 0}, {"\"hi", 0}, {"there\"", 0}}},
        {"a\"b c", " ", {{"a\"b", 0}, {"c", 0}}},
        // Bytes above 0x7F, as separators and as text.
        {"a\xA0"
         "b",
         "\xA0",
         {{"a", 0}, {"b", 0}}},
        {"\x80\xFF \xE9", " ", {{"\x80\xFF", 0}, {"\xE9", 0}}},
        {"abc def", "", {{"abc def", 0}}},
    };
    for (const TokenizeCase& c : cases) {
        SCOPED_TRACE(std::string("text [") + c.text + "] separators [" + c.separators + "]");
        ResetLastError();
        EXPECT_EQ(TokenizeAll(c.text, c.separators), c.tokens);
        EXPECT_EQ(VOs::GetLastError(), kUntouched);
    }
}

struct CapacityCase {
    const char* text;
    uint32_t capacity;
    std::vector<Token> tokens;
};

TEST(VStrTokenize, LongTokensAreCutAndTheirTailSkipped) {
    const CapacityCase cases[] = {
        {"abcdefghij klm", 4, {{"abc", 0}, {"klm", 0}}},
        {"\"abcdef\" g", 3, {{"ab", 1}, {"g", 0}}},
        {"abc", 4, {{"abc", 0}}},  // exact fit
        {"abc def", 1, {{"", 0}, {"", 0}}},
        // Token boundaries do not depend on how much of a token is stored.
        {"ab\"cd\"", 1, {{"", 0}, {"", 1}}},
        {"ab\"cd\" e", 0, {{"", 0}, {"", 1}, {"", 0}}},
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(std::string("text [") + c.text + "] capacity " + std::to_string(c.capacity));
        EXPECT_EQ(TokenizeAll(c.text, " \"", c.capacity), c.tokens);
    }
}

TEST(VStrTokenize, NextCallStartsAfterTheWholeCutToken) {
    const char* text = "abcdefghij klm";
    const char* cursor = text;
    GuardedBuffer buffer(4);
    VStr::Tokenize(&cursor, buffer.data(), 4, " ", nullptr);
    EXPECT_EQ(buffer.Text(), "abc");
    EXPECT_EQ(cursor, text + 11);
    EXPECT_TRUE(buffer.GuardsIntact());
}

TEST(VStrTokenize, NoLimit) {
    const std::string word(300, 'w');
    const std::string text = word + " x";
    const char* cursor = text.c_str();
    GuardedBuffer buffer(word.size() + 8);
    VStr::Tokenize(&cursor, buffer.data(), VStr::kNoLimit, " ", nullptr);
    EXPECT_EQ(buffer.Text(), word);
    EXPECT_TRUE(buffer.UntouchedFrom(word.size() + 1));
    EXPECT_EQ(cursor, text.c_str() + word.size() + 1);
}

TEST(VStrTokenize, NullBufferWithCapacityZeroSkipsToken) {
    const char* text = "\"a b\" c";
    const char* cursor = text;
    int quoted = -1;
    ResetLastError();
    VStr::Tokenize(&cursor, nullptr, 0, " \"", &quoted);
    EXPECT_EQ(cursor, text + 5);
    EXPECT_EQ(quoted, 1);
    EXPECT_EQ(VOs::GetLastError(), kUntouched);

    GuardedBuffer buffer(8);
    VStr::Tokenize(&cursor, buffer.data(), 8, " \"", &quoted);
    EXPECT_EQ(buffer.Text(), "c");
    EXPECT_EQ(quoted, 0);
}

TEST(VStrTokenize, BadArgumentsChangeNothing) {
    const char* text = "abc def";
    const char* nullText = nullptr;
    struct Call {
        const char** cursor;
        bool buffer;
        uint32_t capacity;
        const char* separators;
    };
    const char* cursor = text;
    const Call calls[] = {
        {nullptr, true, 8, " "},    // null cursor
        {&nullText, true, 8, " "},  // null *cursor
        {&cursor, true, 8, nullptr},
        {&cursor, false, 8, " "},  // null buffer with a capacity
    };
    for (const Call& call : calls) {
        GuardedBuffer buffer(8);
        int quoted = -1;
        ResetLastError();
        VStr::Tokenize(call.cursor, call.buffer ? buffer.data() : nullptr, call.capacity, call.separators,
                       &quoted);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
        EXPECT_EQ(cursor, text);
        EXPECT_EQ(nullText, nullptr);
        EXPECT_EQ(quoted, -1);
        EXPECT_TRUE(buffer.UntouchedFrom(0));
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

}  // namespace
