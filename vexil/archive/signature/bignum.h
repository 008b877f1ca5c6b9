// Big numbers: unsigned arbitrary-precision integers on 32-bit limbs, least significant limb
// first, for the strong archive signature and the tools that make its keys.
//
// Every operation takes its result object first; any argument may be the same object as the
// result. Scratch numbers come from the result object's pool of temporaries and go back to
// it before the operation returns, so a long computation allocates little once the arrays
// have grown. No operation reports an error; running out of memory is fatal in VMem.
//
// Cases outside the plain arithmetic contract have defined results:
//   - division by zero: quotient 0 and remainder 0 (so BigMod, BigMulMod and BigPowMod with
//     a zero modulus give 0; BigPowMod with exponent 0 still gives 1);
//   - BigSub and BigDec whose result would be negative give 0;
//   - BigPow with exponent 0 gives 1 (0^0 included);
//   - BigBitLength of zero gives 0;
//   - BigInverseMod of numbers that are not coprime, or modulo 0, gives 0;
//   - BigRandomBelow with a zero bound gives 0;
//   - BigFindPrime that cannot succeed (bits below 2, e even or zero, a small range with no
//     fitting prime) gives 0.
// An object must not be used by two threads at once; separate objects are independent.
#pragma once
#include <cstdint>

// A number view: the value is limbs[offset] (least significant) up to limbs[count - 1].
// Indices below count that were never written read as 0; zero has count == offset.
struct BigNumber {
    uint32_t capacity;  // limbs allocated
    uint32_t count;     // one past the top limb's index
    uint32_t* limbs;    // owned
    uint32_t growth;    // step that capacities are rounded to, 0 until first needed
    uint32_t offset;    // least significant limb's index (moved only inside division)
};

// A byte string owned by a BigData (its output string) or by a caller (BigStringFree).
// bytes[length] is 0 after the text forms, so the bytes can be read as a C string.
struct BigString {
    uint32_t capacity;
    uint32_t length;
    uint8_t* bytes;
    uint32_t growth;
};

inline constexpr uint32_t kBigPoolSize = 16;

struct BigData {
    BigNumber value;
    BigNumber pool[kBigPoolSize];  // temporaries, taken and given back last in, first out
    uint32_t nextTemp;             // 0 between operations
    BigString output;              // what the export forms build
};

// Life.
void BigNew(BigData** out);
void BigDelete(BigData* a);  // a may be null
void BigStringFree(BigString* s);

// Bytes: little-endian, byte i in bits 8 * (i mod 4) of limb i / 4. The import keeps zero
// top limbs; the export leaves out high zero bytes (zero gives none) and writes at most
// size bytes, storing the count written in *length when it is given.
uint32_t BigFromBytes(BigData* a, const void* bytes, uint32_t length);
void BigToBytes(BigData* a, void* buffer, uint32_t size, uint32_t* length = nullptr);
void BigToByteString(BigData* a, BigString* out, bool append);
void BigBytePointer(BigData* a, const uint8_t** bytes, uint32_t* length);

// Setting.
void BigCopy(BigData* a, const BigData* b);
void BigSetZero(BigData* a);
void BigSetOne(BigData* a);
void BigSetInt(BigData* a, uint32_t v);  // one limb, also for 0
void BigSetPowerOfTwo(BigData* a, uint32_t n);

// Arithmetic.
void BigAdd(BigData* a, const BigData* b, const BigData* c);
void BigInc(BigData* a, const BigData* b);
void BigSub(BigData* a, const BigData* b, const BigData* c);
void BigDec(BigData* a, const BigData* b);
void BigMul(BigData* a, const BigData* b, const BigData* c);
void BigSquare(BigData* a, const BigData* b);
void BigDiv(BigData* a, const BigData* b, const BigData* c);
void BigMod(BigData* a, const BigData* b, const BigData* c);
void BigMulMod(BigData* a, const BigData* b, const BigData* c, const BigData* m);
void BigPowMod(BigData* r, const BigData* b, const BigData* e, const BigData* m);
void BigPow(BigData* a, const BigData* b, uint32_t n);
void BigGcd(BigData* a, const BigData* b, const BigData* c);
void BigInverseMod(BigData* a, const BigData* b, const BigData* m);

// Bits and logic. BigNot complements every limb of b's current length, zero top limbs
// included; every result is trimmed.
void BigShiftLeft(BigData* a, const BigData* b, uint32_t n);
void BigShiftRight(BigData* a, const BigData* b, uint32_t n);
void BigAnd(BigData* a, const BigData* b, const BigData* c);
void BigOr(BigData* a, const BigData* b, const BigData* c);
void BigXor(BigData* a, const BigData* b, const BigData* c);
void BigNot(BigData* a, const BigData* b);

// Questions.
int BigCompare(const BigData* a, const BigData* b);  // 1, -1 or 0
void BigBitLength(const BigData* a, uint32_t* out);
bool BigIsZero(const BigData* a);
bool BigIsOne(const BigData* a);
bool BigIsOdd(const BigData* a);
bool BigIsEven(const BigData* a);  // also true for zero
void BigLowLimb(const BigData* a, uint32_t* out);

// Primes and random numbers. BigIsProbablePrime: trial division by the odd primes up to
// 1021, Miller-Rabin with the bases 3 to 17, a Fermat test with base 2 (2 itself is prime).
// BigFindPrime: the first probable prime p upward from start's low bits, with the top and
// low bit of the bit size set, stepping by 2 and wrapping within the bit size, such that
// gcd(p - 1, e) is 1. BigRandomBelow: a multiply-with-carry generator whose 64-bit state
// lives in state's two low limbs (a shorter state is first given our starting value).
bool BigIsProbablePrime(BigData* a);
void BigFindPrime(BigData* a, uint32_t bits, const BigData* start, const BigData* e);
void BigRandomBelow(BigData* a, const BigData* bound, BigData* state);

// Decimal text: digits, most significant first. The import stops at the first character
// that is not a digit; the export gives "0" for zero. Forms: into a byte string (append or
// replace), into a bounded buffer (truncated to size - 1 characters and always ended by a
// zero byte when size > 0; returns the characters written), or a pointer to the object's
// own output string (valid until the next export from the object).
void BigFromDecimal(BigData* a, const char* text);
void BigToDecimal(BigData* a, BigString* out, bool append);
uint32_t BigToDecimal(BigData* a, char* buffer, uint32_t size);
const char* BigToDecimal(BigData* a);

// Counted bytes: the value's byte count in base-255 digits, most significant first (one
// digit 0 for zero), a byte 0xFF, then the bytes of BigToBytes. The import caps the count at
// the bytes that remain and stores the bytes it consumed; data without the end byte gives
// zero and consumes everything. The bounded form returns the bytes written, or 0 when the
// buffer is too small (it then writes nothing).
void BigFromCountedBytes(BigData* a, const void* data, uint32_t length, uint32_t* used);
void BigToCountedBytes(BigData* a, BigString* out, bool append);
uint32_t BigToCountedBytes(BigData* a, void* buffer, uint32_t size);
void BigToCountedBytes(BigData* a, const uint8_t** bytes, uint32_t* length);
