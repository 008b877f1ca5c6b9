// The cipher unit: its keystream against bytes worked out independently from the key
// schedule and generator, and the keyed stack's file layout over a real file.
#include <string>
#include <vector>

#include "iounit_fixture.h"

namespace {

using iounit_test::IOUnitFolder;
using iounit_test::MemoryUnit;
using iounit_test::Pattern;

const std::string kKey = "vexil-io-key";
// The keystream of kKey: bytes 0 to 15 and 4088 to 4095.
const uint8_t kStreamHead[16] = {0xD8, 0x4B, 0xFE, 0x89, 0x1D, 0x32, 0x4F, 0x30,
                                 0x8A, 0xA8, 0xDA, 0x5F, 0x43, 0xCB, 0x0D, 0xC9};
const uint8_t kStreamAt4088[8] = {0xB7, 0x5B, 0x6C, 0xE6, 0xA3, 0xCE, 0x36, 0xB0};

IOARC4Params KeyParams(uint32_t buffer = 4096) {
    return {reinterpret_cast<const uint8_t*>(kKey.data()), static_cast<uint32_t>(kKey.size()), buffer};
}

TEST(IOARC4, KnownKeystreamFromEveryPosition) {
    auto* lower = new MemoryUnit(std::vector<uint8_t>(3 * 4096, 0));
    IOARC4Unit* unit = IOCreateARC4Unit(KeyParams(), lower);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetHandle(), nullptr);
    // Zeros read back as the keystream itself, from its first byte at any position.
    for (int64_t p : {0, 1, 4096, 5000}) {
        std::vector<uint8_t> out(4096);
        ASSERT_TRUE(unit->Read(out.data(), p, 4096)) << p;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, kStreamHead)) << p;
        EXPECT_TRUE(std::equal(out.begin() + 4088, out.end(), kStreamAt4088)) << p;
    }
    // With a count, only the delivered bytes are deciphered.
    std::vector<uint8_t> out(64, 0xAA);
    uint32_t count = 0;
    ASSERT_TRUE(unit->Read(out.data(), 3 * 4096 - 16, 64, &count));
    EXPECT_EQ(count, 16u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, kStreamHead));
    EXPECT_EQ(out[16], 0xAA);
    IOReleaseUnit(unit);
}

TEST(IOARC4, WriteEnciphersACopyAndRoundTrips) {
    auto* lower = new MemoryUnit({});
    IOARC4Unit* unit = IOCreateARC4Unit(KeyParams(32), lower);
    ASSERT_NE(unit, nullptr);
    std::vector<uint8_t> plain = Pattern(32);
    std::vector<uint8_t> copy = plain;
    ASSERT_TRUE(unit->Write(plain.data(), 100, 32));
    EXPECT_EQ(plain, copy);  // the caller's bytes stay plain
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(lower->data()[100 + i], plain[i] ^ kStreamHead[i]);
    std::vector<uint8_t> out(32);
    ASSERT_TRUE(unit->Read(out.data(), 100, 32));
    EXPECT_EQ(out, plain);
    // More than the transfer buffer holds is refused and writes nothing.
    std::vector<uint8_t> big(33);
    size_t writes = lower->Writes();
    EXPECT_FALSE(unit->Write(big.data(), 0, 33));
    EXPECT_EQ(lower->Writes(), writes);
    lower->failReads = true;
    EXPECT_FALSE(unit->Read(out.data(), 100, 32));
    IOReleaseUnit(unit);
}

