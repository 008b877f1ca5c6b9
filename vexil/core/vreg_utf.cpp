// VReg: the UTF-8 and UTF-16 conversions of wide mode.
#include "vexil/core/vreg.h"

namespace VReg {

namespace {

// Converts text between UTF-8 and UTF-16 one character at a time: each pass decodes a code point
// from the input, works out its length in the other form, and writes it only if it fits whole with
// a terminator behind it. Ill-formed input becomes U+FFFD and the loop goes on, so neither
// direction reports an error. No state is shared between calls.
constexpr uint32_t kReplacement = 0xFFFD;

// Decodes the character at input[0], of at most available bytes (none of them zero, as
// the caller stops there). Returns the bytes it takes.
uint32_t DecodeUtf8(const unsigned char* input, uint32_t available, uint32_t* code) {
    unsigned char lead = input[0];
    uint32_t need = lead < 0x80   ? 0
                    : lead < 0xC0 ? 99
                    : lead < 0xE0 ? 1
                    : lead < 0xF0 ? 2
                    : lead < 0xF8 ? 3
                                  : 99;
    if (need == 0) {
        *code = lead;
        return 1;
    }
    *code = kReplacement;
    // Returning here also keeps 99 from being used below as a shift count and as an index into
    // kLowest.
    if (need == 99) return 1;  // a continuation byte without its lead, or no lead at all
    // The mask keeps the lead's payload: 5, 4 or 3 bits for need 1, 2 or 3. E2 82 AC starts with
    // 2, then becomes 0x82, then 0x20AC.
    uint32_t value = lead & (0x3Fu >> need);
    uint32_t got = 0;
    while (got < need && 1 + got < available && (input[1 + got] & 0xC0) == 0x80) {
        value = (value << 6) | (input[1 + got] & 0x3Fu);
        ++got;
    }
    // A sequence cut short ends before the byte that broke it.
    if (got < need) return 1 + got;
    static const uint32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
    // A value that a shorter sequence could hold is refused: C0 80 decodes to 0, below 0x80, so
    // *code stays U+FFFD while both bytes are consumed.
    bool overlong = value < kLowest[need];
    bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (!overlong && !surrogate && value <= 0x10FFFF) *code = value;
    return 1 + need;
}

// The result must agree with the branches in Utf16ToUtf8 that write the bytes, as the space check
// relies on it.
uint32_t Utf8Length(uint32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

}  // namespace

uint32_t Utf8ToUtf16(const char* input, uint32_t inputLength, uint16_t* output, uint32_t size) {
    if (output == nullptr || size == 0) return 0;
    uint32_t written = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(input);
    for (uint32_t read = 0; bytes != nullptr && read < inputLength && bytes[read] != 0;) {
        uint32_t available = inputLength - read;
        // Never past a terminator, whatever length the caller gave.
        for (uint32_t i = 1; i < available && i < 4; ++i) {
            if (bytes[read + i] == 0) {
                available = i;
                break;
            }
        }
        uint32_t code = 0;
        uint32_t taken = DecodeUtf8(bytes + read, available < 4 ? available : 4, &code);
        uint32_t units = code >= 0x10000 ? 2 : 1;
        // Counting both halves of a pair plus the terminator means no pair is split, and leaves
        // written below size for the final zero.
        if (written + units + 1 > size) break;
        if (units == 2) {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
            // ten, 0x200, give DE00.
            output[written++] = static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10));
            output[written++] = static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            output[written++] = static_cast<uint16_t>(code);
        }
        read += taken;
    }
    output[written++] = 0;
    return written;
}

uint32_t Utf16ToUtf8(const uint16_t* input, uint32_t inputLength, char* output, uint32_t size) {
    if (output == nullptr || size == 0) return 0;
    uint32_t written = 0;
    for (uint32_t read = 0; input != nullptr && read < inputLength && input[read] != 0;) {
        uint32_t code = input[read];
        uint32_t taken = 1;
        // The bound is tested before the next unit is read, so a high half at the very end falls
        // through to the replacement.
        if (code >= 0xD800 && code <= 0xDBFF && read + 1 < inputLength && input[read + 1] >= 0xDC00 &&
            input[read + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (input[read + 1] - 0xDC00u);
            taken = 2;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // Only this unit is consumed; the one after it is decoded on its own.
            code = kReplacement;  // half of a pair
        }
        uint32_t length = Utf8Length(code);
        if (written + length + 1 > size) break;
        auto* out = reinterpret_cast<unsigned char*>(output + written);
        if (length == 1) {
            out[0] = static_cast<unsigned char>(code);
        } else if (length == 2) {
            out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else if (length == 3) {
            out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
            out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
            out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        }
        written += length;
        read += taken;
    }
    output[written++] = '\0';
    return written;
}

}  // namespace VReg
