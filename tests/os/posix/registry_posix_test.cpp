// What only the POSIX registry has: hives in SQLite files, where they live, hives that may
// not be written, and several processes sharing one hive.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/registry_sandbox.h"
#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

namespace {

namespace fs = std::filesystem;

// Checks the POSIX registry through its public calls and, beside them, through the file system,
// the environment, SQLite itself and forked processes. Most tests write with SetString and read
// back with GetString, each of which opens and closes its own key, so a value read back has gone
// through the hive rather than through a key left open. The tests share the sandbox's folder_ and
// the environment entry in environment_. A test that points the registry elsewhere puts that entry
// back before it ends.
class OsRegistryPosix : public RegistrySandbox {
  protected:
    // Creates the key if needed and gives true only when both the key and the value could be
    // written. The size counts the terminating zero, so "user" is written as 5 bytes.
    static bool SetString(uint32_t hive, const char* path, const char* name, const char* text) {
        VOs::RegKey key = nullptr;
        if (!VOs::RegistryCreate(hive, path, &key)) return false;
        bool ok =
            VOs::RegistrySetValue(key, name, VOs::kRegSz, text, static_cast<uint32_t>(strlen(text) + 1));
        VOs::RegistryClose(key);
        return ok;
    }
    // Gives a different marker for a missing key and a missing value, so a failed comparison tells
    // which step went wrong. Only 255 of the 256 zeroed bytes are offered to the query, which
    // keeps the text terminated whatever was stored.
    static std::string GetString(uint32_t hive, const char* path, const char* name) {
        VOs::RegKey key = nullptr;
        if (!VOs::RegistryOpen(hive, path, VOs::kKeyRead, &key)) return "<no key>";
        char text[256] = {};
        uint32_t size = sizeof(text) - 1;
        bool ok = VOs::RegistryQueryValue(key, name, nullptr, text, &size);
        VOs::RegistryClose(key);
        return ok ? text : "<no value>";
    }
};

TEST_F(OsRegistryPosix, HivesAreFilesInTheChosenFolder) {
    EXPECT_TRUE(SetString(VOs::kHiveCurrentUser, "Software\\A", "Who", "user"));
    EXPECT_TRUE(SetString(VOs::kHiveLocalMachine, "Software\\A", "Who", "machine"));
    EXPECT_TRUE(fs::exists(folder_ / "user.db"));
    EXPECT_TRUE(fs::exists(folder_ / "machine.db"));
    EXPECT_EQ(GetString(VOs::kHiveCurrentUser, "Software\\A", "Who"), "user");
    EXPECT_EQ(GetString(VOs::kHiveLocalMachine, "Software\\A", "Who"), "machine");

    // A folder that does not exist yet is made on the first write.
    std::string nested = "VEXIL_REGISTRY=" + (folder_ / "deeper" / "still").string();
    // putenv keeps the pointer and makes no copy, so nested has to stay alive and unchanged until
    // another entry takes its place.
    putenv(nested.data());
    EXPECT_TRUE(SetString(VOs::kHiveCurrentUser, "Software\\A", "Who", "nested"));
    EXPECT_TRUE(fs::exists(folder_ / "deeper" / "still" / "user.db"));
    // Has to come before nested goes out of scope, or the environment would point into a destroyed
    // string.
    putenv(environment_.data());
}

TEST_F(OsRegistryPosix, WithoutTheVariableTheUserHiveIsInTheConfigurationFolder) {
    const char* oldConfig = getenv("XDG_CONFIG_HOME");
    // Copied because a later setenv may overwrite the text that getenv pointed to. Afterwards
    // oldConfig is only compared with null.
    std::string saved = oldConfig != nullptr ? oldConfig : "";
    // Static because the array itself becomes part of the environment. An empty value has to count
    // like a variable that is not set.
    static char unset[] = "VEXIL_REGISTRY=";
    putenv(unset);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    EXPECT_TRUE(SetString(VOs::kHiveCurrentUser, "Software\\A", "Who", "config"));
    EXPECT_TRUE(fs::exists(folder_ / "config" / "vexil" / "user.db"));

    // Then $HOME/.config, a relative XDG_CONFIG_HOME being ignored.
    const char* oldHome = getenv("HOME");
    std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", (folder_ / "home").c_str(), 1);
    EXPECT_TRUE(SetString(VOs::kHiveCurrentUser, "Software\\A", "Who", "home"));
    EXPECT_TRUE(fs::exists(folder_ / "home" / ".config" / "vexil" / "user.db"));

    // Puts back an absent variable as absent, not as empty. The checks above are all EXPECT, which
    // go on after a failure, so this part is reached in any case.
    if (oldHome != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    if (oldConfig != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    putenv(environment_.data());
}

TEST_F(OsRegistryPosix, ReadingAMissingHiveFindsNothingAndMakesNothing) {
    VOs::RegKey key = nullptr;
    EXPECT_FALSE(VOs::RegistryOpen(VOs::kHiveLocalMachine, "Software", VOs::kKeyRead, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    // Asking for write access must not create the hive either: only RegistryCreate may do that, as
    // the file check at the end confirms.
    EXPECT_FALSE(VOs::RegistryOpen(VOs::kHiveLocalMachine, "Software", VOs::kKeyRead | VOs::kKeyWrite, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_FALSE(VOs::RegistryDeleteKey(VOs::kHiveLocalMachine, "Software"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_FALSE(fs::exists(folder_ / "machine.db"));
}

// Root may write anything whatever the permissions say, so these cases need another user.
TEST_F(OsRegistryPosix, AHiveThatMayNotBeWrittenGivesAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which ignores file permissions";
    ASSERT_TRUE(SetString(VOs::kHiveCurrentUser, "Software\\A", "Who", "before"));
    VOs::RegKey early = nullptr;
    ASSERT_TRUE(
        VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\A", VOs::kKeyRead | VOs::kKeyWrite, &early));
    // Takes away the right to write in the folder but leaves user.db itself writable. SQLite must
    // create its journal beside the database, so changes fail all the same. No ASSERT follows
    // until the folder is writable again, so a failed check cannot skip that step.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);

    VOs::RegKey key = nullptr;
    EXPECT_FALSE(VOs::RegistryCreate(VOs::kHiveCurrentUser, "Software\\B", &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    EXPECT_FALSE(VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\A", VOs::kKeyWrite, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    EXPECT_FALSE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, "Software\\A"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    // A key opened while the hive could be written fails at the write.
    EXPECT_FALSE(VOs::RegistrySetValue(early, "Who", VOs::kRegSz, "after", 6));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    VOs::RegistryClose(early);
    // The machine hive has no file yet and cannot get one.
    EXPECT_FALSE(VOs::RegistryCreate(VOs::kHiveLocalMachine, "Software", &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    // Reading still works, and nothing changed.
    EXPECT_EQ(GetString(VOs::kHiveCurrentUser, "Software\\A", "Who"), "before");

    // A write-protected database in a writable folder is refused the same way.
    fs::permissions(folder_, fs::perms::owner_all);
    // With the folder writable again, only the file's own permission can cause the refusal.
    fs::permissions(folder_ / "user.db", fs::perms::owner_read);
    EXPECT_FALSE(VOs::RegistryCreate(VOs::kHiveCurrentUser, "Software\\A", &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    EXPECT_EQ(GetString(VOs::kHiveCurrentUser, "Software\\A", "Who"), "before");
}

TEST_F(OsRegistryPosix, AFileThatIsNoHiveIsReportedAsCorrupt) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the registry opens it.
    std::ofstream(folder_ / "user.db") << "this is not a database, just some text that fills a page or so";
    VOs::RegKey key = nullptr;
    EXPECT_FALSE(VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software", VOs::kKeyRead, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorRegistryCorrupt);
    EXPECT_FALSE(VOs::RegistryCreate(VOs::kHiveCurrentUser, "Software", &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorRegistryCorrupt);

    // A hive of a later schema is left alone.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "machine.db").c_str(), &db), SQLITE_OK);
    // Opening alone may leave an empty file. Setting user_version writes a valid database header,
    // so the refusal below comes from the version number and not from unreadable content.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(VOs::RegistryCreate(VOs::kHiveLocalMachine, "Software", &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorRegistryCorrupt);
}

TEST_F(OsRegistryPosix, BadKeyPathsAreRefused) {
    VOs::RegKey key = nullptr;
    std::string tooLong(256, 'k');
    // In turn: a leading backslash, an empty name between two backslashes, and a name of 256
    // characters. The last line of the test shows that 255 characters are still accepted.
    for (const char* path : {"\\Software", "Software\\\\A", tooLong.c_str()}) {
        EXPECT_FALSE(VOs::RegistryCreate(VOs::kHiveCurrentUser, path, &key)) << path;
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter) << path;
    }
    // One trailing backslash names the same key.
    ASSERT_TRUE(SetString(VOs::kHiveCurrentUser, "Software\\A\\", "Who", "trailing"));
    EXPECT_EQ(GetString(VOs::kHiveCurrentUser, "Software\\A", "Who"), "trailing");
    ASSERT_TRUE(SetString(VOs::kHiveCurrentUser, std::string(255, 'k').c_str(), "Who", "longest"));
}

TEST_F(OsRegistryPosix, NarrowCallsSeeWideStringsAsUtf8) {
    const uint16_t path[] = {'G', 'r', 0xFC, 0xDF, 'e', 0};
    // The pair 0xD83D 0xDE00 is one character, U+1F600, and must come back as the four bytes F0 9F
    // 98 80, not as two separate units.
    const uint16_t text[] = {'A', 0x00E9, 0xD83D, 0xDE00, 0};
    VOs::RegKey key = nullptr;
    ASSERT_TRUE(VOs::RegistryCreateW(VOs::kHiveCurrentUser, path, &key));
    const uint16_t name[] = {'N', 0};
    // The size is in bytes, not units: five units with the terminating zero make 10.
    ASSERT_TRUE(VOs::RegistrySetValueW(key, name, VOs::kRegSz, text, sizeof(text)));
    VOs::RegistryClose(key);
    // The literal is split because an "e" straight after \x9F would be read as a further
    // hexadecimal digit.
    EXPECT_EQ(GetString(VOs::kHiveCurrentUser,
                        "Gr\xC3\xBC\xC3\x9F"
                        "e",
                        "N"),
              "A\xC3\xA9\xF0\x9F\x98\x80");
}

// Several processes write into one hive at once; the busy time-out lets each wait its turn.
TEST_F(OsRegistryPosix, ProcessesShareAHive) {
    constexpr int kChildren = 4;
    constexpr int kValues = 40;
    pid_t children[kChildren];
    for (int c = 0; c < kChildren; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        // The child reports through its exit code, since a failed check in its copy of the test
        // would not reach the parent. _exit also keeps it from running the fixture's clean-up
        // while the others still use the folder.
        if (children[c] == 0) {
            bool ok = true;
            for (int v = 0; v < kValues && ok; ++v) {
                std::string path = "Software\\Shared\\Child " + std::to_string(c);
                // Each child has a key of its own and writes the values "0" to "39" there, opening
                // the hive anew each time, so the processes compete for the file 160 times in all.
                ok = SetString(VOs::kHiveCurrentUser, path.c_str(), std::to_string(v).c_str(), "x");
            }
            _exit(ok ? 0 : 1);
        }
    }
    // All children must have ended before the counting starts, or values still to come would look
    // lost.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    VOs::RegKey key = nullptr;
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\Shared", VOs::kKeyRead, &key));
    // Four subkeys show that no child's key was lost when several created the shared parent keys
    // at once.
    uint32_t subKeys = 0;
    ASSERT_TRUE(VOs::RegistryQueryCounts(key, &subKeys, nullptr));
    EXPECT_EQ(subKeys, static_cast<uint32_t>(kChildren));
    VOs::RegistryClose(key);
    for (int c = 0; c < kChildren; ++c) {
        std::string path = "Software\\Shared\\Child " + std::to_string(c);
        ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, path.c_str(), VOs::kKeyRead, &key));
        // A write dropped under contention would show as a count below 40.
        uint32_t values = 0;
        ASSERT_TRUE(VOs::RegistryQueryCounts(key, nullptr, &values));
        EXPECT_EQ(values, static_cast<uint32_t>(kValues));
        VOs::RegistryClose(key);
    }
}

}  // namespace
