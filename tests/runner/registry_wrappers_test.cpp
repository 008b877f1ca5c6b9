// The logged registry wrappers: the hive order of loads, which failures are logged, saves.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "registry_fixture.h"
#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vreg.h"
#include "vexil/os/errors.h"

namespace {

// The system's text of a code as the log stores it: CR LF line ends.
std::string StoredErrorText(uint32_t code) {
    // Repeats the log's conversion, dropping each CR and putting one before each LF, so that the
    // result can be compared with the log byte for byte. A code without a text gives an empty
    // string.
    char text[256] = "";
    if (!VErr::GetErrorText(code, text, sizeof(text))) return "";
    std::string stored;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\r') continue;
        if (*c == '\n') stored += '\r';
        stored += *c;
    }
    return stored;
}

// One whole log entry: the line with key and value, the reason, then a blank line. Tests join
// several of these to check the entire log.
std::string Entry(const char* action, const std::string& key, const char* value, const std::string& text) {
    return std::string("Registry error ") + action + " key '" + key + "\\" + value + "'\r\n" + text +
           "\r\n\r\n";
}

using RegistryWrappers = RegistryTest;

// With a value in both hives the local machine's wins, and the current user's is used only when
// the other is missing.
TEST_F(RegistryWrappers, LoadTakesTheLocalMachineFirstThenTheCurrentUser) {
    struct Case {
        const char* value;
        const char* user;
        const char* machine;
        const char* expected;
    };
    const Case cases[] = {
        {"UserOnly", "from the user", nullptr, "from the user"},
        {"Both", "from the user", "from the machine", "from the machine"},
        {"MachineOnly", nullptr, "from the machine", "from the machine"},
    };
    for (const Case& c : cases) {
        if (c.user != nullptr) {
            ASSERT_TRUE(VReg::SaveString(key_.c_str(), c.value, 0, c.user));
        }
        if (c.machine != nullptr) {
            ASSERT_TRUE(VReg::SaveString(key_.c_str(), c.value, VReg::kLocalMachine, c.machine));
        }
        // Filled beforehand, so that a load that reports success without writing the buffer would
        // be noticed.
        char buffer[64] = "stale";
        // Misses are to be logged here, yet the log has to stay empty: for "UserOnly" the miss in
        // the first hive doesn't count, as the second one has the value.
        EXPECT_EQ(LoadRegString(key_.c_str(), c.value, 0, buffer, sizeof(buffer), true), 1) << c.value;
        EXPECT_STREQ(buffer, c.expected) << c.value;
    }
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(LogIsClean());
}

