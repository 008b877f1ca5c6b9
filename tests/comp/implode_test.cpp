// The implode codec: hand-made streams of both literal modes and all three dictionary
// sizes, written bit by bit outside this code base, the public test vector, damaged
// streams, and round trips through our coder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "comp/comp_data.h"
#include "vexil/comp/implode.h"
#include "vexil/os/errors.h"

namespace {

using CompTest::Bytes;

struct Decoded {
    uint32_t result;
    Bytes data;
};

Decoded ExplodeBytes(const Bytes& in, uint32_t capacity) {
    std::vector<uint8_t> work(VComp::kExplodeWorkSize);
    Decoded decoded{0, Bytes(capacity)};
    uint32_t size = capacity;
    decoded.result = VComp::ExplodeBuffer(decoded.data.data(), &size, in.data(),
                                          static_cast<uint32_t>(in.size()), work.data());
    decoded.data.resize(size);
    return decoded;
}

Bytes ImplodeBytes(const Bytes& in, uint32_t mode, uint32_t dictionary) {
    Bytes out(in.size() * 2 + 16);
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(
        VComp::Implode(out.data(), &size, in.data(), static_cast<uint32_t>(in.size()), mode, dictionary), 1);
    out.resize(size);
    return out;
}

struct HandMade {
    const char* name;
    const char* hex;
    Bytes expected;
};

Bytes Digits40() {
    Bytes bytes;
    for (uint8_t c = 0x30; c < 0x58; ++c)
        bytes.push_back(c);
    return bytes;
}

// Literals 0x30 to 0x57, a match of 4 at distance 40 (high and low distance bits both in
// use), a match of 2 at distance 3 (two low bits), and in the 4 KiB stream a match of the
// greatest length, 518.
Bytes Binary5Expected() {
    Bytes bytes = Digits40();
    bytes.insert(bytes.end(), {0x30, 0x31, 0x32, 0x33, 0x31, 0x32});
    return bytes;
}

Bytes Binary6Expected() {
    Bytes bytes = Binary5Expected();
    bytes.insert(bytes.end(), 518, 0x32);
    return bytes;
}

Bytes AsciiShortExpected() {
    Bytes bytes = {'Z', 'e', 'b', 'r', 'a', 0x00, 0xFF, ' ', 'Z', 'e', 'b', 'e', 'b'};
    return bytes;
}

std::vector<HandMade> HandMadeStreams() {
    return {
        {"public vector, binary, 1 KiB", "00048224258f807f", CompTest::FromText("AIAIAIAIAIAIA")},
        {"binary, 2 KiB",
         "000560c4903183460d1b3770e4d0b183470f1f3f800411328448112347902451b2844913274fa0449132854a152b57d3673"
         "7e"
         "01f",
         Binary5Expected()},
        {"binary, 4 KiB",
         "000660c4903183460d1b3770e4d0b183470f1f3f800411328448112347902451b2844913274fa0449132854a152b57f3b91"
         "be"
         "03f10f00f",
         Binary6Expected()},
        // Literals with codes of 4 to 13 bits (0x00 and 0xFF take the long ones).
        {"ASCII, 1 KiB", "01042062333507240100ff6f2fe01f", AsciiShortExpected()},
        {"ASCII, 2 KiB", "01050ac5f620932d0682676a3abce1693a787c9f98321c25e01f",
         CompTest::FromText("the quick brown fox, the quick cat")},
        {"ASCII, 4 KiB", "01060ac5f620932d0682676a3abce1693a787c9f9862384ac03f",
         CompTest::FromText("the quick brown fox, the quick cat")},
    };
}

TEST(Explode, DecodesHandMadeStreams) {
    for (const HandMade& stream : HandMadeStreams()) {
        SCOPED_TRACE(stream.name);
        const Decoded decoded = ExplodeBytes(CompTest::FromHex(stream.hex), 4096);
        EXPECT_EQ(decoded.result, VComp::kExplodeOk);
        EXPECT_EQ(decoded.data, stream.expected);
    }
}

// Input that arrives a byte at a time and output taken as it comes give the same bytes.
struct TrickleIo {
    Bytes in;
    size_t pos = 0;
    Bytes out;
    uint32_t reads = 0;
};

uint32_t TrickleRead(uint8_t* buffer, uint32_t size, void* param) {
    TrickleIo* io = static_cast<TrickleIo*>(param);
    EXPECT_GT(size, 0u);
    ++io->reads;
    if (io->pos == io->in.size()) return 0;
    buffer[0] = io->in[io->pos++];
    return 1;
}

void CollectWrite(const uint8_t* buffer, uint32_t size, void* param) {
    TrickleIo* io = static_cast<TrickleIo*>(param);
    io->out.insert(io->out.end(), buffer, buffer + size);
}

TEST(Explode, ReadsThroughTheKitCallbacks) {
    // Unaligned work buffer of exactly the kit's size: the state must fit wherever it starts.
    uint8_t* block = static_cast<uint8_t*>(malloc(VComp::kExplodeWorkSize + 1));
    for (const HandMade& stream : HandMadeStreams()) {
        SCOPED_TRACE(stream.name);
        TrickleIo io;
        io.in = CompTest::FromHex(stream.hex);
        EXPECT_EQ(VComp::Explode(TrickleRead, CollectWrite, block + 1, &io), VComp::kExplodeOk);
        EXPECT_EQ(io.out, stream.expected);
        EXPECT_GE(io.reads, io.in.size());
    }
    free(block);
}

TEST(Explode, DropsOutputBeyondTheCapacity) {
    const Decoded decoded = ExplodeBytes(CompTest::FromHex("00048224258f807f"), 5);
    EXPECT_EQ(decoded.result, VComp::kExplodeOk);
    EXPECT_EQ(decoded.data, CompTest::FromText("AIAIA"));
}

TEST(Explode, RefusesBadStreams) {
    struct Case {
        const char* name;
        const char* hex;
        uint32_t result;
    };
    const Case cases[] = {
        {"empty", "", VComp::kExplodeBadData},
        {"header cut short", "00", VComp::kExplodeBadData},
        {"literal mode 2", "02048224258f807f", VComp::kExplodeBadLiteralMode},
        {"dictionary bits 3", "00038224258f807f", VComp::kExplodeBadDictionary},
        {"dictionary bits 7", "00078224258f807f", VComp::kExplodeBadDictionary},
        {"no end code", "00048224258f", VComp::kExplodeBadData},
        {"end code cut short", "00048224258f80", VComp::kExplodeBadData},
        {"match before the first byte", "00041f02fe01", VComp::kExplodeBadData},
        {"match beyond the history", "0004827e04fc03", VComp::kExplodeBadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExplodeBytes(CompTest::FromHex(c.hex), 64).result, c.result);
    }
    uint8_t work[VComp::kExplodeWorkSize];
    EXPECT_EQ(VComp::Explode(nullptr, CollectWrite, work, nullptr), VComp::kExplodeBadArgument);
    EXPECT_EQ(VComp::Explode(TrickleRead, CollectWrite, nullptr, nullptr), VComp::kExplodeBadArgument);
}

// Every single-bit flip of valid streams either fails or decodes to something within the
// capacity; the sanitizers watch the reads and writes.
TEST(Explode, SurvivesEveryBitFlip) {
    const Bytes text = CompTest::Text(1500);
    for (uint32_t mode : {VComp::kImplodeBinary, VComp::kImplodeAscii}) {
        const Bytes coded = ImplodeBytes(text, mode, 1024);
        for (size_t bit = 0; bit < coded.size() * 8; ++bit) {
            Bytes damaged = coded;
            damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
            const Decoded decoded = ExplodeBytes(damaged, 1500);
            EXPECT_LE(decoded.result, VComp::kExplodeBadData);
            EXPECT_LE(decoded.data.size(), 1500u);
        }
    }
}

TEST(Implode, RoundTripsInEveryModeAndDictionary) {
    // Repeats 4096 bytes back cross the decoder's window slides many times over.
    Bytes longRepeats;
    const Bytes unit = CompTest::Noise(4096);
    for (int i = 0; i < 16; ++i)
        longRepeats.insert(longRepeats.end(), unit.begin(), unit.end());
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text", CompTest::Text(20000)},
        {"records", CompTest::Records(8192)},
        {"zeros", Bytes(10000, 0)},
        {"noise", CompTest::Noise(5000)},
        {"every byte value",
         [] {
             Bytes all;
             for (int i = 0; i < 512; ++i)
                 all.push_back(static_cast<uint8_t>(i));
             return all;
         }()},
        {"repeats 4 KiB back", longRepeats},
    };
    for (uint32_t mode : {VComp::kImplodeBinary, VComp::kImplodeAscii}) {
        for (uint32_t dictionary : {1024u, 2048u, 4096u}) {
            for (const auto& [name, data] : inputs) {
                SCOPED_TRACE(testing::Message()
                             << name << ", mode " << mode << ", dictionary " << dictionary);
                const Bytes coded = ImplodeBytes(data, mode, dictionary);
                ASSERT_GE(coded.size(), 2u);
                EXPECT_EQ(coded[0], mode);
                const Decoded decoded = ExplodeBytes(coded, static_cast<uint32_t>(data.size()));
                EXPECT_EQ(decoded.result, VComp::kExplodeOk);
                EXPECT_EQ(decoded.data, data);
            }
        }
    }
}

