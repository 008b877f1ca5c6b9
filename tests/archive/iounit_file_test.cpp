// The file units over real files: reads at and past the end, the factory's choices, wide
// names, the unbuffered unit's bounce buffer and its cut back to the logical size.
#include <string>
#include <vector>

#include "iounit_fixture.h"
#include "vexil/core/vsettings.h"

namespace {

using iounit_test::IOUnitFolder;
using iounit_test::Pattern;

using IOFile = IOUnitFolder;

TEST_F(IOFile, ReadsAtAndPastTheEnd) {
    std::vector<uint8_t> bytes = Pattern(1000);
    Create("a.bin", bytes);
    std::string path = Path("a.bin");
    IOUnit* unit = IOOpenFileStack(ReadParams(path));
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->GetHandle(), nullptr);
    uint64_t size = 0;
    ASSERT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 1000u);

    std::vector<uint8_t> out(600, 0xEE);
    uint32_t count = 99;
    // Starting inside the data and running past its end: the bytes up to the end.
    ASSERT_TRUE(unit->Read(out.data(), 700, 600, &count));
    EXPECT_EQ(count, 300u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 300, bytes.begin() + 700));
    // At the end, with a count: failure and 0.
    count = 99;
    EXPECT_FALSE(unit->Read(out.data(), 1000, 10, &count));
    EXPECT_EQ(count, 0u);
    // Without a count, a short read fails; a whole one succeeds, also out of order.
    EXPECT_FALSE(unit->Read(out.data(), 700, 600));
    ASSERT_TRUE(unit->Read(out.data(), 100, 50));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 50, bytes.begin() + 100));
    ASSERT_TRUE(unit->Read(out.data(), 0, 10));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, bytes.begin()));
    IOReleaseUnit(unit);
}

TEST_F(IOFile, WritesSetsSizeAndReadsBack) {
    std::string path = Path("w.bin");
    IOUnit* unit = IOOpenFileStack(WriteParams(path, VOs::kCreateAlways));
    ASSERT_NE(unit, nullptr);
    std::vector<uint8_t> bytes = Pattern(5000, 7);
    ASSERT_TRUE(unit->Write(bytes.data(), 0, 5000));
    ASSERT_TRUE(unit->Write(bytes.data(), 10000, 100));  // leaves a hole of zeros
    uint64_t size = 0;
    ASSERT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 10100u);
    ASSERT_TRUE(unit->SetSize(4000));
    ASSERT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 4000u);
    ASSERT_TRUE(unit->Flush());
    std::vector<uint8_t> out(4000);
    ASSERT_TRUE(unit->Read(out.data(), 0, 4000));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
    IOReleaseUnit(unit);
    EXPECT_EQ(Contents("w.bin"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4000));
}

TEST_F(IOFile, FactoryRefusesReservedAndMissingFiles) {
    Create("a.bin", Pattern(10));
    std::string path = Path("a.bin");
    EXPECT_EQ(IOCreateFileUnit(ReadParams(path), 1), nullptr);
    std::string missing = Path("missing.bin");
    EXPECT_EQ(IOOpenFileStack(ReadParams(missing)), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    IOFileParams none{nullptr, VOs::kGenericRead, VOs::kShareRead, VOs::kOpenExisting, 0};
    EXPECT_EQ(IOOpenFileStack(none), nullptr);
}

TEST_F(IOFile, NoBufferingFlagGivesTheUnbufferedUnit) {
    Create("a.bin", Pattern(10));
    std::string path = Path("a.bin");
    IOFileUnit* plain = IOCreateFileUnit(ReadParams(path, VOs::kFlagSequentialScan));
    IOFileUnit* unbuffered = IOCreateFileUnit(ReadParams(path, VOs::kFlagNoBuffering));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(unbuffered, nullptr);
    EXPECT_NE(dynamic_cast<IOWin32FileUnit*>(plain), nullptr);
    auto* sectors = dynamic_cast<IOWin32UnbufferedFileUnit*>(unbuffered);
    ASSERT_NE(sectors, nullptr);
    uint32_t mask = sectors->SectorMask();
    EXPECT_EQ(mask & (mask + 1), 0u);  // a power of two minus one
    EXPECT_GE(mask, 511u);
    EXPECT_NE(unbuffered->GetHandle(), nullptr);
    IOReleaseUnit(plain);
    IOReleaseUnit(unbuffered);
}

TEST_F(IOFile, WideModeOpensUtf8Names) {
    const std::string name = "caf\xC3\xA9-\xE2\x82\xAC.bin";  // café-€
    std::string path = Path(name);
    ASSERT_TRUE(VSettings::Set(VSettings::kWideMode, 1));
    IOUnit* unit = IOOpenFileStack(WriteParams(path, VOs::kCreateAlways));
    std::string tooLong = Path(std::string(300, 'x'));
    IOUnit* refused = IOOpenFileStack(WriteParams(tooLong, VOs::kCreateAlways));
    VSettings::Set(VSettings::kWideMode, 0);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
    ASSERT_TRUE(unit->Write("wide", 0, 4));
    IOReleaseUnit(unit);
    EXPECT_TRUE(std::filesystem::exists(dir_ / std::filesystem::u8path(name)));
}

TEST_F(IOFile, NotOnCdMedia) {
    EXPECT_FALSE(VOs::VolumeIsCdMedia(dir_.string().c_str()));
}

// The unbuffered unit: sector-sized transfers from aligned memory go straight through; the
// rest through the bounce buffer.

TEST_F(IOFile, UnbufferedReadsUnalignedThroughTheBounceBuffer) {
    std::vector<uint8_t> bytes = Pattern(3 * 65536 + 100, 3);
    Create("u.bin", bytes);
    std::string path = Path("u.bin");
    IOFileUnit* unit = IOCreateFileUnit(ReadParams(path, VOs::kFlagNoBuffering));
    ASSERT_NE(unit, nullptr);
    std::vector<uint8_t> out(bytes.size() + 64, 0xEE);
    uint32_t count = 0;
    // An unaligned size from the start, running past the end.
    ASSERT_TRUE(unit->Read(out.data() + 1, 0, static_cast<uint32_t>(bytes.size()) + 50, &count));
    EXPECT_EQ(count, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin() + 1));
    EXPECT_EQ(out[bytes.size() + 1], 0xEE);  // nothing past what was delivered
    // Without a count the same read fails; an exact one succeeds.
    EXPECT_FALSE(unit->Read(out.data() + 1, 0, static_cast<uint32_t>(bytes.size()) + 50));
    ASSERT_TRUE(unit->Read(out.data() + 1, 65536, 77));
    EXPECT_TRUE(std::equal(out.begin() + 1, out.begin() + 78, bytes.begin() + 65536));
    uint64_t size = 0;
    ASSERT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, bytes.size());
    IOReleaseUnit(unit);
    EXPECT_EQ(Contents("u.bin"), bytes);  // a reader leaves the file alone
}

