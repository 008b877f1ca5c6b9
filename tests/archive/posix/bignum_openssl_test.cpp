// Big numbers against OpenSSL's BIGNUM: every operation on random operands of many sizes
// and shapes, with and without the result object being an operand, and the committed table
// that the Windows build checks, recomputed here so that it cannot drift from the reference.
// With VEXIL_BIGNUM_VECTORS=path the table's source is written afresh to path.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/bignum_fixture.h"

namespace bignum_test {
namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BnPtr Bn(const std::string& hex) {
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, hex.empty() ? "0" : hex.c_str());
    return BnPtr(n, BN_free);
}

BnPtr NewBn() {
    return BnPtr(BN_new(), BN_free);
}

std::string Hex(const BIGNUM* n) {
    char* text = BN_bn2hex(n);
    std::string hex(text);
    OPENSSL_free(text);
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

// Limb-wise logic through little-endian bytes: BIGNUM has none.
std::string Logic(const BIGNUM* a, const BIGNUM* b, char op) {
    int n = std::max(BN_num_bytes(a), BN_num_bytes(b));
    std::vector<unsigned char> x(static_cast<size_t>(n) + 1), y(x.size());
    BN_bn2lebinpad(a, x.data(), static_cast<int>(x.size()));
    BN_bn2lebinpad(b, y.data(), static_cast<int>(y.size()));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<unsigned char>(op == '&' ? x[i] & y[i] : op == '|' ? x[i] | y[i] : x[i] ^ y[i]);
    BnPtr r = NewBn();
    BN_lebin2bn(x.data(), static_cast<int>(x.size()), r.get());
    return Hex(r.get());
}

// OpenSSL's answer for a row, with the module's defined results where the arithmetic has
// none (division by zero, negative differences, no inverse).
std::string Reference(const Vector& v) {
    CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
    BnPtr a = Bn(v.a), b = Bn(v.b), m = Bn(v.m), r = NewBn();
    std::string op = v.op;
    uint32_t small = static_cast<uint32_t>(BN_get_word(b.get()));
    if (op == "add") {
        BN_add(r.get(), a.get(), b.get());
    } else if (op == "sub") {
        if (BN_cmp(a.get(), b.get()) >= 0) BN_sub(r.get(), a.get(), b.get());
    } else if (op == "inc") {
        BN_copy(r.get(), a.get());
        BN_add_word(r.get(), 1);
    } else if (op == "dec") {
        BN_copy(r.get(), a.get());
        if (!BN_is_zero(r.get())) BN_sub_word(r.get(), 1);
    } else if (op == "mul") {
        BN_mul(r.get(), a.get(), b.get(), ctx.get());
    } else if (op == "square") {
        BN_sqr(r.get(), a.get(), ctx.get());
    } else if (op == "div" || op == "mod") {
        BnPtr rest = NewBn();
        if (!BN_is_zero(b.get())) BN_div(r.get(), rest.get(), a.get(), b.get(), ctx.get());
        if (op == "mod") return Hex(rest.get());
    } else if (op == "mulmod") {
        if (!BN_is_zero(m.get())) BN_mod_mul(r.get(), a.get(), b.get(), m.get(), ctx.get());
    } else if (op == "powmod") {
        if (BN_is_zero(b.get())) return "1";
        if (!BN_is_zero(m.get())) BN_mod_exp(r.get(), a.get(), b.get(), m.get(), ctx.get());
    } else if (op == "pow") {
        BN_exp(r.get(), a.get(), b.get(), ctx.get());
    } else if (op == "gcd") {
        BN_gcd(r.get(), a.get(), b.get(), ctx.get());
    } else if (op == "inverse") {
        if (!BN_is_zero(m.get()) && !BN_is_one(m.get())) {
            ERR_set_mark();
            BIGNUM* inverse = BN_mod_inverse(nullptr, a.get(), m.get(), ctx.get());
            ERR_pop_to_mark();
            if (inverse != nullptr) {
                std::string hex = Hex(inverse);
                BN_free(inverse);
                return hex;
            }
        }
    } else if (op == "shl") {
        BN_lshift(r.get(), a.get(), static_cast<int>(small));
    } else if (op == "shr") {
        BN_rshift(r.get(), a.get(), static_cast<int>(small));
    } else if (op == "and" || op == "or" || op == "xor") {
        return Logic(a.get(), b.get(), op == "and" ? '&' : op == "or" ? '|' : '^');
    } else if (op == "cmp") {
        return std::to_string(BN_cmp(a.get(), b.get()));
    } else if (op == "prime") {
        return BN_check_prime(a.get(), ctx.get(), nullptr) == 1 ? "1" : "0";
    } else if (op == "todecimal") {
        char* text = BN_bn2dec(a.get());
        std::string decimal(text);
        OPENSSL_free(text);
        return decimal;
    } else if (op == "fromdecimal") {
        return Hex(a.get());
    } else {
        ADD_FAILURE() << "unknown operation " << op;
    }
    return Hex(r.get());
}

// Operands of a given bit size in one of several shapes that stress different paths.
class Operands {
  public:
    explicit Operands(uint64_t seed) : random_(seed) {}

    std::string Number(uint32_t bits, int shape) {
        if (bits == 0) return "0";
        std::vector<uint32_t> limbs((bits + 31) / 32);
        for (uint32_t& l : limbs) {
            switch (shape) {
                case 1:
                    l = 0xFFFFFFFF;
                    break;  // all ones
                case 2:
                    l = (random_() % 4 == 0) ? static_cast<uint32_t>(random_()) : 0;
                    break;  // sparse
                default:
                    l = static_cast<uint32_t>(random_());
                    break;
            }
        }
        if (bits % 32 != 0) limbs.back() &= (uint32_t{1} << (bits % 32)) - 1;
        limbs.back() |= uint32_t{1} << ((bits - 1) % 32);
        // Shape 3: a top limb of all ones, the divisor whose estimate takes the window's top.
        if (shape == 3 && bits % 32 == 0) limbs.back() = 0xFFFFFFFF;
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (size_t i = limbs.size(); i-- > 0;)
            for (int k = 7; k >= 0; --k)
                hex += digits[(limbs[i] >> (4 * k)) & 15];
        return hex;
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  private:
    std::mt19937_64 random_;
};

struct OpShape {
    const char* op;
    int operands;  // 1: a; 2: a, b; 3: a, b, m; 4: a, m
    bool smallB;   // b is a shift count or a 32-bit exponent
};

const OpShape kOps[] = {
    {"add", 2, false},         {"sub", 2, false},    {"inc", 1, false}, {"dec", 1, false},
    {"mul", 2, false},         {"square", 1, false}, {"div", 2, false}, {"mod", 2, false},
    {"mulmod", 3, false},      {"powmod", 3, false}, {"pow", 2, true},  {"gcd", 2, false},
    {"inverse", 4, false},     {"shl", 2, true},     {"shr", 2, true},  {"and", 2, false},
    {"or", 2, false},          {"xor", 2, false},    {"cmp", 2, false}, {"todecimal", 1, false},
    {"fromdecimal", 1, false}, {"prime", 1, false},
};

const uint32_t kSizes[] = {0,   1,   8,   31,  32,  33,  63,   64,   65,   96,
                           127, 128, 129, 255, 256, 512, 1000, 1024, 2048, 4096};

std::vector<std::string> Strings(Operands& g, const OpShape& s, uint32_t bitsA, uint32_t bitsB, int shape) {
    std::string op = s.op;
    std::string a = g.Number(bitsA, shape), b = "", m = "";
    if (s.operands >= 2 && s.operands != 4) {
        if (op == "pow") {
            b = std::to_string(g.Below(bitsA > 256 ? 3 : 20));
        } else if (s.smallB) {
            char count[16];
            std::snprintf(count, sizeof count, "%x", g.Below(200));
            b = count;
        } else if (op == "powmod") {
            b = g.Number(std::min(bitsB, bitsA > 1024 ? 256u : bitsB), 0);
        } else {
            b = g.Number(bitsB, g.Below(4));
        }
    }
    if (s.operands >= 3) m = g.Number(s.operands == 4 ? bitsB : std::max(bitsB, 2u), g.Below(4));
    return {a, b, m};
}

TEST(BigNumOpenSsl, EveryOperationOnRandomOperandsOfManySizes) {
    Operands g(0x5EEDB16);
    const Alias aliases[] = {Alias::kNone, Alias::kA, Alias::kB, Alias::kM};
    int cases = 0;
    for (const OpShape& s : kOps) {
        std::string op = s.op;
        for (uint32_t bitsA : kSizes) {
            // Exponentiation and the prime test cost most: fewer of their large sizes.
            if ((op == "powmod" || op == "prime" || op == "inverse") && bitsA > 2048) continue;
            for (int round = 0; round < 3; ++round) {
                uint32_t bitsB = kSizes[g.Below(sizeof kSizes / sizeof kSizes[0])];
                if (op == "powmod" || op == "mulmod" || op == "div" || op == "mod") {
                    // Divisors near the dividend's size as well as far below it.
                    if (round == 0) bitsB = bitsA;
                    if (round == 1 && bitsA > 40) bitsB = bitsA - 33;
                }
                std::vector<std::string> o = Strings(g, s, bitsA, bitsB, round == 2 ? 3 : g.Below(3));
                Vector v{s.op, o[0].c_str(), o[1].c_str(), o[2].c_str(), ""};
                Alias alias = aliases[g.Below(s.operands == 1 ? 2 : s.operands >= 3 ? 4 : 3)];
                if (s.operands == 4 && alias == Alias::kB) alias = Alias::kM;
                ASSERT_EQ(Compute(v, alias), Reference(v))
                    << op << " a=" << o[0] << " b=" << o[1] << " m=" << o[2] << " alias "
                    << static_cast<int>(alias);
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 1000);
}

// Divisors whose digit estimates fall short: a normalized top limb of 0x80000000 over small
// lower limbs makes most estimates one or two below the digit, a top limb of all ones takes
// the window's top limb as the estimate, and zero limbs inside the numbers carry a borrow
// through long runs of limbs. The dividends run from all ones down to a multiple of the
// divisor minus one, through the divisor's sizes and below its normalizing shift.
TEST(BigNumOpenSsl, DivisionWhoseEstimatesNeedCorrections) {
    Operands g(0xC0 + 2);
    auto limb = [](uint32_t v) {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", v);
        return std::string(text);
    };
    auto repeat = [&](uint32_t v, uint32_t n) {
        std::string hex;
        for (uint32_t i = 0; i < n; ++i)
            hex += limb(v);
        return hex;
    };
    int cases = 0;
    for (uint32_t nd : {2u, 3u, 4u, 5u, 8u, 33u, 64u, 65u}) {
        std::vector<std::string> divisors = {
            limb(0x80000000) + repeat(0, nd - 1),
            limb(0x80000000) + repeat(0, nd - 2) + limb(1),
            limb(0x80000000) + repeat(0, nd - 2) + limb(0xFFFFFFFF),
            limb(0xFFFFFFFF) + repeat(0xFFFFFFFF, nd - 1),
            limb(0xFFFFFFFF) + g.Number(32 * (nd - 1), 0),
            limb(0x00000001) + repeat(0, nd - 2) + limb(3),  // normalized by 31 bits
            limb(0x00008000) + g.Number(32 * (nd - 1), 2),
        };
        for (const std::string& d : divisors) {
            BnPtr dn = Bn(d), minusOne = NewBn();
            BN_lshift(minusOne.get(), dn.get(), static_cast<int>(32 * nd + 7));
            BN_sub_word(minusOne.get(), 1);
            std::vector<std::string> dividends = {
                repeat(0xFFFFFFFF, 2 * nd), g.Number(64 * nd, 0), g.Number(64 * nd, 2),
                g.Number(32 * nd + 40, 0),  Hex(minusOne.get()),  d + repeat(0, nd),
                g.Number(32 * nd - 1, 0),
            };
            for (const std::string& a : dividends) {
                for (const char* op : {"div", "mod"}) {
                    Vector v{op, a.c_str(), d.c_str(), "", ""};
                    ASSERT_EQ(Compute(v), Reference(v)) << op << " a=" << a << " b=" << d;
                    ++cases;
                }
            }
            // Exponentiation reduces by the same divisor once per step.
            std::string base = g.Number(32 * nd - 3, 0);
            Vector v{"powmod", base.c_str(), "10001", d.c_str(), ""};
            ASSERT_EQ(Compute(v, Alias::kM), Reference(v)) << "powmod m=" << d;
        }
    }
    EXPECT_GT(cases, 700);
}

// Primes and composites that trial division alone does not settle.
TEST(BigNumOpenSsl, PrimeTestAgreesOnProductsOfPrimesAboveTheTable) {
    Operands g(77);
    CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
    for (int bits : {16, 40, 64, 128, 256, 512}) {
        BnPtr p = NewBn(), q = NewBn(), n = NewBn();
        BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(q.get(), bits, 0, nullptr, nullptr, nullptr);
        BN_mul(n.get(), p.get(), q.get(), ctx.get());
        for (const BIGNUM* x : {static_cast<const BIGNUM*>(p.get()), static_cast<const BIGNUM*>(n.get())}) {
            Vector v{"prime", nullptr, "", "", ""};
            std::string hex = Hex(x);
            v.a = hex.c_str();
            EXPECT_EQ(Compute(v), x == p.get() ? "1" : "0") << hex;
        }
    }
}

TEST(BigNumOpenSsl, CommittedTableMatchesTheReference) {
    for (size_t i = 0; i < kVectorCount; ++i) {
        const Vector& v = kVectors[i];
        EXPECT_EQ(Reference(v), v.expected) << "row " << i << ": " << v.op << " a=" << v.a << " b=" << v.b;
    }
}

// Writes the table's source when asked; the table holds a few rows per operation, edge
// shapes included.
TEST(BigNumOpenSsl, WritesTheTableWhenAsked) {
    const char* path = std::getenv("VEXIL_BIGNUM_VECTORS");
    if (path == nullptr) GTEST_SKIP() << "VEXIL_BIGNUM_VECTORS not set";
    Operands g(20261218);
    std::ofstream out(path);
    out << "// Results of the big-number operations, computed with OpenSSL by the native test\n"
           "// (VEXIL_BIGNUM_VECTORS=path) and checked against it there on every run; the Windows\n"
           "// build checks the module against them.\n"
           "#include \"bignum_fixture.h\"\n\nnamespace bignum_test {\n\nconst Vector kVectors[] = {\n";
    const uint32_t sizes[] = {0, 32, 33, 64, 200, 1024, 2048};
    for (const OpShape& s : kOps) {
        for (uint32_t bitsA : sizes) {
            uint32_t bitsB =
                std::string(s.op) == "powmod" || std::string(s.op) == "inverse" ? bitsA : bitsA / 2 + 1;
            std::vector<std::string> o = Strings(g, s, bitsA, bitsB, bitsA == 64 ? 3 : bitsA == 200 ? 1 : 0);
            // A row with zero top bytes: the import keeps them as zero limbs.
            if (bitsA == 33) o[0] = "00000000000000" + o[0];
            Vector v{s.op, o[0].c_str(), o[1].c_str(), o[2].c_str(), ""};
            out << "    {\"" << s.op << "\", \"" << o[0] << "\", \"" << o[1] << "\", \"" << o[2]
                << "\",\n     \"" << Reference(v) << "\"},\n";
        }
    }
    out << "};\nconst size_t kVectorCount = sizeof kVectors / sizeof kVectors[0];\n\n}  // namespace "
           "bignum_test\n";
}

}  // namespace
}  // namespace bignum_test
