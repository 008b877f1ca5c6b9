/*
 * Checks named events as a way to tell whether a name is already in use, and the failure paths of
 * the window calls beside them. Creating an event gives a handle whether or not the name was there
 * before; the last error alone tells the two cases apart. The name lives as long as one handle to
 * it is open, so every handle has to be closed before the name counts as new again.
 */
#include "vexil/os/instance.h"

#include <gtest/gtest.h>

#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace {

// The process id keeps test runs that go on at the same time from meeting under one name.
std::string UniqueName(const char* what) {
    return std::string("Vexil Test ") + what + " " + std::to_string(VOs::CurrentProcessId());
}

TEST(OsInstance, NameExistsWhileAnyHandleIsOpen) {
    std::string name = UniqueName("Event");
    // A leftover error is planted to show that a successful create sets the last error to success
    // itself; callers can trust the value without clearing it first.
    VOs::SetLastError(99);
    VOs::NamedEvent first = VOs::NamedEventCreate(name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorSuccess);

    VOs::NamedEvent second = VOs::NamedEventCreate(name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAlreadyExists);

    // The first holder goes; the second still keeps the name alive.
    EXPECT_TRUE(VOs::NamedEventClose(first));
    // Open handles go from two to one and back to two here. After the two closes below none is
    // left.
    VOs::NamedEvent third = VOs::NamedEventCreate(name.c_str());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAlreadyExists);
    EXPECT_TRUE(VOs::NamedEventClose(second));
    EXPECT_TRUE(VOs::NamedEventClose(third));

    // With the last handle closed the name is gone: the next caller is first again.
    VOs::NamedEvent again = VOs::NamedEventCreate(name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorSuccess);
    EXPECT_TRUE(VOs::NamedEventClose(again));
}

TEST(OsInstance, NamesAreIndependent) {
    std::string a = UniqueName("A");
    std::string b = UniqueName("B");
    VOs::NamedEvent first = VOs::NamedEventCreate(a.c_str());
    ASSERT_NE(first, nullptr);
    VOs::NamedEvent other = VOs::NamedEventCreate(b.c_str());
    ASSERT_NE(other, nullptr);
    // The first event is still open at this point, so success shows that only an equal name counts
    // as taken.
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorSuccess);
    VOs::NamedEventClose(first);
    VOs::NamedEventClose(other);
}

TEST(OsInstance, BadArguments) {
    VOs::SetLastError(0);
    EXPECT_EQ(VOs::NamedEventCreate(nullptr), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    EXPECT_EQ(VOs::NamedEventCreate(""), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::SetLastError(0);
    // Closing null is a failure with an error of its own, unlike the null window below, which is
    // simply ignored.
    EXPECT_FALSE(VOs::NamedEventClose(nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    EXPECT_EQ(VOs::FindWindowOfClass(nullptr), nullptr);
    // Harmless without a window.
    VOs::BringWindowForward(nullptr);
}

TEST(OsInstance, NoWindowOfAnUnknownClass) {
    EXPECT_EQ(VOs::FindWindowOfClass(UniqueName("No Such Window Class").c_str()), nullptr);
}

}  // namespace
