// The dispatcher: argument checks, stored blocks, the mask, the library stages on blocks
// that the libraries themselves wrote, buffers that overlap, and the work buffer.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "comp/comp_data.h"
#include "vexil/comp/adpcm.h"
#include "vexil/comp/huffman.h"
#include "vexil/comp/vcomp.h"
#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace {

using CompTest::Bytes;

// Drives the block dispatcher, whose input is a mask byte naming the stages to undo, followed by
// their payload. The helpers make blocks with zlib, bzip2 and the project's own coders; Decode and
// DecodeInto pass them to VComp::Decompress, and the tests compare bytes, sizes, error codes and
// live block counts. A block exactly as long as the capacity is copied as plain data, so a coded
// block must be shorter than the capacity to reach a stage. The work buffer and the zlib
// decompressor outlive a call, which is why the fixture calls Destroy around each test.
constexpr uint32_t kUntouched = 0xEE;
// Set before a call that must leave the last error alone; finding it afterwards shows that nothing
// overwrote it.
constexpr uint32_t kSentinelError = 0x1234;

// The mask may combine several stage bits, as HuffmanOverAdpcmBlock does; the payload is then the
// output of the stage that was applied last when coding.
Bytes WithMask(uint8_t mask, const Bytes& payload) {
    Bytes block(payload.size() + 1);
    block[0] = mask;
    std::copy(payload.begin(), payload.end(), block.begin() + 1);
    return block;
}

Bytes ZlibBlock(const Bytes& data) {
    // compressBound gives the largest size the coded data can need, so compress2 cannot run out of
    // room. The call then replaces it with the real size.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes coded(size);
    EXPECT_EQ(compress2(coded.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    coded.resize(size);
    return WithMask(VComp::kMaskZlib, coded);
}

Bytes Bzip2Block(const Bytes& data) {
    // bzip2 asks for one percent more than the input plus 600 bytes to be sure the result fits:
    // 4096 bytes get 4096 + 40 + 600 = 4736.
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
    Bytes coded(size);
    // The library takes a non-const source pointer but only reads from it, hence the cast.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(coded.data()), &size,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                       static_cast<unsigned int>(data.size()), 1, 0, 0),
              BZ_OK);
    coded.resize(size);
    return WithMask(VComp::kMaskBzip2, coded);
}

struct Result {
    int ok;
    uint32_t size;
    // Cut to the decoded size on success. After a failure it keeps the full capacity, so a test
    // can see whether any byte was touched.
    Bytes out;
};

Result Decode(const Bytes& block, uint32_t capacity) {
    Result result{0, capacity, Bytes(capacity, kUntouched)};
    result.ok =
        VComp::Decompress(result.out.data(), &result.size, block.data(), static_cast<uint32_t>(block.size()));
    if (result.ok) result.out.resize(result.size);
    return result;
}

// Decodes into a buffer that exists already, so that nothing else allocates meanwhile.
uint32_t DecodeInto(Bytes* out, const Bytes& block) {
    uint32_t size = static_cast<uint32_t>(out->size());
    // Failure is reported as 0, the same as an empty result, so callers compare with the non-zero
    // length they expect.
    if (!VComp::Decompress(out->data(), &size, block.data(), static_cast<uint32_t>(block.size()))) return 0;
    return size;
}

// Each test starts without a shared work buffer, so that the live block count shows
// whether a call left one behind.
class Dispatcher : public testing::Test {
  protected:
    // Also run after the test, so that a kept buffer or decompressor does not reach the block
    // counts of tests that follow.
    void SetUp() override { VComp::Destroy(); }
    void TearDown() override { VComp::Destroy(); }
};

TEST_F(Dispatcher, RefusesBadArguments) {
    Bytes out(16);
    const Bytes in = {0x00, 1, 2};
    uint32_t size = 16;
    struct Case {
        const char* name;
        void* out;
        uint32_t* size;
        const void* in;
        uint32_t inSize;
    };
    // One less than the three bytes of input. Such a block is refused, because even data stored
    // without coding would not fit.
    uint32_t small = 2;
    const Case cases[] = {{"null out", nullptr, &size, in.data(), 3},
                          {"null size", out.data(), nullptr, in.data(), 3},
                          {"null in", out.data(), &size, nullptr, 3},
                          {"empty in", out.data(), &size, in.data(), 0},
                          {"capacity below the block", out.data(), &small, in.data(), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VOs::SetLastError(0);
        EXPECT_EQ(VComp::Decompress(c.out, c.size, c.in, c.inSize), 0);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    }
    // A refused call leaves the caller's size as it was.
    EXPECT_EQ(small, 2u);
}

TEST_F(Dispatcher, CopiesABlockAsLongAsItsCapacity) {
    // Four bytes with capacity 4: the length alone decides that this is plain data, and the first
    // byte is kept as part of it.
    const Bytes block = {VComp::kMaskZlib, 0x78, 0x9C, 0x04};  // looks like a mask, is data
    const Result result = Decode(block, 4);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.size, 4u);
    EXPECT_EQ(result.out, block);
    Bytes same = block;
    uint32_t size = 4;
    // Input and output may be the very same pointer here; the content has to come through
    // unchanged.
    EXPECT_EQ(VComp::Decompress(same.data(), &size, same.data(), 4), 1);
    EXPECT_EQ(same, block);
}

TEST_F(Dispatcher, MaskZeroHoldsTheDecodedData) {
    // A mask with no payload is a valid block that decodes to nothing.
    Result result = Decode({0x00}, 10);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.size, 0u);
    result = Decode({0x00, 'a', 'b', 'c'}, 10);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.out, CompTest::FromText("abc"));
    // In place: the data moves down over its mask byte.
    Bytes buffer = {0x00, 'x', 'y', 0, 0};
    uint32_t size = 5;
    // The source begins one byte after the destination, so the two ranges overlap and the copy has
    // to allow for that.
    EXPECT_EQ(VComp::Decompress(buffer.data(), &size, buffer.data(), 3), 1);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(buffer[1], 'y');
}

