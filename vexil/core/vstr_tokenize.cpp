// VStr::Tokenize: the tokenizer that script lines are read with. Double quotes group text
// only when the separator set itself holds a double quote; otherwise they are ordinary.
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"

namespace {

bool IsSeparator(const char* separators, char c) {
    // strchr also finds the terminator of the set; the end of the text is no separator.
    return c != '\0' && std::strchr(separators, c) != nullptr;
}

}  // namespace

namespace VStr {

void Tokenize(const char** cursor, char* token, uint32_t capacity, const char* separators, int* quoted) {
    if (cursor == nullptr || *cursor == nullptr || separators == nullptr ||
        (token == nullptr && capacity != 0)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    const bool quoting = std::strchr(separators, '"') != nullptr;
    const char* p = *cursor;
    bool wasQuoted = false;
    bool insideQuotes = false;

    // Leading separators; a quote among them opens the token.
    while (IsSeparator(separators, *p)) {
        if (quoting && *p == '"') {
            ++p;
            wasQuoted = true;
            insideQuotes = true;
            break;
        }
        ++p;
    }

    // Token boundaries follow the characters taken, stored or not, so that a short buffer
    // (or none, when the token is skipped) ends the token where a large one would.
    uint32_t taken = 0;
    uint32_t stored = 0;
    while (*p != '\0') {
        const char c = *p;
        if (quoting && c == '"') {
            // A quote after text outside quotes starts the next token and stays for it.
            if (taken != 0 && !insideQuotes) break;
            ++p;
            wasQuoted = true;
            insideQuotes = !insideQuotes;
            if (!insideQuotes) break;
            continue;
        }
        ++p;
        if (!insideQuotes && IsSeparator(separators, c)) break;
        if (stored + 1 < capacity) token[stored++] = c;
        ++taken;
    }

    if (stored < capacity) token[stored] = '\0';
    *cursor = p;
    if (quoted != nullptr) *quoted = wasQuoted ? 1 : 0;
}

}  // namespace VStr