TEST(Implode, CodesRepeatsAsMatches) {
    // Literals alone take at least 9 bits a byte in binary mode and 5 in ASCII mode.
    const Bytes text = CompTest::Text(4096);
    EXPECT_LT(ImplodeBytes(text, VComp::kImplodeBinary, 4096).size(), text.size() * 6 / 10);
    EXPECT_LT(ImplodeBytes(text, VComp::kImplodeAscii, 4096).size(), text.size() * 4 / 10);
    const Bytes zeros(4096, 0);
    EXPECT_LT(ImplodeBytes(zeros, VComp::kImplodeBinary, 1024).size(), 40u);
    // A repeat 3000 bytes back is within reach of the 4 KiB dictionary only.
    const Bytes once = CompTest::Noise(3000);
    Bytes farRepeat = once;
    farRepeat.insert(farRepeat.end(), once.begin(), once.end());
    EXPECT_LT(ImplodeBytes(farRepeat, VComp::kImplodeBinary, 4096).size(), 3000u * 9 / 8 + 100);
    EXPECT_GT(ImplodeBytes(farRepeat, VComp::kImplodeBinary, 1024).size(), 6000u);
}

TEST(Implode, RefusesBadArgumentsAndShortOutput) {
    const Bytes text = CompTest::Text(1000);
    Bytes out(4096);
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(VComp::Implode(out.data(), &size, text.data(), 1000, 2, 1024), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(VComp::Implode(out.data(), &size, text.data(), 1000, VComp::kImplodeBinary, 3000), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    size = 20;
    EXPECT_EQ(VComp::Implode(out.data(), &size, text.data(), 1000, VComp::kImplodeBinary, 1024), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInsufficientBuffer);
    EXPECT_EQ(size, 20u);
}

}  // namespace
