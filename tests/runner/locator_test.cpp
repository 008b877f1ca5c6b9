// The game locator, the hand-off values and the list items of the hand-off table.
#include "runner/locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "path_test.h"
#include "registry_fixture.h"
#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"
#include "vexil/os/registry.h"

namespace {

// Expected only when neither hive has the value. An entry that exists but is empty gives the
// warnings without this note.
constexpr char kNote[] =
    "NOTE: No registry entry HKEY_LOCAL_MACHINE/Software/Quorvane Entertainment/Grimhold III/InstallPath\r\n";
constexpr char kRegistryWarning[] = "WARNING: Could not locate game through registry\r\n";
constexpr char kFolderWarning[] = "WARNING: Could not locate game in current folder\r\n";

// Extends the registry fixture with the keys these tests write, and with game folders made below
// the fixture's own folder.
class Locator : public RegistryTest {
  protected:
    // Also called between the cases of one test, so that an entry saved for one case cannot answer
    // the search of the next.
    void Clean() override {
        RegistryTest::Clean();
        VReg::DeleteKey("Grimhold III", 0);
        VReg::DeleteKey("Patch", VReg::kOnlineRoot);
    }
    std::string Folder(const char* name, bool withGame) const {
        std::filesystem::path folder = folder_ / name;
        std::filesystem::create_directories(folder);
        if (withGame) std::ofstream(folder / "Grimhold III.exe") << "MZ";
        return folder.string();
    }
};

// The runner's own folder (the test program's) never holds the game here, so every search
// goes on to the registry. The game beside the runner is a case of the end-to-end tests.
TEST_F(Locator, SearchThroughTheRegistry) {
    const std::string withGame = Folder("with game", true);
    const std::string withoutGame = Folder("without game", false);
    struct Case {
        const char* name;
        const char* machine;  // InstallPath in the local machine's hive, or none
        const char* user;     // in the current user's
        // Whether the log's clean flag is still set when the search starts; if not, a warning is
        // logged first.
        bool cleanBefore;
        int result;
        // The folder handed back, which is filled even on failure when an entry named one: "entry
        // without the game" returns 0 together with that folder.
        std::string folder;
        std::string log;
        bool cleanAfter;
    };
    // The third case gives both hives an entry, and only the machine's folder has the game, so the
    // result shows that the machine's entry is used. The fifth shows that finding the game does
    // not set a cleared clean flag again.
    const Case cases[] = {
        {"no entry", nullptr, nullptr, true, 0, "",
         std::string(kNote) + kRegistryWarning + kFolderWarning + "\r\n", false},
        {"entry without the game", withoutGame.c_str(), nullptr, true, 0, withoutGame,
         std::string(kRegistryWarning) + kFolderWarning + "\r\n", false},
        {"found through the local machine", withGame.c_str(), withoutGame.c_str(), true, 1, withGame,
         "Found installed game at " + withGame + "\r\n", true},
        {"found through the current user", nullptr, withGame.c_str(), true, 1, withGame,
         "Found installed game at " + withGame + "\r\n", true},
        {"found after a warning", withGame.c_str(), nullptr, false, 1, withGame,
         "Found installed game at " + withGame + "\r\n", false},
        // An empty entry names no folder; it must not send the search to the current folder.
        {"empty entry", "", nullptr, true, 0, "", std::string(kRegistryWarning) + kFolderWarning + "\r\n",
         false},
    };
    for (const Case& c : cases) {
        Clean();
        if (c.machine != nullptr) {
            ASSERT_TRUE(VReg::SaveString("Grimhold III", "InstallPath", VReg::kLocalMachine, c.machine));
        }
        if (c.user != nullptr) {
            ASSERT_TRUE(VReg::SaveString("Grimhold III", "InstallPath", 0, c.user));
        }
        LogReset();
        std::string before = c.cleanBefore ? "" : "WARNING: earlier\r\n\r\n";
        // Logged with bare line feeds but expected above with CR LF, the form in which the log
        // keeps its text.
        if (!c.cleanBefore) LogAppend("WARNING: earlier\n\n");

        // Filled beforehand, so that the cases expecting an empty folder prove that the search
        // clears the buffer.
        char folder[VOs::kPathCapacity] = "stale";
        EXPECT_EQ(LocateGame(folder, sizeof(folder)), c.result) << c.name;
        EXPECT_EQ(folder, c.folder) << c.name;
        EXPECT_EQ(Log(), before + c.log) << c.name;
        EXPECT_EQ(LogIsClean(), c.cleanAfter) << c.name;
    }
}

TEST_F(Locator, LocateGameBadArguments) {
    char folder[4];
    VOs::SetLastError(0);
    EXPECT_EQ(LocateGame(nullptr, 260), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    EXPECT_EQ(LocateGame(folder, 0), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // Bad arguments are refused before the search writes its notes or warnings.
    EXPECT_EQ(Log(), "");
}

TEST_F(Locator, GameFileExists) {
    const std::string folder = Folder("game", true);
    EXPECT_EQ(GameFileExists(folder.c_str(), "Grimhold III.exe"), 1);
    // A separator at the end of the folder and another at the start of the file name still join
    // into a path that is found.
    EXPECT_EQ(GameFileExists((folder + Native("\\")).c_str(), Native("\\Grimhold III.exe").c_str()), 1);
    EXPECT_EQ(GameFileExists(folder.c_str(), "Grim3.exe"), 0);
    EXPECT_EQ(GameFileExists((folder + Native("\\missing")).c_str(), "Grimhold III.exe"), 0);

    // A path too long for the driver is never cut into another one.
    VOs::SetLastError(0);
    // 250 letters, a separator and the 16 characters of the file name make 267.
    EXPECT_EQ(GameFileExists(std::string(250, 'a').c_str(), "Grimhold III.exe"), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
    VOs::SetLastError(0);
    EXPECT_EQ(GameFileExists(nullptr, "x"), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(GameFileExists("x", nullptr), 0);
}

TEST(NextListItem, SkipsEmptyItems) {
    struct Case {
        const char* list;
        // Size of the item buffer with its terminator, so a size of 4 leaves room for three
        // characters: "abcdef" gives "abc".
        uint32_t size;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"Grim3.tvx", 260, {"Grim3.tvx"}},
        {"a;b", 260, {"a", "b"}},
        {";;a;;b;", 260, {"a", "b"}},
        {"a;", 260, {"a"}},
        {"", 260, {}},
        {";;;", 260, {}},
        // Items are cut to the buffer; the cursor still moves past the whole item.
        {"abcdef;gh", 4, {"abc", "gh"}},
    };
    for (const Case& c : cases) {
        const char* cursor = c.list;
        std::vector<std::string> items;
        char item[260];
        while (NextListItem(&cursor, item, c.size)) {
            items.push_back(item);
            // Ends the test, instead of looping forever, if the cursor ever stops moving.
            ASSERT_LE(items.size(), 10u);
        }
        EXPECT_EQ(items, c.items) << c.list;
        EXPECT_EQ(*cursor, '\0') << c.list;
        // The call that finds no further item empties the buffer, so the last item does not linger
        // in it. For the empty list this is the only write the buffer gets.
        EXPECT_STREQ(item, "") << c.list;
        // The cursor rests on the terminator, so asking again at the end is harmless and gives 0
        // again.
        EXPECT_EQ(NextListItem(&cursor, item, c.size), 0) << c.list;
    }
}

TEST(NextListItem, BadArguments) {
    char item[8];
    const char* list = "a";
    const char* none = nullptr;
    VOs::SetLastError(0);
    EXPECT_EQ(NextListItem(nullptr, item, sizeof(item)), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // Here the cursor itself exists but points to no list.
    EXPECT_EQ(NextListItem(&none, item, sizeof(item)), 0);
    EXPECT_EQ(NextListItem(&list, nullptr, sizeof(item)), 0);
    VOs::SetLastError(0);
    EXPECT_EQ(NextListItem(&list, item, 0), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // A refused call leaves the cursor where it was.
    EXPECT_STREQ(list, "a");
}

// A registry value as stored: its type and its raw bytes, terminators included.
struct Value {
    uint32_t type = 0;
    std::string data;
};

// Reads the hand-off key through the registry layer, which also gives each value's type.
bool ReadHandOff(const char* name, Value* value) {
    VOs::RegKey key = nullptr;
    if (!VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\Vontaro\\Patch", VOs::kKeyRead, &key))
        return false;
    char data[2048];
    // Goes in as the room in data and comes back as the number of bytes read.
    uint32_t size = sizeof(data);
    bool ok = VOs::RegistryQueryValue(key, name, &value->type, data, &size);
    VOs::RegistryClose(key);
    // Copied by size, because lists and numbers hold zero bytes at which a plain string copy would
    // stop.
    if (ok) value->data.assign(data, size);
    return ok;
}

// All hand-off cases share the one fixed key, so they stay in one test.
TEST_F(Locator, WriteHandOff) {
    // Serves twice: the refused calls below must leave this value alone, and the first accepted
    // one must remove it with the rest of the old key.
    ASSERT_TRUE(VReg::SaveString("Patch", "Stale", VReg::kOnlineRoot, "from an older run"));

    // Anything but exactly one path is refused before the registry is touched.
    const char twoPaths[] = "a.exe\0b.exe\0";
    // The literal's own terminator follows the written zero, so this is a list that ends at once.
    const char noPath[] = "\0";
    const char* refused[] = {nullptr, twoPaths, noPath};
    for (const char* list : refused) {
        VOs::SetLastError(0);
        EXPECT_EQ(WriteHandOff(list, "game"), 0);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    }
    // The list is valid here, one path and two zero bytes, so the missing game folder alone causes
    // the refusal.
    EXPECT_EQ(WriteHandOff("a.exe\0", nullptr), 0);
    Value stale;
    EXPECT_TRUE(ReadHandOff("Stale", &stale));

    const std::string runner = Native("\\Patches\\Daskell.exe");
    // One byte longer than the copy may fill and zeroed throughout, so a second zero always
    // follows the path's terminator and ends the list.
    char list[VOs::kPathCapacity + 1] = {};
    VStr::Copy(list, runner.c_str(), VOs::kPathCapacity);
    const std::string game = Native("\\Games\\Grimhold III");
    // Set so that the checks after the call can show that a successful hand-off neither logs nor
    // clears the flag.
    LogSetClean();
    ASSERT_EQ(WriteHandOff(list, game.c_str()), 1);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(LogIsClean());

    EXPECT_FALSE(ReadHandOff("Stale", &stale)) << "the older key survived";
    Value value;
    ASSERT_TRUE(ReadHandOff("Patches", &value));
    EXPECT_EQ(value.type, VOs::kRegMultiSz);
    // The stored size covers both closing zeros, the path's and the list's.
    EXPECT_EQ(value.data, runner + std::string(2, '\0'));
    ASSERT_TRUE(ReadHandOff("KeepFiles", &value));
    EXPECT_EQ(value.type, VOs::kRegDword);
    // The number 1 as four bytes, lowest first. The length is given because the string would
    // otherwise end at the first zero.
    EXPECT_EQ(value.data, std::string("\1\0\0\0", 4));

    // File names are stored as full paths in the game folder; the source and target of one data
    // file share a suffix, as in SrcData2 and DstData2.
    const std::pair<const char*, const char*> rows[] = {
        {"SrcData", "Grim3.tvx"},           {"DstData", "Grim3Patch.tvx"},      {"Launcher", "Grim3.exe"},
        {"SrcData2", "Grim3_med.tvx"},      {"DstData2", "Grim3Patch_med.tvx"}, {"SrcData3", "Grim3_low.tvx"},
        {"DstData3", "Grim3Patch_low.tvx"},
    };
    for (const auto& [name, file] : rows) {
        ASSERT_TRUE(ReadHandOff(name, &value)) << name;
        EXPECT_EQ(value.type, VOs::kRegSz) << name;
        EXPECT_EQ(value.data, Native("\\Games\\Grimhold III\\") + file + '\0') << name;
    }
    uint32_t count = 0;
    EXPECT_TRUE(VReg::GetValueCount("Patch", VReg::kOnlineRoot, &count));
    // The seven rows above plus Patches and KeepFiles; a value added to the hand-off must be
    // counted here too.
    EXPECT_EQ(count, 9u);
    // Only the current user's hive gets the values.
    char text[8];
    EXPECT_FALSE(
        VReg::LoadString("Patch", "KeepFiles", VReg::kOnlineRoot | VReg::kLocalMachine, text, sizeof(text)));

    // A game folder with a trailing separator still gives one separator before each file.
    ASSERT_EQ(WriteHandOff(list, (game + Native("\\")).c_str()), 1);
    ASSERT_TRUE(ReadHandOff("Launcher", &value));
    // Compared in full, so a doubled separator would show.
    EXPECT_EQ(value.data, Native("\\Games\\Grimhold III\\Grim3.exe") + '\0');
}

}  // namespace