TEST_F(Dispatcher, RefusesTheReservedBitWithoutTouchingTheLastError) {
    const Bytes payload = ZlibBlock(CompTest::Text(100));
    // Bit 0x04 is set in each of them, alone or with others: 0x06 is 0x04 + 0x02 and 0x45 is 0x40
    // + 0x04 + 0x01. One reserved bit is enough to refuse the block, whatever else the mask names.
    for (uint8_t mask : {uint8_t{0x04}, uint8_t{0x06}, uint8_t{0x45}}) {
        SCOPED_TRACE(int(mask));
        Bytes block = payload;
        block[0] = mask;
        VOs::SetLastError(kSentinelError);
        const Result result = Decode(block, 100);
        EXPECT_EQ(result.ok, 0);
        EXPECT_EQ(VOs::GetLastError(), kSentinelError);
        // The mask is judged before any stage runs, so not one output byte may differ from the
        // fill.
        EXPECT_EQ(result.out, Bytes(100, kUntouched));
    }
}

TEST_F(Dispatcher, DecodesZlibBlocks) {
    const Bytes data = CompTest::Text(4096);
    const Bytes block = ZlibBlock(data);
    Bytes out(4096);
    // Taken after the input and output vectors exist, so the difference below comes from the
    // decoding call alone.
    const uint32_t before = VMem::LiveBlockCount();
    EXPECT_EQ(DecodeInto(&out, block), 4096u);
    // A single stage into a separate buffer needs no work buffer; the decompressor stays for
    // the next call, which allocates nothing.
    EXPECT_EQ(VMem::LiveBlockCount(), before + 1);
    EXPECT_EQ(out, data);
    // Wipes the first result without changing the vector's size, so the comparison below proves
    // that the second call decoded again.
    out.assign(4096, 0);
    EXPECT_EQ(DecodeInto(&out, block), 4096u);
    EXPECT_EQ(VMem::LiveBlockCount(), before + 1);
    EXPECT_EQ(out, data);
    VComp::Destroy();
    // Destroy frees the kept decompressor as well as the work buffer, which brings the count back
    // to where it started.
    EXPECT_EQ(VMem::LiveBlockCount(), before);
    // The capacity is a limit, not a demand.
    const Result result = Decode(block, 5000);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.out, data);
}

TEST_F(Dispatcher, DecodesBzip2Blocks) {
    const Bytes data = CompTest::Records(4096);
    const Result result = Decode(Bzip2Block(data), 4096);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.out, data);
}

TEST_F(Dispatcher, DecodesImplodeBlocks) {
    // The block is 9 bytes, one of mask and eight of stream. The capacities 13, 64 and 10 used
    // below are all larger, so each call decodes; a capacity of 9 would copy the block as plain
    // data.
    const Bytes block = WithMask(VComp::kMaskImplode, CompTest::FromHex("00048224258f807f"));
    Result result = Decode(block, 13);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.out, CompTest::FromText("AIAIAIAIAIAIA"));
    result = Decode(block, 64);
    EXPECT_EQ(result.size, 13u);
    // The kit's write drops what does not fit and the stage still succeeds.
    result = Decode(block, 10);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.out, CompTest::FromText("AIAIAIAIAI"));
}

