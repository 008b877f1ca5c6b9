// The trust and version resources of this build's two native runners, read out of their files
// as tvx reads them: the trust record says what the build chose (the signature policy and
// whether the keys are the development pairs), the key copies are the build's key files, and
// the version resource marks a runner with the development keys as one that must not ship.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tools/tvx/program_resources.h"
#include "tvx_keys.h"

#ifndef VEXIL_BUILD_HAS_DEV_KEYS
#error "the build says whether it carries the development keys"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Tvx::FindProgramResource;
using Tvx::ResourceLookup;

Bytes Resource(const Bytes& program, const char* type, const char* name) {
    Bytes data;
    std::string error;
    Tvx::ProgramKind kind = Tvx::ProgramKind::kUnknown;
    EXPECT_EQ(ResourceLookup::kFound,
              FindProgramResource(program.data(), program.size(), type, name, &data, &kind, &error))
        << type << " " << name << ": " << error;
    EXPECT_EQ(Tvx::ProgramKind::kNative, kind);
    return data;
}

// The text as a version resource stores it: UTF-16, least significant byte first.
Bytes Utf16(const std::string& text) {
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

bool Holds(const Bytes& data, const Bytes& part) {
    return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

uint32_t Le32(const Bytes& data, size_t at) {
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

TEST(RunnerTrustResources, RecordKeysAndVersionAreWhatTheBuildChose) {
    const std::string special = "Development keys: for tests only, never ship this program";
    const struct {
        const char* program;
        bool acceptsWeakOnly;
    } runners[] = {
        {VEXIL_NATIVE_RUNNER, DASKELL_ACCEPT_WEAK_ONLY != 0},
        {VEXIL_OTHER_POLICY_RUNNER, DASKELL_ACCEPT_WEAK_ONLY == 0},
    };
    for (const auto& r : runners) {
        SCOPED_TRACE(r.program);
        const Bytes program = test_shell::ReadAll(r.program);
        ASSERT_FALSE(program.empty());
        // Version 1, then the flags: 1 the weak signature alone suffices, 2 development keys.
        const uint8_t flags = (r.acceptsWeakOnly ? 1 : 0) | (VEXIL_BUILD_HAS_DEV_KEYS ? 2 : 0);
        EXPECT_EQ(Bytes({1, 0, 0, 0, flags, 0, 0, 0}), Resource(program, "#10", "DASKELLTRUST"));
        EXPECT_EQ(test_shell::ReadAll(VEXIL_BUILD_STRONG_PUBLIC_KEY),
                  Resource(program, "#10", "DASKELLSTRONGKEY"));
        EXPECT_EQ(test_shell::ReadAll(VEXIL_BUILD_WEAK_PUBLIC_KEY),
                  Resource(program, "#10", "DASKELLWEAKKEY"));

        const Bytes version = Resource(program, "#16", "#1");
        // The fixed part follows its signature; its file flags say "special build" exactly when
        // the build has the development keys.
        const Bytes signature = {0xBD, 0x04, 0xEF, 0xFE};
        const auto fixed = std::search(version.begin(), version.end(), signature.begin(), signature.end());
        ASSERT_NE(version.end(), fixed);
        const auto at = static_cast<size_t>(fixed - version.begin());
        ASSERT_LE(at + 52, version.size());
        EXPECT_EQ(VEXIL_BUILD_HAS_DEV_KEYS ? 0x20u : 0u, Le32(version, at + 28));
        EXPECT_EQ(VEXIL_BUILD_HAS_DEV_KEYS != 0, Holds(version, Utf16("SpecialBuild")));
        EXPECT_EQ(VEXIL_BUILD_HAS_DEV_KEYS != 0, Holds(version, Utf16(special)));
        // The comment names the policy.
        EXPECT_TRUE(Holds(version, Utf16("Comments")));
        EXPECT_TRUE(
            Holds(version, Utf16(r.acceptsWeakOnly ? "Also runs payloads that carry only the weak signature"
                                                   : "Runs only payloads whose strong signature verifies")));
    }
}

}  // namespace
