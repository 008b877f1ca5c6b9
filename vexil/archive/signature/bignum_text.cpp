// Big numbers: decimal text and the counted byte form.
#include <algorithm>
#include <cstring>

#include "vexil/archive/signature/bignum_internal.h"

using namespace BigCore;

namespace {

// Turns big numbers into decimal text or a length-prefixed byte string, and parses both forms
// back. The writers build the whole result in the number's own output buffer and then append it,
// copy it or hand out a pointer to it, so such a pointer holds only until that buffer is next
// rewritten. Decimal digits come out lowest first, from repeated division by 10, and are reversed
// at the end.
void FormDecimal(BigData* a) {
    BigString& s = a->output;
    s.length = 0;
    BigNumber* t = Take(a);
    Copy(*t, a->value);
    do {
        uint32_t digit = DivSmall(*t, 10);
        // Room for this digit and for the zero byte stored after the loop.
        ReserveBytes(s, s.length + 2);
        s.bytes[s.length++] = static_cast<uint8_t>('0' + digit);
    } while (!IsZero(*t));
    std::reverse(s.bytes, s.bytes + s.length);
    s.bytes[s.length] = 0;
    GiveBack(a, 1);
}

// The byte count in base-255 digits, most significant first, the end byte, the bytes.
void FormCounted(BigData* a) {
    const uint8_t* bytes;
    uint32_t length;
    BigBytePointer(a, &bytes, &length);
    uint8_t digits[8];
    uint32_t n = 0;
    uint32_t count = length;
    // Base 255 keeps every digit at 254 or less, so 0xFF can end the count without ambiguity. A
    // count of 300 gives the digits 45 and 1, written below as 01 2D FF.
    do {
        digits[n++] = static_cast<uint8_t>(count % 255);
        count /= 255;
    } while (count != 0);
    BigString& s = a->output;
    uint32_t head = n + 1;
    ReserveBytes(s, length + head + 1);
    // Shifts the bytes up within one buffer, where the ranges can overlap. The head is written
    // afterwards, or it would overwrite the first bytes.
    std::memmove(s.bytes + head, s.bytes, length);
    for (uint32_t i = 0; i < n; ++i)
        s.bytes[i] = digits[n - 1 - i];
    s.bytes[n] = 0xFF;
    s.length = length + head;
    s.bytes[s.length] = 0;
}

void PutString(const BigString& from, BigString* out, bool append) {
    if (!append) out->length = 0;
    AppendBytes(*out, from.bytes, from.length);
}

}  // namespace

// Stops at the first character that is not a digit: "12a" gives 12, and null, empty or signed text
// gives 0.
void BigFromDecimal(BigData* a, const char* text) {
    BigNumber& x = a->value;
    SetZero(x);
    if (text == nullptr) return;
    for (; *text >= '0' && *text <= '9'; ++text)
        MulSmallAdd(x, 10, static_cast<uint32_t>(*text - '0'));
}

void BigToDecimal(BigData* a, BigString* out, bool append) {
    FormDecimal(a);
    PutString(a->output, out, append);
}

// Text that does not fit loses its last digits: 12345 in a buffer of 4 becomes "123" and returns
// 3.
uint32_t BigToDecimal(BigData* a, char* buffer, uint32_t size) {
    if (size == 0) return 0;
    FormDecimal(a);
    uint32_t n = std::min(a->output.length, size - 1);
    std::memcpy(buffer, a->output.bytes, n);
    buffer[n] = 0;
    return n;
}

const char* BigToDecimal(BigData* a) {
    FormDecimal(a);
    return reinterpret_cast<const char*>(a->output.bytes);
}

void BigFromCountedBytes(BigData* a, const void* data, uint32_t length, uint32_t* used) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t count = 0;
    uint32_t i = 0;
    while (p != nullptr && i < length && p[i] != 0xFF) {
        count = std::min<uint64_t>(count * 255 + p[i], 0xFFFFFFFFu);
        ++i;
    }
    if (p == nullptr || i == length) {
        SetZero(a->value);
        if (used != nullptr) *used = length;
        return;
    }
    ++i;  // the end byte
    // A count larger than what is left is cut to it, so used never passes length.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, length - i));
    BigFromBytes(a, p + i, n);
    Trim(a->value);
    if (used != nullptr) *used = i + n;
}

void BigToCountedBytes(BigData* a, BigString* out, bool append) {
    FormCounted(a);
    PutString(a->output, out, append);
}

// Returns 0 and writes nothing when the form does not fit; a real result has at least two bytes.
uint32_t BigToCountedBytes(BigData* a, void* buffer, uint32_t size) {
    FormCounted(a);
    if (a->output.length > size) return 0;
    std::memcpy(buffer, a->output.bytes, a->output.length);
    return a->output.length;
}

void BigToCountedBytes(BigData* a, const uint8_t** bytes, uint32_t* length) {
    FormCounted(a);
    *bytes = a->output.bytes;
    *length = a->output.length;
}
