// Big numbers: the probable-prime test, the prime search and the random generator.
#include <array>
#include <utility>

#include "vexil/archive/signature/bignum_internal.h"

using namespace BigCore;

namespace {

// The odd primes from 3 to 1021.
constexpr uint32_t kSmallPrimeCount = 171;
// Trial division at compile time: a composite c has an odd divisor no larger than its square root,
// so d stops once d * d exceeds c. For c = 1021 the last d tried is 31, because 33 * 33 = 1089 is
// already past it.
constexpr std::array<uint16_t, kSmallPrimeCount> MakeSmallPrimes() {
    std::array<uint16_t, kSmallPrimeCount> primes{};
    uint32_t n = 0;
    for (uint16_t c = 3; c <= 1021; c += 2) {
        bool prime = true;
        for (uint16_t d = 3; d * d <= c; d += 2) {
            if (c % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) primes[n++] = c;
    }
    return primes;
}
constexpr std::array<uint16_t, kSmallPrimeCount> kSmallPrimes = MakeSmallPrimes();
// Ties the count to the range. With a count too large the last slot stays 0 and this check fails;
// with one too small, primes[n++] runs past the array, which constant evaluation rejects.
static_assert(kSmallPrimes[kSmallPrimeCount - 1] == 1021);

constexpr uint32_t kWitnesses[] = {3, 5, 7, 11, 13, 17};

// The generator's starting value (z, w) for a state that is too short.
constexpr uint32_t kRandomStartZ = 0x6A3F91C5;
constexpr uint32_t kRandomStartW = 0x2E8D47B3;

// Long division from the top limb down that keeps just the remainder. rem stays below v, so rem <<
// 32 fits in 64 bits. v must not be zero.
uint32_t RemainderSmall(const BigNumber& x, uint32_t v) {
    uint32_t len = Length(x);
    const uint32_t* l = Limbs(x);
    uint64_t rem = 0;
    for (uint32_t i = len; i-- > 0;)
        rem = ((rem << 32) | l[i]) % v;
    return static_cast<uint32_t>(rem);
}

// Trial division comes first, then strong tests with the bases in kWitnesses, then a Fermat test
// with base 2. False is certain, while true means that no base exposed n as composite. The six
// numbers taken from pool go back in one call, so a new exit after the Take calls has to return
// them as well.
bool ProbablePrime(BigData* pool, const BigNumber& n) {
    uint32_t len = Length(n);
    if (len == 0) return false;
    const uint32_t* l = Limbs(n);
    if (len == 1 && l[0] == 2) return true;
    if ((l[0] & 1) == 0 || (len == 1 && l[0] == 1)) return false;
    for (uint16_t p : kSmallPrimes) {
        if (len == 1 && l[0] == p) return true;
        if (RemainderSmall(n, p) == 0) return false;
    }

    BigNumber* nm1 = Take(pool);
    BigNumber* d = Take(pool);
    BigNumber* x = Take(pool);
    BigNumber* base = Take(pool);
    BigNumber* product = Take(pool);
    BigNumber* sink = Take(pool);
    SubSmall(*nm1, n, 1);
    // Writes n - 1 as d * 2^s with d odd. n is odd and above 1 here, so n - 1 has a set bit and
    // the scan ends. For n = 2081, n - 1 = 2080 = 65 * 32, giving s = 5 and d = 65.
    uint32_t s = 0;
    while (((Limbs(*nm1)[s / 32] >> (s % 32)) & 1) == 0)
        ++s;
    ShiftRight(*d, *nm1, s);

    bool prime = true;
    for (uint32_t w : kWitnesses) {
        if (len == 1 && w >= l[0]) break;
        SetSmall(*base, w);
        PowMod(pool, *x, *base, *d, n);
        // For a prime n this power is 1 or n - 1, or one of the s - 1 squarings below reaches n -
        // 1.
        if (IsSmall(*x, 1) || Compare(*x, *nm1) == 0) continue;
        bool found = false;
        for (uint32_t i = 1; i < s && !found; ++i) {
            Square(pool, *product, *x);
            DivMod(pool, *sink, *x, *product, n);
            found = Compare(*x, *nm1) == 0;
        }
        if (!found) {
            prime = false;
            break;
        }
    }
    if (prime) {
        SetSmall(*base, 2);
        PowMod(pool, *x, *base, *nm1, n);
        prime = IsSmall(*x, 1);
    }
    GiveBack(pool, 6);
    return prime;
}

void SetBit(BigNumber& x, uint32_t bit) {
    if (x.count <= bit / 32) SetLength(x, bit / 32 + 1);
    x.limbs[bit / 32] |= uint32_t{1} << (bit % 32);
}

// The odd numbers of exactly `bits` bits run from 2^(bits-1) + 1 to 2^bits - 1.
void SetLowestCandidate(BigNumber& p, uint32_t bits) {
    SetZero(p);
    SetBit(p, bits - 1);
    SetBit(p, 0);
}

uint32_t BitLength(const BigNumber& x) {
    uint32_t len = Length(x);
    if (len == 0) return 0;
    uint32_t top = Limbs(x)[len - 1];
    uint32_t bits = 0;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return (len - 1) * 32 + bits;
}

}  // namespace

bool BigIsProbablePrime(BigData* a) {
    return ProbablePrime(a, a->value);
}

// Steps upward through the odd numbers from start, wrapping within the size, until p is a probable
// prime and p - 1 shares no factor with e, which makes e invertible modulo p - 1. Without a match
// the value becomes zero. With bits = 4, start = 13 and e = 3: 13 is prime but gcd(12, 3) = 3, 15
// is composite, 17 has five bits and wraps to 9, also composite, and 11 fits because gcd(10, 3) =
// 1.
void BigFindPrime(BigData* a, uint32_t bits, const BigData* start, const BigData* e) {
    const BigNumber& ev = e->value;
    // p - 1 is even, so an even (or zero) e shares a factor with every candidate.
    if (bits < 2 || IsZero(ev) || (Limbs(ev)[0] & 1) == 0) {
        SetZero(a->value);
        return;
    }
    BigNumber* p = Take(a);
    BigNumber* pm1 = Take(a);
    BigNumber* g = Take(a);
    // Start's low bits, with the top bit of the size and the low bit set.
    uint32_t limbs = (bits + 31) / 32;
    Copy(*p, start->value);
    if (p->count > limbs) p->count = limbs;
    SetLength(*p, limbs);
    if (bits % 32 != 0) p->limbs[limbs - 1] &= (uint32_t{1} << (bits % 32)) - 1;
    SetBit(*p, bits - 1);
    SetBit(*p, 0);

    // Small sizes can be searched through; larger ones always hold a fitting prime.
    uint64_t left = bits <= 40 ? uint64_t{1} << (bits - 2) : ~uint64_t{0};
    bool found = false;
    for (; left > 0; --left) {
        if (ProbablePrime(a, *p)) {
            SubSmall(*pm1, *p, 1);
            Gcd(a, *g, *pm1, ev);
            if (IsSmall(*g, 1)) {
                found = true;
                break;
            }
        }
        AddSmall(*p, *p, 2);
        if (BitLength(*p) > bits) SetLowestCandidate(*p, bits);
    }
    if (found) {
        Copy(a->value, *p);
        Trim(a->value);
    } else {
        SetZero(a->value);
    }
    GiveBack(a, 3);
}

// Fills nb + 1 limbs from two multiply-with-carry generators and keeps the remainder modulo bound.
// The advanced z and w go back into state, so the same state and bound repeat the same number. A
// zero bound gives zero and leaves state as it was.
void BigRandomBelow(BigData* a, const BigData* bound, BigData* state) {
    uint32_t nb = Length(bound->value);
    if (nb == 0) {
        SetZero(a->value);
        return;
    }
    BigNumber& sv = state->value;
    if (sv.count - sv.offset < 2) {
        SetZero(sv);
        SetLength(sv, 2);
        sv.limbs[0] = kRandomStartZ;
        sv.limbs[1] = kRandomStartW;
    }
    uint32_t z = Limbs(sv)[0], w = Limbs(sv)[1];
    // One limb more than the bound keeps the bias of the reduction below 2^-32.
    BigNumber* t = Take(a);
    BigNumber* sink = Take(a);
    SetLength(*t, nb + 1);
    for (uint32_t i = 0; i < nb + 1; ++i) {
        // The low half is multiplied and the high half added as the carry. The largest sum, 36970
        // * 65535, still fits in 32 bits.
        z = 36969 * (z & 0xFFFF) + (z >> 16);
        w = 18000 * (w & 0xFFFF) + (w >> 16);
        t->limbs[i] = (z << 16) + w;
    }
    Limbs(sv)[0] = z;
    Limbs(sv)[1] = w;
    DivMod(a, *sink, a->value, *t, bound->value);
    GiveBack(a, 2);
}
