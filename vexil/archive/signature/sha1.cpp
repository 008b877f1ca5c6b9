// SHA-1 block functions and the buffering around them. The portable block function keeps a
// rolling 16-word schedule and is fully unrolled; the accelerated one uses the processor's
// SHA-1 instructions four rounds at a time and is chosen once, when the processor has them.
#include "vexil/archive/signature/sha1.h"

#include "vexil/archive/signature/block_hash.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Guards both the intrinsics and the calls that reach them; where it is 0, Transform goes straight
// to the portable function.
#define VEXIL_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define VEXIL_SHA1_X86 0
#endif

namespace VSha1 {

namespace {

// One constant for each run of 20 rounds. Only the portable rounds name them, since
// _mm_sha1rnds4_epu32 picks its own from the function number 0 to 3.
constexpr uint32_t kK0 = 0x5A827999;
constexpr uint32_t kK1 = 0x6ED9EBA1;
constexpr uint32_t kK2 = 0x8F1BBCDC;
constexpr uint32_t kK3 = 0xCA62C1D6;

inline uint32_t Rol(uint32_t x, int n) {
    // n must lie between 1 and 31, because a shift by 32 is undefined; the callers use 1, 5 and
    // 30.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadBig(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBig(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

#if VEXIL_SHA1_X86
// SSSE3 and SSE4.1 are required beside the SHA bit because TransformSha also shuffles bytes and
// extracts a lane. A processor without the needed cpuid leaf counts as having no acceleration.
bool DetectAcceleration() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!ssse3 || !sse41) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 29)) != 0;
}

// The initialiser of a static local runs once even when several threads arrive together, so later
// calls just read the result.
bool HasAcceleration() {
    static const bool kHas = DetectAcceleration();
    return kHas;
}

// Four rounds with the next schedule words in cur; other receives the state that the next
// group's sha1nexte turns into its e term.
#define SHA1_GROUP(f, cur, other, msg)   \
    cur = _mm_sha1nexte_epu32(cur, msg); \
    other = abcd;                        \
    abcd = _mm_sha1rnds4_epu32(abcd, cur, f)
// Three steps turn the last 16 schedule words into the next four. msg1 combines w[i-16] and
// w[i-14], the xor brings in w[i-8], and msg2 adds w[i-3] and rotates by 1. Each register must go
// through them in that order.
#define SHA1_MSG1(to, from) to = _mm_sha1msg1_epu32(to, from)
#define SHA1_XOR(to, from) to = _mm_xor_si128(to, from)
#define SHA1_MSG2(to, from) to = _mm_sha1msg2_epu32(to, from)
// Groups 4 to 15: the four rounds and every schedule step that their words take part in.
#define SHA1_FULL(f, cur, other, m, prev, prev2, next) \
    SHA1_GROUP(f, cur, other, m);                      \
    SHA1_MSG1(prev, m);                                \
    SHA1_XOR(prev2, m);                                \
    SHA1_MSG2(next, m)

