// The hand-off on POSIX: its values are one group of changes, so they must be in the hive's
// file when WriteHandOff returns, where the layer's own reads inside this thread would see
// them even if the group had been left open.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "runner/locator.h"
#include "runner/registry_fixture.h"
#include "vexil/core/vreg.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"
#include "vexil/os/registry.h"

namespace {

class HandOffPosix : public RegistryTest {
  protected:
    void Clean() override {
        RegistryTest::Clean();
        VReg::DeleteKey("Patch", VReg::kOnlineRoot);
    }
    // The names of the hand-off values as the database file holds them, read past the layer.
    std::string NamesOnDisk() const {
        std::string names;
        sqlite3* db = nullptr;
        const std::string file = (folder_ / "user.db").string();
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT v.name FROM key_values v JOIN keys k ON k.id = v.key"
                                   " WHERE k.name = 'Patch' ORDER BY v.rowid",
                                   -1, &query, nullptr) == SQLITE_OK) {
                while (sqlite3_step(query) == SQLITE_ROW)
                    names += std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, 0))) + ";";
            }
            sqlite3_finalize(query);
        }
        sqlite3_close(db);
        return names;
    }
};

TEST_F(HandOffPosix, TheValuesAreInTheFileWhenItReturns) {
    ASSERT_TRUE(VReg::SaveString("Patch", "Stale", VReg::kOnlineRoot, "from an older run"));
    ASSERT_EQ(NamesOnDisk(), "Stale;");
    ASSERT_EQ(WriteHandOff("/patches/daskell\0", "/games/grimhold"), 1);
    EXPECT_EQ(NamesOnDisk(),
              "Patches;KeepFiles;SrcData;DstData;Launcher;SrcData2;DstData2;SrcData3;DstData3;");
    // The group is closed: no end is left to call.
    EXPECT_FALSE(VOs::RegistryEndChanges(VOs::kHiveCurrentUser));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
