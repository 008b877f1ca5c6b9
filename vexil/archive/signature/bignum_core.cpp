// Big numbers: objects, growth, the pool, addition, subtraction, shifts, logic, comparison
// and the byte forms.
#include <cstdlib>
#include <cstring>

#include "vexil/archive/signature/bignum_internal.h"
#include "vexil/core/vmem.h"

namespace BigCore {

namespace {

// The step that capacities are rounded to: the largest power of two not above n, fixed at
// limit from n >= limit on.
uint32_t GrowthStep(uint32_t current, uint32_t n, uint32_t limit) {
    // From the limit on, the fixed step replaces whatever smaller step an array started with.
    if (n >= limit) return limit;
    // A step once chosen is kept until the limit, so an array that began with one element grows
    // one element at a time at first.
    if (current != 0) return current;
    uint32_t step = 1;
    // For n = 5 the step goes 1, 2, 4 and stops, since 4 is above 5 / 2; comparing with n / 2 also
    // keeps the doubling from overflowing.
    while (step <= n / 2)
        step *= 2;
    return step;
}

// The step must not be 0. With a step of 64, 70 becomes 133 / 64 * 64 = 128, and an exact multiple
// stays as it is.
uint32_t RoundUp(uint32_t n, uint32_t step) {
    return (n + step - 1) / step * step;
}

// Grows an array in place if the manager can, else moves it; keeps `keep` bytes.
void* GrowArray(void* old, uint32_t keep, uint32_t bytes, const char* tag) {
    if (old != nullptr) {
        void* same = VMem::ReAlloc(old, bytes, tag, VMem::kLineTypeName, VMem::kInPlace);
        if (same != nullptr) return same;
    }
    // Bytes past `keep` come back uninitialized; callers fill them before they count as content.
    void* fresh = VMem::Alloc(bytes, tag, VMem::kLineTypeName);
    if (old != nullptr) {
        if (keep > 0) std::memcpy(fresh, old, keep);
        VMem::Free(old, tag, VMem::kLineTypeName);
    }
    return fresh;
}

}  // namespace

// Only the count and the offset are cleared. The slot keeps the limb array and capacity of its
// last use, so repeated operations on one object seldom allocate.
BigNumber* Take(BigData* pool) {
    // The module's deepest nesting stays well inside the pool; running past it is a fault
    // of this module, not of its callers.
    if (pool->nextTemp >= kBigPoolSize) std::abort();
    BigNumber* t = &pool->pool[pool->nextTemp++];
    t->count = 0;
    t->offset = 0;
    return t;
}

// Moves the index only, so the last n temporaries are given up while their arrays stay with the
// pool until BigDelete. A result must be copied or swapped out first, because the next Take hands
// out the same slot.
void GiveBack(BigData* pool, uint32_t n) {
    pool->nextTemp -= n;
}

// May move the array, so a limb pointer fetched before the call must be fetched again after it.
// Limbs are kept from index 0, including those below the offset, so the offset stays valid.
void Reserve(BigNumber& x, uint32_t limbs) {
    if (x.capacity >= limbs) return;
    x.growth = GrowthStep(x.growth, limbs, 64);
    uint32_t capacity = RoundUp(limbs, x.growth);
    x.limbs = static_cast<uint32_t*>(GrowArray(x.limbs, x.count * 4, capacity * 4, kLimbTag));
    x.capacity = capacity;
}

// Shrinking leaves the old limbs in memory above the count, which is why growing again has to
// clear them: going from 2 limbs to 5 zeroes limbs 2 to 4.
void SetLength(BigNumber& x, uint32_t n) {
    Reserve(x, n);
    if (n > x.count) std::memset(x.limbs + x.count, 0, (n - x.count) * 4);
    x.count = n;
}

// Length counts from the offset while count is measured from index 0, hence the sum; a zero value
// ends with count equal to offset.
void Trim(BigNumber& x) {
    x.count = x.offset + Length(x);
}

void SetZero(BigNumber& x) {
    x.count = 0;
    x.offset = 0;
}

void SetSmall(BigNumber& x, uint32_t v) {
    x.offset = 0;
    x.count = 0;
    if (v == 0) return;
    Reserve(x, 1);
    x.limbs[0] = v;
    x.count = 1;
}

// Copies the stored limbs, high zero ones included, and moves them down to index 0. Callers that
// need a trimmed result call Trim afterwards.
void Copy(BigNumber& dst, const BigNumber& src) {
    // Without this, clearing the count below would lose the value.
    if (&dst == &src) return;
    uint32_t n = src.count - src.offset;
    dst.offset = 0;
    // With the count at 0, Reserve has no old limbs to carry over if it must move the array.
    dst.count = 0;
    Reserve(dst, n);
    if (n > 0) std::memcpy(dst.limbs, Limbs(src), n * 4);
    dst.count = n;
}

void Release(BigNumber& x) {
    if (x.limbs != nullptr) VMem::Free(x.limbs, kLimbTag, VMem::kLineTypeName);
    x = BigNumber{};
}

// Keeps only the counted bytes; a terminating zero behind them may be lost in a move and has to be
// written again.
void ReserveBytes(BigString& s, uint32_t bytes) {
    if (s.capacity >= bytes) return;
    s.growth = GrowthStep(s.growth, bytes, 256);
    uint32_t capacity = RoundUp(bytes, s.growth);
    s.bytes = static_cast<uint8_t*>(GrowArray(s.bytes, s.length, capacity, kByteTag));
    s.capacity = capacity;
}

void AppendBytes(BigString& s, const void* bytes, uint32_t n) {
    // The extra byte holds a terminating zero that length doesn't count; even an empty string gets
    // an array this way.
    ReserveBytes(s, s.length + n + 1);
    if (n > 0) std::memcpy(s.bytes + s.length, bytes, n);
    s.length += n;
    s.bytes[s.length] = 0;
}

// Walks every position over the longer operand from the least significant up, never
// stopping early: a - b borrows out of the top exactly when the most significant difference
// says a < b, and any difference at all says they differ. (Keeping the sign of the last
// difference in the loop is the same walk, but GCC 12 vectorizes that form wrongly at -O3.)
int Compare(const BigNumber& a, const BigNumber& b) {
    uint32_t na = a.count - a.offset, nb = b.count - b.offset;
    const uint32_t* x = Limbs(a);
    const uint32_t* y = Limbs(b);
    uint32_t n = na > nb ? na : nb;
    uint32_t borrow = 0, differ = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The shorter operand is padded with zeros, so high zero limbs don't affect the result and
        // neither input needs trimming.
        uint32_t xi = i < na ? x[i] : 0;
        uint32_t yi = i < nb ? y[i] : 0;
        // A negative difference wraps around and sets bit 63: 3 - 5 gives 2^64 - 2, so the borrow
        // is 1.
        borrow = static_cast<uint32_t>((uint64_t{xi} - yi - borrow) >> 63);
        differ |= xi ^ yi;
    }
    if (differ == 0) return 0;
    return borrow != 0 ? -1 : 1;
}