// Call it only after HasAcceleration has returned true: the target attribute lets the compiler
// emit these instructions but does not check that the processor has them.
__attribute__((target("sha,sse4.1,ssse3"))) void TransformSha(uint32_t state[5], const uint8_t* blocks,
                                                              size_t count) {
    // Reverses all 16 bytes of a register. That makes each word big-endian and also puts the first
    // word in the top lane, where the SHA instructions expect it.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    // 0x1B reverses the four lanes, so that state[0] lands in the top one; the same shuffle undoes
    // it before the store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // e sits in the top lane with zeros below, so adding it to a message register touches just the
    // first word.
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    __m128i e1;
    for (; count > 0; --count, blocks += kBlockSize) {
        const __m128i abcdSaved = abcd, e0Saved = e0;
        const __m128i* words = reinterpret_cast<const __m128i*>(blocks);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(words), order);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), order);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), order);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), order);

        // The first group adds e directly because it is already in its final form. Later groups
        // derive it with sha1nexte from an earlier abcd.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        SHA1_GROUP(0, e1, e0, m1);
        SHA1_MSG1(m0, m1);
        SHA1_GROUP(0, e0, e1, m2);
        SHA1_MSG1(m1, m2);
        SHA1_XOR(m0, m2);
        SHA1_GROUP(0, e1, e0, m3);
        SHA1_MSG1(m2, m3);
        SHA1_XOR(m1, m3);
        SHA1_MSG2(m0, m3);
        SHA1_FULL(0, e0, e1, m0, m3, m2, m1);  // group 4
        SHA1_FULL(1, e1, e0, m1, m0, m3, m2);
        SHA1_FULL(1, e0, e1, m2, m1, m0, m3);
        SHA1_FULL(1, e1, e0, m3, m2, m1, m0);
        SHA1_FULL(1, e0, e1, m0, m3, m2, m1);  // group 8
        SHA1_FULL(1, e1, e0, m1, m0, m3, m2);
        SHA1_FULL(2, e0, e1, m2, m1, m0, m3);
        SHA1_FULL(2, e1, e0, m3, m2, m1, m0);
        SHA1_FULL(2, e0, e1, m0, m3, m2, m1);  // group 12
        SHA1_FULL(2, e1, e0, m1, m0, m3, m2);
        SHA1_FULL(2, e0, e1, m2, m1, m0, m3);
        SHA1_FULL(3, e1, e0, m3, m2, m1, m0);
        SHA1_FULL(3, e0, e1, m0, m3, m2, m1);  // group 16: the last words need no more steps
        SHA1_GROUP(3, e1, e0, m1);
        SHA1_XOR(m3, m1);
        SHA1_MSG2(m2, m1);
        SHA1_GROUP(3, e0, e1, m2);
        SHA1_MSG2(m3, m2);
        SHA1_GROUP(3, e1, e0, m3);

        // e0 holds abcd from before the last four rounds. sha1nexte rotates its top word by 30 and
        // adds the saved e, which yields the new e and keeps the lower lanes zero for the next
        // block.
        e0 = _mm_sha1nexte_epu32(e0, e0Saved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef SHA1_FULL
#undef SHA1_MSG2
#undef SHA1_XOR
#undef SHA1_MSG1
#undef SHA1_GROUP
#endif

// Both paths give the same state for the same blocks, so callers need not know which one ran.
void Transform(uint32_t state[5], const uint8_t* blocks, size_t count) {
#if VEXIL_SHA1_X86
    if (HasAcceleration()) {
        TransformSha(state, blocks, count);
        return;
    }
#endif
    TransformPortable(state, blocks, count);
}

}  // namespace

// Round i of the portable function: words 0 to 15 come from the block, later ones from the
// rolling schedule. The five variables rotate through the argument positions.
#define SHA1_WORD(i) \
    ((i) < 16        \
         ? w[(i)&15] \
         : (w[(i)&15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1)))
// Takes bits of c where b is 1 and of d where it is 0. SHA1_WORD can store into w, so it must be
// evaluated once per round and in ascending order of i.
#define SHA1_CHOOSE(a, b, c, d, e, i)                          \
    e += (((c ^ d) & b) ^ d) + SHA1_WORD(i) + kK0 + Rol(a, 5); \
    b = Rol(b, 30)
#define SHA1_PARITY1(a, b, c, d, e, i)                 \
    e += (b ^ c ^ d) + SHA1_WORD(i) + kK1 + Rol(a, 5); \
    b = Rol(b, 30)
// Each bit of the result is the value that at least two of b, c and d share.
#define SHA1_MAJORITY(a, b, c, d, e, i)                              \
    e += ((b & c) | ((b | c) & d)) + SHA1_WORD(i) + kK2 + Rol(a, 5); \
    b = Rol(b, 30)
