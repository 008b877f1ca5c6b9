// Groups of registry changes on POSIX: written to the hive's file only at the group's end, so
// that another process sees none of them before it and a process killed inside the group
// leaves the hive as it was; each change inside still succeeds or fails on its own.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "common/registry_sandbox.h"
#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "Software\\Grouped";

class OsRegistryChanges : public RegistrySandbox {
  protected:
    static bool Set(const char* path, const char* name, const std::string& text) {
        VOs::RegKey key = nullptr;
        if (!VOs::RegistryCreate(VOs::kHiveCurrentUser, path, &key)) return false;
        bool ok = VOs::RegistrySetValue(key, name, VOs::kRegSz, text.c_str(),
                                        static_cast<uint32_t>(text.size() + 1));
        VOs::RegistryClose(key);
        return ok;
    }
    // The values of kKey as the database file holds them, read past the layer: what another
    // process, or a run after a kill, finds (read-write: a killed writer's journal is rolled back).
    std::map<std::string, std::string> OnDisk() const {
        std::map<std::string, std::string> values;
        sqlite3* db = nullptr;
        const std::string file = (folder_ / "user.db").string();
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return values;
        }
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT v.name, v.data FROM key_values v JOIN keys k ON k.id = v.key"
                               " WHERE k.name = 'Grouped'",
                               -1, &query, nullptr) == SQLITE_OK) {
            while (sqlite3_step(query) == SQLITE_ROW) {
                const char* data = static_cast<const char*>(sqlite3_column_blob(query, 1));
                values[reinterpret_cast<const char*>(sqlite3_column_text(query, 0))] =
                    data != nullptr ? std::string(data) : "";
            }
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        return values;
    }
    static std::string Get(VOs::RegKey key, const char* name) {
        char text[64] = {};
        uint32_t size = sizeof(text) - 1;
        return VOs::RegistryQueryValue(key, name, nullptr, text, &size) ? text : "<none>";
    }
};

TEST_F(OsRegistryChanges, AGroupIsWrittenAtItsEndAndSeenInsideItMeanwhile) {
    ASSERT_TRUE(Set(kKey, "A", "old a"));
    ASSERT_TRUE(Set(kKey, "B", "old b"));
    const std::map<std::string, std::string> before = OnDisk();
    ASSERT_EQ(before.size(), 2u);

    // A key opened before the group joins it: its changes neither wait for the group's lock
    // nor escape the group.
    VOs::RegKey early = nullptr;
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, kKey, VOs::kKeyWrite, &early));
    ASSERT_TRUE(VOs::RegistryBeginChanges(VOs::kHiveCurrentUser));
    ASSERT_TRUE(VOs::RegistryBeginChanges(VOs::kHiveCurrentUser));  // nested
    ASSERT_TRUE(Set(kKey, "A", "new a"));
    VOs::RegKey inside = nullptr;
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, kKey, VOs::kKeyWrite, &inside));
    EXPECT_EQ(Get(inside, "A"), "new a");
    ASSERT_TRUE(VOs::RegistryDeleteValue(inside, "B"));
    ASSERT_TRUE(VOs::RegistrySetValue(early, "C", VOs::kRegSz, "new c", 6));
    ASSERT_TRUE(VOs::RegistryFlush(early));
    ASSERT_TRUE(VOs::RegistryEndChanges(VOs::kHiveCurrentUser));
    EXPECT_EQ(OnDisk(), before) << "the inner end wrote the group";

    ASSERT_TRUE(VOs::RegistryEndChanges(VOs::kHiveCurrentUser));
    const std::map<std::string, std::string> after = {{"A", "new a"}, {"C", "new c"}};
    EXPECT_EQ(OnDisk(), after);
    // Keys opened inside the group outlive it, on a connection of their own again.
    ASSERT_TRUE(VOs::RegistrySetValue(inside, "D", VOs::kRegSz, "after", 6));
    EXPECT_EQ(OnDisk().count("D"), 1u);
    EXPECT_EQ(Get(early, "D"), "after");
    VOs::RegistryClose(inside);
    VOs::RegistryClose(early);

    VOs::SetLastError(0);
    EXPECT_FALSE(VOs::RegistryEndChanges(VOs::kHiveCurrentUser));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_FALSE(VOs::RegistryBeginChanges(7));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST_F(OsRegistryChanges, AFailingChangeUndoesOnlyItself) {
    ASSERT_TRUE(Set(kKey, "Kept", "old"));
    ASSERT_TRUE(Set("Software\\Grouped\\Child", "X", "x"));
    ASSERT_TRUE(VOs::RegistryBeginChanges(VOs::kHiveCurrentUser));
    ASSERT_TRUE(Set(kKey, "First", "1"));
    VOs::RegKey key = nullptr;
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, kKey, VOs::kKeyWrite, &key));
    VOs::RegKey child = nullptr;
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\Grouped\\Child", VOs::kKeyWrite, &child));
    EXPECT_FALSE(VOs::RegistryDeleteValue(key, "Missing"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_FALSE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, kKey));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    ASSERT_TRUE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, "Software\\Grouped\\Child"));
    EXPECT_FALSE(VOs::RegistrySetValue(child, "Y", VOs::kRegSz, "y", 2));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorKeyDeleted);
    ASSERT_TRUE(Set(kKey, "Second", "2"));
    VOs::RegistryClose(child);
    VOs::RegistryClose(key);
    ASSERT_TRUE(VOs::RegistryEndChanges(VOs::kHiveCurrentUser));
    const std::map<std::string, std::string> expected = {{"Kept", "old"}, {"First", "1"}, {"Second", "2"}};
    EXPECT_EQ(OnDisk(), expected);
    EXPECT_FALSE(VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\Grouped\\Child", VOs::kKeyRead, &child));
}

