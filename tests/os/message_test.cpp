// The layer's message tables: the program's own and the system's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/message.h"

namespace {

TEST(OsMessage, ProgramTableText) {
    char buffer[128];
    uint32_t length = VOs::FormatModuleMessage(VOs::ProgramModule(), 0x85100080, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "Attempt to access beyond the bounds of an array.\r\n");
    // The length leaves out the terminator but counts the closing line break.
    EXPECT_EQ(length, std::strlen(buffer));
    // Cut to the capacity, always terminated.
    length = VOs::FormatModuleMessage(VOs::ProgramModule(), 0x85100080, buffer, 8);
    // A capacity of 8 leaves room for 7 characters and the terminator. The result is the length of
    // what was stored, not of the full text.
    EXPECT_EQ(length, 7u);
    EXPECT_STREQ(buffer, "Attempt");
}

TEST(OsMessage, MissingMessageLeavesAnEmptyBufferAndAnError) {
    // Starts with text in it, so the empty string below can only come from the call.
    char buffer[32] = "previous";
    VOs::SetLastError(0);
    EXPECT_EQ(VOs::FormatModuleMessage(VOs::ProgramModule(), 0x85100086, buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
    // Only some error is required here, while a null buffer has to give exactly
    // kErrorInvalidParameter.
    EXPECT_NE(VOs::GetLastError(), 0u);
    VOs::SetLastError(0);
    EXPECT_EQ(VOs::FormatModuleMessage(VOs::ProgramModule(), 0x85100086, nullptr, 10), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST(OsMessage, SystemTextsEndInCrLf) {
    // The wording belongs to the system and may differ, so only the ending is checked.
    for (uint32_t code : {VOs::kErrorFileNotFound, VOs::kErrorAccessDenied, VOs::kErrorInvalidParameter}) {
        char buffer[256];
        uint32_t length = VOs::FormatSystemMessage(code, buffer, sizeof(buffer));
        // Text must come before the line break, and the bound keeps length - 2 below from wrapping
        // around.
        ASSERT_GE(length, 3u) << code;
        EXPECT_EQ(std::string(buffer + length - 2), "\r\n") << code;
    }
}

TEST(OsMessage, UnknownExceptionHasNoText) {
    char buffer[64] = "previous";
    EXPECT_EQ(VOs::FormatExceptionMessage(0xE5A1F00D, buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
