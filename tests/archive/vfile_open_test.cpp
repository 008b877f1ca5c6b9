// Opening archives: the header scan, table checks, "(attributes)", priorities, closing,
// the base directory, views and groups.
#include <zlib.h>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/comp/vcomp.h"
#include "vexil/core/verr_codes.h"
#include "vfile_fixture.h"

namespace vfile_test {
namespace {

using VFile::HVARCHIVE;
using VFile::HVFILE;

std::vector<File> OneFile(const std::string& text = "hello") {
    File file;
    file.name = "data\\a.txt";
    file.data.assign(text.begin(), text.end());
    return {file};
}

// A header is found at 1536, which is 3 * 512, but not at 100. With kOpenKeyed it is found at
// 8192, which is 2 * 4096, but not at 1536. With kOpenNoScan an archive is accepted at offset 0
// and the one at 1536 is not.
TEST_F(VFileTest, HeaderScanStepsAndNoScanFlag) {
    struct Case {
        uint32_t prefix;
        uint32_t flags;
        bool found;
    } cases[] = {
        {0, 0, true},
        {1536, 0, true},
        {1536, VFile::kOpenNoScan, false},
        {0, VFile::kOpenNoScan, true},
        {1536, VFile::kOpenKeyed, false},
        {8192, VFile::kOpenKeyed, true},
        {100, 0, false},
    };
    for (const Case& c : cases) {
        Options options;
        options.prefix = Pattern(c.prefix, 3);
        // No key is passed along with kOpenKeyed here, and the plain container still opens: the
        // flag alone changes the scan and not the bytes.
        HVARCHIVE archive = Open(Build(OneFile(), options), 0, c.flags);
        EXPECT_EQ(archive != nullptr, c.found) << c.prefix << " " << c.flags;
        if (archive) {
            // Loading the file shows that offsets inside the archive are taken from the header
            // that was found and not from the start of the container.
            EXPECT_EQ(Load(archive, "data\\a.txt"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
            Close(archive);
        } else {
            EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_ARCHIVE);
        }
    }
}

TEST_F(VFileTest, KeyedContainer) {
    // The whole container enciphered in 4096-byte blocks, written through a keyed stack.
    std::vector<File> files = OneFile();
    files[0].data = Pattern(20000, 8);
    files[0].codecs = VComp::kMaskZlib;
    std::vector<uint8_t> bytes = Build(files);
    const uint8_t key[] = {'o', 'p', 'e', 'n', ' ', 's', 'e', 's', 'a', 'm', 'e'};
    std::string path = WriteKeyed("keyed.tvx", bytes, key, sizeof key);

    HVARCHIVE archive = nullptr;
    // Without the key the enciphered bytes hold no recognizable header, so the result is the same
    // error as for a file that is no archive.
    EXPECT_EQ(VFile::OpenArchive(path.c_str(), 0, 0, &archive), 0);
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_ARCHIVE);
    ASSERT_EQ(VFile::OpenArchiveEx(path.c_str(), 0, VFile::kOpenKeyed, &archive, key, sizeof key), 1);
    // The archive was opened past the fixture's Open, so it is entered by hand for TearDown to
    // close.
    opened_.push_back(archive);
    EXPECT_EQ(Load(archive, "data\\a.txt"), files[0].data);
}

TEST_F(VFileTest, RejectsBrokenHeadersAndTables) {
    std::vector<uint8_t> good = Build(OneFile());
    // Returns a copy of the good archive with one little-endian header field replaced. The offsets
    // used below are 4 for the header size, 12 for the version and sector shift, 16 and 20 for the
    // hash and block table offsets, and 24 for the number of hash entries.
    auto patch32 = [&](uint32_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        VFile::StoreLE32(bytes.data() + offset, value);
        return bytes;
    };
    // A header field that cannot be right gives VEXIL_ERROR_NOT_ARCHIVE, while a believable header
    // whose table lies past the end gives the end-of-file error 38. In 0x00170001 the low half is
    // version 1 and the high half is a sector shift of 23.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t error;
    } cases[] = {
        {"short container", std::vector<uint8_t>(good.begin(), good.begin() + 32), VEXIL_ERROR_NOT_ARCHIVE},
        {"header size 31", patch32(4, 31), VEXIL_ERROR_NOT_ARCHIVE},
        {"65537 hash entries", patch32(24, 65537), VEXIL_ERROR_NOT_ARCHIVE},
        {"hash entries not a power of two", patch32(24, 12), VEXIL_ERROR_NOT_ARCHIVE},
        {"zero hash entries", patch32(24, 0), VEXIL_ERROR_NOT_ARCHIVE},
        {"sector shift that overflows", patch32(12, 0x00170001), VEXIL_ERROR_NOT_ARCHIVE},
        {"hash table past the end", patch32(16, 0xFFFFFF00), 38},
        {"block table past the end", patch32(20, static_cast<uint32_t>(good.size())), 38},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Open(c.bytes), nullptr) << c.what;
        EXPECT_EQ(VOs::GetLastError(), c.error) << c.what;
    }

