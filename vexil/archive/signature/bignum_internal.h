// The big-number module's own layer: operations on number views, shared by its files. The
// public operations in bignum.h are thin wrappers over these.
#pragma once
#include <cstdint>

#include "vexil/archive/signature/bignum.h"

namespace BigCore {

inline constexpr const char* kLimbTag = "BigLimb";
inline constexpr const char* kByteTag = "BigByte";

inline const uint32_t* Limbs(const BigNumber& x) {
    return x.limbs + x.offset;
}
inline uint32_t* Limbs(BigNumber& x) {
    return x.limbs + x.offset;
}

// Limbs from the offset up to the highest non-zero one.
inline uint32_t Length(const BigNumber& x) {
    uint32_t n = x.count - x.offset;
    const uint32_t* l = Limbs(x);
    while (n > 0 && l[n - 1] == 0)
        --n;
    return n;
}

// Temporaries of the pool owner, strictly last in, first out.
BigNumber* Take(BigData* pool);
void GiveBack(BigData* pool, uint32_t n);

// Capacity for limbs limbs counted from index 0; the existing limbs are kept.
void Reserve(BigNumber& x, uint32_t limbs);
// Makes x (offset 0) exactly n limbs long, the new ones zero.
void SetLength(BigNumber& x, uint32_t n);
void Trim(BigNumber& x);
void SetZero(BigNumber& x);
void SetSmall(BigNumber& x, uint32_t v);  // trimmed: 0 has no limbs
void Copy(BigNumber& dst, const BigNumber& src);
void Release(BigNumber& x);

// Byte strings.
void ReserveBytes(BigString& s, uint32_t bytes);
void AppendBytes(BigString& s, const void* bytes, uint32_t n);

int Compare(const BigNumber& a, const BigNumber& b);
bool IsZero(const BigNumber& x);
bool IsSmall(const BigNumber& x, uint32_t v);

// Results may alias their inputs.
void Add(BigNumber& r, const BigNumber& a, const BigNumber& b);
void AddSmall(BigNumber& r, const BigNumber& a, uint32_t v);
void Sub(BigNumber& r, const BigNumber& a, const BigNumber& b);  // 0 when b > a
void SubSmall(BigNumber& r, const BigNumber& a, uint32_t v);     // 0 when v > a
void ShiftLeft(BigNumber& r, const BigNumber& a, uint32_t n);
void ShiftRight(BigNumber& r, const BigNumber& a, uint32_t n);
// x = x * m + add, in place.
void MulSmallAdd(BigNumber& x, uint32_t m, uint32_t add);
// x = x div v in place (v not 0); returns the remainder.
uint32_t DivSmall(BigNumber& x, uint32_t v);

void Mul(BigData* pool, BigNumber& r, const BigNumber& a, const BigNumber& b);
void Square(BigData* pool, BigNumber& r, const BigNumber& a);
// q = a div d, r = a mod d; q and r are distinct views, either may alias a or d. A zero d
// gives 0 and 0.
void DivMod(BigData* pool, BigNumber& q, BigNumber& r, const BigNumber& a, const BigNumber& d);
void MulMod(BigData* pool, BigNumber& r, const BigNumber& a, const BigNumber& b, const BigNumber& m);
void PowMod(BigData* pool, BigNumber& r, const BigNumber& b, const BigNumber& e, const BigNumber& m);
void Gcd(BigData* pool, BigNumber& r, const BigNumber& a, const BigNumber& b);

}  // namespace BigCore
