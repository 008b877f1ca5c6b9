// SHA-1 and MD5 against OpenSSL's on random inputs of many lengths, fed in random pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "archive/hash_test_util.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/archive/signature/sha1.h"

namespace {

// Hashes the same bytes twice, once in a single EVP_Digest call and once through the module's
// init, update and final calls on pieces of random size, and compares the two digests as hex text.
// One engine with a fixed seed supplies lengths, data and piece sizes, so a run repeats its cases
// only while the order of draws stays the same.
std::string Reference(const EVP_MD* type, const std::vector<uint8_t>& data) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, type, nullptr), 1);
    return hash_test::Hex(digest, size);
}

// Random pieces between 0 and limit bytes until the data is used up.
template <typename Context, typename Init, typename Update, typename Final>
std::string InPieces(const std::vector<uint8_t>& data, size_t limit, std::mt19937& engine, Init init,
                     Update update, Final final, size_t digestSize) {
    Context context;
    init(&context);
    for (size_t at = 0; at < data.size();) {
        // The modulo by limit + 1 also yields empty updates, and the cap keeps the last piece
        // inside the data.
        size_t piece = std::min<size_t>(engine() % (limit + 1), data.size() - at);
        update(&context, data.data() + at, piece);
        at += piece;
    }
    uint8_t digest[32];
    final(&context, digest);
    return hash_test::Hex(digest, digestSize);
}

TEST(HashesAgainstOpenSsl, RandomInputsInRandomPieces) {
    std::mt19937 engine(20261218);
    std::vector<size_t> lengths;
    // Both hashes work on 64-byte blocks; these lengths pass every remainder, including 55 and 56,
    // where the padding starts to need another block.
    for (size_t n = 0; n <= 1100; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(engine() % (3u << 20));
    for (size_t length : lengths) {
        std::vector<uint8_t> data(length);
        for (auto& b : data)
            b = static_cast<uint8_t>(engine());
        const size_t limit = length < 2000 ? 130 : 200000;
        SCOPED_TRACE(length);
        EXPECT_EQ(
            InPieces<VSha1::SHA1CONTEXT>(data, limit, engine, VSha1::Init, VSha1::Update, VSha1::Final, 20),
            Reference(EVP_sha1(), data));
        EXPECT_EQ(InPieces<VMd5::MD5CONTEXT>(data, limit, engine, VMd5::Init, VMd5::Update, VMd5::Final, 16),
                  Reference(EVP_md5(), data));
        if (HasFailure()) break;
    }
}

}  // namespace
