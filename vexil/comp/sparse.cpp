// The sparse codec: zero runs and literal runs of 32 to 159 bytes behind a big-endian
// length.
#include <cstring>

#include "vexil/comp/sparse.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"

namespace VComp {
namespace {

constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kMinRun = 32;
constexpr uint32_t kMaxRun = 159;
constexpr uint8_t kLiteral = 0x80;

int Fail(uint32_t code) {
    VErr::SetLastError(code);
    return 0;
}

// Zero bytes from here on, up to limit.
uint32_t ZeroRun(const uint8_t* data, uint32_t limit) {
    uint32_t count = 0;
    while (count < limit && data[count] == 0) {
        ++count;
    }
    return count;
}

// A run of this many bytes followed by more input: every run has 32 to 159 bytes, so a
// length of 160 to 190 is split as the longest run that leaves 32.
uint32_t NextRun(uint32_t length) {
    if (length <= kMaxRun) return length;
    if (length < kMaxRun + kMinRun) return length - kMinRun;
    return kMaxRun;
}

}  // namespace

int SparseDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0)) {
        return Fail(VOs::kErrorInvalidParameter);
    }
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    if (inSize < kHeaderSize + 1) return Fail(VEXIL_ERROR_FILE_CORRUPT);
    const uint32_t length = uint32_t{src[0]} << 24 | uint32_t{src[1]} << 16 | uint32_t{src[2]} << 8 | src[3];
    if (length > *outSize) return Fail(VEXIL_ERROR_FILE_CORRUPT);

    uint32_t remaining = length;
    uint32_t read = kHeaderSize;
    while (read < inSize) {
        const uint8_t control = src[read++];
        uint32_t run = (control & 0x7Fu) + kMinRun;
        if (run > remaining) run = remaining;
        if (control & kLiteral) {
            if (inSize - read < run) return Fail(VEXIL_ERROR_FILE_CORRUPT);
            memcpy(dst, src + read, run);
            read += run;
        } else {
            memset(dst, 0, run);
        }
        dst += run;
        remaining -= run;
    }
    // Runs that stop short would leave bytes of the declared length unwritten.
    if (remaining != 0) return Fail(VEXIL_ERROR_FILE_CORRUPT);
    *outSize = length;
    return 1;
}

int SparseEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0)) {
        return Fail(VOs::kErrorInvalidParameter);
    }
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    const uint32_t capacity = *outSize;
    if (capacity < kHeaderSize + 1) return Fail(VOs::kErrorInsufficientBuffer);
    dst[0] = static_cast<uint8_t>(inSize >> 24);
    dst[1] = static_cast<uint8_t>(inSize >> 16);
    dst[2] = static_cast<uint8_t>(inSize >> 8);
    dst[3] = static_cast<uint8_t>(inSize);
    uint32_t written = kHeaderSize;
    if (inSize == 0) {
        // The decoder wants one control byte; a zero run that the length cuts to nothing.
        dst[written++] = 0;
        *outSize = written;
        return 1;
    }

    // Every run but the last must be whole: 32 to 159 bytes. The last one may be cut by the
    // declared length, which lets a short tail through.
    uint32_t pos = 0;
    while (pos < inSize) {
        const uint32_t left = inSize - pos;
        const uint32_t zeros = ZeroRun(src + pos, left);
        if (zeros >= kMinRun || zeros == left) {
            const bool last = zeros == left;
            for (uint32_t rest = zeros; rest > 0;) {
                uint32_t run = last ? (rest < kMaxRun ? rest : kMaxRun) : NextRun(rest);
                if (written == capacity) return Fail(VOs::kErrorInsufficientBuffer);
                dst[written++] = static_cast<uint8_t>((run < kMinRun ? kMinRun : run) - kMinRun);
                rest -= run;
            }
            pos += zeros;
            continue;
        }
        // Literal bytes up to the next stretch of zeros that a zero run can take: one of at
        // least 32, or one that reaches the end. Fewer than 32 borrow from that stretch.
        uint32_t literal = 0;
        while (literal < left) {
            if (src[pos + literal] != 0) {
                ++literal;
                continue;
            }
            uint32_t stretch = ZeroRun(src + pos + literal, left - literal);
            if (stretch >= kMinRun || stretch == left - literal) break;
            literal += stretch;
        }
        if (literal < kMinRun) literal = left < kMinRun ? left : kMinRun;
        const bool last = literal == left;
        for (uint32_t rest = literal; rest > 0;) {
            uint32_t run = last ? (rest < kMaxRun ? rest : kMaxRun) : NextRun(rest);
            if (capacity - written < 1 + run) return Fail(VOs::kErrorInsufficientBuffer);
            dst[written++] = static_cast<uint8_t>(kLiteral | ((run < kMinRun ? kMinRun : run) - kMinRun));
            memcpy(dst + written, src + pos + (literal - rest), run);
            written += run;
            rest -= run;
        }
        pos += literal;
    }
    *outSize = written;
    return 1;
}

}  // namespace VComp