TEST_F(Dispatcher, FailsDamagedAndOversizedLibraryBlocks) {
    const Bytes data = CompTest::Text(4096);
    const Bytes zlib = ZlibBlock(data);
    const Bytes bzip2 = Bzip2Block(data);
    Bytes flipped = zlib;
    // Damages the middle of the coded data, while the mask byte in front stays intact and still
    // selects the zlib stage.
    flipped[flipped.size() / 2] ^= 0x10;
    Bytes badCheck = zlib;
    // A zlib stream ends with the Adler-32 of the decoded data, so here all the output is produced
    // and only the final comparison fails.
    badCheck.back() ^= 0x01;
    Bytes bzipFlipped = bzip2;
    bzipFlipped[bzipFlipped.size() / 2] ^= 0x10;
    struct Case {
        const char* name;
        Bytes block;
        uint32_t capacity;
    };
    const Case cases[] = {
        {"zlib, flipped bit", flipped, 4096},
        {"zlib, bad check value", badCheck, 4096},
        {"zlib, cut short", Bytes(zlib.begin(), zlib.end() - 10), 4096},
        {"zlib, output beyond the capacity", zlib, 4095},
        {"bzip2, flipped bit", bzipFlipped, 4096},
        {"bzip2, cut short", Bytes(bzip2.begin(), bzip2.end() - 10), 4096},
        {"bzip2, output beyond the capacity", bzip2, 4000},
        {"implode, damaged", WithMask(VComp::kMaskImplode, CompTest::FromHex("00078224258f807f")), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the call may change it and the check below needs the
        // original capacity.
        uint32_t size = c.capacity;
        Bytes out(c.capacity);
        EXPECT_EQ(VComp::Decompress(out.data(), &size, c.block.data(), static_cast<uint32_t>(c.block.size())),
                  0);
        // Part of the data may have been decoded before the failure, yet the caller's size must
        // not report any of it.
        EXPECT_EQ(size, c.capacity);
    }
}

// zlib's inflate, called as the stage once called it: the answer the stage must keep giving.
Result ZlibReference(const Bytes& stream, uint32_t capacity) {
    Result result{0, capacity, Bytes(capacity, kUntouched)};
    z_stream z{};
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = result.out.data();
    z.avail_out = capacity;
    EXPECT_EQ(inflateInit(&z), Z_OK);
    // With Z_FINISH and the whole output buffer offered at once, inflate returns Z_STREAM_END only
    // if the stream is complete, its check value matches and the data fits. Any other code counts
    // as failure.
    result.ok = inflate(&z, Z_FINISH) == Z_STREAM_END;
    inflateEnd(&z);
    if (result.ok) {
        // total_out lives in the caller's z_stream, so it can still be read after inflateEnd has
        // freed the internal state.
        result.size = static_cast<uint32_t>(z.total_out);
        result.out.resize(result.size);
    }
    return result;
}

// The window bits and strategy, which compress2 does not expose, let a test force fixed codes or a
// small window. Level 0 gives stored blocks.
Bytes Deflated(const Bytes& data, int level, int windowBits, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
    // deflateBound depends on the parameters given to deflateInit2, so it has to come after it.
    // With that much room a single deflate call with Z_FINISH completes the stream.
    Bytes coded(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = coded.data();
    z.avail_out = static_cast<uInt>(coded.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    coded.resize(z.total_out);
    deflateEnd(&z);
    return coded;
}

// The first argument is taken by value, so the caller's stream stays as it was for the other
// cases.
Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stage's answer on edge cases of the format is the one zlib gives: the outcome written
// in each case, and the same bytes.
TEST_F(Dispatcher, ZlibStageAnswersAsZlibDoes) {
    const Bytes text = CompTest::Text(3000);
    const Bytes stream = Deflated(text, 9, 15, Z_DEFAULT_STRATEGY);
    const Bytes empty = Deflated({}, 9, 15, Z_DEFAULT_STRATEGY);
    const Bytes stored = Deflated(CompTest::Noise(500), 0, 15, Z_DEFAULT_STRATEGY);
    const Bytes fixed = Deflated(CompTest::Text(60), 9, 15, Z_FIXED);
    // Nine window bits limit matches to a window of 512 bytes, and the stream header announces
    // that smaller size.
    const Bytes smallWindow = Deflated(text, 9, 9, Z_DEFAULT_STRATEGY);
    Bytes badHeaderCheck = stream;
    // The two header bytes, read as one big-endian number, must be a multiple of 31. Changing the
    // lowest bit moves the number by one and breaks that.
    badHeaderCheck[1] ^= 0x01;
    Bytes presetDictionary = stream;
    presetDictionary[0] = 0x78;
    // 0x78BB is 30907, or 31 * 997, so the header check passes and the refusal can only come from
    // the dictionary flag, bit 0x20.
    presetDictionary[1] = 0xBB;  // FDICT set, header check valid
    Bytes windowTooLarge = stream;
    // The window is 2 to the power CINFO + 8, so 8 asks for 64 KiB, twice what the format allows.
    // 0x881C is 34844, or 31 * 1124, which keeps the header check out of the way.
    windowTooLarge[0] = 0x88;  // CINFO 8
    windowTooLarge[1] = 0x1C;  // header check valid
    Bytes badStoredLength = stored;
    // Bytes 0 and 1 are the zlib header, 2 the block header, 3 and 4 LEN, 5 and 6 NLEN. For 500
    // bytes LEN is 0x01F4 and NLEN 0xFE0B, whose low byte comes first and is the one changed.
    badStoredLength[5] ^= 0x01;  // NLEN no longer the complement of LEN
    Bytes badCheck = stream;
    badCheck.back() ^= 0x80;
    // A first match 2 bytes back, after only 1 byte of output: fixed block, literal 'a',
    // length 3 (code 257), distance 2 (code 1), end of block.
    const Bytes tooFarBack = {0x78, 0x9C, 0x4B, 0x04, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t capacity;
        bool ok;
        uint32_t size;
    };
    const Case cases[] = {
        {"whole stream, capacity exact", stream, 3000, true, 3000},
        {"capacity larger", stream, 4000, true, 3000},
        {"capacity one short", stream, 2999, false, 0},
        {"bytes after the check value", Joined(stream, CompTest::FromText("trailing")), 3000, true, 3000},
        {"empty output", empty, 16, true, 0},
        {"stored block", stored, 500, true, 500},
        {"fixed block", fixed, 60, true, 60},
        {"small window", smallWindow, 3000, true, 3000},
        {"cut before the check value", Bytes(stream.begin(), stream.end() - 4), 3000, false, 0},
        {"cut within the check value", Bytes(stream.begin(), stream.end() - 1), 3000, false, 0},
        {"cut within the data", Bytes(stream.begin(), stream.begin() + 40), 3000, false, 0},
        {"header only", Bytes(stream.begin(), stream.begin() + 2), 3000, false, 0},
        {"one byte", Bytes(stream.begin(), stream.begin() + 1), 3000, false, 0},
        {"wrong check value", badCheck, 3000, false, 0},
        {"header check wrong", badHeaderCheck, 3000, false, 0},
        {"preset dictionary", presetDictionary, 3000, false, 0},
        {"window above 32 KiB", windowTooLarge, 3000, false, 0},
        {"stored length damaged", badStoredLength, 500, false, 0},
        {"reserved block type", {0x78, 0x9C, 0x07, 0x00, 0x00, 0x00, 0x01}, 16, false, 0},
        {"distance too far back", tooFarBack, 16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result reference = ZlibReference(c.stream, c.capacity);
        // Stops the test if zlib itself disagrees with the expectation written in the table, since
        // comparing our stage would then mean nothing.
        ASSERT_EQ(reference.ok, c.ok ? 1 : 0);  // the case is what it says
        Bytes out(c.capacity, kUntouched);
        uint32_t size = c.capacity;
        // The stage takes the bare stream; the mask byte belongs to the dispatcher and is added
        // only for the second half of the loop.
        const int ok = VComp::Internal::ZlibDecode(out.data(), &size, c.stream.data(),
                                                   static_cast<uint32_t>(c.stream.size()));
        EXPECT_EQ(ok, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(size, c.size);
            out.resize(size);
            EXPECT_EQ(out, reference.out);
        } else {
            // On failure the size must still be the capacity. The bytes are not compared, as a
            // failed decode may have written some of them.
            EXPECT_EQ(size, c.capacity);
        }
        // Through the dispatcher, in place, where a block of this length can be one.
        const Bytes block = WithMask(VComp::kMaskZlib, c.stream);
        // A block as long as the capacity would be copied and a longer one refused, so neither
        // would reach the stage. The stored case drops out here: 500 bytes of data make a stream
        // of 511 and a block of 512.
        if (block.size() < c.capacity) {
            Bytes buffer(c.capacity);
            std::copy(block.begin(), block.end(), buffer.begin());
            size = c.capacity;
            EXPECT_EQ(
                VComp::Decompress(buffer.data(), &size, buffer.data(), static_cast<uint32_t>(block.size())),
                c.ok ? 1 : 0);
            if (c.ok) {
                EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), reference.out);
            }
        }
    }
}

// Out and in in one buffer, as the archive reader decodes a sector where it was read.
TEST_F(Dispatcher, DecodesInPlaceThroughTheWorkBuffer) {
    const Bytes data = CompTest::Text(4096);
    const Bytes block = ZlibBlock(data);
    // The block lies at the start, a little way in, and flush with the end of the buffer. Output
    // written straight to the front could overwrite coded bytes not yet read, so the call has to
    // go through the work buffer at each position.
    for (size_t offset : {size_t{0}, size_t{100}, 4096 - block.size()}) {
        SCOPED_TRACE(offset);
        // Drops what the previous offset left behind; otherwise the count below would not rise by
        // two each time.
        VComp::Destroy();
        Bytes buffer(4096);
        std::copy(block.begin(), block.end(), buffer.begin() + static_cast<ptrdiff_t>(offset));
        uint32_t size = 4096;
        const uint32_t before = VMem::LiveBlockCount();
        EXPECT_EQ(VComp::Decompress(buffer.data(), &size, buffer.data() + offset,
                                    static_cast<uint32_t>(block.size())),
                  1);
        // The shared buffer and the decompressor stay for the next call.
        EXPECT_EQ(VMem::LiveBlockCount(), before + 2);
        EXPECT_EQ(size, 4096u);
        EXPECT_EQ(buffer, data);
    }
}

// Huffman over ADPCM, made with the codecs directly: the first stage goes to the work
// buffer, the second from it into out.
Bytes AdpcmCodes(const Bytes& samples) {
    // Generous room for the coder; the size it reports back then trims the vector to the real
    // codes.
    Bytes codes(samples.size() + 64);
    uint32_t size = static_cast<uint32_t>(codes.size());
    EXPECT_EQ(
        VComp::AdpcmEncode(codes.data(), &size, samples.data(), static_cast<uint32_t>(samples.size()), 1, 4),
        1);
    codes.resize(size);
    return codes;
}

// Coding applies ADPCM first and Huffman on top, so decoding has to undo Huffman first. The mask
// names both stages but not their order, which the dispatcher decides.
Bytes HuffmanOverAdpcmBlock(const Bytes& codes) {
    Bytes coded(codes.size() * 2 + 64);
    uint32_t size = static_cast<uint32_t>(coded.size());
    EXPECT_EQ(VComp::HuffmanEncode(coded.data(), &size, codes.data(), static_cast<uint32_t>(codes.size()),
                                   VComp::kHuffmanAdpcm4),
              1);
    coded.resize(size);
    return WithMask(VComp::kMaskHuffman | VComp::kMaskAdpcmMono, coded);
}

// ADPCM loses detail, so the original samples cannot serve as the expected output. Decoding the
// codes directly gives the bytes that the dispatcher must reproduce.
Bytes AdpcmSamples(const Bytes& codes, uint32_t capacity) {
    Bytes samples(capacity);
    uint32_t size = capacity;
    EXPECT_EQ(
        VComp::AdpcmDecodeMono(samples.data(), &size, codes.data(), static_cast<uint32_t>(codes.size())), 1);
    samples.resize(size);
    return samples;
}

TEST_F(Dispatcher, DecodesTwoStagesThroughTheSharedWorkBuffer) {
    const Bytes codes = AdpcmCodes(CompTest::Audio(4096, 1));
    const Bytes block = HuffmanOverAdpcmBlock(codes);
    const Bytes expected = AdpcmSamples(codes, 4096);
    // Makes sure the codes fill the whole capacity, so that the size checks below can ask for
    // exactly 4096.
    ASSERT_EQ(expected.size(), 4096u);
    Bytes out(4096);
    const uint32_t before = VMem::LiveBlockCount();
    EXPECT_EQ(DecodeInto(&out, block), 4096u);
    // Only the work buffer is new: neither of these stages leaves a decompressor behind, unlike
    // the in-place zlib case, where the count rises by two.
    EXPECT_EQ(VMem::LiveBlockCount(), before + 1);
    EXPECT_EQ(out, expected);
    // The next call of the same size reuses it.
    out.assign(4096, 0);
    EXPECT_EQ(DecodeInto(&out, block), 4096u);
    EXPECT_EQ(VMem::LiveBlockCount(), before + 1);
    EXPECT_EQ(out, expected);
    VComp::Destroy();
    EXPECT_EQ(VMem::LiveBlockCount(), before);
}

TEST_F(Dispatcher, GivesAPrivateBufferWhileAnotherThreadHoldsTheShared) {
    const Bytes codes = AdpcmCodes(CompTest::Audio(4096, 1));
    const Bytes block = HuffmanOverAdpcmBlock(codes);
    const Bytes expected = AdpcmSamples(codes, 4096);
    VComp::Internal::WorkBuffer held{nullptr, false};
    // The buffer stays taken after this thread has ended, because only ReleaseWorkBuffer gives it
    // back. The join makes the thread's write to held visible before it is read here.
    std::thread holder([&] { held = VComp::Internal::AcquireWorkBuffer(4096); });
    holder.join();
    ASSERT_FALSE(held.isPrivate);
    // A known pattern in the held buffer; if the decode below borrowed that memory, the final
    // comparison would find it changed.
    memset(held.data, 0x5A, 4096);

    Bytes out(4096);
    const uint32_t before = VMem::LiveBlockCount();
    EXPECT_EQ(DecodeInto(&out, block), 4096u);  // does not wait for the holder
    EXPECT_EQ(VMem::LiveBlockCount(), before);  // the private block is gone again
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Bytes(held.data, held.data + 4096), Bytes(4096, 0x5A));

    // Released by a different thread from the one that acquired it, and the next request must
    // still get the shared buffer.
    VComp::Internal::ReleaseWorkBuffer(held);
    const VComp::Internal::WorkBuffer again = VComp::Internal::AcquireWorkBuffer(4096);
    EXPECT_FALSE(again.isPrivate);
    // The same address shows that release kept the block for reuse instead of freeing it.
    EXPECT_EQ(again.data, held.data);
    VComp::Internal::ReleaseWorkBuffer(again);
}

TEST_F(Dispatcher, ReleasesTheWorkBufferWhenAStageFails) {
    Bytes block = HuffmanOverAdpcmBlock(AdpcmCodes(CompTest::Audio(4096, 1)));
    // Byte 0 is the mask, so byte 1 is the first byte the Huffman stage reads. That stage runs
    // first, while the work buffer is already in use.
    block[1] = 0xF0;  // a Huffman type byte that names no table
    EXPECT_EQ(Decode(block, 4096).ok, 0);
    const VComp::Internal::WorkBuffer buffer = VComp::Internal::AcquireWorkBuffer(4096);
    // Had the failed call kept the shared buffer, this request would have been given a private
    // one.
    EXPECT_FALSE(buffer.isPrivate);
    VComp::Internal::ReleaseWorkBuffer(buffer);
}

TEST_F(Dispatcher, DestroyLeavesAHeldBufferToItsHolder) {
    const uint32_t before = VMem::LiveBlockCount();
    const VComp::Internal::WorkBuffer held = VComp::Internal::AcquireWorkBuffer(1000);
    // Succeeds even though the buffer is in use; the memory is not freed until the holder lets go
    // of it.
    EXPECT_EQ(VComp::Destroy(), 1);
    memset(held.data, 1, 1000);  // still the holder's to use
    VComp::Internal::ReleaseWorkBuffer(held);
    // An ordinary release keeps the shared block for the next call. After Destroy it has to free
    // it, so the count returns to its starting value.
    EXPECT_EQ(VMem::LiveBlockCount(), before);
}

TEST_F(Dispatcher, DecodesOnManyThreadsAtOnce) {
    const Bytes codes = AdpcmCodes(CompTest::Audio(4096, 1));
    const Bytes twoStage = HuffmanOverAdpcmBlock(codes);
    const Bytes expected = AdpcmSamples(codes, 4096);
    const Bytes text = CompTest::Text(4096);
    const Bytes zlib = ZlibBlock(text);
    // Atomic because all four threads add to it. A refused call is counted too, as its buffer does
    // not hold the expected bytes.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads share the blocks and expected data by reference and only read them; the
        // joins below keep those locals alive long enough. Four threads with 100 rounds of two
        // decodes make 800 calls, which compete for the shared work buffer and the kept
        // decompressor.
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (Decode(twoStage, 4096).out != expected) ++failures;
                if (Decode(zlib, 4096).out != text) ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