TEST_F(RegistryWrappers, MissingValueIsLoggedOnlyOnRequest) {
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Present", 0, "x"));
    char buffer[64] = "stale";
    VErr::SetLastError(0);
    EXPECT_EQ(LoadRegString(key_.c_str(), "Absent", 0, buffer, sizeof(buffer), false), 0);
    // A failed load empties the buffer, so a caller never reads its earlier content as the value.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(LogIsClean());

    // A missing key counts as a missing value.
    EXPECT_EQ(LoadRegString("Daskell No Such Key", "Absent", 0, buffer, sizeof(buffer), false), 0);
    EXPECT_EQ(Log(), "");

    // Filled again, because the loads above have emptied it and the check below would pass without
    // any work.
    VStr::Copy(buffer, "stale", sizeof(buffer));
    EXPECT_EQ(LoadRegString(key_.c_str(), "Absent", 0, buffer, sizeof(buffer), true), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_EQ(Log(), Entry("loading", key_, "Absent", StoredErrorText(VOs::kErrorFileNotFound)));
    EXPECT_FALSE(LogIsClean());
}

// The last argument of the load only silences a missing value. Here the value exists but needs 17
// bytes with its closing zero and the buffer has 4, so the entry is written although the argument
// is false.
TEST_F(RegistryWrappers, OtherLoadFailuresAreAlwaysLogged) {
    // Too long for the buffer in the local machine's hive, tried first and last.
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Long", VReg::kLocalMachine, "longer than four"));
    char buffer[4] = "abc";
    EXPECT_EQ(LoadRegString(key_.c_str(), "Long", 0, buffer, sizeof(buffer), false), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);
    EXPECT_EQ(Log(), Entry("loading", key_, "Long", StoredErrorText(VOs::kErrorMoreData)));
}

TEST_F(RegistryWrappers, SavesGoToTheCurrentUsersHive) {
    // The literal holds eight characters, the written zero and the one the compiler adds, so
    // sizeof gives 10 and the save includes both closing zeros.
    const char list[] = "C:\\a.exe\0";  // one path and the list's closing zero
    EXPECT_EQ(SaveRegString(key_.c_str(), "Text", 0, "some text"), 1);
    EXPECT_EQ(SaveRegNumber(key_.c_str(), "Number", 0, 7), 1);
    EXPECT_EQ(SaveRegData(key_.c_str(), "List", VReg::kSaveMultiString, list, sizeof(list)), 1);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(LogIsClean());

    char text[64] = "";
    // Read from the user's hive alone, since a default load would also accept a value that had
    // gone to the local machine's.
    EXPECT_TRUE(VReg::LoadString(key_.c_str(), "Text", VReg::kUserOnly, text, sizeof(text)));
    EXPECT_STREQ(text, "some text");
    uint32_t number = 0;
    EXPECT_TRUE(VReg::LoadValue(key_.c_str(), "Number", VReg::kUserOnly, &number));
    EXPECT_EQ(number, 7u);
    char data[64] = {};
    uint32_t bytes = 0;
    EXPECT_TRUE(VReg::LoadData(key_.c_str(), "List", VReg::kUserOnly, data, sizeof(data), &bytes));
    // Compared by length, because a comparison of C strings would stop at the first zero and miss
    // the list's closing one.
    EXPECT_EQ(std::string(data, bytes), std::string(list, sizeof(list)));
    EXPECT_FALSE(VReg::LoadString(key_.c_str(), "Text", VReg::kLocalMachine, text, sizeof(text)));
}

TEST_F(RegistryWrappers, FailedSavesAreLoggedWithTheirReason) {
    // A key path longer than the registry's paths may be.
    std::string key(300, 'k');
    EXPECT_EQ(SaveRegString(key.c_str(), "Text", 0, "x"), 0);
    // The test doesn't fix which code the registry gives. It is read straight after the failed
    // save, before another call can change it, and the expected reason is built from it.
    uint32_t code = VOs::GetLastError();
    EXPECT_NE(code, 0u);
    // Grows by one entry per failed save, as the log keeps the earlier ones; each comparison
    // covers the whole log.
    std::string entry = Entry("saving", key, "Text", StoredErrorText(code));
    EXPECT_EQ(Log(), entry);
    EXPECT_EQ(SaveRegNumber(key.c_str(), "Number", 0, 1), 0);
    EXPECT_EQ(VOs::GetLastError(), code);
    entry += Entry("saving", key, "Number", StoredErrorText(code));
    EXPECT_EQ(Log(), entry);
    EXPECT_EQ(SaveRegData(key.c_str(), "Data", 0, "ab", 2), 0);
    entry += Entry("saving", key, "Data", StoredErrorText(code));
    EXPECT_EQ(Log(), entry);
    EXPECT_FALSE(LogIsClean());
}

TEST_F(RegistryWrappers, ReportTexts) {
    // No code: an empty reason; a code without a text: its number.
    VOs::SetLastError(0);
    // The report takes its reason from the last error. With code 0 the reason's line stays empty
    // but its CR LF is still written, which gives three line ends in a row.
    ReportRegistryError("K", "V", false);
    EXPECT_EQ(Log(), "Registry error loading key 'K\\V'\r\n\r\n\r\n");
    LogReset();
    // A code that the system has no text for, so the entry shows it as eight lower-case hex digits
    // instead.
    VOs::SetLastError(0x2F000001);
    ReportRegistryError("K", "V", true);
    EXPECT_EQ(Log(), "Registry error saving key 'K\\V'\r\nerror 0x2f000001\r\n\r\n");
}

// Wrong arguments are refused with kErrorInvalidParameter and leave the log untouched, even in the
// loads that ask for misses to be logged. Each case spoils one argument and keeps the others
// plausible, so the code can be put down to that argument.
TEST_F(RegistryWrappers, BadArgumentsFailWithoutLogging) {
    char buffer[8];
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    // The calls share one signature, so the report, whose own result is not used, is followed by a
    // comma and 0 to fit the table.
    const Case cases[] = {
        {"load without key", [&] { return LoadRegString(nullptr, "V", 0, buffer, sizeof(buffer), true); }},
        {"load without value name",
         [&] { return LoadRegString("K", nullptr, 0, buffer, sizeof(buffer), true); }},
        {"load without buffer", [&] { return LoadRegString("K", "V", 0, nullptr, 8, true); }},
        {"load into size 0", [&] { return LoadRegString("K", "V", 0, buffer, 0, true); }},
        {"data without data", [&] { return SaveRegData("K", "V", 0, nullptr, 1); }},
        {"data of size 0", [&] { return SaveRegData("K", "V", 0, "x", 0); }},
        {"string without text", [&] { return SaveRegString("K", "V", 0, nullptr); }},
        {"number without key", [&] { return SaveRegNumber(nullptr, "V", 0, 1); }},
        {"report without key", [&] { return ReportRegistryError(nullptr, "V", false), 0; }},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or the code left by the case before would satisfy the check.
        VOs::SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter) << c.name;
    }
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(LogIsClean());
}

}  // namespace
