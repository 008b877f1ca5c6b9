// Big numbers on both targets: the committed table of reference results (every operation,
// plain and with the result object as an operand), the byte, decimal and counted forms, the
// edge cases of the representation, the defined results outside the arithmetic contract,
// the prime test and search, the generator, growth and the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bignum_fixture.h"
#include "vexil/core/vmem.h"

namespace bignum_test {
namespace {

TEST(BigNum, CommittedTableOfResults) {
    ASSERT_GT(kVectorCount, 100u);
    for (size_t i = 0; i < kVectorCount; ++i) {
        const Vector& v = kVectors[i];
        for (Alias alias : {Alias::kNone, Alias::kA, Alias::kB, Alias::kM})
            EXPECT_EQ(Compute(v, alias), v.expected)
                << "row " << i << ": " << v.op << " a=" << v.a << " b=" << v.b << " m=" << v.m << " alias "
                << static_cast<int>(alias);
    }
}

TEST(BigNum, BytesImportKeepsZeroTopLimbsAndArithmeticIgnoresThem) {
    std::vector<uint8_t> wide(256, 0), narrow = {0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(wide.data(), narrow.data(), narrow.size());
    Big a, b, e("10001"), m("fffffffffffffffffffffffffffffff1"), r1, r2;
    EXPECT_EQ(BigFromBytes(a, wide.data(), 256), 256u);
    EXPECT_EQ(a->value.count, 64u);
    EXPECT_EQ(a->value.limbs[63], 0u);
    BigFromBytes(b, narrow.data(), 5);
    EXPECT_EQ(BigCompare(a, b), 0);
    EXPECT_EQ(BigCompare(b, a), 0);
    BigPowMod(r1, a, e, m);
    BigPowMod(r2, b, e, m);
    EXPECT_EQ(BigCompare(r1, r2), 0);
    uint32_t bits = 0;
    BigBitLength(a, &bits);
    EXPECT_EQ(bits, 39u);
    // The zero-padded divisor takes the multi-limb path only by its significant limbs.
    BigMod(r1, m, a);
    BigMod(r2, m, b);
    EXPECT_EQ(BigCompare(r1, r2), 0);
}

TEST(BigNum, BytesExportWritesOnlySignificantBytes) {
    Big a("0102030405");
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint32_t written = 99;
    BigToBytes(a, buffer, sizeof buffer, &written);
    EXPECT_EQ(written, 5u);
    const uint8_t expected[] = {5, 4, 3, 2, 1, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    // A buffer that is too small takes the low bytes.
    BigToBytes(a, buffer, 3, &written);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(buffer[2], 3);

    Big zero("000000");
    std::memset(buffer, 0xEE, sizeof buffer);
    BigToBytes(zero, buffer, sizeof buffer, &written);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buffer[0], 0xEE);

    BigString s{};
    BigToByteString(a, &s, false);
    BigToByteString(a, &s, true);
    ASSERT_EQ(s.length, 10u);
    EXPECT_EQ(s.bytes[5], 5);
    BigStringFree(&s);
}

TEST(BigNum, DivisionByNormalizedAllOnesTopLimb) {
    // The divisor's top limb is 0xFFFFFFFF already: the window's top limb is the estimate.
    Big a("fffffffffffffffffffffffffffffffffffffffffffffffe00000000000000000000000000000001"),
        d("ffffffff00000000ffffffff00000001"), q, r, back;
    BigDiv(q, a, d);
    BigMod(r, a, d);
    EXPECT_LT(BigCompare(r, d), 0);
    BigMul(back, q, d);
    BigAdd(back, back, r);
    EXPECT_EQ(BigCompare(back, a), 0);
    EXPECT_EQ(q.Hex(), "100000000fffffffffffffffffffffffffffffffefffffffc");
    EXPECT_EQ(r.Hex(), "fffffffd00000002fffffffd00000005");
}

TEST(BigNum, PowModWithExponentZeroIsOneForEveryModulus) {
    for (const char* modulus : {"0", "1", "2", "ffffffffffffffffffff"}) {
        Big b("1234567890abcdef"), e("00000000"), m(modulus), r("55");
        BigPowMod(r, b, e, m);
        EXPECT_TRUE(BigIsOne(r)) << modulus;
    }
}

// Our defined results where the arithmetic has none; none of them may crash.
TEST(BigNum, DefinedResultsOutsideTheContract) {
    Big a("123456789abcdef0123"), zero, one("1"), r("77"), q("77");
    BigDiv(q, a, zero);
    BigMod(r, a, zero);
    EXPECT_TRUE(BigIsZero(q));
    EXPECT_TRUE(BigIsZero(r));
    BigSetInt(r, 5);
    BigMulMod(r, a, a, zero);
    EXPECT_TRUE(BigIsZero(r));
    BigPowMod(r, a, a, zero);
    EXPECT_TRUE(BigIsZero(r));

    BigSub(r, one, a);
    EXPECT_TRUE(BigIsZero(r));
    BigDec(r, zero);
    EXPECT_TRUE(BigIsZero(r));

    BigPow(r, a, 0);
    EXPECT_TRUE(BigIsOne(r));
    BigPow(r, zero, 0);
    EXPECT_TRUE(BigIsOne(r));

    uint32_t bits = 7;
    BigBitLength(zero, &bits);
    EXPECT_EQ(bits, 0u);

    Big six("6"), nine("9");
    BigInverseMod(r, six, nine);
    EXPECT_TRUE(BigIsZero(r));
    BigInverseMod(r, six, zero);
    EXPECT_TRUE(BigIsZero(r));

    Big state;
    BigRandomBelow(r, zero, state);
    EXPECT_TRUE(BigIsZero(r));
}

TEST(BigNum, InverseModTimesNumberIsOne) {
    Big m("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"), b("deadbeefcafebabe1234"), inv,
        check;
    BigInverseMod(inv, b, m);
    BigMulMod(check, inv, b, m);
    EXPECT_TRUE(BigIsOne(check));
}

TEST(BigNum, SettersPredicatesAndLogic) {
    Big a, b;
    BigSetInt(a, 0);
    EXPECT_EQ(a->value.count, 1u);  // written even when 0
    EXPECT_TRUE(BigIsZero(a));
    EXPECT_TRUE(BigIsEven(a));
    EXPECT_FALSE(BigIsOdd(a));
    BigSetPowerOfTwo(a, 100);
    EXPECT_EQ(a.Hex(), "10000000000000000000000000");
    BigSetOne(b);
    EXPECT_TRUE(BigIsOne(b) && BigIsOdd(b));
    uint32_t low = 9;
    BigLowLimb(a, &low);
    EXPECT_EQ(low, 0u);
    BigSetZero(a);
    EXPECT_TRUE(BigIsZero(a));

    // BigNot covers the current length, zero top limbs included.
    Big padded("00000000000000ff");
    BigNot(a, padded);
    EXPECT_EQ(a.Hex(), "ffffffffffffff00");
    BigNot(a, a);
    EXPECT_EQ(a.Hex(), "ff");
}

TEST(BigNum, DecimalForms) {
    Big zero, a;
    EXPECT_STREQ(BigToDecimal(zero), "0");
    BigFromDecimal(a, "340282366920938463463374607431768211457x99");
    EXPECT_EQ(a.Hex(), "100000000000000000000000000000001");
    EXPECT_STREQ(BigToDecimal(a), "340282366920938463463374607431768211457");

    char small[8];
    EXPECT_EQ(BigToDecimal(a, small, sizeof small), 7u);
    EXPECT_STREQ(small, "3402823");
    EXPECT_EQ(BigToDecimal(a, small, 0), 0u);

    BigString s{};
    BigToDecimal(zero, &s, false);
    BigToDecimal(a, &s, true);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.bytes), "0340282366920938463463374607431768211457");
    BigToDecimal(zero, &s, false);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.bytes), "0");
    BigStringFree(&s);

    BigFromDecimal(a, nullptr);
    EXPECT_TRUE(BigIsZero(a));
}

