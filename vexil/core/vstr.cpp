// VStr: copying, appending, length, duplication, comparison and character search.
#include "vexil/core/vstr.h"

#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace {

void InvalidParameter() {
    VErr::SetLastError(VOs::kErrorInvalidParameter);
}

// Copies at most limit characters of src and always terminates; dest has room for
// limit + 1 bytes. Returns the number of characters copied.
uint32_t CopyBounded(char* dest, const char* src, uint32_t limit) {
    uint32_t count = 0;
    while (count < limit && src[count] != '\0') {
        dest[count] = src[count];
        ++count;
    }
    dest[count] = '\0';
    return count;
}

uint32_t CopyUnbounded(char* dest, const char* src) {
    const size_t length = std::strlen(src);
    std::memcpy(dest, src, length + 1);
    return static_cast<uint32_t>(length);
}

unsigned FoldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

}  // namespace

namespace VStr {

uint32_t Copy(char* dest, const char* src, uint32_t capacity) {
    // Capacity 0 leaves no room even for the terminator: nothing is written.
    if (dest == nullptr || src == nullptr || capacity == 0) {
        InvalidParameter();
        return 0;
    }
    if (capacity == kNoLimit) return CopyUnbounded(dest, src);
    return CopyBounded(dest, src, capacity - 1);
}

uint32_t Append(char* dest, const char* src, uint32_t capacity) {
    if (dest == nullptr || src == nullptr) {
        InvalidParameter();
        return 0;
    }
    if (capacity == 0) return 0;
    if (capacity == kNoLimit) {
        const size_t length = std::strlen(dest);
        return static_cast<uint32_t>(length) + CopyUnbounded(dest + length, src);
    }
    // The existing text is looked for inside the buffer only, so that an unterminated
    // buffer is neither read nor written beyond its capacity; it is cut at capacity - 1.
    const void* end = std::memchr(dest, '\0', capacity);
    const uint32_t length =
        end == nullptr ? capacity - 1 : static_cast<uint32_t>(static_cast<const char*>(end) - dest);
    if (length >= capacity - 1) {
        dest[length] = '\0';
        return length;
    }
    return length + CopyBounded(dest + length, src, capacity - 1 - length);
}

uint32_t Len(const char* text) {
    if (text == nullptr) {
        InvalidParameter();
        return 0;
    }
    return static_cast<uint32_t>(std::strlen(text));
}

char* Dup(const char* text, const char* tag, int32_t line) {
    if (text == nullptr) {
        InvalidParameter();
        return nullptr;
    }
    const uint32_t size = Len(text) + 1;
    char* copy = static_cast<char*>(VMem::Alloc(size, tag, line));
    std::memcpy(copy, text, size);
    return copy;
}

int CompareI(const char* a, const char* b, uint32_t maxLength) {
    if (a == nullptr || b == nullptr) {
        InvalidParameter();
        // The order of the two pointers, without subtracting unrelated pointers.
        if (a == b) return 0;
        return a == nullptr ? -1 : 1;
    }
    for (uint32_t i = 0; i < maxLength; ++i) {
        const unsigned left = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned right = FoldAscii(static_cast<unsigned char>(b[i]));
        if (left != right) return static_cast<int>(left) - static_cast<int>(right);
        if (left == 0) break;
    }
    return 0;
}

const char* FindChar(const char* text, char character) {
    if (text == nullptr) {
        InvalidParameter();
        return nullptr;
    }
    if (character == '\0') return nullptr;
    for (; *text != '\0'; ++text) {
        if (*text == character) return text;
    }
    return nullptr;
}

const char* FindLastChar(const char* text, char character) {
    if (text == nullptr) {
        InvalidParameter();
        return nullptr;
    }
    if (character == '\0') return nullptr;
    const char* last = nullptr;
    for (; *text != '\0'; ++text) {
        if (*text == character) last = text;
    }
    return last;
}

}  // namespace VStr
