// Big numbers: multiplication, squaring, long division, modular arithmetic, powers, the
// greatest common divisor and the modular inverse.
#include <cstring>
#include <utility>

#include "vexil/archive/signature/bignum_internal.h"

namespace BigCore {

namespace {

uint32_t LeadingZeros(uint32_t v) {
    uint32_t n = 0;
    while ((v & 0x80000000u) == 0) {
        v <<= 1;
        ++n;
    }
    return n;
}

inline uint32_t Low(uint64_t t) {
    return static_cast<uint32_t>(t);
}

// One row of the schoolbook product: out[0..len) += x * y, the carry stored at out[len].
inline void MulAddRow(uint32_t* __restrict out, const uint32_t* __restrict y, uint32_t len, uint64_t x) {
    uint64_t carry = 0;
    for (size_t j = 0; j < len; ++j) {
        uint64_t t = (x * y[j] + out[j]) + carry;
        out[j] = Low(t);
        carry = t >> 32;
    }
    out[len] = Low(carry);
}

// Two neighbouring rows in one pass: out[0..len) += x0 * y + c0, then out[1..len] += x1 * y,
// the carries stored at out[len] and out[len + 1]; len is at least 1. Each row keeps its
// own carry, so the two chains run side by side. Every intermediate fits in 64 bits:
// (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1.
inline void MulAddRows2(uint32_t* __restrict out, const uint32_t* __restrict y, uint32_t len, uint64_t x0,
                        uint64_t x1, uint64_t c0) {
    uint64_t prev = y[0];
    uint64_t t0 = x0 * prev + out[0] + c0;
    out[0] = Low(t0);
    c0 = t0 >> 32;
    uint64_t c1 = 0;
    for (size_t j = 1; j < len; ++j) {
        uint64_t cur = y[j];
        // Each carry meets its chain only in the last addition.
        t0 = (x0 * cur + out[j]) + c0;
        c0 = t0 >> 32;
        uint64_t t1 = (x1 * prev + Low(t0)) + c1;
        out[j] = Low(t1);
        c1 = t1 >> 32;
        prev = cur;
    }
    uint64_t t1 = x1 * prev + c0 + c1;
    out[len] = Low(t1);
    out[len + 1] = Low(t1 >> 32);
}

// Schoolbook product into p, which is none of the factors; rows are taken two at a time.
void MulInto(BigNumber& p, const BigNumber& a, const BigNumber& b, uint32_t na, uint32_t nb) {
    p.offset = 0;
    p.count = 0;
    SetLength(p, na + nb);
    const uint32_t* x = Limbs(a);
    const uint32_t* y = Limbs(b);
    uint32_t* out = p.limbs;
    uint32_t i = 0;
    for (; i + 2 <= na; i += 2)
        MulAddRows2(out + i, y, nb, x[i], x[i + 1], 0);
    if (i < na) MulAddRow(out + i, y, nb, x[i]);
    Trim(p);
}

// Cross products once, two rows at a time, then doubled with the squares on the diagonal
// added in the same pass.
void SquareInto(BigNumber& p, const BigNumber& a, uint32_t n) {
    p.offset = 0;
    p.count = 0;
    SetLength(p, 2 * n);
    const uint32_t* x = Limbs(a);
    uint32_t* out = p.limbs;
    uint32_t i = 0;
    // Row i starts at column 2i + 1 with x_i x_{i+1}; row i + 1 starts at 2i + 3, so from
    // column 2i + 2 on the pair shares the factors x_{i+2} and up.
    for (; i + 3 < n; i += 2) {
        uint64_t x0 = x[i], x1 = x[i + 1];
        uint64_t t = x0 * x1 + out[2 * i + 1];
        out[2 * i + 1] = Low(t);
        MulAddRows2(out + 2 * i + 2, x + i + 2, n - i - 2, x0, x1, t >> 32);
    }
    for (; i + 1 < n; ++i)
        MulAddRow(out + 2 * i + 1, x + i + 1, n - i - 1, x[i]);
    uint32_t top = 0;
    uint64_t carry = 0;
    for (i = 0; i < n; ++i) {
        uint32_t lo = out[2 * i], hi = out[2 * i + 1];
        uint64_t sq = uint64_t{x[i]} * x[i];
        uint64_t t = sq + ((lo << 1) | top) + carry;
        out[2 * i] = Low(t);
        t = (t >> 32) + ((hi << 1) | (lo >> 31));
        out[2 * i + 1] = Low(t);
        carry = t >> 32;
        top = hi >> 31;
    }
    Trim(p);
}

// The digit estimate (u1 * 2^32 + u0) div t, exact, for a t with its top bit set and u1 < t,
// which the window guarantees: its top limb never exceeds the divisor's. Dividing by the
// same t for every digit, the division becomes two multiplications by the reciprocal
// floor((2^64 - 1) / t) - 2^32 and at most two adjustments (Moller and Granlund).
inline uint32_t Reciprocal(uint32_t t) {
    return static_cast<uint32_t>(~uint64_t{0} / t - (uint64_t{1} << 32));
}

inline uint32_t DivideByReciprocal(uint32_t u1, uint32_t u0, uint32_t t, uint32_t inverse) {
    uint64_t p = uint64_t{inverse} * u1 + ((uint64_t{u1} << 32) | u0);
    uint32_t q = static_cast<uint32_t>(p >> 32) + 1;
    uint32_t r = u0 - q * t;
    // The first adjustment goes either way about equally often: no branch for it.
    uint32_t back = 0u - static_cast<uint32_t>(r > static_cast<uint32_t>(p));
    q += back;
    r += back & t;
    if (r >= t) ++q;
    return q;
}

// The division keeps u complemented (~u) while it runs: then subtracting from the window is
// adding to its complement, ~(w - x) = ~w + x, and every pass is a plain carry chain.

// The window (n + 1 limbs, complemented in c) against v (n limbs): true when the window is
// below v. The comparison runs from the top and stops at the first limb that differs.
inline bool WindowBelow(const uint32_t* c, const uint32_t* v, uint32_t n) {
    if (c[n] != 0xFFFFFFFFu) return false;
    for (uint32_t i = n; i-- > 0;) {
        uint32_t w = ~c[i];
        if (w != v[i]) return w < v[i];
    }
    return false;
}

// window -= v over n limbs and the window's top limb, on the complement c.
inline void SubtractWindow(uint32_t* __restrict c, const uint32_t* __restrict v, uint32_t n) {
    unsigned char carry = 0;
    uint32_t* end = c + n;
    for (; c + 4 <= end; c += 4, v += 4) {
        carry = __builtin_ia32_addcarryx_u32(carry, c[0], v[0], &c[0]);
        carry = __builtin_ia32_addcarryx_u32(carry, c[1], v[1], &c[1]);
        carry = __builtin_ia32_addcarryx_u32(carry, c[2], v[2], &c[2]);
        carry = __builtin_ia32_addcarryx_u32(carry, c[3], v[3], &c[3]);
    }
    for (; c < end; ++c, ++v)
        carry = __builtin_ia32_addcarryx_u32(carry, c[0], v[0], &c[0]);
    *end += carry;
}

// Adds carry at c[0] and carries upward through c[0..n]; the top limb wraps.
inline void RippleCarry(uint32_t* c, uint32_t n, uint64_t carry) {
    uint64_t t = uint64_t{c[0]} + carry;
    c[0] = Low(t);
    for (uint32_t i = 1; (t >> 32) != 0 && i <= n; ++i) {
        t = uint64_t{c[i]} + 1;
        c[i] = Low(t);
    }
}

// window -= q * v over n limbs (n at least 2) and the window's top limb, on the complement
// c: c += q * v. The lower and the upper half run as two carry chains side by side; the
// lower half's carry then joins the upper half. c_j + q v_j + carry fits in 64 bits.
inline void MulSubWindow(uint32_t* __restrict c, const uint32_t* __restrict v, uint32_t n, uint64_t q) {
    uint32_t h = n / 2;
    uint32_t* __restrict c2 = c + h;
    const uint32_t* __restrict v2 = v + h;
    uint64_t lo = 0, hi = 0;
    for (uint32_t j = 0; j < h; ++j) {
        uint64_t t = (q * v[j] + c[j]) + lo;
        uint64_t t2 = (q * v2[j] + c2[j]) + hi;
        c[j] = Low(t);
        c2[j] = Low(t2);
        lo = t >> 32;
        hi = t2 >> 32;
    }
    if (n - h > h) {
        uint64_t t2 = (q * v2[h] + c2[h]) + hi;
        c2[h] = Low(t2);
        hi = t2 >> 32;
    }
    c[n] = Low(c[n] + hi);
    RippleCarry(c2, n - h, lo);
}

void Complement(uint32_t* x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        x[i] = ~x[i];
}

// (x << s) ^ flip into dst, n limbs plus one for the bits shifted out; flip ~0 stores the
// complement.
void ShiftInto(uint32_t* dst, const uint32_t* x, uint32_t n, uint32_t s, uint32_t flip) {
    if (s == 0) {
        for (uint32_t i = 0; i < n; ++i)
            dst[i] = x[i] ^ flip;
        dst[n] = flip;
        return;
    }
    dst[n] = (x[n - 1] >> (32 - s)) ^ flip;
    for (uint32_t i = n - 1; i > 0; --i)
        dst[i] = ((x[i] << s) | (x[i - 1] >> (32 - s))) ^ flip;
    dst[0] = (x[0] << s) ^ flip;
}

}  // namespace

void Mul(BigData* pool, BigNumber& r, const BigNumber& a, const BigNumber& b) {
    uint32_t na = Length(a), nb = Length(b);
    if (na == 0 || nb == 0) {
        SetZero(r);
        return;
    }
    if (&r == &a || &r == &b) {
        BigNumber* t = Take(pool);
        MulInto(*t, a, b, na, nb);
        Copy(r, *t);
        GiveBack(pool, 1);
        return;
    }
    MulInto(r, a, b, na, nb);
}

void Square(BigData* pool, BigNumber& r, const BigNumber& a) {
    uint32_t n = Length(a);
    if (n == 0) {
        SetZero(r);
        return;
    }
    if (&r == &a) {
        BigNumber* t = Take(pool);
        SquareInto(*t, a, n);
        Copy(r, *t);
        GiveBack(pool, 1);
        return;
    }
    SquareInto(r, a, n);
}

void DivMod(BigData* pool, BigNumber& q, BigNumber& r, const BigNumber& a, const BigNumber& d) {
    uint32_t na = Length(a), nd = Length(d);
    if (nd == 0) {
        SetZero(q);
        SetZero(r);
        return;
    }
    if (nd > na) {
        Copy(r, a);
        Trim(r);
        SetZero(q);
        return;
    }
    if (nd == 1) {
        uint32_t v = Limbs(d)[0];
        BigNumber* u = Take(pool);
        Copy(*u, a);
        uint32_t rem = DivSmall(*u, v);
        Copy(q, *u);
        SetSmall(r, rem);
        GiveBack(pool, 1);
        return;
    }

    // Normalize so that the divisor's top bit is set; the inputs are read only here, so q
    // and r may be either of them.
    uint32_t s = LeadingZeros(Limbs(d)[nd - 1]);
    BigNumber* u = Take(pool);
    BigNumber* v = Take(pool);
    // Every limb of u, v and q is written before it is read: no zero-filling.
    Reserve(*u, na + 1);
    u->count = na + 1;
    ShiftInto(u->limbs, Limbs(a), na, s, ~0u);
    Reserve(*v, nd + 1);
    ShiftInto(v->limbs, Limbs(d), nd, s, 0);
    v->count = nd;
    const uint32_t* vl = v->limbs;
    uint32_t t = vl[nd - 1] + 1;  // 0 when the top limb is all ones
    uint32_t inverse = t == 0 ? 0 : Reciprocal(t);

    q.offset = 0;
    q.count = 0;
    Reserve(q, na - nd + 1);
    q.count = na - nd + 1;
    for (uint32_t k = na - nd + 1; k-- > 0;) {
        u->offset = k;
        uint32_t* w = Limbs(*u);
        // The estimate divides by one more than the divisor's top limb, so it never
        // exceeds the true digit and is corrected upward below.
        uint32_t top = ~w[nd], next = ~w[nd - 1];
        uint32_t qk;
        if (t == 0) {
            qk = top;
        } else {
            qk = DivideByReciprocal(top, next, t, inverse);
        }
        if (qk != 0) MulSubWindow(w, vl, nd, qk);
        while (!WindowBelow(w, vl, nd)) {
            ++qk;
            SubtractWindow(w, vl, nd);
        }
        q.limbs[k] = qk;
    }
    // The remainder is the window's low nd limbs; every limb above them is 0 by now.
    u->offset = 0;
    u->count = nd;
    Complement(u->limbs, nd);
    Trim(q);
    ShiftRight(r, *u, s);
    GiveBack(pool, 2);
}

void MulMod(BigData* pool, BigNumber& r, const BigNumber& a, const BigNumber& b, const BigNumber& m) {
    BigNumber* product = Take(pool);
    BigNumber* sink = Take(pool);
    Mul(pool, *product, a, b);
    DivMod(pool, *sink, r, *product, m);
    GiveBack(pool, 2);
}

void PowMod(BigData* pool, BigNumber& r, const BigNumber& b, const BigNumber& e, const BigNumber& m) {
    uint32_t ne = Length(e);
    if (ne == 0) {
        SetSmall(r, 1);
        return;
    }
    BigNumber* sink = Take(pool);
    BigNumber* b2 = Take(pool);
    BigNumber* b3 = Take(pool);
    BigNumber* product = Take(pool);
    uint32_t taken = 4;
    BigNumber* acc = &r;
    if (&r == &b || &r == &e || &r == &m) {
        acc = Take(pool);
        ++taken;
    }
    Square(pool, *product, b);
    DivMod(pool, *sink, *b2, *product, m);
    Mul(pool, *product, *b2, b);
    DivMod(pool, *sink, *b3, *product, m);
    const BigNumber* table[4] = {nullptr, &b, b2, b3};  // digit 1 is b as given

    SetSmall(*acc, 1);
    const uint32_t* el = Limbs(e);
    for (uint32_t i = ne; i-- > 0;) {
        uint32_t f = el[i];
        uint32_t n = 32;
        if (i == ne - 1) {
            while ((f & 0xC0000000u) == 0) {
                f <<= 2;
                n -= 2;
            }
        }
        for (uint32_t k = 0; k < n / 2; ++k) {
            Square(pool, *product, *acc);
            DivMod(pool, *sink, *acc, *product, m);
            Square(pool, *product, *acc);
            DivMod(pool, *sink, *acc, *product, m);
            uint32_t digit = f >> 30;
            if (digit != 0) {
                Mul(pool, *product, *acc, *table[digit]);
                DivMod(pool, *sink, *acc, *product, m);
            }
            f <<= 2;
        }
    }
    if (acc != &r) Copy(r, *acc);
    GiveBack(pool, taken);
}

void Gcd(BigData* pool, BigNumber& r, const BigNumber& a, const BigNumber& b) {
    BigNumber* x = Take(pool);
    BigNumber* y = Take(pool);
    BigNumber* sink = Take(pool);
    Copy(*x, a);
    Copy(*y, b);
    while (!IsZero(*y)) {
        DivMod(pool, *sink, *x, *x, *y);
        std::swap(*x, *y);
    }
    Copy(r, *x);
    Trim(r);
    GiveBack(pool, 3);
}

}  // namespace BigCore

