// Tokenizes arbitrary text with several separator sets and capacities and compares every
// token, quoted mark and cursor with a plain model of the rules; the token must be
// terminated inside its buffer and the cursor may only move forward within the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexil/core/vstr.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t at) {
    std::fprintf(stderr, "tokenize_fuzz: %s (at offset %zu)\n", what, at);
    std::abort();
}

struct Expected {
    std::string token;  // the whole token, before any cut
    size_t end;         // cursor offset after the call
    int quoted;
};

bool InSet(const char* set, char c) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// The rules, written out again: boundaries follow the characters taken, so a short buffer
// ends a token where a large one would.
Expected Model(const char* text, size_t at, const char* separators) {
    const bool quoting = std::strchr(separators, '"') != nullptr;
    Expected out{{}, at, 0};
    bool inside = false;
    size_t p = at;
    while (InSet(separators, text[p])) {
        if (quoting && text[p] == '"') {
            ++p;
            out.quoted = 1;
            inside = true;
            break;
        }
        ++p;
    }
    size_t taken = 0;
    while (text[p] != '\0') {
        char c = text[p];
        if (quoting && c == '"') {
            if (taken != 0 && !inside) break;
            ++p;
            out.quoted = 1;
            inside = !inside;
            if (!inside) break;
            continue;
        }
        ++p;
        if (!inside && InSet(separators, c)) break;
        out.token.push_back(c);
        ++taken;
    }
    out.end = p;
    return out;
}

constexpr const char* kSeparatorSets[] = {
    " ", " \t\r\n\x1A\"", "\t\r\n\x1A\"", "\"", ",;= ", "",
};
constexpr uint32_t kCapacities[] = {0, 1, 2, 5, 260, 5000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.c_str();
    const size_t length = std::strlen(begin);  // the text ends at its first zero
    const char* end = begin + length;
    std::vector<char> token;
    for (const char* separators : kSeparatorSets) {
        for (uint32_t capacity : kCapacities) {
            // A guard byte after the buffer shows a write past the capacity even where the
            // buffer is inside a larger block.
            token.assign(capacity + 1, '\x7F');
            char* buffer = capacity == 0 ? nullptr : token.data();
            const char* cursor = begin;
            for (size_t round = 0; round <= length + 1; ++round) {
                const char* before = cursor;
                Expected expected = Model(begin, static_cast<size_t>(before - begin), separators);
                int quoted = -1;
                VStr::Tokenize(&cursor, buffer, capacity, separators, &quoted);
                size_t at = static_cast<size_t>(before - begin);
                if (cursor < before || cursor > end) Fail("cursor outside the text or moved back", at);
                if (token[capacity] != '\x7F') Fail("write past the capacity", at);
                if (static_cast<size_t>(cursor - begin) != expected.end)
                    Fail("cursor differs from the rules", at);
                if (quoted != expected.quoted) Fail("quoted mark differs from the rules", at);
                if (capacity != 0) {
                    if (std::memchr(buffer, '\0', capacity) == nullptr) Fail("token not terminated", at);
                    std::string kept = expected.token.substr(0, capacity - 1);
                    if (kept != buffer) Fail("token differs from the rules", at);
                }
                if (before == end) {
                    if (cursor != end || quoted != 0) Fail("end of text not left as it was", at);
                    if (capacity != 0 && buffer[0] != '\0') Fail("token at the end of text not empty", at);
                    break;
                }
                if (cursor == before) Fail("no progress before the end of text", at);
            }
            if (cursor != end) Fail("text not consumed", 0);
        }
    }
    return 0;
}
