// Reads arbitrary text as a script would be read without running it: cut into lines
// (TakeScriptLine), each line's command word (TakeCommandWord) and its arguments
// (NextArgument) with buffers of several sizes. No argument may outgrow its buffer, a
// non-empty one starts and ends without white space (a quoted one may start with it), and
// every cursor only moves forward inside its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runner/script.h"
#include "vexil/os/path.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "next_argument_fuzz: %s\n", what);
    std::abort();
}

bool IsWhite(char c) {
    return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n' || c == '\x1A';
}

constexpr uint32_t kSizes[] = {1, 2, 7, VOs::kPathCapacity, 2 * VOs::kPathCapacity};

// Every argument of the text at begin, with each buffer size.
void CheckArguments(const char* begin) {
    const char* end = begin + std::strlen(begin);
    std::vector<char> buffer;
    for (uint32_t size : kSizes) {
        buffer.assign(size + 1, '\x7F');
        const char* cursor = begin;
        for (size_t round = 0; round <= static_cast<size_t>(end - begin) + 1; ++round) {
            const char* before = cursor;
            // White space is skipped, then the tokenizer skips separators; a Ctrl-Z among
            // them (never inside a script line) lets white space after it start the argument.
            const char* start = before;
            while (IsWhite(*start))
                ++start;
            bool leadingWhiteAllowed = false;
            while (*start == '\t' || IsLineEnd(*start)) {
                if (*start == '\x1A') leadingWhiteAllowed = true;
                ++start;
            }
            if (*start == '"') leadingWhiteAllowed = true;
            int taken = NextArgument(&cursor, buffer.data(), size);
            if (buffer[size] != '\x7F') Fail("write past the buffer");
            if (std::memchr(buffer.data(), '\0', size) == nullptr)
                Fail("argument not terminated in its buffer");
            size_t length = std::strlen(buffer.data());
            if ((taken != 0) != (length != 0)) Fail("result does not match the argument");
            if (length != 0) {
                if (IsWhite(buffer[length - 1])) Fail("white space at the end of an argument");
                if (!leadingWhiteAllowed && IsWhite(buffer[0]))
                    Fail("white space at the start of an argument");
            }
            if (cursor == nullptr || cursor < before || cursor > end)
                Fail("cursor outside the text or moved back");
            if (start == end) {
                if (cursor != end) Fail("cursor moved off the end of the text");
                break;
            }
            if (cursor == before) Fail("no progress before the end of text");
        }
        if (cursor != end) Fail("text not consumed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string original(reinterpret_cast<const char*>(data), size);
    const size_t textLength = std::strlen(original.c_str());
    std::vector<char> text(original.c_str(), original.c_str() + textLength + 1);

    // The whole text as one argument list, line ends and all.
    CheckArguments(text.data());

    char* cursor = text.data();
    char* const textEnd = text.data() + textLength;
    for (size_t lines = 0; cursor != nullptr; ++lines) {
        if (lines > textLength + 1) Fail("more lines than characters");
        char* before = cursor;
        char* line = TakeScriptLine(&cursor);
        if (line != before) Fail("the line does not start at the cursor");
        const size_t lineLength = std::strlen(line);
        for (size_t i = 0; i < lineLength; ++i) {
            if (IsLineEnd(line[i])) Fail("a line end inside a line");
        }
        if (cursor != nullptr) {
            if (cursor <= line + lineLength || cursor > textEnd) Fail("line cursor outside the text");
            for (char* at = line + lineLength + 1; at < cursor; ++at) {
                if (!IsLineEnd(*at)) Fail("the cursor skipped more than line ends");
            }
            if (IsLineEnd(*cursor)) Fail("line ends left after the cursor");
        } else if (line + lineLength != textEnd) {
            Fail("the last line does not end the text");
        }
        // Past the word is the rest of the line; the guard catches a long word.
        char word[kCommandWordSize + 1];
        word[kCommandWordSize] = '\x7F';
        const char* rest = TakeCommandWord(line, word);
        if (word[kCommandWordSize] != '\x7F') Fail("command word past its buffer");
        if (std::memchr(word, '\0', kCommandWordSize) == nullptr) Fail("command word not terminated");
        if (rest < line || rest > line + lineLength) Fail("rest of the line outside the line");
        FindCommand(word);
        CheckArguments(rest);
    }
    return 0;
}