TEST(BigNum, CountedBytesRoundTripAndImportLimits) {
    // 300 value bytes need two base-255 digits: 1 and 45.
    std::vector<uint8_t> value(300);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<uint8_t>(i * 7 + 1);
    Big a, back;
    BigFromBytes(a, value.data(), 300);
    const uint8_t* bytes;
    uint32_t length;
    BigToCountedBytes(a, &bytes, &length);
    ASSERT_EQ(length, 303u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 45);
    EXPECT_EQ(bytes[2], 0xFF);
    std::vector<uint8_t> stream(bytes, bytes + length);
    stream.push_back(0xAB);  // what follows is not consumed
    uint32_t used = 0;
    BigFromCountedBytes(back, stream.data(), static_cast<uint32_t>(stream.size()), &used);
    EXPECT_EQ(used, 303u);
    EXPECT_EQ(BigCompare(a, back), 0);

    uint8_t buffer[400];
    EXPECT_EQ(BigToCountedBytes(a, buffer, 302), 0u);
    EXPECT_EQ(BigToCountedBytes(a, buffer, sizeof buffer), 303u);
    BigString s{};
    BigToCountedBytes(a, &s, false);
    EXPECT_EQ(s.length, 303u);
    EXPECT_EQ(std::memcmp(s.bytes, buffer, 303), 0);
    BigStringFree(&s);

    Big zero;
    BigToCountedBytes(zero, &bytes, &length);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0xFF);

    // The count is capped at the bytes that remain; data without the end byte is zero.
    const uint8_t capped[] = {9, 0xFF, 0x34, 0x12};
    BigFromCountedBytes(back, capped, sizeof capped, &used);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(back.Hex(), "1234");
    const uint8_t endless[] = {3, 4, 5};
    BigFromCountedBytes(back, endless, sizeof endless, &used);
    EXPECT_EQ(used, 3u);
    EXPECT_TRUE(BigIsZero(back));
    const uint8_t huge[] = {200, 200, 200, 200, 200, 200, 0xFF, 1};
    BigFromCountedBytes(back, huge, sizeof huge, &used);
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(back.Hex(), "1");
}

