// VReg cases that need hives of the test's own from the start (POSIX): the company key
// itself going when it empties, and a hive that may not be written.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/registry_sandbox.h"
#include "vexil/core/vreg.h"
#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

namespace {

class VRegPosix : public RegistrySandbox {
  protected:
    static bool KeyExists(const char* path) {
        VOs::RegKey key = nullptr;
        if (!VOs::RegistryOpen(VOs::kHiveCurrentUser, path, VOs::kKeyRead, &key)) return false;
        VOs::RegistryClose(key);
        return true;
    }
};

TEST_F(VRegPosix, DeletingTheOnlyValueOfInternalRemovesTheEmptiedCompanyKey) {
    ASSERT_TRUE(VReg::SaveValue("Internal", "Debug Memory", 0, 1));
    ASSERT_TRUE(VReg::SaveString("Software\\Other Maker", "Keep", VReg::kFullPath, "x"));
    ASSERT_TRUE(VReg::DeleteValue("Internal", "Debug Memory", 0));
    EXPECT_FALSE(KeyExists("Software\\Quorvane Entertainment\\Internal"));
    EXPECT_FALSE(KeyExists("Software\\Quorvane Entertainment"));
    // Software still holds another maker's key.
    EXPECT_TRUE(KeyExists("Software"));

    // With something else below the company key, it stays.
    ASSERT_TRUE(VReg::SaveValue("Internal", "Debug Memory", 0, 1));
    ASSERT_TRUE(VReg::SaveValue("Grimhold III", "InstallPath", 0, 1));
    ASSERT_TRUE(VReg::DeleteValue("Internal", "Debug Memory", 0));
    EXPECT_FALSE(KeyExists("Software\\Quorvane Entertainment\\Internal"));
    EXPECT_TRUE(KeyExists("Software\\Quorvane Entertainment\\Grimhold III"));
}

TEST_F(VRegPosix, EnumKeyOfGrimholdThree) {
    ASSERT_TRUE(VReg::SaveString("Grimhold III\\1.03", "Patched", 0, "yes"));
    char buffer[VOs::kPathCapacity];
    ASSERT_TRUE(VReg::EnumKey("Grimhold III", 0, 0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Grimhold III\\1.03");
}

// Root may write anything whatever the permissions say, so this needs another user.
TEST_F(VRegPosix, SavesToAHiveThatMayNotBeWrittenAreAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which ignores file permissions";
    ASSERT_TRUE(VReg::SaveString("Internal", "Kept", 0, "before"));
    std::filesystem::permissions(folder_,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(VReg::SaveString("Internal", "Kept", 0, "after"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    EXPECT_FALSE(VReg::SaveValue("Internal", "New", VReg::kLocalMachine, 1));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    EXPECT_FALSE(VReg::DeleteValue("Internal", "Kept", VReg::kUserOnly));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    char text[16];
    ASSERT_TRUE(VReg::LoadString("Internal", "Kept", 0, text, sizeof(text)));
    EXPECT_STREQ(text, "before");
}

}  // namespace
