// Big numbers: multiplication, squaring, long division, modular arithmetic, powers, the
// greatest common divisor and the modular inverse.
#include <cstring>
#include <utility>

#include "vexil/archive/bignum_internal.h"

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

// Schoolbook product into p, which is none of the factors.
void MulInto(BigNumber& p, const BigNumber& a, const BigNumber& b, uint32_t na, uint32_t nb) {
    p.offset = 0;
    p.count = 0;
    SetLength(p, na + nb);
    const uint32_t* x = Limbs(a);
    const uint32_t* y = Limbs(b);
    uint32_t* out = p.limbs;
    for (uint32_t i = 0; i < na; ++i) {
        uint64_t xi = x[i];
        uint64_t carry = 0;
        uint32_t* row = out + i;
        for (uint32_t j = 0; j < nb; ++j) {
            uint64_t t = xi * y[j] + row[j] + carry;
            row[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        row[nb] = static_cast<uint32_t>(carry);
    }
    Trim(p);
}

// Cross products once, doubled, then the squares on the diagonal.
void SquareInto(BigNumber& p, const BigNumber& a, uint32_t n) {
    p.offset = 0;
    p.count = 0;
    SetLength(p, 2 * n);
    const uint32_t* x = Limbs(a);
    uint32_t* out = p.limbs;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        uint64_t xi = x[i];
        uint64_t carry = 0;
        uint32_t* row = out + 2 * i + 1;
        const uint32_t* y = x + i + 1;
        uint32_t m = n - i - 1;
        for (uint32_t j = 0; j < m; ++j) {
            uint64_t t = xi * y[j] + row[j] + carry;
            row[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        row[m] = static_cast<uint32_t>(carry);
    }
    uint32_t top = 0;
    for (uint32_t k = 0; k < 2 * n; ++k) {
        uint32_t v = out[k];
        out[k] = (v << 1) | top;
        top = v >> 31;
    }
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t t = uint64_t{x[i]} * x[i] + out[2 * i] + carry;
        out[2 * i] = static_cast<uint32_t>(t);
        uint64_t h = (t >> 32) + out[2 * i + 1];
        out[2 * i + 1] = static_cast<uint32_t>(h);
        carry = h >> 32;
    }
    Trim(p);
}

// Two neighbouring limbs as one 64-bit value, the lower one first.
inline uint64_t Pair(const uint32_t* x) {
    return uint64_t{x[0]} | (uint64_t{x[1]} << 32);
}

// The window w (n + 1 limbs) against v (n limbs), over every position from the least
// significant up, two limbs at a time: w is below v exactly when w - v borrows out of the
// top. (A loop that keeps the last differing position's sign says the same, but GCC 12
// vectorizes that form wrongly at -O3.)
bool WindowBelow(const uint32_t* w, const uint32_t* v, uint32_t n) {
    if (w[n] != 0) return false;
    uint32_t borrow = 0;
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t x = Pair(w + i), y = Pair(v + i);
        borrow = (x < y) | ((x == y) & borrow);
    }
    if (i < n) borrow = static_cast<uint32_t>((uint64_t{w[i]} - v[i] - borrow) >> 63);
    return borrow != 0;
}

// w -= v over n limbs and the window's top limb above them.
void SubtractWindow(uint32_t* w, const uint32_t* v, uint32_t n) {
    uint32_t borrow = 0;
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t x = Pair(w + i), y = Pair(v + i);
        uint64_t d = x - y;
        uint32_t out = (x < y) | (d < borrow);
        d -= borrow;
        w[i] = static_cast<uint32_t>(d);
        w[i + 1] = static_cast<uint32_t>(d >> 32);
        borrow = out;
    }
    if (i < n) {
        uint64_t d = uint64_t{w[i]} - v[i] - borrow;
        w[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    w[n] -= borrow;
}

// u << s into dst, n limbs plus one for the bits shifted out.
void ShiftInto(uint32_t* dst, const uint32_t* x, uint32_t n, uint32_t s) {
    if (s == 0) {
        std::memcpy(dst, x, n * 4);
        dst[n] = 0;
        return;
    }
    dst[n] = x[n - 1] >> (32 - s);
    for (uint32_t i = n - 1; i > 0; --i)
        dst[i] = (x[i] << s) | (x[i - 1] >> (32 - s));
    dst[0] = x[0] << s;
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
    SetLength(*u, na + 1);
    ShiftInto(u->limbs, Limbs(a), na, s);
    SetLength(*v, nd + 1);
    ShiftInto(v->limbs, Limbs(d), nd, s);
    v->count = nd;
    const uint32_t* vl = v->limbs;
    uint32_t t = vl[nd - 1] + 1;  // 0 when the top limb is all ones

    q.offset = 0;
    q.count = 0;
    SetLength(q, na - nd + 1);
    for (uint32_t k = na - nd + 1; k-- > 0;) {
        u->offset = k;
        uint32_t* w = Limbs(*u);
        // The estimate divides by one more than the divisor's top limb, so it never
        // exceeds the true digit and is corrected upward below.
        uint32_t qk;
        if (t == 0) {
            qk = w[nd];
        } else {
            qk = static_cast<uint32_t>(((uint64_t{w[nd]} << 32) | w[nd - 1]) / t);
        }
        if (qk != 0) {
            // The borrow of each limb joins the product's carry into the next.
            uint64_t carry = 0;
            for (uint32_t j = 0; j < nd; ++j) {
                uint64_t p = uint64_t{qk} * vl[j] + carry;
                uint32_t lo = static_cast<uint32_t>(p);
                uint32_t wj = w[j];
                w[j] = wj - lo;
                carry = (p >> 32) + (wj < lo ? 1 : 0);
            }
            w[nd] = static_cast<uint32_t>(w[nd] - carry);
        }
        while (!WindowBelow(w, vl, nd)) {
            ++qk;
            SubtractWindow(w, vl, nd);
        }
        q.limbs[k] = qk;
    }
    u->offset = 0;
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
