// The POSIX reader of the resource compiler's .res form: look-up by number and by name,
// languages, string-table blocks, and files that are cut short or lie about their sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vexil/os/posix/resource_res.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void Set32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
void Align(Bytes& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// A type or name: "#n" for the number n, else a UTF-16 string.
void PutId(Bytes& out, const std::string& id) {
    if (id[0] == '#') {
        Put16(out, 0xFFFF);
        Put16(out, static_cast<uint32_t>(std::stoul(id.substr(1))));
        return;
    }
    for (char c : id)
        Put16(out, static_cast<unsigned char>(c));
    Put16(out, 0);
}

// Appends one entry as the resource compiler writes it.
void PutEntry(Bytes& out, const std::string& type, const std::string& name, const std::string& data,
              uint16_t language = 0x0409) {
    size_t start = out.size();
    Put32(out, static_cast<uint32_t>(data.size()));
    Put32(out, 0);  // the header's size, below
    PutId(out, type);
    PutId(out, name);
    Align(out);
    Put32(out, 0);  // data version
    Put16(out, 0x1030);
    Put16(out, language);
    Put32(out, 0);  // version
    Put32(out, 0);  // characteristics
    Set32(out, start + 4, static_cast<uint32_t>(out.size() - start));
    out.insert(out.end(), data.begin(), data.end());
    Align(out);
}

Bytes Sample() {
    Bytes res;
    PutEntry(res, "#0", "#0", "", 0);  // the empty entry that opens every .res
    PutEntry(res, "#5", "#113", "dialog 113");
    PutEntry(res, "#256", "QUORVANEKEY", "key");
    PutEntry(res, "#6", "#7", "strings", 0x0407);
    PutEntry(res, "#6", "#7", "neutral", 0);
    PutEntry(res, "#6", "#8", "german", 0x0407);
    PutEntry(res, "#6", "#8", "english");
    PutEntry(res, "PNG", "#1", "x");
    return res;
}

// The data found, or "-" for none; "type" when only the type was found.
std::string Find(const Bytes& res, const char* type, const char* name) {
    const void* data = nullptr;
    uint32_t size = 0;
    bool typeFound = false;
    // A copy of exactly the bytes given, so that a read past them is a read past the heap
    // block (which the sanitizer builds report).
    std::vector<unsigned char> copy(res);
    if (!VOs::ResFind(copy.data(), static_cast<uint32_t>(copy.size()), type, name, &data, &size,
                      &typeFound)) {
        return typeFound ? "type" : "-";
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    EXPECT_GE(bytes, copy.data());
    EXPECT_LE(bytes + size, copy.data() + copy.size());
    return std::string(static_cast<const char*>(data), size);
}

TEST(OsResourceRes, FindsByNumberAndNameInTheBestLanguage) {
    Bytes res = Sample();
    struct Case {
        const char* type;
        const char* name;
        const char* found;
    };
    const Case cases[] = {
        {"#5", "#113", "dialog 113"},
        {"#256", "QuorvaneKey", "key"},  // names compare without case
        {"#6", "#7", "neutral"},         // neutral before another language
        {"#6", "#8", "english"},         // US English before both
        {"png", "#1", "x"},              // a named type
        {"#5", "#114", "type"},
        {"#5", "113", "type"},  // a name "113" is not the number
        {"#256", "#1", "type"},
        {"#4", "#113", "-"},
        {"#0", "#0", "-"},  // the opening entry is no resource
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        EXPECT_EQ(Find(res, c.type, c.name), c.found);
    }
}

TEST(OsResourceRes, CutShortAtEveryLength) {
    Bytes res = Sample();
    for (size_t length = 0; length < res.size(); ++length) {
        SCOPED_TRACE(length);
        Bytes cut(res.begin(), res.begin() + static_cast<long>(length));
        // What is found lies wholly inside the bytes given (Find checks), and the last entry
        // is only found once it is complete.
        Find(cut, "#5", "#113");
        EXPECT_EQ(Find(cut, "PNG", "#1"), length >= res.size() - 3 ? "x" : "-");
    }
}

TEST(OsResourceRes, SizesThatLie) {
    Bytes good;
    PutEntry(good, "#5", "#1", "first");
    size_t second = good.size();
    PutEntry(good, "#5", "#2", "second");
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"data size past the end", second, 0x7FFFFFF0},
        {"data size that wraps", second, 0xFFFFFFFF},
        {"header size below its fields", second + 4, 4},
        {"header size past the end", second + 4, 0xFFFFFFF0},
        {"header too small for its fixed fields", second + 4, 16},
        // A name that is a string without its terminating zero inside the header.
        {"unterminated name", second + 12, 0x00410041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        Set32(bad, c.at, c.value);
        if (std::string(c.name) == "unterminated name") {
            // Every unit up to the end of the header is a letter.
            for (size_t i = second + 12; i + 1 < second + 32; i += 2) {
                bad[i] = 'A';
                bad[i + 1] = 0;
            }
        }
        EXPECT_EQ(Find(bad, "#5", "#1"), "first");
        EXPECT_NE(Find(bad, "#5", "#2"), "second");
    }
}

// A string-table block: 16 counted UTF-16 strings.
Bytes Block(const std::vector<std::u16string>& strings) {
    Bytes block;
    for (size_t i = 0; i < 16; ++i) {
        std::u16string s = i < strings.size() ? strings[i] : u"";
        Put16(block, static_cast<uint32_t>(s.size()));
        for (char16_t c : s)
            Put16(block, c);
    }
    return block;
}

std::string BlockString(const Bytes& block, uint32_t index, uint32_t capacity = 64) {
    std::vector<unsigned char> copy(block);
    std::vector<char> buffer(capacity, 'x');
    uint32_t length =
        VOs::ResBlockString(copy.data(), static_cast<uint32_t>(copy.size()), index, buffer.data(), capacity);
    EXPECT_EQ(length, strlen(buffer.data()));
    return buffer.data();
}

TEST(OsResourceRes, StringBlocks) {
    Bytes block =
        Block({u"zero", u"", u"caf\u00e9", u"\U0001F600", std::u16string(1, u'\xD800') + u"x", u"last"});
    EXPECT_EQ(BlockString(block, 0), "zero");
    EXPECT_EQ(BlockString(block, 1), "");
    EXPECT_EQ(BlockString(block, 2), "caf\xC3\xA9");
    EXPECT_EQ(BlockString(block, 3), "\xF0\x9F\x98\x80");
    EXPECT_EQ(BlockString(block, 4), "\xEF\xBF\xBDx");  // a lone surrogate
    EXPECT_EQ(BlockString(block, 5), "last");
    EXPECT_EQ(BlockString(block, 15), "");
    // Cut to the buffer without splitting a character.
    EXPECT_EQ(BlockString(block, 2, 5), "caf");
    EXPECT_EQ(BlockString(block, 2, 6), "caf\xC3\xA9");
    EXPECT_EQ(BlockString(block, 0, 1), "");
    // A block cut short, or a count that runs past it, gives nothing.
    for (size_t length = 0; length < 2 + 8 + 2 + 2 + 8; ++length) {
        SCOPED_TRACE(length);
        Bytes cut(block.begin(), block.begin() + static_cast<long>(length));
        std::string text = BlockString(cut, 2);
        EXPECT_TRUE(text.empty() || text == "caf\xC3\xA9");
    }
    Bytes lying = block;
    lying[0] = 0xFF;
    lying[1] = 0x7F;
    EXPECT_EQ(BlockString(lying, 0), "");
    EXPECT_EQ(BlockString(lying, 5), "");
}

}  // namespace
