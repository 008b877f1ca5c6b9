// Runs one operation of a test row with the module, optionally with the result object being
// one of the operands, so that every table also checks the aliased forms.
#include <cstdlib>
#include <string>

#include "bignum_fixture.h"

namespace bignum_test {

namespace {

uint32_t Small(const std::string& hex) {
    return static_cast<uint32_t>(std::stoul(hex.empty() ? "0" : hex, nullptr, 16));
}

}  // namespace

std::string Compute(const Vector& v, Alias alias) {
    Big a(v.a), b(v.b), m(v.m), r;
    // The result object: a fresh one, or the operand that the alias names.
    BigData* out = alias == Alias::kA ? a : alias == Alias::kB ? b : alias == Alias::kM ? m : r;
    Big shown;
    std::string op = v.op;
    if (op == "add") {
        BigAdd(out, a, b);
    } else if (op == "sub") {
        BigSub(out, a, b);
    } else if (op == "inc") {
        BigInc(out, a);
    } else if (op == "dec") {
        BigDec(out, a);
    } else if (op == "mul") {
        BigMul(out, a, b);
    } else if (op == "square") {
        BigSquare(out, a);
    } else if (op == "div") {
        BigDiv(out, a, b);
    } else if (op == "mod") {
        BigMod(out, a, b);
    } else if (op == "mulmod") {
        BigMulMod(out, a, b, m);
    } else if (op == "powmod") {
        BigPowMod(out, a, b, m);
    } else if (op == "pow") {
        BigPow(out, a, Small(v.b));
    } else if (op == "gcd") {
        BigGcd(out, a, b);
    } else if (op == "inverse") {
        BigInverseMod(out, a, m);
    } else if (op == "shl") {
        BigShiftLeft(out, a, Small(v.b));
    } else if (op == "shr") {
        BigShiftRight(out, a, Small(v.b));
    } else if (op == "and") {
        BigAnd(out, a, b);
    } else if (op == "or") {
        BigOr(out, a, b);
    } else if (op == "xor") {
        BigXor(out, a, b);
    } else if (op == "cmp") {
        return std::to_string(BigCompare(a, b));
    } else if (op == "prime") {
        return BigIsProbablePrime(a) ? "1" : "0";
    } else if (op == "todecimal") {
        return BigToDecimal(a);
    } else if (op == "fromdecimal") {
        // The row's a holds the hexadecimal value; its decimal text goes back through the
        // import.
        std::string text = BigToDecimal(a);
        BigFromDecimal(out, text.c_str());
    } else {
        ADD_FAILURE() << "unknown operation " << op;
        return "";
    }
    if (out->nextTemp != 0) ADD_FAILURE() << op << " left " << out->nextTemp << " temporaries taken";
    BigCopy(shown, out);
    return shown.Hex();
}

}  // namespace bignum_test