using namespace BigCore;

void BigMul(BigData* a, const BigData* b, const BigData* c) {
    Mul(a, a->value, b->value, c->value);
}
void BigSquare(BigData* a, const BigData* b) {
    Square(a, a->value, b->value);
}

void BigDiv(BigData* a, const BigData* b, const BigData* c) {
    BigNumber* rest = Take(a);
    DivMod(a, a->value, *rest, b->value, c->value);
    GiveBack(a, 1);
}

void BigMod(BigData* a, const BigData* b, const BigData* c) {
    BigNumber* quotient = Take(a);
    DivMod(a, *quotient, a->value, b->value, c->value);
    GiveBack(a, 1);
}

void BigMulMod(BigData* a, const BigData* b, const BigData* c, const BigData* m) {
    MulMod(a, a->value, b->value, c->value, m->value);
}

void BigPowMod(BigData* r, const BigData* b, const BigData* e, const BigData* m) {
    PowMod(r, r->value, b->value, e->value, m->value);
}

void BigPow(BigData* a, const BigData* b, uint32_t n) {
    if (n == 0) {
        SetSmall(a->value, 1);
        return;
    }
    BigNumber* base = Take(a);
    BigNumber* product = Take(a);
    Copy(*base, b->value);
    Copy(a->value, *base);
    uint32_t top = 31 - LeadingZeros(n);
    for (uint32_t bit = top; bit-- > 0;) {
        Square(a, *product, a->value);
        std::swap(a->value, *product);
        if ((n >> bit) & 1) {
            Mul(a, *product, a->value, *base);
            std::swap(a->value, *product);
        }
    }
    Trim(a->value);
    GiveBack(a, 2);
}

