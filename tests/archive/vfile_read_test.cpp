// Reading files: every storage flag, reads across sector ends and the file's end, seeks,
// the read-ahead path, damaged sector tables and the CRC-32 check.
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "vexil/comp/vcomp.h"
#include "vexil/core/verr_codes.h"

#include "vfile_fixture.h"

namespace vfile_test {
namespace {

using VFile::HVARCHIVE;
using VFile::HVFILE;

TEST_F(VFileTest, EveryStorageKindReadsBack) {
    // The position-keyed row also sets encrypt, because the writer uses the key only when it
    // enciphers; alone, the flag would leave the stored bytes unchanged.
    struct Kind {
        const char* what;
        uint8_t codecs;
        bool imploded, encrypt, positionKeyed, singleUnit;
    } kinds[] = {
        {"plain", 0, false, false, false, false},
        {"zlib", VComp::kMaskZlib, false, false, false, false},
        {"huffman+zlib", VComp::kMaskHuffman | VComp::kMaskZlib, false, false, false, false},
        {"bzip2 encrypted", VComp::kMaskBzip2, false, true, false, false},
        {"imploded", 0, true, false, false, false},
        {"encrypted", 0, false, true, false, false},
        {"position-keyed", VComp::kMaskZlib, false, true, true, false},
        {"single unit", 0, false, false, false, true},
        {"single unit zlib encrypted", VComp::kMaskZlib, false, true, false, true},
        {"single unit imploded", 0, true, false, false, true},
    };
    // With 4096-byte sectors these give no data, a lone byte, a part sector, exactly one sector,
    // and one byte past a sector end: 4097 = 4096 + 1 and 12289 = 3 * 4096 + 1.
    const uint32_t sizes[] = {0, 1, 100, 4096, 4097, 12289};
    std::vector<File> files;
    for (const Kind& kind : kinds) {
        for (uint32_t size : sizes) {
            File file;
            file.name = std::string("dir\\") + kind.what + "\\" + std::to_string(size);
            file.data = Pattern(size, size + static_cast<uint32_t>(files.size()));
            file.codecs = kind.codecs;
            file.imploded = kind.imploded;
            file.encrypt = kind.encrypt;
            file.positionKeyed = kind.positionKeyed;
            file.singleUnit = kind.singleUnit;
            files.push_back(file);
        }
    }
    // Incompressible data: compressed sectors as long as their data are stored raw.
    File raw;
    raw.name = "raw.bin";
    raw.codecs = VComp::kMaskZlib;
    for (uint32_t i = 0; i < 9000; ++i)
        raw.data.push_back(static_cast<uint8_t>((i * 2654435761u) >> 13));
    files.push_back(raw);

    // The default 16 hash slots cannot hold these 61 files, and the writer needs a power of two,
    // hence 128.
    HVARCHIVE archive = Open(Build(files, Geometry(3, 128)));
    ASSERT_NE(archive, nullptr);
    for (const File& file : files) {
        uint32_t error = 0;
        EXPECT_EQ(Load(archive, file.name.c_str(), &error), file.data) << file.name << " error " << error;
    }
}

TEST_F(VFileTest, LoadFileAddsZeroedExtraBytes) {
    File file;
    file.name = "script.lst";
    file.data = Pattern(100, 1);
    HVARCHIVE archive = Open(Build({file}));
    ASSERT_NE(archive, nullptr);
    void* buffer = nullptr;
    uint32_t size = 0;
    // The fifth argument asks for one byte beyond the file. It arrives as a zero at index 100,
    // while the reported size stays 100, so a caller must not expect it to be counted.
    ASSERT_EQ(VFile::LoadFile(archive, "script.lst", &buffer, &size, 1, 0, nullptr), 1);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(static_cast<uint8_t*>(buffer)[100], 0);
    EXPECT_EQ(std::memcmp(buffer, file.data.data(), 100), 0);
    EXPECT_EQ(VFile::UnloadFile(buffer), 1);
    EXPECT_EQ(VFile::UnloadFile(nullptr), 0);
    // buffer still holds the pointer released above, so the null check below proves that a failed
    // load overwrites the output.
    EXPECT_EQ(VFile::LoadFile(archive, "missing", &buffer, &size, 1, 0, nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), 2u);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(VFileTest, SmallReadsSeeksAndTheEnd) {
    for (uint8_t codecs : {uint8_t{0}, VComp::kMaskZlib}) {
        File file;
        file.name = "f.bin";
        file.data = Pattern(10000, 7);
        file.codecs = codecs;
        file.encrypt = true;
        HVARCHIVE archive = Open(Build({file}, Geometry(1)));  // 1024-byte sectors
        ASSERT_NE(archive, nullptr);
        HVFILE handle = nullptr;
        ASSERT_EQ(VFile::OpenFile(archive, "f.bin", 0, &handle), 1);
        std::vector<uint8_t> got;
        uint8_t chunk[10];
        uint32_t count = 0;
        // Ten does not divide 1024, so some reads straddle a sector end, such as bytes 1020 to
        // 1029. The loop drops whatever a failing read delivers, which works only because 10000 is
        // a multiple of 10: the last good read stops exactly at the end.
        while (VFile::ReadFileData(handle, chunk, sizeof chunk, &count, nullptr)) {
            got.insert(got.end(), chunk, chunk + count);
        }
        EXPECT_EQ(got, file.data);

        // Across the end: the bytes up to it, then end of file.
        EXPECT_EQ(VFile::SetFilePointer(handle, -6, nullptr, 2), 9994u);
        uint8_t tail[16];
        EXPECT_EQ(VFile::ReadFileData(handle, tail, sizeof tail, &count, nullptr), 0);
        EXPECT_EQ(VOs::GetLastError(), 38u);
        EXPECT_EQ(count, 6u);
        EXPECT_EQ(std::memcmp(tail, file.data.data() + 9994, 6), 0);

        EXPECT_EQ(VFile::SetFilePointer(handle, 4, nullptr, 0), 4u);
        // Origin 1 is relative to the current position. 4 - 10 is clamped to 0, not refused, and
        // the next move landing on 1020 shows that the stored position is 0 as well.
        EXPECT_EQ(VFile::SetFilePointer(handle, -10, nullptr, 1), 0u);
        EXPECT_EQ(VFile::SetFilePointer(handle, 1020, nullptr, 1), 1020u);
        uint8_t across[3000];
        // From 1020, 3000 bytes take the last 4 of sector 0, all of sectors 1 and 2, and the first
        // 948 of sector 3, so part and whole sectors meet in one call.
        ASSERT_EQ(VFile::ReadFileData(handle, across, sizeof across, &count, nullptr), 1);
        EXPECT_EQ(std::memcmp(across, file.data.data() + 1020, sizeof across), 0);
        int32_t high = 1;
        // A nonzero high half is refused with 0xFFFFFFFF. A low target past the end is accepted,
        // as 20000 shows next; it is the read there that fails.
        EXPECT_EQ(VFile::SetFilePointer(handle, 0, &high, 0), 0xFFFFFFFFu);
        EXPECT_EQ(VFile::SetFilePointer(handle, 20000, nullptr, 0), 20000u);
        EXPECT_EQ(VFile::ReadFileData(handle, chunk, 1, &count, nullptr), 0);
        EXPECT_EQ(count, 0u);

        // An async record reads at its own offset and leaves the position alone.
        VFile::OVERLAPPED async{};
        async.offset = 5000;
        ASSERT_EQ(VFile::ReadFileData(handle, across, 100, &count, &async), 1);
        EXPECT_EQ(std::memcmp(across, file.data.data() + 5000, 100), 0);
        EXPECT_EQ(VFile::SetFilePointer(handle, 0, nullptr, 1), 20000u);
        VFile::CloseFile(handle);
        Close(archive);
    }
}

TEST_F(VFileTest, SlashSpellingFindsTheEntryButKeysDifferently) {
    File plain;
    plain.name = "maps\\one.txt";
    plain.data = Pattern(50, 2);
    File secret = plain;
    secret.name = "maps\\two.txt";
    secret.encrypt = true;
    HVARCHIVE archive = Open(Build({plain, secret}));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Load(archive, "MAPS/ONE.TXT"), plain.data);
    EXPECT_EQ(Load(archive, "maps\\two.txt"), secret.data);
    // The entry is found, but the key follows the spelling the caller used, so the slash gives a
    // different one. Nothing in data stored without a codec reveals that: the load returns all 50
    // bytes, garbled.
    std::vector<uint8_t> wrong = Load(archive, "maps/two.txt");
    EXPECT_EQ(wrong.size(), 50u);
    EXPECT_NE(wrong, secret.data);
}

TEST_F(VFileTest, DamagedSectorTablesFailEveryRead) {
    File file;
    file.name = "f.bin";
    file.data = Pattern(20000, 4);
    file.codecs = VComp::kMaskZlib;
    // Left unencrypted so that the offset table can be edited in place. 20000 bytes make 5
    // sectors, hence 6 offsets in 24 bytes.
    std::vector<uint8_t> good = Build({file});
    // The table starts at the file's data, right after the 44-byte header.
    for (uint32_t value : {0u, 0xFFFFFF00u}) {
        std::vector<uint8_t> bytes = good;
        VFile::StoreLE32(bytes.data() + 44 + 8, value);  // third value: decreasing, or past the data
        HVARCHIVE archive = Open(bytes, 0, 0, "damaged" + std::to_string(value) + ".tvx");
        ASSERT_NE(archive, nullptr);
        HVFILE handle = nullptr;
        ASSERT_EQ(VFile::OpenFile(archive, "f.bin", 0, &handle), 1);
        uint8_t buffer[100];
        uint32_t count = 0;
        // The 100 bytes asked for lie in sector 0, whose own two offsets are intact, so failing
        // here means the table is judged as a whole. The second attempt makes sure a rejected
        // table is not taken as loaded.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(VFile::ReadFileData(handle, buffer, sizeof buffer, &count, nullptr), 0);
            EXPECT_EQ(VOs::GetLastError(), 38u);
            EXPECT_EQ(count, 0u);
        }
        VFile::CloseFile(handle);
        Close(archive);
    }
    // A sector the dispatcher refuses delivers nothing either.
    std::vector<uint8_t> bytes = good;
    uint32_t firstSector = VFile::LoadLE32(bytes.data() + 44);
    // The first offset is 24, so this is byte 68, the codec mask that leads the first compressed
    // sector. The table itself stays valid, and the failure has to come from decoding.
    bytes[44 + firstSector] = 0x04;  // the reserved mask bit
    HVARCHIVE archive = Open(bytes, 0, 0, "refused.tvx");
    ASSERT_NE(archive, nullptr);
    uint32_t error = 0;
    EXPECT_TRUE(Load(archive, "f.bin", &error).empty());
    EXPECT_EQ(error, 38u);
}

// Single units and sectors decode through the same steps; damage in the stored data of either
// layout and either kind delivers nothing, and an undamaged copy still reads back.
TEST_F(VFileTest, DamagedStoredUnitsDeliverNothing) {
    struct Case {
        const char* what;
        uint8_t codecs;
        bool imploded, encrypt, singleUnit;
    } cases[] = {
        {"sectors zlib", VComp::kMaskZlib, false, false, false},
        {"sectors imploded", 0, true, false, false},
        {"sectors zlib encrypted", VComp::kMaskZlib, false, true, false},
        {"single unit zlib", VComp::kMaskZlib, false, false, true},
        {"single unit imploded", 0, true, false, true},
        {"single unit imploded encrypted", 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File file;
        file.name = "f.bin";
        file.data = Pattern(20000, 6);
        file.codecs = c.codecs;
        file.imploded = c.imploded;
        file.encrypt = c.encrypt;
        file.singleUnit = c.singleUnit;
        std::vector<uint8_t> bytes = Build({file});
        HVARCHIVE good = Open(bytes, 0, 0, std::string("good ") + c.what + ".tvx");
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(Load(good, "f.bin"), file.data);
        Close(good);

        // The file's data starts right after the 44-byte header; the first sector follows
        // the offset table of 5 sectors. Its second byte is the implode stream's dictionary
        // size or the zlib stream's method, which no decoder accepts inverted.
        uint32_t start = c.singleUnit ? 44 : 44 + 4 * (5 + 1);
        // In zlib's case the method, 8 in the low four bits, becomes 7. The encrypted rows work
        // too: the first word is XORed with a value that depends only on the key, so inverting the
        // stored byte inverts the plain one.
        bytes[start + 1] ^= 0xFF;
        HVARCHIVE bad = Open(bytes, 0, 0, std::string("bad ") + c.what + ".tvx");
        ASSERT_NE(bad, nullptr);
        uint32_t error = 0;
        EXPECT_TRUE(Load(bad, "f.bin", &error).empty());
        EXPECT_EQ(error, 38u);
        Close(bad);
    }
}

// A lossy codec never gives back the bytes the CRC-32 was taken of: a unit stored with one
// gives up the check instead of failing it, whether it is a single unit or a sector.
TEST_F(VFileTest, LossyUnitsGiveUpTheCrcCheck) {
    VSettings::Set(VSettings::kCheckFileCrc, 1);
    std::vector<uint8_t> samples(12000);
    // Each pass writes one little-endian 16-bit sample. Values climb by 74 and wrap at 4000: 3996
    // at byte 108, then 70 at byte 110.
    for (uint32_t i = 0; i < samples.size(); i += 2) {
        uint16_t sample = static_cast<uint16_t>((i * 37u) % 4000u);
        samples[i] = static_cast<uint8_t>(sample);
        samples[i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    std::vector<File> files;
    for (bool single : {false, true}) {
        File file;
        file.name = single ? "single.wav" : "sectors.wav";
        file.data = samples;
        file.codecs = VComp::kMaskAdpcmMono;
        file.singleUnit = single;
        files.push_back(file);
    }
    // The attributes supply the CRC-32 of the original samples, without which there would be
    // nothing to check. The sectors hold 4096, 4096 and 3808 bytes, all even, so no sample is
    // split.
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16, true)));
    ASSERT_NE(archive, nullptr);
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        HVFILE handle = nullptr;
        ASSERT_EQ(VFile::OpenFile(archive, file.name.c_str(), 0, &handle), 1);
        std::vector<uint8_t> buffer(samples.size());
        uint32_t count = 0;
        // One call from start to end is the run that would complete the check, so success here
        // means it was given up.
        EXPECT_EQ(
            VFile::ReadFileData(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &count, nullptr),
            1);
        EXPECT_EQ(count, samples.size());
        // This also guards the setup: had the writer fallen back to raw storage, the buffers would
        // be equal and the test would prove nothing.
        EXPECT_NE(buffer, samples);  // it is lossy: the check would have failed
        VFile::CloseFile(handle);
    }
}

