// A named event that cannot be made: the guard gets no handle, with the reason, and never
// the answer that the name is new.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/instance.h"

namespace {

TEST(OsInstanceWin32, NameHeldByAnotherKindOfObjectGivesNoHandle) {
    std::string name = "Vexil Test Taken " + std::to_string(GetCurrentProcessId());
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    VOs::SetLastError(0);
    EXPECT_EQ(VOs::NamedEventCreate(name.c_str()), nullptr);
    EXPECT_EQ(VOs::GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);
}

}  // namespace
