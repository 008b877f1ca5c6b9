// BigPowMod of a 2048-bit number with the exponent 65537, as the strong signature check
// runs it, against OpenSSL's BN_mod_exp of the same numbers in the same run (goal: at most
// 2 times OpenSSL's time). Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "vexil/archive/signature/bignum.h"

namespace {

// A modulus with its top and low bits set and a base below it, the bytes little-endian.
struct Operands {
    std::vector<uint8_t> modulus, base;
    std::vector<uint8_t> exponent = {0x01, 0x00, 0x01};
};

const Operands& TheOperands() {
    static const Operands operands = [] {
        Operands o;
        std::mt19937 random(2048);
        o.modulus.resize(256);
        for (uint8_t& b : o.modulus)
            b = static_cast<uint8_t>(random());
        o.modulus[255] |= 0x80;
        o.modulus[0] |= 1;
        o.base = o.modulus;
        for (uint8_t& b : o.base)
            b = static_cast<uint8_t>(random());
        o.base[255] &= 0x7F;
        return o;
    }();
    return operands;
}

void Ours(benchmark::State& state) {
    const Operands& o = TheOperands();
    BigData *b, *e, *m, *r;
    BigNew(&b);
    BigNew(&e);
    BigNew(&m);
    BigNew(&r);
    BigFromBytes(b, o.base.data(), 256);
    BigFromBytes(e, o.exponent.data(), 3);
    BigFromBytes(m, o.modulus.data(), 256);
    for (auto _ : state) {
        BigPowMod(r, b, e, m);
        benchmark::DoNotOptimize(r->value.limbs);
    }
    BigDelete(r);
    BigDelete(m);
    BigDelete(e);
    BigDelete(b);
}

void OpenSsl(benchmark::State& state) {
    const Operands& o = TheOperands();
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* b = BN_lebin2bn(o.base.data(), 256, nullptr);
    BIGNUM* e = BN_lebin2bn(o.exponent.data(), 3, nullptr);
    BIGNUM* m = BN_lebin2bn(o.modulus.data(), 256, nullptr);
    BIGNUM* r = BN_new();
    for (auto _ : state) {
        BN_mod_exp(r, b, e, m, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_free(r);
    BN_free(m);
    BN_free(e);
    BN_free(b);
    BN_CTX_free(ctx);
}

void PrintRatios(const RatioReporter& reporter) {
    reporter.PrintRatio("BigPowMod / BN_mod_exp (2048 bits, e 65537)", "PowMod/ours", "PowMod/openssl",
                        "  (goal: at most 2)");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("PowMod/openssl", OpenSsl)->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("PowMod/ours", Ours)->Repetitions(5)->ReportAggregatesOnly(true);
    return RunBenchmarks(argc, argv, PrintRatios);
}