    // Version and header size 32 or 44 are accepted alike.
    EXPECT_NE(Open(patch32(12, 0x00037777)), nullptr);
    EXPECT_NE(Open(patch32(4, 32)), nullptr);

    Options options;
    options.tamper = [](auto& hash, auto& blocks) {
        for (auto& entry : hash) {
            // Redirects the entry of block 0 to the first index past the block table. The other
            // entries, unused ones among them, stay as they are.
            if (entry.blockIndex == 0) entry.blockIndex = static_cast<uint32_t>(blocks.size());
        }
    };
    // A hash entry that points outside the block table makes the whole archive fail to open, not
    // just the file it names.
    EXPECT_EQ(Open(Build(OneFile(), options)), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_FILE_CORRUPT);
}

TEST_F(VFileTest, BlockWhoseDataLeavesTheContainerCannotBeOpened) {
    Options options;
    // The bad size is found when the file is opened. The archive itself still opens, so one
    // damaged block does not take the other files away.
    options.tamper = [](auto&, auto& blocks) { blocks[0].storedSize = 0x7FFFFFFF; };
    HVARCHIVE archive = Open(Build(OneFile(), options));
    ASSERT_NE(archive, nullptr);
    HVFILE file = nullptr;
    EXPECT_EQ(VFile::OpenFile(archive, "data\\a.txt", 0, &file), 0);
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_FILE_CORRUPT);

    // A single unit that claims a size no buffer can hold.
    options.tamper = [](auto&, auto& blocks) {
        // The size belongs to one unit that would have to be unpacked whole. Loading the file
        // fails with error 8; opening it works, and the failure then comes with the first read,
        // even one of a single byte.
        blocks[0].flags |= VFile::kBlockSingleUnit | VFile::kBlockMultiCodec;
        blocks[0].fileSize = 0xFFFFFFF0;
    };
    archive = Open(Build(OneFile(), options));
    ASSERT_NE(archive, nullptr);
    uint32_t error = 0;
    EXPECT_TRUE(Load(archive, "data\\a.txt", &error).empty());
    EXPECT_EQ(error, 8u);
    ASSERT_EQ(VFile::OpenFile(archive, "data\\a.txt", 0, &file), 1);
    char byte = 0;
    uint32_t count = 0;
    EXPECT_EQ(VFile::ReadFileData(file, &byte, 1, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
    VFile::CloseFile(file);

    // The name is still in the hash table, but its block no longer counts as existing. That gives
    // error 1006 and not the error 2 of a file that is not found.
    options.tamper = [](auto&, auto& blocks) { blocks[0].flags &= ~VFile::kBlockExists; };
    archive = Open(Build(OneFile(), options));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(VFile::OpenFile(archive, "data\\a.txt", 0, &file), 0);
    EXPECT_EQ(VOs::GetLastError(), 1006u);
}

TEST_F(VFileTest, AttributesOfTheRightSizeOnly) {
    std::vector<std::string> notified;
    // The lambda captures nothing, so that it converts to a plain function pointer; the list
    // reaches it through the user pointer.
    VFile::SetOpenNotification(
        [](const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
        &notified);
    Options options;
    options.attributes = true;
    HVARCHIVE archive = Open(Build(OneFile(), options));
    ASSERT_NE(archive, nullptr);
    // Opening the archive reads "(attributes)" by itself, and that is the one notification so far.
    EXPECT_EQ(notified, std::vector<std::string>({"(attributes)"}));
    HVFILE file = nullptr;
    ASSERT_EQ(VFile::OpenFile(archive, "data\\a.txt", 0, &file), 1);
    EXPECT_EQ(VFile::GetFileCrc(file),
              static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("hello"), 5)));
    VFile::CloseFile(file);
    // The callback holds the address of a local list, so it has to be removed before the test
    // returns.
    VFile::SetOpenNotification(nullptr, nullptr);

    // One byte too many makes the size wrong. The archive opens all the same, but its checksums
    // are ignored and the file reports a CRC of 0.
    options.attributesExtra = 1;
    archive = Open(Build(OneFile(), options), 0, 0, "second.tvx");
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(VFile::OpenFile(archive, "data\\a.txt", 0, &file), 1);
    EXPECT_EQ(VFile::GetFileCrc(file), 0u);
    VFile::CloseFile(file);
}