TEST(BigNum, ProbablePrimeTest) {
    struct Case {
        const char* hex;
        bool prime;
    };
    const Case cases[] = {
        {"0", false},
        {"1", false},
        {"2", true},
        {"3", true},
        {"4", false},
        {"3fd", true},  // 1021
        {"3ff", false},
        {"407", true},                                // 1031, the first prime above the table
        {"103831", false},                            // 1031^2: no factor in the table
        {"10403f", false},                            // 1031 * 1033
        {"231", false},                               // 561, a Carmichael number
        {"a041", false},                              // 41041, Carmichael
        {"ffffffffffffffc5", true},                   // 2^64 - 59
        {"ffffffffffffffffffffffffffffff61", true},   // 2^128 - 159
        {"ffffffffffffffffffffffffffffff63", false},  // 2^128 - 157
    };
    for (const Case& c : cases) {
        Big a(c.hex);
        EXPECT_EQ(BigIsProbablePrime(a), c.prime) << c.hex;
        EXPECT_EQ(a->nextTemp, 0u);
    }
}

TEST(BigNum, FindPrimeSearchesUpwardAndWraps) {
    Big p, start("1234567890abcdef1234567890abcdef"), e("10001"), pm1, g;
    BigFindPrime(p, 256, start, e);
    uint32_t bits = 0;
    BigBitLength(p, &bits);
    EXPECT_EQ(bits, 256u);
    EXPECT_TRUE(BigIsProbablePrime(p));
    BigDec(pm1, p);
    BigGcd(g, pm1, e);
    EXPECT_TRUE(BigIsOne(g));
    EXPECT_EQ(p->nextTemp, 0u);

    // Three bits from 7: 7 fails gcd(6, 3), 9 wraps to 5.
    Big seven("7"), three("3");
    BigFindPrime(p, 3, seven, three);
    EXPECT_EQ(p.Hex(), "5");
    // Start's high bits are dropped: 0x1ff in 8 bits starts at 0xff, wraps to 0x81 = 129 =
    // 3 * 43, then 131 is prime.
    Big high("1ff"), one("1");
    BigFindPrime(p, 8, high, one);
    EXPECT_EQ(p.Hex(), "83");

    // Searches that cannot succeed give 0 instead of running forever.
    Big even("4");
    BigFindPrime(p, 64, start, even);
    EXPECT_TRUE(BigIsZero(p));
    BigFindPrime(p, 1, start, e);
    EXPECT_TRUE(BigIsZero(p));
    Big fifteen("f");  // 2 bits: only 3, and gcd(2, 15) is 1
    BigFindPrime(p, 2, start, fifteen);
    EXPECT_EQ(p.Hex(), "3");
    Big big("ffffffff");  // 3 bits from 7: gcd(6, e) is 3, then 5 with gcd(4, e) = 1
    BigFindPrime(p, 3, start, big);
    EXPECT_EQ(p.Hex(), "5");
    Big fortyfive("2d");  // 4 bits: 11 and 13 share 5 and 3 with 45's factors
    BigFindPrime(p, 4, start, fortyfive);
    EXPECT_TRUE(BigIsZero(p));
}

