// A registry and a folder of the test's own. POSIX: the layer keeps its hives in the folder
// that VEXIL_REGISTRY names, read on every call, so the fixture points it at a fresh folder,
// where both hives start empty. Windows: the hives are those of the Wine prefix that the test
// run set up and they outlive the test, so each test works below keys named after itself,
// which Clean removes before and after; tests that share a fixed key stay in one test case.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vexil/os/process.h"
#include "vexil/os/registry.h"

// Deletes a key with everything below it (the layer deletes one key without sub-keys).
inline void RemoveRegistryTree(uint32_t hive, const std::string& path) {
    VOs::RegKey key = nullptr;
    if (!VOs::RegistryOpen(hive, path.c_str(), VOs::kKeyRead, &key)) return;
    std::vector<std::string> children;
    char name[512];
    for (uint32_t i = 0; VOs::RegistryEnumKey(key, i, name, sizeof(name)); ++i)
        children.push_back(name);
    VOs::RegistryClose(key);
    for (const std::string& child : children)
        RemoveRegistryTree(hive, path + "\\" + child);
    VOs::RegistryDeleteKey(hive, path.c_str());
}

class RegistrySandbox : public testing::Test {
  protected:
    // Named in the constructor, so that derived fixtures can name their keys before SetUp
    // cleans them.
    RegistrySandbox() {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        test_ = std::string(info->test_suite_name()) + "." + info->name();
    }
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vexil-registry-" + test_ + "-" + std::to_string(VOs::CurrentProcessId()));
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        std::filesystem::create_directories(folder_);
        const char* previous = VOs::GetEnvironment("VEXIL_REGISTRY");
        previous_ = previous != nullptr ? previous : "";
        // putenv keeps the text itself: it lives in the fixture until TearDown replaces it.
        environment_ = "VEXIL_REGISTRY=" + folder_.string();
        putenv(environment_.data());
        Clean();
    }
    void TearDown() override {
        Clean();
        // The value the test started with; empty stands for none (the layer's own hives).
        // Static, since the environment keeps it after the fixture is gone.
        static std::string restored;
        restored = "VEXIL_REGISTRY=" + previous_;
        putenv(restored.data());
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }
    // The test's own key below a parent path, for example Software\Vexil Tests\<test>.
    std::string Own(const std::string& parent) const { return parent + "\\Vexil Test " + test_; }
    // Keys that the default Clean removes from both hives.
    virtual std::vector<std::string> OwnedKeys() const { return {Own("Software\\Vexil Tests")}; }
    // Removes what the test writes, before and after it.
    virtual void Clean() {
        for (const std::string& key : OwnedKeys()) {
            // Only keys of this test: on Windows the registry is shared with everything else.
            if (key.find("\\Vexil Test " + test_) == std::string::npos) continue;
            RemoveRegistryTree(VOs::kHiveCurrentUser, key);
            RemoveRegistryTree(VOs::kHiveLocalMachine, key);
        }
    }

    std::string test_;
    std::filesystem::path folder_;  // the registry's folder (POSIX), free for other files too
    std::string environment_;       // VEXIL_REGISTRY=folder_, to put back after a change

  private:
    std::string previous_;
};