TEST_F(IOFile, UnbufferedWriteOfHundredBytesLeavesHundredBytes) {
    std::string path = Path("n.bin");
    IOFileUnit* unit = IOCreateFileUnit(WriteParams(path, VOs::kCreateAlways, VOs::kFlagNoBuffering));
    ASSERT_NE(unit, nullptr);
    std::vector<uint8_t> bytes = Pattern(100, 5);
    ASSERT_TRUE(unit->Write(bytes.data(), 0, 100));
    uint64_t size = 0;
    ASSERT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 100u);
    // The file holds a whole sector meanwhile, padded with zeros.
    std::vector<uint8_t> held = Contents("n.bin");
    ASSERT_GT(held.size(), 100u);
    EXPECT_TRUE(std::all_of(held.begin() + 100, held.end(), [](uint8_t b) { return b == 0; }));
    IOReleaseUnit(unit);
    EXPECT_EQ(Contents("n.bin"), bytes);
}

TEST_F(IOFile, UnbufferedRefusesShortWritesInsideTheData) {
    std::vector<uint8_t> bytes = Pattern(2 * 65536, 9);
    Create("m.bin", bytes);
    std::string path = Path("m.bin");
    IOFileUnit* unit = IOCreateFileUnit(WriteParams(path, VOs::kOpenExisting, VOs::kFlagNoBuffering));
    ASSERT_NE(unit, nullptr);
    // Its padding would overwrite the bytes after it.
    EXPECT_FALSE(unit->Write("abc", 0, 3));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // At the end it is fine; SetSize keeps a logical size and cuts to it at the end.
    ASSERT_TRUE(unit->Write("tail", 2 * 65536, 4));
    ASSERT_TRUE(unit->SetSize(65536 + 10));
    uint64_t size = 0;
    ASSERT_TRUE(unit->GetSize(&size));
    EXPECT_EQ(size, 65536u + 10);
    IOReleaseUnit(unit);
    EXPECT_EQ(Contents("m.bin"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 65536 + 10));
}

TEST(IOVolumeRoot, FromThePath) {
    struct Case {
        const char* path;
        const char* root;
    };
    const Case cases[] = {
        {"C:", "C:"},
        {"C:\\dir\\file", "C:\\"},
        {"C:file", "C:"},
        {"\\\\server\\share\\dir\\file", "\\\\server\\share\\"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server", "\\\\server"},
        {"dir\\file", ""},
        {"C", ""},
        {"", ""},
        {"/home/user/file", ""},
    };
    for (const Case& c : cases) {
        char root[260];
        IOWin32UnbufferedFileUnit::GetVolumeRoot(c.path, root, sizeof(root));
        EXPECT_STREQ(root, c.root) << c.path;
    }
    char small[4];
    IOWin32UnbufferedFileUnit::GetVolumeRoot("\\\\server\\share\\x", small, sizeof(small));
    EXPECT_STREQ(small, "\\\\s");
}

}  // namespace
