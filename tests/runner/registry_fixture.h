// The registry sandbox with an empty patch log, and a key named after the test below the
// company root.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/registry_sandbox.h"
#include "runner/logfile.h"
#include "vexil/core/vreg.h"

class RegistryTest : public RegistrySandbox {
  protected:
    RegistryTest() : key_("Daskell Test " + test_) {}
    void SetUp() override {
        LogSetFolder("");
        LogReset();
        RegistrySandbox::SetUp();
    }
    void TearDown() override {
        RegistrySandbox::TearDown();
        LogReset();
    }
    // Removes the keys that the test writes (on Windows the registry outlives the test).
    void Clean() override { VReg::DeleteKey(key_.c_str(), 0); }

    static std::string Log() {
        uint32_t length = 0;
        const char* text = LogText(&length);
        return std::string(text, length);
    }

    const std::string key_;
};