// The three texts differ so that the result tells which archive answered: "low" has 3 bytes,
// "first" 5 and "second" 6.
TEST_F(VFileTest, PriorityOrderAndDeletionMarkers) {
    HVARCHIVE low = Open(Build(OneFile("low")), -1, 0, "low.tvx");
    HVARCHIVE first = Open(Build(OneFile("first")), 0, 0, "first.tvx");
    HVARCHIVE second = Open(Build(OneFile("second")), 0, 0, "second.tvx");
    ASSERT_TRUE(low && first && second);
    // A null archive searches the open archives by priority. Two of them have priority 0, and the
    // one opened later wins.
    EXPECT_EQ(Load(nullptr, "data\\a.txt"), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
    HVARCHIVE found = nullptr;
    // The name is found with other letter case and with a forward slash, and the archive that
    // holds it is reported.
    EXPECT_EQ(VFile::FileExistsEx(nullptr, "DATA/A.TXT", 0, &found), 1);
    EXPECT_EQ(found, second);
    Close(second);
    // With the later archive closed, the earlier one of the same priority takes over, still ahead
    // of the one at -1.
    EXPECT_EQ(Load(nullptr, "data\\a.txt").size(), 5u);

    File marker;
    marker.name = "data\\a.txt";
    marker.deletion = true;
    // At priority 5 the marker is met first and ends the search, so the copies in the archives
    // below are not reached. The load fails with error 2, as for a file that does not exist.
    HVARCHIVE deleting = Open(Build({marker}), 5, 0, "deleting.tvx");
    ASSERT_NE(deleting, nullptr);
    uint32_t error = 0;
    EXPECT_TRUE(Load(nullptr, "data\\a.txt", &error).empty());
    EXPECT_EQ(error, 2u);
    EXPECT_EQ(VFile::IsFileDeleted(nullptr, "data\\a.txt"), 1);
    EXPECT_EQ(VFile::FileExists("data\\a.txt"), 0);
    // The archive of lower priority still has it when asked alone.
    EXPECT_EQ(Load(low, "data\\a.txt").size(), 3u);
}

// A copy fits when its locale and its platform are each the wanted value or 0, and an exact locale
// goes before the neutral one in whichever order they are stored. The last row wants 0 and 0:
// neither the 0x407 copy nor the one for platform 1 fits, so nothing is found.
TEST_F(VFileTest, LocaleAndPlatformChoice) {
    auto copy = [](uint16_t locale, uint8_t platform, char tag) {
        File file;
        file.name = "text.txt";
        file.data = {static_cast<uint8_t>(tag)};
        file.locale = locale;
        file.platform = platform;
        return file;
    };
    struct Case {
        std::vector<File> files;
        uint16_t locale;
        uint8_t platform;
        char expected;  // 0: not found
    } cases[] = {
        {{copy(0, 0, 'n'), copy(0x407, 0, 'd')}, 0x407, 0, 'd'},
        {{copy(0x407, 0, 'd'), copy(0, 0, 'n')}, 0x407, 0, 'd'},
        {{copy(0, 0, 'n'), copy(0x409, 0, 'e')}, 0x407, 0, 'n'},
        {{copy(0x409, 0, 'e')}, 0x407, 0, 0},
        {{copy(0x407, 3, 'p'), copy(0, 0, 'n')}, 0x407, 2, 'n'},
        {{copy(0x407, 2, 'p'), copy(0, 0, 'n')}, 0x407, 2, 'p'},
        {{copy(0x407, 0, 'd'), copy(0, 1, 'q')}, 0, 0, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The number is raised while the name is built, so the messages below count the rows from
        // 1.
        HVARCHIVE archive = Open(Build(c.files), 0, 0, "locale" + std::to_string(index++) + ".tvx");
        ASSERT_NE(archive, nullptr);
        // Set after the archive is open, since the choice is made when a name is looked up and not
        // when the tables are read.
        VFile::SetLocale(c.locale);
        VFile::SetPlatform(c.platform);
        std::vector<uint8_t> data = Load(archive, "text.txt");
        if (c.expected) {
            EXPECT_EQ(data, std::vector<uint8_t>({static_cast<uint8_t>(c.expected)})) << index;
        } else {
            // Load returns an empty vector on failure. The copies hold one byte each, so empty
            // cannot be mistaken for a file that was found.
            EXPECT_TRUE(data.empty()) << index;
        }
        Close(archive);
    }
}

// Closing the archive makes its handle invalid at once, but an open file keeps what it needs and
// can still be read to its end.
TEST_F(VFileTest, CloseWhileAFileIsOpen) {
    HVARCHIVE archive = Open(Build(OneFile()));
    ASSERT_NE(archive, nullptr);
    HVFILE file = nullptr;
    ASSERT_EQ(VFile::OpenFile(archive, "data\\a.txt", 0, &file), 1);
    // The fixture's Close also takes the handle off its list, so TearDown does not close it a
    // second time.
    Close(archive);
    char name[260];
    EXPECT_EQ(VFile::GetArchiveName(archive, name, sizeof name), 0);
    EXPECT_EQ(VOs::GetLastError(), 6u);
    char data[5] = {};
    uint32_t count = 0;
    EXPECT_EQ(VFile::ReadFileData(file, data, 5, &count, nullptr), 1);
    EXPECT_EQ(std::string(data, 5), "hello");
    EXPECT_EQ(VFile::CloseFile(file), 1);
    // A handle that was already closed is refused with error 6 and not acted on again.
    EXPECT_EQ(VFile::CloseFile(file), 0);
    EXPECT_EQ(VOs::GetLastError(), 6u);
}

TEST_F(VFileTest, BaseDirectoryLength) {
    // The 258 characters come back as 259 because a separator is added at the end. One character
    // more no longer fits and gives error 161. The folder does not have to exist.
    EXPECT_EQ(VFile::SetBaseDirectory(std::string(258, 'a').c_str()), 1);
    char buffer[300];
    VFile::GetBaseDirectory(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer).size(), 259u);
    EXPECT_EQ(VFile::SetBaseDirectory(std::string(259, 'b').c_str()), 0);
    EXPECT_EQ(VOs::GetLastError(), 161u);
    VFile::GetBaseDirectory(buffer, sizeof buffer);
    // The refused name left the earlier directory in place.
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(VFile::SetBaseDirectory(nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), 87u);
}

TEST_F(VFileTest, LooseFilesTakeTheStoredFilesPlace) {
    Write("a.txt", {'d', 'i', 's', 'k'});
    HVARCHIVE archive = Open(Build(OneFile()));
    ASSERT_NE(archive, nullptr);
    HVFILE file = nullptr;
    // The last part of the name, a.txt, is looked for in the base folder. A result of 2 means a
    // loose file was opened and 1 a stored one; the size of 4 confirms that it is "disk" and not
    // "hello".
    EXPECT_EQ(VFile::OpenFile(archive, "data\\a.txt", VFile::kLooseLastComponent, &file), 2);
    EXPECT_EQ(VFile::GetFileSize(file, nullptr), 4u);
    char data[4];
    uint32_t count = 0;
    EXPECT_EQ(VFile::ReadFileData(file, data, 4, &count, nullptr), 1);
    EXPECT_EQ(std::string(data, 4), "disk");
    VFile::CloseFile(file);

    // The file is still on disk, but this archive was opened with kOpenNoLooseFiles, so the stored
    // copy is used and the result is 1.
    HVARCHIVE sealed = Open(Build(OneFile("sealed")), 1, VFile::kOpenNoLooseFiles, "sealed.tvx");
    ASSERT_NE(sealed, nullptr);
    EXPECT_EQ(VFile::OpenFile(sealed, "data\\a.txt", VFile::kLooseLastComponent, &file), 1);
    VFile::CloseFile(file);
}

// Names joined to the base folder are made absolute as a full-path call makes them: the path
// that is opened and the name reported hold no "." or ".." parts.
TEST_F(VFileTest, NamesJoinedToTheBaseFolderLoseTheirDotParts) {
    Write("a.txt", {'d', 'i', 's', 'k'});
    Write("archive.tvx", Build(OneFile("stored")));
    std::filesystem::create_directories(folder_ / "sub" / "deeper");
    // The base folder lies one level below the files, so a name has to climb out of it with "..".
    // From sub, "deeper\..\..\a.txt" goes down one level and up two, and ends at a.txt in the
    // test's folder.
    ASSERT_TRUE(VFile::SetBaseDirectory((folder_ / "sub").string().c_str()));
    char name[VOs::kPathCapacity];
    struct Case {
        const char* given;
        const char* found;  // below the test's folder
    };
    const Case cases[] = {
        {"..\\a.txt", "a.txt"}, {"deeper\\..\\..\\a.txt", "a.txt"}, {".\\..\\.\\a.txt", "a.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        HVFILE file = nullptr;
        // No archive is open, so the result of 2 can come from the loose file alone.
        ASSERT_EQ(VFile::OpenFile(nullptr, c.given, VFile::kLooseAsGiven, &file), 2);
        ASSERT_EQ(VFile::GetFileName(file, name, sizeof name), 1);
        EXPECT_EQ(std::string(name).find(".."), std::string::npos) << name;
        // The text check before this shows that the dots are gone; this one shows that the
        // shortened path still leads to the right file, however it is spelled.
        EXPECT_TRUE(std::filesystem::equivalent(name, folder_ / c.found)) << name;
        VFile::CloseFile(file);
    }

    HVARCHIVE archive = nullptr;
    // Calls OpenArchive directly because the fixture's Open passes a full path, which would not be
    // joined to the base folder.
    ASSERT_EQ(VFile::OpenArchive("deeper\\..\\..\\archive.tvx", 0, 0, &archive), 1);
    opened_.push_back(archive);
    ASSERT_EQ(VFile::GetArchiveName(archive, name, sizeof name), 1);
    EXPECT_EQ(std::string(name).find(".."), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::equivalent(name, folder_ / "archive.tvx")) << name;
}

TEST_F(VFileTest, ViewsAndGroups) {
    HVARCHIVE archive = Open(Build(OneFile()), 0, 0);
    ASSERT_NE(archive, nullptr);
    HVARCHIVE view = nullptr;
    // The view puts "data" in front of the names it is asked for, so "a.txt" finds "data\a.txt".
    // The archive reported is the real one and not the view.
    ASSERT_EQ(VFile::OpenArchiveView(archive, "data", 0, 0, &view), 1);
    HVARCHIVE found = nullptr;
    EXPECT_EQ(VFile::FileExistsEx(view, "a.txt", 0, &found), 1);
    EXPECT_EQ(found, archive);
    // Closing the view leaves the archive beneath it open; the group below still uses it.
    EXPECT_EQ(VFile::CloseArchive(view), 1);

    File other;
    other.name = "data\\a.txt";
    other.data = {'g'};
    // This copy has 1 byte against the 5 of "hello", so the loaded size tells which member
    // answered.
    HVARCHIVE member = Open(Build({other}), 9, 0, "member.tvx");
    HVARCHIVE group = nullptr;
    // The group handle is null at first; this call creates the group and the next one adds to it.
    ASSERT_EQ(VFile::AddArchiveToGroup(&group, archive), 1);
    ASSERT_EQ(VFile::AddArchiveToGroup(&group, member), 1);
    VFile::SetArchiveSearchable(member, 0);
    VFile::SetArchiveSearchable(archive, 0);
    // Hidden members are not searched, through the group either.
    EXPECT_EQ(VFile::FileExistsEx(group, "data\\a.txt", 0, nullptr), 0);
    VFile::SetArchiveSearchable(archive, 1);
    EXPECT_EQ(Load(group, "data\\a.txt").size(), 5u);
    VFile::SetArchiveSearchable(member, 1);
    EXPECT_EQ(Load(group, "data\\a.txt").size(), 1u);
    // The group closes its members along with itself. The fixture's list is emptied first, or
    // TearDown would close the same handles again.
    opened_.clear();
    EXPECT_EQ(VFile::CloseArchiveGroup(group), 1);
    // The archive's own handle no longer works, which shows that closing the group closed the
    // archive too.
    EXPECT_EQ(VFile::GetArchiveInfo(archive, nullptr, nullptr), 0);
}

TEST_F(VFileTest, NestedArchive) {
    std::vector<uint8_t> inner = Build(OneFile("inner"));
    File holder;
    holder.name = "inner.tvx";
    holder.data = inner;
    // The inner archive is stored plain here, in an outer one with the smallest sector shift and
    // four hash entries.
    HVARCHIVE outer = Open(Build({holder}, Geometry(0, 4)));
    ASSERT_NE(outer, nullptr);
    HVARCHIVE nested = nullptr;
    ASSERT_EQ(VFile::OpenArchiveInArchive(outer, "inner.tvx", 1, 0, &nested), 1);
    EXPECT_EQ(Load(nested, "data\\a.txt").size(), 5u);
    // The nested archive is not on the fixture's list, so it is closed here, before the outer one
    // that holds it.
    EXPECT_EQ(VFile::CloseArchive(nested), 1);

    // Just the codec differs from the case above: an archive stored compressed cannot be opened in
    // place and gives error 1006.
    holder.codecs = VComp::kMaskZlib;
    HVARCHIVE packed = Open(Build({holder}), 0, 0, "packed.tvx");
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(VFile::OpenArchiveInArchive(packed, "inner.tvx", 1, 0, &nested), 0);
    EXPECT_EQ(VOs::GetLastError(), 1006u);
}

TEST_F(VFileTest, ExtentAndStoredEntryForSigningTools) {
    Options options;
    // The 1024 bytes in front are two scan steps of 512, so the header is found behind them.
    options.prefix.assign(1024, 0x90);
    std::vector<uint8_t> bytes = Build(OneFile("twelve bytes"), options);
    HVARCHIVE archive = Open(bytes);
    ASSERT_NE(archive, nullptr);
    uint64_t start = 0;
    uint32_t size = 0;
    ASSERT_TRUE(VFile::GetArchiveExtent(archive, &start, &size));
    EXPECT_EQ(start, 1024u);
    // The size counts from the header and not from the start of the container, so start and size
    // together reach the end of the file.
    EXPECT_EQ(start + size, bytes.size());
    uint64_t offset = 0;
    uint32_t fileSize = 0, flags = 0;
    // The offset is counted from the start of the container, prefix included, which is why it can
    // index the built bytes directly below.
    ASSERT_TRUE(VFile::GetStoredEntry(archive, "data\\a.txt", 0, 0, &offset, &fileSize, &flags));
    EXPECT_EQ(fileSize, 12u);
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 12),
              "twelve bytes");
    EXPECT_FALSE(VFile::GetStoredEntry(archive, "data\\b.txt", 0, 0, &offset, &fileSize, &flags));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    HVARCHIVE view = nullptr;
    ASSERT_TRUE(VFile::OpenArchiveView(archive, "data", 0, 0, &view));
    opened_.push_back(view);
    // A view is only a way of looking into another archive and has no extent of its own, so its
    // handle is refused.
    EXPECT_FALSE(VFile::GetArchiveExtent(view, &start, &size));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
}

}  // namespace
}  // namespace vfile_test