TEST(BigNum, RandomBelowIsBelowTheBoundAndFollowsItsState) {
    Big bound("1000000000000000000000000000000000000001"), state1, state2, r1, r2;
    BigRandomBelow(r1, bound, state1);  // empty states start from the same value
    BigRandomBelow(r2, bound, state2);
    EXPECT_EQ(BigCompare(r1, r2), 0);
    EXPECT_EQ(state1->value.count, 2u);
    EXPECT_EQ(BigCompare(state1, state2), 0);
    std::vector<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        BigRandomBelow(r1, bound, state1);
        EXPECT_LT(BigCompare(r1, bound), 0);
        seen.push_back(r1.Hex());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    Big small("7");
    for (int i = 0; i < 50; ++i) {
        BigRandomBelow(r1, small, state1);
        EXPECT_LT(BigCompare(r1, small), 0);
    }
}

TEST(BigNum, GrowthRoundsCapacitiesAndThePoolIsReused) {
    Big a, b;
    std::vector<uint8_t> bytes(5 * 4, 1);
    BigFromBytes(a, bytes.data(), 20);
    EXPECT_EQ(a->value.growth, 4u);  // largest power of two not above 5
    EXPECT_EQ(a->value.capacity, 8u);
    bytes.assign(100 * 4, 1);
    BigFromBytes(b, bytes.data(), 400);
    EXPECT_EQ(b->value.growth, 64u);
    EXPECT_EQ(b->value.capacity, 128u);

    // Repeated exponentiations allocate nothing once the pool's arrays have grown.
    Big m("f123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde1"), e("10001"), r;
    BigPowMod(r, b, e, m);
    uint32_t blocks = VMem::LiveBlockCount();
    for (int i = 0; i < 5; ++i)
        BigPowMod(r, b, e, m);
    EXPECT_EQ(VMem::LiveBlockCount(), blocks);
    EXPECT_EQ(r->nextTemp, 0u);
}

TEST(BigNum, DeleteFreesEverything) {
    uint32_t before = VMem::LiveBlockCount();
    {
        Big b("123456789abcdef0123456789"), e("10001"), m("fedcba9876543210fedcba987654321"), r;
        BigPowMod(r, b, e, m);
        BigToDecimal(r);
        BigFindPrime(r, 96, b, e);
    }
    EXPECT_EQ(VMem::LiveBlockCount(), before);
    BigDelete(nullptr);
}

}  // namespace
}  // namespace bignum_test
