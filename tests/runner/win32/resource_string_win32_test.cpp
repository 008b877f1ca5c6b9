// The string table of the runner's .rc (resources/daskell.rc) as LoadString reads it from
// the program: the texts of the critical-error display, cut and missing strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/resource.h"

namespace {

std::string Load(uint32_t id) {
    char buffer[256];
    uint32_t length = VOs::ResourceLoadString(VOs::ProgramModule(), id, buffer, sizeof(buffer));
    EXPECT_EQ(length, strlen(buffer));
    return std::string(buffer, length);
}

TEST(ResourceStringWin32, DisplayTextsOfTheRunner) {
    EXPECT_EQ(Load(0x5100), "ERROR #%u (0x%08x) %s");
    EXPECT_EQ(Load(0x5101), "This application has encountered a critical error:\n\n%s\n");
    EXPECT_EQ(Load(0x5102), "Program:\t%s\n");
    EXPECT_EQ(Load(0x5109), "Press OK to terminate the application.");
    EXPECT_EQ(Load(0x510D),
              "Do you wish to break to the debugger?\n\tYes:\tBreak to debugger\n\tNo:\tTerminate "
              "application\n\tCancel:\tKeep running");
    // Doubled quotes of the .rc are one quote in the text.
    EXPECT_EQ(Load(0x510F),
              "The instruction at \"0x%08X\" referenced memory at \"0x%08X\".\nThe memory could not be \"%s\".");
    EXPECT_EQ(Load(0x5110), "read");
    EXPECT_EQ(Load(0x5113), "Missing Debugging DLL");
}

TEST(ResourceStringWin32, NullModuleIsTheProgram) {
    char buffer[64];
    EXPECT_EQ(VOs::ResourceLoadString(nullptr, 0x5111, buffer, sizeof(buffer)), 7u);
    EXPECT_STREQ(buffer, "written");
}

TEST(ResourceStringWin32, CutToTheBuffer) {
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(VOs::ResourceLoadString(VOs::ProgramModule(), 0x5113, buffer, sizeof(buffer)), 7u);
    EXPECT_STREQ(buffer, "Missing");
    char one[1] = {'x'};
    EXPECT_EQ(VOs::ResourceLoadString(VOs::ProgramModule(), 0x5113, one, sizeof(one)), 0u);
    EXPECT_EQ(one[0], '\0');
}

TEST(ResourceStringWin32, MissingStrings) {
    char buffer[64];
    // In a block of the table that holds others (0x5110 to 0x511F), and in none at all.
    for (uint32_t id : {0x5114u, 0x511Fu, 0x6000u, 1u}) {
        SCOPED_TRACE(id);
        memset(buffer, 'x', sizeof(buffer));
        VOs::SetLastError(VOs::kErrorSuccess);
        EXPECT_EQ(VOs::ResourceLoadString(VOs::ProgramModule(), id, buffer, sizeof(buffer)), 0u);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorResourceNameNotFound);
    }
}

TEST(ResourceStringWin32, InvalidArguments) {
    char buffer[16];
    VOs::SetLastError(VOs::kErrorSuccess);
    EXPECT_EQ(VOs::ResourceLoadString(VOs::ProgramModule(), 0x5100, nullptr, 16), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(VOs::kErrorSuccess);
    EXPECT_EQ(VOs::ResourceLoadString(VOs::ProgramModule(), 0x5100, buffer, 0), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // String ids are 16-bit.
    VOs::SetLastError(VOs::kErrorSuccess);
    EXPECT_EQ(VOs::ResourceLoadString(VOs::ProgramModule(), 0x15100, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