void BigGcd(BigData* a, const BigData* b, const BigData* c) {
    Gcd(a, a->value, b->value, c->value);
}

void BigInverseMod(BigData* a, const BigData* b, const BigData* m) {
    const BigNumber& mod = m->value;
    if (IsZero(mod)) {
        SetZero(a->value);
        return;
    }
    BigNumber* r0 = Take(a);
    BigNumber* r1 = Take(a);
    BigNumber* t0 = Take(a);
    BigNumber* t1 = Take(a);
    BigNumber* q = Take(a);
    BigNumber* tmp = Take(a);
    Copy(*r0, mod);
    DivMod(a, *q, *r1, b->value, mod);
    SetZero(*t0);
    SetSmall(*t1, 1);
    // Remainders fall as in Euclid's algorithm; the coefficients of b are kept modulo m so
    // that they stay unsigned.
    while (!IsZero(*r1)) {
        DivMod(a, *q, *tmp, *r0, *r1);
        std::swap(*r0, *r1);
        std::swap(*r1, *tmp);
        MulMod(a, *tmp, *q, *t1, mod);
        if (Compare(*t0, *tmp) < 0) Add(*t0, *t0, mod);
        Sub(*t0, *t0, *tmp);
        std::swap(*t0, *t1);
    }
    if (IsSmall(*r0, 1)) {
        // t0 is below m except when m is 1, where every residue is 0.
        DivMod(a, *q, a->value, *t0, mod);
    } else {
        SetZero(a->value);
    }
    GiveBack(a, 6);
}