// A process killed inside a group, after every kind of change, leaves the older values whole
// and the hive as it was; one that ends it leaves every change.
TEST_F(OsRegistryChanges, AKilledGroupLeavesTheOlderValues) {
    ASSERT_TRUE(Set(kKey, "A", "old a"));
    ASSERT_TRUE(Set("Software\\Grouped\\Child", "X", "x"));
    const std::map<std::string, std::string> before = OnDisk();
    // Big values, so that the group's pages do not all fit SQLite's cache and some reach the
    // file before the kill.
    const std::string big(64 << 10, 'b');
    for (bool end : {false, true}) {
        SCOPED_TRACE(end ? "ended" : "killed");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = VOs::RegistryBeginChanges(VOs::kHiveCurrentUser) && Set(kKey, "A", "new a");
            for (int i = 0; ok && i < 64; ++i)
                ok = Set(kKey, ("Big " + std::to_string(i)).c_str(), big);
            VOs::RegKey key = nullptr;
            ok = ok && VOs::RegistryOpen(VOs::kHiveCurrentUser, kKey, VOs::kKeyWrite, &key) &&
                 VOs::RegistryDeleteValue(key, "A") && VOs::RegistryClose(key) &&
                 VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, "Software\\Grouped\\Child");
            if (!ok) _exit(1);
            if (!end) kill(getpid(), SIGKILL);
            _exit(VOs::RegistryEndChanges(VOs::kHiveCurrentUser) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!end) {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            ASSERT_TRUE(fs::exists(folder_ / "user.db-journal")) << "nothing of the group reached the file";
            EXPECT_EQ(OnDisk(), before);
            VOs::RegKey key = nullptr;
            ASSERT_TRUE(
                VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\Grouped\\Child", VOs::kKeyRead, &key));
            EXPECT_EQ(Get(key, "X"), "x");
            VOs::RegistryClose(key);
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            std::map<std::string, std::string> after = OnDisk();
            EXPECT_EQ(after.size(), 64u);
            EXPECT_EQ(after.count("A"), 0u);
            EXPECT_EQ(after["Big 63"], big);
            VOs::RegKey key = nullptr;
            EXPECT_FALSE(
                VOs::RegistryOpen(VOs::kHiveCurrentUser, "Software\\Grouped\\Child", VOs::kKeyRead, &key));
        }
    }
}

// A group makes no hive until a call may change it: reads inside it still find nothing.
TEST_F(OsRegistryChanges, AGroupOfReadsMakesNoHive) {
    ASSERT_TRUE(VOs::RegistryBeginChanges(VOs::kHiveCurrentUser));
    VOs::RegKey key = nullptr;
    EXPECT_FALSE(VOs::RegistryOpen(VOs::kHiveCurrentUser, kKey, VOs::kKeyRead, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_FALSE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, kKey));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    ASSERT_TRUE(VOs::RegistryEndChanges(VOs::kHiveCurrentUser));
    EXPECT_FALSE(fs::exists(folder_ / "user.db"));
}

}  // namespace
