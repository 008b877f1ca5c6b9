// VSettings: the thirteen library settings.
#include <gtest/gtest.h>

#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"

namespace {

TEST(VSettings, StoredOptionsStartAtZeroAndKeepTheirValues) {
    for (uint32_t option = 1; option <= VSettings::kCount; ++option) {
        // These two options are skipped because Set refuses them, as the next test checks.
        if (option == VSettings::kEventCounters || option == VSettings::kBackgroundReader) continue;
        EXPECT_EQ(VSettings::Get(option), 0u) << option;
        ASSERT_TRUE(VSettings::Set(option, 1000 + option)) << option;
    }
    // Reading starts only after every value has been written. The values differ by option (1001
    // for option 1), so two options sharing storage would show.
    for (uint32_t option = 1; option <= VSettings::kCount; ++option) {
        if (option == VSettings::kEventCounters || option == VSettings::kBackgroundReader) continue;
        EXPECT_EQ(VSettings::Get(option), 1000 + option) << option;
        // The settings outlive the test, and other tests expect to find zeros.
        VSettings::Set(option, 0);
    }
}

TEST(VSettings, UnknownAndUnstoredOptionsFail) {
    for (uint32_t option : {0u, VSettings::kEventCounters, VSettings::kBackgroundReader, 14u, 0xFFFFFFFFu}) {
        // Cleared on each pass, so that the error of the previous option cannot satisfy the check.
        VOs::SetLastError(0);
        EXPECT_FALSE(VSettings::Set(option, 5)) << option;
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter) << option;
        EXPECT_EQ(VSettings::Get(option), 0u) << option;
    }
}

TEST(VSettings, EventCountersArePairs) {
    // Starting at 9 proves that GetCounters writes both zeros.
    uint32_t first = 9, second = 9;
    VSettings::GetCounters(&first, &second);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    VSettings::SetCounters(3, 4);
    VSettings::GetCounters(&first, &second);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 4u);
    // Setting the counters leaves the neighbouring single values alone.
    EXPECT_EQ(VSettings::Get(5), 0u);
    EXPECT_EQ(VSettings::Get(7), 0u);
    // Puts the shared counters back to the zeros this test expects at its start.
    VSettings::SetCounters(0, 0);
}

}  // namespace