#define SHA1_PARITY3(a, b, c, d, e, i)                 \
    e += (b ^ c ^ d) + SHA1_WORD(i) + kK3 + Rol(a, 5); \
    b = Rol(b, 30)
// Renaming the arguments replaces moving five variables. After five rounds every name is back in
// its place, which is why the calls can be repeated with i going up by 5.
#define SHA1_FIVE(round, i)        \
    round(a, b, c, d, e, (i));     \
    round(e, a, b, c, d, (i) + 1); \
    round(d, e, a, b, c, (i) + 2); \
    round(c, d, e, a, b, (i) + 3); \
    round(b, c, d, e, a, (i) + 4)

void TransformPortable(uint32_t state[5], const uint8_t* blocks, size_t count) {
    uint32_t w[16];
    for (; count > 0; --count, blocks += kBlockSize) {
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBig(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_FIVE(SHA1_CHOOSE, 0);
        SHA1_FIVE(SHA1_CHOOSE, 5);
        SHA1_FIVE(SHA1_CHOOSE, 10);
        // Round 15 still reads the block, and round 16 is the first to extend the schedule: w[0]
        // is rebuilt from slots 13, 8, 2 and 0, that is words 13, 8, 2 and 0.
        SHA1_FIVE(SHA1_CHOOSE, 15);
        SHA1_FIVE(SHA1_PARITY1, 20);
        SHA1_FIVE(SHA1_PARITY1, 25);
        SHA1_FIVE(SHA1_PARITY1, 30);
        SHA1_FIVE(SHA1_PARITY1, 35);
        SHA1_FIVE(SHA1_MAJORITY, 40);
        SHA1_FIVE(SHA1_MAJORITY, 45);
        SHA1_FIVE(SHA1_MAJORITY, 50);
        SHA1_FIVE(SHA1_MAJORITY, 55);
        SHA1_FIVE(SHA1_PARITY3, 60);
        SHA1_FIVE(SHA1_PARITY3, 65);
        SHA1_FIVE(SHA1_PARITY3, 70);
        SHA1_FIVE(SHA1_PARITY3, 75);
        // The working variables are added to the state the block began with, and the next block
        // starts from the sums.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef SHA1_FIVE
#undef SHA1_PARITY3
#undef SHA1_MAJORITY
#undef SHA1_PARITY1
#undef SHA1_CHOOSE
#undef SHA1_WORD

// On false the state has not been touched, so the caller can still run the blocks another way.
bool TransformAccelerated(uint32_t state[5], const uint8_t* blocks, size_t count) {
#if VEXIL_SHA1_X86
    if (!HasAcceleration()) return false;
    TransformSha(state, blocks, count);
    return true;
#else
    (void)state;
    (void)blocks;
    (void)count;
    return false;
#endif
}

void Init(SHA1CONTEXT* context) {
    // The position in the partial block comes from bitsLow, so a leftover count would misplace the
    // first bytes.
    context->bitsLow = 0;
    context->bitsHigh = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    std::memset(context->block, 0, sizeof context->block);
}

void Update(SHA1CONTEXT* context, const void* data, size_t length) {
    VBlockHash::Update(context, data, length, Transform);
}

void Final(SHA1CONTEXT* context, uint8_t digest[kDigestSize]) {
    // SHA-1 stores the high half first, the reverse of MD5. For "abc", 24 bits, the last byte of
    // the block becomes 0x18.
    VBlockHash::Pad(context, Transform, [](uint8_t* at, uint32_t high, uint32_t low) {
        StoreBig(at, high);
        StoreBig(at + 4, low);
    });
    // Five big-endian words make 20 bytes. The context keeps its old count and state afterwards,
    // so it needs Init before another message.
    for (uint32_t i = 0; i < 5; ++i)
        StoreBig(digest + 4 * i, context->state[i]);
}

void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]) {
    SHA1CONTEXT context;
    Init(&context);
    Update(&context, data, length);
    Final(&context, digest);
}

}  // namespace VSha1
