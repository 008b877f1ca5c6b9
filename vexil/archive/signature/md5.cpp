// MD5 block function, fully unrolled, and the buffering around it.
#include "vexil/archive/signature/md5.h"

#include "vexil/archive/signature/block_hash.h"

#include <cstring>

namespace VMd5 {

namespace {

// Computes MD5 digests in one go or piece by piece. Init sets the chaining values and a zero bit
// count; Update hands bytes to VBlockHash, which runs Transform over full 64-byte blocks and keeps
// the rest in the context; Final pads, runs the last block or two and writes out the state. The
// position inside the partial block is derived from the context's bit count, so Init has to come
// before the first Update.
inline uint32_t Rol(uint32_t x, int n) {
    // n must lie between 1 and 31, because shifting 32 bits by 32 is undefined. The steps below
    // use 4 to 23.
    return (x << n) | (x >> (32 - n));
}

// Works byte by byte, so neither alignment nor the host's byte order matters: 61 62 63 80 gives
// 0x80636261.
inline uint32_t LoadLittle(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreLittle(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The four auxiliary functions, in forms with fewer operations than the textbook ones.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Selects x where z has a 1 bit and y where it has a 0: a zero bit masks the xor away, and a one
// bit cancels y.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, with the last semicolon left to the caller, so it cannot be the body
// of an unbraced if or loop. Of the four variables only the one passed as a changes.
#define MD5_STEP(f, a, b, c, d, word, constant, shift) \
    a += f(b, c, d) + (word) + (constant);             \
    a = Rol(a, shift) + (b)

// Updates state in place, each block starting from what the previous one left, so blocks must
// arrive in message order. A count of 0 changes nothing.
void Transform(uint32_t state[4], const uint8_t* blocks, size_t count) {
    uint32_t x[16];
    for (; count > 0; --count, blocks += kBlockSize) {
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLittle(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

        // The variables move round one place per step, so a, d, c and b are updated in turn and
        // the order is restored after four steps. This first group of 16 takes the words in order.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xD76AA478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xE8C7B756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070DB, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xC1BDCEEE, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xF57C0FAF, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787C62A, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xA8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xFD469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098D8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8B44F7AF, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xFFFF5BB1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895CD7BE, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6B901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xFD987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xA679438E, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49B40821, 22);

        // Word indexes start at 1 and advance by 5 modulo 16: 1, 6, 11, 0, 5 and so on, using each
        // word once.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xF61E2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xC040B340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265E5A51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xE9B6C7AA, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xD62F105D, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xD8A1E681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xE7D3FBC8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21E1CDE6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xC33707D6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xF4D50D87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455A14ED, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xA9E3E905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xFCEFA3F8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676F02D9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8D2A4C8A, 20);

        // Here they start at 5 and advance by 3: 5, 8, 11, 14, 1.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xFFFA3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771F681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6D9D6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xFDE5380C, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xA4BEEA44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4BDECFA9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xF6BB4B60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xBEBFBC70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289B7EC6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xEAA127FA, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xD4EF3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881D05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xD9D4D039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xE6DB99E5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1FA27CF8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xC4AC5665, 23);

        // And here they start at 0 and advance by 7: 0, 7, 14, 5, 12.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xF4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432AFF97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xAB9423A7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xFC93A039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655B59C3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8F0CCC92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xFFEFF47D, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845DD1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6FA87E4F, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xFE2CE6E0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xA3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4E0811A1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xF7537E82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xBD3AF235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2AD7D2BB, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xEB86D391, 21);

        // Adds the result to the state the block began with. Without this the 64 steps could be
        // run backwards from the output.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

#undef MD5_STEP
#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F

}  // namespace

void Init(MD5CONTEXT* context) {
    // A stale count would make Update place the first bytes in the middle of the block.
    context->bitsLow = 0;
    context->bitsHigh = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    std::memset(context->block, 0, sizeof context->block);
}

// How the message is split between calls does not affect the digest. With length 0 data is not
// read.
void Update(MD5CONTEXT* context, const void* data, size_t length) {
    VBlockHash::Update(context, data, length, Transform);
}

void Final(MD5CONTEXT* context, uint8_t digest[kDigestSize]) {
    // MD5 stores the low half of the bit count first. For "abc", 24 bits, block[56] becomes 0x18
    // and the seven bytes after it 0.
    VBlockHash::Pad(context, Transform, [](uint8_t* at, uint32_t high, uint32_t low) {
        StoreLittle(at, low);
        StoreLittle(at + 4, high);
    });
    // Runs after Pad, whose last block still changes the state.
    for (uint32_t i = 0; i < 4; ++i)
        StoreLittle(digest + 4 * i, context->state[i]);
}

void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]) {
    MD5CONTEXT context;
    Init(&context);
    Update(&context, data, length);
    Final(&context, digest);
}

}  // namespace VMd5