bool IsZero(const BigNumber& x) {
    return Length(x) == 0;
}

bool IsSmall(const BigNumber& x, uint32_t v) {
    uint32_t n = Length(x);
    // Zero has a length of 0, so it can't be matched by the one-limb test below.
    if (v == 0) return n == 0;
    return n == 1 && Limbs(x)[0] == v;
}

void Add(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    uint32_t na = Length(a), nb = Length(b);
    const BigNumber& longer = na >= nb ? a : b;
    const BigNumber& shorter = na >= nb ? b : a;
    uint32_t nl = na >= nb ? na : nb, ns = na >= nb ? nb : na;
    // Offsets of the inputs are read before r moves; r's own offset is 0 afterwards.
    uint32_t lOff = longer.offset, sOff = shorter.offset;
    // Writing limb i after reading limb i + offset keeps an aliased input intact.
    bool rIsLonger = &r == &longer, rIsShorter = &r == &shorter;
    // One limb more than the longer input for the final carry. The pointers are taken after this
    // call because it may move r, which can be an input as well.
    Reserve(r, nl + 1);
    const uint32_t* x = (rIsLonger ? r.limbs : longer.limbs) + lOff;
    const uint32_t* y = (rIsShorter ? r.limbs : shorter.limbs) + sOff;
    uint32_t* out = r.limbs;
    uint64_t carry = 0;
    uint32_t i = 0;
    for (; i < ns; ++i) {
        // Two limbs and a carry of at most 1 stay below 2^33. Adding {1} to {0xFFFFFFFF} stores 0
        // and carries 1 into the next limb.
        carry += uint64_t{x[i]} + y[i];
        out[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    for (; i < nl; ++i) {
        carry += x[i];
        out[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    // Written even when the carry is 0; Trim then drops it.
    out[nl] = static_cast<uint32_t>(carry);
    r.offset = 0;
    r.count = nl + 1;
    Trim(r);
}

void AddSmall(BigNumber& r, const BigNumber& a, uint32_t v) {
    // A one-limb view of the parameter on the stack. It serves only as a read-only operand, so it
    // is never grown or released.
    BigNumber small{1, 1, &v, 1, 0};
    Add(r, a, small);
}

void Sub(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    // Tested before r is touched; past this point a is at least b, so na is at least nb and no
    // borrow is left at the top.
    if (Compare(a, b) < 0) {
        SetZero(r);
        return;
    }
    uint32_t na = Length(a), nb = Length(b);
    uint32_t aOff = a.offset, bOff = b.offset;
    bool rIsA = &r == &a, rIsB = &r == &b;
    Reserve(r, na);
    const uint32_t* x = (rIsA ? r.limbs : a.limbs) + aOff;
    const uint32_t* y = (rIsB ? r.limbs : b.limbs) + bOff;
    uint32_t* out = r.limbs;
    uint32_t borrow = 0;
    uint32_t i = 0;
    for (; i < nb; ++i) {
        // The borrow is bit 63 of the wrapped difference: {0, 1} - {1} gives 0xFFFFFFFF with a
        // borrow, then 1 - 1 = 0, and Trim leaves one limb.
        uint64_t d = uint64_t{x[i]} - y[i] - borrow;
        out[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    for (; i < na; ++i) {
        uint64_t d = uint64_t{x[i]} - borrow;
        out[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    r.offset = 0;
    r.count = na;
    Trim(r);
}

void SubSmall(BigNumber& r, const BigNumber& a, uint32_t v) {
    BigNumber small{1, 1, &v, 1, 0};
    Sub(r, a, small);
}

void ShiftLeft(BigNumber& r, const BigNumber& a, uint32_t n) {
    uint32_t len = Length(a);
    if (len == 0) {
        SetZero(r);
        return;
    }
    // A shift by 35 moves everything up one whole limb and then 3 bits.
    uint32_t words = n / 32, bits = n % 32;
    uint32_t aOff = a.offset;
    bool same = &r == &a;
    if (same && aOff != 0) {
        // The top-down pass below needs the value at index 0.
        std::memmove(r.limbs, r.limbs + aOff, len * 4);
        r.offset = 0;
        r.count = len;
        aOff = 0;
    }
    Reserve(r, len + words + 1);
    const uint32_t* x = (same ? r.limbs : a.limbs) + aOff;
    uint32_t* out = r.limbs;
    // Whole-limb shifts go separately, because shifting a 32-bit limb by 32 - 0 is undefined.
    if (bits == 0) {
        std::memmove(out + words, x, len * 4);
        out[len + words] = 0;
    } else {
        // The bits pushed out of the top limb. For {0x80000001} shifted by 33, limb 2 gets 1, limb
        // 1 gets 2 and limb 0 is cleared.
        out[len + words] = x[len - 1] >> (32 - bits);
        // Runs downward because in place each write lands at or above the limb just read; going
        // upward would overwrite limbs still needed.
        for (uint32_t i = len - 1; i > 0; --i)
            out[i + words] = (x[i] << bits) | (x[i - 1] >> (32 - bits));
        out[words] = x[0] << bits;
    }
    // Comes last, since in place these low limbs hold part of the input until it has been moved.
    if (words > 0) std::memset(out, 0, words * 4);
    r.offset = 0;
    r.count = len + words + 1;
    Trim(r);
}

void ShiftRight(BigNumber& r, const BigNumber& a, uint32_t n) {
    uint32_t len = Length(a);
    uint32_t words = n / 32, bits = n % 32;
    // Also catches a zero input, whose length is 0, so outLen below is at least 1.
    if (words >= len) {
        SetZero(r);
        return;
    }
    uint32_t aOff = a.offset;
    bool same = &r == &a;
    uint32_t outLen = len - words;
    Reserve(r, outLen);
    const uint32_t* x = (same ? r.limbs : a.limbs) + aOff + words;
    uint32_t* out = r.limbs;
    if (bits == 0) {
        std::memmove(out, x, outLen * 4);
    } else {
        // Runs upward: in place, the read position is never behind the write position, so no limb
        // is overwritten before its use.
        for (uint32_t i = 0; i + 1 < outLen; ++i)
            out[i] = (x[i] >> bits) | (x[i + 1] << (32 - bits));
        // The top limb has no higher neighbour to take bits from. {0, 6} shifted by 33 skips one
        // limb and gives 6 >> 1 = 3.
        out[outLen - 1] = x[outLen - 1] >> bits;
    }
    r.offset = 0;
    r.count = outLen;
    Trim(r);
}

void MulSmallAdd(BigNumber& x, uint32_t m, uint32_t add) {
    // Removes high zero limbs so that a carry limb appended below sits directly above the value.
    Trim(x);
    uint32_t len = x.count - x.offset;
    // The addend enters as the first carry; for a zero x the loop does nothing and the addend
    // becomes its only limb.
    uint64_t carry = add;
    uint32_t* l = Limbs(x);
    for (uint32_t i = 0; i < len; ++i) {
        // (2^32 - 1)^2 + (2^32 - 1) fits in 64 bits. With {0xFFFFFFFF} * 10 + 5 the limb becomes
        // 0xFFFFFFFB and 9 is carried.
        carry += uint64_t{l[i]} * m;
        l[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    if (carry != 0) {
        SetLength(x, x.count + 1);
        // Goes through x.limbs because SetLength may have moved the array that l points into.
        x.limbs[x.count - 1] = static_cast<uint32_t>(carry);
    }
}

uint32_t DivSmall(BigNumber& x, uint32_t v) {
    uint32_t len = Length(x);
    uint32_t* l = Limbs(x);
    uint64_t rem = 0;
    for (uint32_t i = len; i-- > 0;) {
        // Long division from the top limb down. The remainder is below v, so each quotient digit
        // fits in 32 bits: {0, 1} by 3 gives 0 remainder 1, then 2^32 / 3 = 1431655765 remainder
        // 1.
        uint64_t cur = (rem << 32) | l[i];
        l[i] = static_cast<uint32_t>(cur / v);
        rem = cur % v;
    }
    x.count = x.offset + len;
    Trim(x);
    return static_cast<uint32_t>(rem);
}

}  // namespace BigCore

using namespace BigCore;

void BigNew(BigData** out) {
    // No constructor runs; the zero fill supplies the starting state, with null arrays, zero
    // counts and an empty pool.
    auto* a =
        static_cast<BigData*>(VMem::Alloc(sizeof(BigData), "BigData", VMem::kLineTypeName, VMem::kZeroFill));
    *out = a;
}

void BigDelete(BigData* a) {
    if (a == nullptr) return;
    Release(a->value);
    // All slots are released, whether or not they are in use, because given-back temporaries still
    // own their arrays.
    for (BigNumber& t : a->pool)
        Release(t);
    BigStringFree(&a->output);
    VMem::Free(a, "BigData", VMem::kLineTypeName);
}

void BigStringFree(BigString* s) {
    if (s->bytes != nullptr) VMem::Free(s->bytes, kByteTag, VMem::kLineTypeName);
    *s = BigString{};
}

// Reads the bytes as little-endian: 01 02 03 04 05 gives the limbs 0x04030201 and 0x00000005. Null
// or empty input leaves the value 0 and returns 0. High zero bytes are kept as stored limbs, which
// matters to BigNot.
uint32_t BigFromBytes(BigData* a, const void* bytes, uint32_t length) {
    BigNumber& x = a->value;
    SetZero(x);
    if (bytes == nullptr || length == 0) return 0;
    uint32_t limbs = (length + 3) / 4;
    SetLength(x, limbs);
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) {
        if (i % 4 == 0) x.limbs[i / 4] = 0;
        x.limbs[i / 4] |= uint32_t{b[i]} << (8 * (i % 4));
    }
    return length;
}

namespace {

// The value's bytes into the object's output string, no high zero bytes.
void FormBytes(BigData* a) {
    BigString& s = a->output;
    s.length = 0;
    uint32_t len = Length(a->value);
    ReserveBytes(s, len * 4 + 1);
    const uint32_t* l = Limbs(a->value);
    for (uint32_t i = 0; i < len; ++i) {
        for (uint32_t k = 0; k < 4; ++k)
            s.bytes[s.length++] = static_cast<uint8_t>(l[i] >> (8 * k));
    }
    // The top limb isn't zero, so at most three bytes go: 0x0102 is written as 02 01 00 00 and cut
    // to two. A zero value gives length 0.
    while (s.length > 0 && s.bytes[s.length - 1] == 0)
        --s.length;
    s.bytes[s.length] = 0;
}

void PutString(const BigString& from, BigString* out, bool append) {
    if (!append) out->length = 0;
    AppendBytes(*out, from.bytes, from.length);
}

}  // namespace

// When the buffer is too small, the low bytes are copied and the high ones dropped; length
// receives the number copied, not the number needed.
void BigToBytes(BigData* a, void* buffer, uint32_t size, uint32_t* length) {
    FormBytes(a);
    uint32_t n = a->output.length < size ? a->output.length : size;
    if (n > 0) std::memcpy(buffer, a->output.bytes, n);
    if (length != nullptr) *length = n;
}

void BigToByteString(BigData* a, BigString* out, bool append) {
    FormBytes(a);
    PutString(a->output, out, append);
}

// The pointer leads into the object's own output string. The next call that forms bytes for the
// same object may overwrite or move it, and BigDelete frees it.
void BigBytePointer(BigData* a, const uint8_t** bytes, uint32_t* length) {
    FormBytes(a);
    *bytes = a->output.bytes;
    *length = a->output.length;
}

void BigCopy(BigData* a, const BigData* b) {
    Copy(a->value, b->value);
}
void BigSetZero(BigData* a) {
    SetZero(a->value);
}
void BigSetOne(BigData* a) {
    SetSmall(a->value, 1);
}

// Stores one limb even for 0, unlike SetSmall, so a following BigNot has 32 bits to invert.
void BigSetInt(BigData* a, uint32_t v) {
    SetZero(a->value);
    SetLength(a->value, 1);
    a->value.limbs[0] = v;
}

// For n = 35 this makes two limbs and sets the upper one to 1 << 3. Clearing the value first makes
// SetLength zero them all.
void BigSetPowerOfTwo(BigData* a, uint32_t n) {
    BigNumber& x = a->value;
    SetZero(x);
    SetLength(x, n / 32 + 1);
    x.limbs[n / 32] = uint32_t{1} << (n % 32);
}

void BigAdd(BigData* a, const BigData* b, const BigData* c) {
    Add(a->value, b->value, c->value);
}
void BigInc(BigData* a, const BigData* b) {
    AddSmall(a->value, b->value, 1);
}
void BigSub(BigData* a, const BigData* b, const BigData* c) {
    Sub(a->value, b->value, c->value);
}
void BigDec(BigData* a, const BigData* b) {
    SubSmall(a->value, b->value, 1);
}
void BigShiftLeft(BigData* a, const BigData* b, uint32_t n) {
    ShiftLeft(a->value, b->value, n);
}
void BigShiftRight(BigData* a, const BigData* b, uint32_t n) {
    ShiftRight(a->value, b->value, n);
}

namespace {

enum class Logic { And, Or, Xor };

void LogicOp(BigData* a, const BigData* b, const BigData* c, Logic op) {
    uint32_t nb = Length(b->value), nc = Length(c->value);
    // AND needs only the shorter length, since the limbs above it would be 0; OR and XOR need the
    // longer one.
    uint32_t n = op == Logic::And ? (nb < nc ? nb : nc) : (nb > nc ? nb : nc);
    // Read both inputs before the result may move: a scratch view of the pool holds them.
    BigNumber* t = Take(a);
    SetLength(*t, n);
    const uint32_t* x = Limbs(b->value);
    const uint32_t* y = Limbs(c->value);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t xi = i < nb ? x[i] : 0, yi = i < nc ? y[i] : 0;
        t->limbs[i] = op == Logic::And ? (xi & yi) : op == Logic::Or ? (xi | yi) : (xi ^ yi);
    }
    Copy(a->value, *t);
    // AND and XOR can clear the high limbs, as when a value is combined with itself by XOR.
    Trim(a->value);
    GiveBack(a, 1);
}

}  // namespace

void BigAnd(BigData* a, const BigData* b, const BigData* c) {
    LogicOp(a, b, c, Logic::And);
}
void BigOr(BigData* a, const BigData* b, const BigData* c) {
    LogicOp(a, b, c, Logic::Or);
}
void BigXor(BigData* a, const BigData* b, const BigData* c) {
    LogicOp(a, b, c, Logic::Xor);
}

// Inverts the stored limbs, high zero ones included, so the width depends on how b was made: 0
// from BigSetInt becomes 0xFFFFFFFF, while 0 from BigSetZero has no limbs and stays 0.
void BigNot(BigData* a, const BigData* b) {
    Copy(a->value, b->value);
    for (uint32_t i = 0; i < a->value.count; ++i)
        a->value.limbs[i] = ~a->value.limbs[i];
    Trim(a->value);
}

int BigCompare(const BigData* a, const BigData* b) {
    return Compare(a->value, b->value);
}

// The length without leading zeros: 256 has 9 bits, and the limbs {0, 1} have 32 + 1 = 33.
void BigBitLength(const BigData* a, uint32_t* out) {
    uint32_t len = Length(a->value);
    if (len == 0) {
        *out = 0;
        return;
    }
    uint32_t top = Limbs(a->value)[len - 1];
    uint32_t bits = 0;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    *out = (len - 1) * 32 + bits;
}

bool BigIsZero(const BigData* a) {
    return IsZero(a->value);
}
bool BigIsOne(const BigData* a) {
    return IsSmall(a->value, 1);
}
bool BigIsOdd(const BigData* a) {
    // The length is tested first because a zero value may have no limb to read; zero therefore
    // counts as even.
    return Length(a->value) > 0 && (Limbs(a->value)[0] & 1) != 0;
}
bool BigIsEven(const BigData* a) {
    return !BigIsOdd(a);
}

void BigLowLimb(const BigData* a, uint32_t* out) {
    *out = Length(a->value) > 0 ? Limbs(a->value)[0] : 0;
}
