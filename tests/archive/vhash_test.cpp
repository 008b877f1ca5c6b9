// Cipher table, name hashing, deciphering and file keys, against values worked out by hand
// from the generator and against an enciphering model kept here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "vexil/archive/vhash.h"

namespace {

using namespace VFile;

// The writer's direction: the same stream, with the state fed the plain word.
void Encipher(uint8_t* bytes, uint32_t length, uint32_t key) {
    const uint32_t* group = EnsureCipherTable() + kCipherGroup * kCipherGroupSize;
    uint32_t state = kHashStartB;
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        state += group[key & 0xFF];
        uint32_t plain;
        std::memcpy(&plain, bytes + i, 4);
        uint32_t cipher = plain ^ (key + state);
        std::memcpy(bytes + i, &cipher, 4);
        key = NextCipherKey(key);
        state = state * kMixMultiplier + plain + kMixAddend;
    }
}

TEST(CipherTable, BuiltOnceFromTheGeneratorColumnByColumn) {
    const uint32_t* table = EnsureCipherTable();
    EXPECT_EQ(table, EnsureCipherTable());
    // Outputs 1 and 2 give word 0 of group 0, outputs 3 and 4 word 0 of group 1, outputs 9
    // and 10 word 0 of group 4, outputs 11 and 12 word 1 of group 0.
    EXPECT_EQ(table[0], 0x041CFEA1u);
    EXPECT_EQ(table[256], 0xB025FCE4u);
    EXPECT_EQ(table[1024], 0xCCDCD3C6u);
    EXPECT_EQ(table[1], 0x79B50326u);
    EXPECT_EQ(table[1279], 0x8CED985Au);

    std::vector<uint32_t> fresh(kCipherTableWords);
    BuildCipherTable(fresh.data(), kCipherSeed);
    EXPECT_EQ(0, std::memcmp(fresh.data(), table, kCipherTableWords * 4));
    // No short cycle in the generator: every word differs.
    std::vector<uint32_t> sorted(fresh);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
}

TEST(CipherTable, RebuiltAfterFreeAndRacedOnceByManyThreads) {
    FreeCipherTable();
    std::vector<const uint32_t*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = EnsureCipherTable(); });
    for (auto& t : threads)
        t.join();
    for (const uint32_t* t : seen) {
        EXPECT_EQ(seen[0], t);
        EXPECT_EQ(t[1024], 0xCCDCD3C6u);
    }
}

TEST(HashName, KnownValuesForEveryType) {
    const uint32_t abc[4] = {0x7F18036A, 0x77AE71ED, 0x10C555EE, 0xF08EA0DB};
    for (uint32_t type = 0; type < 4; ++type) {
        EXPECT_EQ(abc[type], HashName("ABC", type)) << type;
        EXPECT_EQ(kHashStartA, HashName("", type));
        EXPECT_EQ(kHashStartA, HashName(nullptr, type));
    }
    EXPECT_EQ(0xBE6742C0u, HashTableKey());
    EXPECT_EQ(0x13E69F74u, BlockTableKey());
}

TEST(HashName, FoldsAsciiCaseAndSlashOnly) {
    for (uint32_t type = 0; type < 4; ++type) {
        EXPECT_EQ(HashName("DATA\\SOUND\\INTRO.WAV", type), HashName("data/Sound/intro.wav", type));
        // Bytes above 0x7F count as they are (0xE9 and 0xC9 are one letter's two cases in
        // Latin-1).
        EXPECT_NE(HashName("caf\xE9", type), HashName("CAF\xC9", type));
        EXPECT_NE(HashName("a-b", type), HashName("a_b", type));
    }
    EXPECT_NE(HashName("ABC", 0), HashName("ABC", 1));
}

TEST(DecipherBlock, HandComputedWords) {
    // Key 0x103: S = start B + table[1024 + 3], p = w ^ (key + S), then the key steps.
    uint8_t words[8] = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    DecipherBlock(words, 8, 0x103);
    const uint8_t expect[8] = {0x70, 0x14, 0x19, 0x41, 0x4A, 0xB7, 0x3B, 0x8B};
    EXPECT_EQ(0, std::memcmp(expect, words, 8));
}

TEST(DecipherBlock, WholeWordsOnlyAndRoundTrip) {
    std::vector<uint8_t> plain(4097);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 7 + 1);
    DecipherBlock(nullptr, 0, 1);  // nothing to touch
    for (uint32_t length : {3u, 4u, 7u, 64u, 4097u}) {
        std::vector<uint8_t> data(plain.begin(), plain.begin() + length);
        Encipher(data.data(), length, 0xDEADBEEF);
        uint32_t whole = length & ~3u;
        if (whole != 0) {
            EXPECT_NE(0, std::memcmp(data.data(), plain.data(), whole)) << length;
        }
        EXPECT_EQ(0, std::memcmp(data.data() + whole, plain.data() + whole, length - whole)) << length;
        DecipherBlock(data.data(), length, 0xDEADBEEF);
        EXPECT_EQ(0, std::memcmp(data.data(), plain.data(), length)) << length;
    }
    // Length 3 changes nothing, 7 only the first word.
    uint8_t three[3] = {1, 2, 3};
    DecipherBlock(three, 3, 42);
    EXPECT_EQ(1, three[0]);
    EXPECT_EQ(3, three[2]);
    uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    DecipherBlock(seven, 7, 42);
    EXPECT_EQ(0, std::memcmp(seven + 4, "\x05\x06\x07", 3));
    EXPECT_NE(0, std::memcmp(seven, "\x01\x02\x03\x04", 4));
}

TEST(FileKey, BaseNameAndPositionKeying) {
    uint32_t bare = HashName("intro.wav", kHashKey);
    EXPECT_EQ(bare, FileKey("data\\sound\\intro.wav", false, 0, 0));
    EXPECT_EQ(bare, FileKey("sound\\intro.wav", false, 0, 0));
    EXPECT_EQ(bare, FileKey("intro.wav", false, 0, 0));
    EXPECT_EQ(bare, FileKey("c:intro.wav", false, 0, 0));
    EXPECT_EQ(bare, FileKey("arc.tvx:data\\intro.wav", false, 0, 0));
    // '/' does not separate: the key is that of the whole name.
    EXPECT_EQ(HashName("data/sound/intro.wav", kHashKey), FileKey("data/sound/intro.wav", false, 0, 0));
    EXPECT_NE(bare, FileKey("data/sound/intro.wav", false, 0, 0));
    EXPECT_EQ((bare + 0x2C) ^ 1000u, FileKey("data\\intro.wav", true, 0x2C, 1000));
    EXPECT_EQ((bare + 0xFFFFFFF0u) ^ 7u, FileKey("intro.wav", true, 0xFFFFFFF0u, 7));  // wraps
    EXPECT_STREQ("", KeyBaseName(nullptr));
    EXPECT_STREQ("", KeyBaseName("dir\\"));
}

}  // namespace