TEST(IOARC4, RefusesAMissingOrEmptyKey) {
    auto* lower = new MemoryUnit({});
    IOARC4Params none{nullptr, 4, 4096};
    EXPECT_EQ(IOCreateARC4Unit(none, lower), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    IOARC4Params empty{reinterpret_cast<const uint8_t*>("k"), 0, 4096};
    EXPECT_EQ(IOCreateARC4Unit(empty, lower), nullptr);
    EXPECT_EQ(IOCreateARC4Unit(KeyParams(), nullptr), nullptr);
    EXPECT_EQ(lower->RefCount(), 1);
    IOReleaseUnit(lower);
}

using IOKeyedStack = IOUnitFolder;

constexpr IOAlignParams kKeyedAlign{0, 4096, 4, 0, 1, 1};

TEST_F(IOKeyedStack, BlocksAreEncipheredAloneAndReadBackAnyWay) {
    // Blocks 0 and 2 hold the same plain bytes; the last block is short.
    std::vector<uint8_t> plain = Pattern(4 * 4096 + 1000, 11);
    std::copy(plain.begin(), plain.begin() + 4096, plain.begin() + 2 * 4096);
    std::string path = Path("k.tvx");
    IOUnit* writer = IOOpenKeyedFileStack(kKeyedAlign, KeyParams(), WriteParams(path, VOs::kCreateAlways));
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->GetHandle(), nullptr);
    // In odd pieces, so that heads, middles and tails all occur.
    for (uint32_t at = 0; at < plain.size();) {
        uint32_t piece = std::min<uint32_t>(static_cast<uint32_t>(plain.size()) - at, 3001);
        ASSERT_TRUE(writer->Write(plain.data() + at, at, piece));
        at += piece;
    }
    IOReleaseUnit(writer);

    std::vector<uint8_t> stored = Contents("k.tvx");
    ASSERT_EQ(stored.size(), plain.size());
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 4096, stored.begin() + 2 * 4096));
    EXPECT_FALSE(std::equal(stored.begin(), stored.begin() + 4096, plain.begin()));
    // Every block is the plain block XOR the same keystream prefix, the short one too.
    for (size_t block = 0; block * 4096 < plain.size(); ++block)
        for (size_t i = 0; i < 16 && block * 4096 + i < plain.size(); ++i)
            EXPECT_EQ(stored[block * 4096 + i], plain[block * 4096 + i] ^ kStreamHead[i]) << block;

    IOUnit* reader = IOOpenKeyedFileStack(kKeyedAlign, KeyParams(), ReadParams(path));
    ASSERT_NE(reader, nullptr);
    uint64_t size = 0;
    ASSERT_TRUE(reader->GetSize(&size));
    EXPECT_EQ(size, plain.size());
    std::vector<uint8_t> whole(plain.size());
    ASSERT_TRUE(reader->Read(whole.data(), 0, static_cast<uint32_t>(whole.size())));
    EXPECT_EQ(whole, plain);
    for (int64_t block : {3, 1, 4, 0}) {
        std::vector<uint8_t> one(4096);
        uint32_t count = 0;
        ASSERT_TRUE(reader->Read(one.data(), block * 4096, 4096, &count));
        EXPECT_TRUE(std::equal(one.begin(), one.begin() + count,
                               plain.begin() + static_cast<ptrdiff_t>(block * 4096)))
            << block;
    }
    IOReleaseUnit(reader);
}

TEST_F(IOKeyedStack, NestedKeyedStackCountsBlocksFromItsBase) {
    // An enciphered file stored at offset 1234 of a plain container.
    std::vector<uint8_t> inner = Pattern(6000, 13);
    std::vector<uint8_t> container = Pattern(1234, 17);
    std::vector<uint8_t> enciphered = inner;
    // The whole keystream block, from a cipher unit over zeros (checked above).
    auto* memory = new MemoryUnit(std::vector<uint8_t>(8192, 0));
    IOARC4Unit* stream = IOCreateARC4Unit(KeyParams(), memory);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> keystream(4096);
    ASSERT_TRUE(stream->Read(keystream.data(), 0, 4096));
    IOReleaseUnit(stream);
    for (size_t i = 0; i < enciphered.size(); ++i)
        enciphered[i] ^= keystream[i % 4096];
    container.insert(container.end(), enciphered.begin(), enciphered.end());
    Create("outer.bin", container);

    std::string path = Path("outer.bin");
    IOUnit* outer = IOOpenFileStack(ReadParams(path));
    ASSERT_NE(outer, nullptr);
    IOAlignParams align = kKeyedAlign;
    align.base = 1234;
    IOUnit* nested = IOShareKeyedStack(align, KeyParams(), outer);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(outer->RefCount(), 2);
    std::vector<uint8_t> out(6000);
    ASSERT_TRUE(nested->Read(out.data(), 1234, 6000));
    EXPECT_EQ(out, inner);
    uint8_t byte = 0;
    EXPECT_FALSE(nested->Read(&byte, 1000, 1));  // below the base
    IOReleaseUnit(nested);
    EXPECT_EQ(outer->RefCount(), 1);
    IOReleaseUnit(outer);
}

}  // namespace
