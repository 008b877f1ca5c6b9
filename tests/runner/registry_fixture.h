// A registry and a folder of the test's own, an empty patch log, and a key named after the
// test below the company root.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "registry_sandbox.h"
#include "runner/driver_state.h"
#include "runner/logfile.h"
#include "vexil/core/vreg.h"
#include "vexil/os/process.h"

class RegistryTest : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        test_ = std::string(info->test_suite_name()) + "." + info->name();
        dir_ = std::filesystem::temp_directory_path() /
               ("daskell-reg-" + test_ + "-" + std::to_string(VOs::CurrentProcessId()));
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        std::filesystem::create_directories(dir_ / "registry");
        UseRegistryFolder((dir_ / "registry").string());
        key_ = "Daskell Test " + test_;
        gGameFolder[0] = '\0';
        LogReset();
        Clean();
    }
    void TearDown() override {
        Clean();
        LogReset();
        RestoreRegistryFolder();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Removes the keys that the test writes (on Windows the registry outlives the test).
    virtual void Clean() { VReg::DeleteKey(key_.c_str(), 0); }

    static std::string Log() {
        uint32_t length = 0;
        const char* text = LogText(&length);
        return std::string(text, length);
    }

    std::string test_;
    std::string key_;
    std::filesystem::path dir_;
};