TEST_F(VFileTest, CrcCheckAfterAFullSequentialRead) {
    VSettings::Set(VSettings::kCheckFileCrc, 1);
    File file;
    file.name = "f.bin";
    file.data = Pattern(9000, 5);
    std::vector<uint8_t> bytes = Build({file}, Geometry(3, 16, true));
    HVARCHIVE good = Open(bytes, 0, 0, "good.tvx");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(Load(good, "f.bin"), file.data);
    {
        // A skip forward after the check began abandons it: the bytes read after the skip
        // and those read again before it never count as the file's run from its start.
        HVFILE handle = nullptr;
        ASSERT_EQ(VFile::OpenFile(good, "f.bin", 0, &handle), 1);
        std::vector<uint8_t> buffer(4096);
        uint32_t count = 0;
        // The sizes add up to 4096 + 808 + 4096 = 9000, the file's length, and the last read stops
        // at its end. A check that merely counted bytes would think itself complete and compare a
        // CRC-32 of bytes in the wrong order.
        for (const auto& [at, size] :
             {std::pair{0u, 4096u}, std::pair{8192u, 808u}, std::pair{4904u, 4096u}}) {
            VFile::SetFilePointer(handle, static_cast<int32_t>(at), nullptr, 0);
            EXPECT_EQ(VFile::ReadFileData(handle, buffer.data(), size, &count, nullptr), 1) << "at " << at;
            EXPECT_EQ(count, size);
            EXPECT_EQ(std::memcmp(buffer.data(), file.data.data() + at, size), 0) << "at " << at;
        }
        VFile::CloseFile(handle);
    }

    // With no codec or cipher involved, the flipped bit reads back without complaint and only the
    // CRC-32, taken before the change, can reveal it.
    bytes[44 + 5000] ^= 1;  // inside the plain file's data
    HVARCHIVE bad = Open(bytes, 0, 0, "bad.tvx");
    ASSERT_NE(bad, nullptr);
    HVFILE handle = nullptr;
    ASSERT_EQ(VFile::OpenFile(bad, "f.bin", 0, &handle), 1);
    std::vector<uint8_t> buffer(9000);
    uint32_t count = 0;
    // A read that skips ahead abandons the check.
    EXPECT_EQ(VFile::SetFilePointer(handle, 100, nullptr, 0), 100u);
    EXPECT_EQ(VFile::ReadFileData(handle, buffer.data(), 8900, &count, nullptr), 1);
    // From the start, in two sequential pieces: the second completes the check and fails.
    VFile::SetFilePointer(handle, 0, nullptr, 0);
    EXPECT_EQ(VFile::ReadFileData(handle, buffer.data(), 4000, &count, nullptr), 1);
    EXPECT_EQ(VFile::ReadFileData(handle, buffer.data(), 5000, &count, nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_FILE_CORRUPT);
    // A failed check does not withhold the data: the full count is reported along with the error.
    EXPECT_EQ(count, 5000u);
    // A read elsewhere abandons the completed check; a read from the start begins it again.
    VFile::SetFilePointer(handle, 10, nullptr, 0);
    EXPECT_EQ(VFile::ReadFileData(handle, buffer.data(), 10, &count, nullptr), 1);
    VFile::SetFilePointer(handle, 0, nullptr, 0);
    EXPECT_EQ(VFile::ReadFileData(handle, buffer.data(), 9000, &count, nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_FILE_CORRUPT);
    VFile::CloseFile(handle);
}

TEST_F(VFileTest, SeveralThreadsReadOneArchive) {
    std::vector<File> files;
    // One file per thread: plain, zlib, imploded, and zlib with encryption. Lengths and seeds
    // differ, so data mixed up between threads would show as a mismatch.
    for (uint32_t i = 0; i < 4; ++i) {
        File file;
        file.name = "thread\\" + std::to_string(i);
        file.data = Pattern(30000 + i * 1000, i);
        file.codecs = i % 2 ? VComp::kMaskZlib : 0;
        file.imploded = i == 2;
        file.encrypt = i == 3;
        files.push_back(file);
    }
    HVARCHIVE archive = Open(Build(files, Geometry(1)));
    ASSERT_NE(archive, nullptr);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 4; ++i) {
        // i is captured by copy because the loop changes it while threads run; the references stay
        // valid because the threads are joined before the test returns.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                HVFILE handle = nullptr;
                if (VFile::OpenFile(archive, files[i].name.c_str(), 0, &handle) != 1) {
                    ++mismatches;
                    continue;
                }
                std::vector<uint8_t> got(files[i].data.size());
                uint32_t done = 0;
                uint32_t count = 0;
                while (done < got.size()) {
                    // 777 shares no factor with the 1024-byte sector, so reads keep starting at
                    // different places within one. The last piece is cut to what is left, 30000 -
                    // 38 * 777 = 474 for the first file, since asking past the end returns 0.
                    uint32_t piece = std::min<uint32_t>(777, static_cast<uint32_t>(got.size()) - done);
                    if (!VFile::ReadFileData(handle, got.data() + done, piece, &count, nullptr)) break;
                    done += count;
                }
                if (got != files[i].data) ++mismatches;
                VFile::CloseFile(handle);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(VFileTest, InvalidHandlesAndArguments) {
    uint8_t buffer[4];
    // Starts nonzero so that the check below proves a rejected call still writes 0.
    uint32_t count = 7;
    EXPECT_EQ(VFile::ReadFileData(nullptr, buffer, 4, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
    int dummy = 0;
    // Readable memory that OpenFile never handed out, so telling null from non-null is not enough
    // to reject it.
    auto* bogus = reinterpret_cast<VFile::HVFILE>(&dummy);
    EXPECT_EQ(VFile::ReadFileData(bogus, buffer, 4, &count, nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), 6u);
    EXPECT_EQ(VFile::GetFileSize(bogus, nullptr), 0xFFFFFFFFu);
    HVFILE file = nullptr;
    EXPECT_EQ(VFile::OpenFile(nullptr, "", 0, &file), 0);
    EXPECT_EQ(VOs::GetLastError(), 87u);
    VFile::HVARCHIVE archive = nullptr;
    EXPECT_EQ(VFile::OpenArchive("missing.tvx", 0, 0, &archive), 0);
    EXPECT_EQ(VOs::GetLastError(), 2u);
}

}  // namespace
}  // namespace vfile_test
