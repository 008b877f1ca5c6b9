// Helpers of the big-number tests: numbers owned by the test, hexadecimal in and out, and
// the committed table of results that the Windows build checks against.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexil/archive/signature/bignum.h"

namespace bignum_test {

// A BigData that frees itself.
class Big {
  public:
    Big() { BigNew(&p_); }
    explicit Big(const std::string& hex) : Big() { Set(hex); }
    ~Big() { BigDelete(p_); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    BigData* operator->() const { return p_; }
    operator BigData*() const { return p_; }

    // Big-endian hexadecimal, as people write numbers; "" is zero.
    void Set(const std::string& hex) {
        std::vector<uint8_t> bytes;
        for (size_t end = hex.size(); end > 0;) {
            size_t begin = end >= 2 ? end - 2 : 0;
            bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(begin, end - begin), nullptr, 16)));
            end = begin;
        }
        BigFromBytes(p_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::string Hex() const {
        const uint8_t* bytes;
        uint32_t length;
        BigBytePointer(p_, &bytes, &length);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (uint32_t i = length; i-- > 0;) {
            hex += digits[bytes[i] >> 4];
            hex += digits[bytes[i] & 15];
        }
        size_t first = hex.find_first_not_of('0');
        return first == std::string::npos ? "0" : hex.substr(first);
    }

  private:
    BigData* p_ = nullptr;
};

// One row of the committed table: hexadecimal operands (unused ones empty) and the result.
struct Vector {
    const char* op;
    const char* a;
    const char* b;
    const char* m;
    const char* expected;
};
extern const Vector kVectors[];
extern const size_t kVectorCount;

// Which operand, if any, is also the result object.
enum class Alias { kNone, kA, kB, kM };

// Runs one row's operation with our module: the result as hexadecimal ("1", "0" or "-1" for
// the predicates and the comparison, digits for "todecimal").
std::string Compute(const Vector& v, Alias alias = Alias::kNone);

}  // namespace bignum_test
