// VErr: the last error, error texts from the message tables, names and exception names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexil/core/verr.h"
#include "vexil/os/errors.h"
#include "vexil/os/message.h"

namespace {

std::string Text(uint32_t code, uint32_t size = 256) {
    char buffer[256];
    std::memset(buffer, 'x', sizeof(buffer));
    int ok = VErr::GetErrorText(code, buffer, size);
    std::string text = buffer;
    EXPECT_EQ(ok != 0, !text.empty()) << std::hex << code;
    return text;
}

TEST(VErrText, ProgramTableTexts) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x85100000, "ASSERTION!\r\n"},
        {0x8510006C, "VEXIL_ERROR_NOT_ARCHIVE\r\n"},
        {0x85100076, "VEXIL_ERROR_REQUIRES_CODEC\r\n"},
        {0x8510007A, "Attempt to free a memory block which is not currently allocated.\r\n"},
        {0x8510007D,
         "This function call is invalid because the memory manager is not currently initialized.\r\n"},
        {0x85100085, "The requested game type is temporarily unavailable.\r\n"},
        {0x88760005, "DDERR_ALREADYINITIALIZED\r\n"},
        {0x887600FF, "DDERR_NOTFOUND\r\n"},
        {0x887602A8, "DDERR_NOTPAGELOCKED\r\n"},
        {0x8878000A, "DSERR_ALLOCATED\r\n"},
        {0x88780082, "DSERR_ALREADYINITIALIZED\r\n"},
        {0x887800AA, "DSERR_UNINITIALIZED\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.code), c.text) << std::hex << c.code;
}

TEST(VErrText, CodesWithoutTextGiveNothing) {
    // 0x85100086 has a name but no message; 0x887800B4 is a sound code outside the table;
    // 0x85100082 is a gap in the library's numbers; facility 0x511 has no source.
    for (uint32_t code : {0x85100086u, 0x887800B4u, 0x85100082u, 0x85110001u, 0x88760006u})
        EXPECT_EQ(Text(code), "") << std::hex << code;
}

TEST(VErrText, SystemTextForFileNotFound) {
    std::string text = Text(VOs::kErrorFileNotFound);
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    char direct[256];
    ASSERT_NE(VOs::FormatSystemMessage(VOs::kErrorFileNotFound, direct, sizeof(direct)), 0u);
    EXPECT_EQ(text, direct);
}

TEST(VErrText, BadBufferIsInvalidParameter) {
    char buffer[8] = "keep";
    VOs::SetLastError(0);
    EXPECT_EQ(VErr::GetErrorText(0x8510007A, nullptr, 10), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    EXPECT_EQ(VErr::GetErrorText(0x8510007A, buffer, 0), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_STREQ(buffer, "keep");
}

TEST(VErrText, LongTextIsCutToTheBuffer) {
    EXPECT_EQ(Text(0x8510007A, 10), "Attempt t");
    EXPECT_EQ(Text(0x88760005, 2), "D");
    // Room for the terminator only: nothing fits, so nothing was produced.
    EXPECT_EQ(Text(0x88760005, 1), "");
}

TEST(VErrText, SetLastErrorSetsBothCopies) {
    VOs::SetLastError(0);
    VErr::SetLastError(VOs::kErrorInvalidHandle);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    EXPECT_EQ(VErr::GetLastError(), VOs::kErrorInvalidHandle);
    // The process-wide copy stays when only the thread's value changes.
    VOs::SetLastError(0);
    EXPECT_EQ(VErr::GetLastError(), VOs::kErrorInvalidHandle);
}

TEST(VErrText, RegisteredSourceTakesPrecedence) {
    ASSERT_NE(Text(VOs::kErrorFileNotFound), "");
    // Facility 0 now goes to the program's table, which has no text for 2.
    EXPECT_EQ(VErr::RegisterMessageSource(0, VOs::ProgramModule()), 1);
    EXPECT_EQ(Text(VOs::kErrorFileNotFound), "");
    EXPECT_EQ(Text(0x8510007B), "This memory block has been corrupted by an out-of-bounds memory write.\r\n");
    // Teardown forgets it; the next look-up starts from the program's own sources again.
    VErr::Teardown();
    EXPECT_NE(Text(VOs::kErrorFileNotFound), "");
    EXPECT_EQ(Text(0x8878000A), "DSERR_ALLOCATED\r\n");
}

TEST(VErrText, SourcePoolRunsOutAndTeardownGivesItBack) {
    VErr::Teardown();
    int registered = 0;
    while (registered < 1000 && VErr::RegisterMessageSource(0x123, VOs::ProgramModule()) == 1)
        ++registered;
    EXPECT_GT(registered, 8);
    EXPECT_LT(registered, 1000);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNotEnoughMemory);
    VErr::Teardown();
    // Every node is free again, and the program's own sources fit as well.
    for (int i = 0; i < registered - 3; ++i)
        ASSERT_EQ(VErr::RegisterMessageSource(0x123, VOs::ProgramModule()), 1);
    EXPECT_EQ(Text(0x8510007A), "Attempt to free a memory block which is not currently allocated.\r\n");
    VErr::Teardown();
}

TEST(VErrNames, LibraryCodeNames) {
    EXPECT_STREQ(VErr::GetErrorName(0x85100086), "Fatal Condition");
    EXPECT_STREQ(VErr::GetErrorName(0x85100000), "Assertion Failure");
    EXPECT_STREQ(VErr::GetErrorName(0x8510006C), "Not Archive");
    EXPECT_STREQ(VErr::GetErrorName(0x85100083), "File Corrupt");
    EXPECT_STREQ(VErr::GetErrorName(0x85100065), "");
    EXPECT_STREQ(VErr::GetErrorName(2), "");
}

TEST(VErrNames, ExceptionNames) {
    char name[64];
    VErr::GetExceptionName(0xC0000005, name, sizeof(name));
    EXPECT_STREQ(name, "ACCESS_VIOLATION");
    VErr::GetExceptionName(0xC00000FD, name, sizeof(name));
    EXPECT_STREQ(name, "STACK_OVERFLOW");
    VErr::GetExceptionName(0x80000001, name, sizeof(name));
    EXPECT_STREQ(name, "GUARD_PAGE");
    // Known to neither the table nor the system.
    VErr::GetExceptionName(0xE5A1F00D, name, sizeof(name));
    EXPECT_STREQ(name, "unknown exception");
    // Cut to the buffer.
    VErr::GetExceptionName(0xC0000005, name, 7);
    EXPECT_STREQ(name, "ACCESS");
    VOs::SetLastError(0);
    VErr::GetExceptionName(0xC0000005, nullptr, 10);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
