// What the crash handler builds on, in this process: the guard that turns a fault inside a
// call into a failed call, call stacks for other modules, and the debugging library's check.
#include <gtest/gtest.h>

#include <cstdint>

#include "vexil/core/verr.h"
#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"

// Outside the anonymous namespace: the compiler must not prove them null or zero and put a
// trap of its own in place of the fault.
volatile int* gGuardTarget = nullptr;
volatile int gGuardDivisor = 0;

namespace {

int gReached = 0;

// The faults are the point: the undefined-behaviour checker must not report them first.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull(void*) {
    *gGuardTarget = 1;
    gReached = 1;
}
__attribute__((no_sanitize("undefined"))) void DivideByZero(void*) {
    gReached = 10 / gGuardDivisor;
}
void Trap(void*) {
    __builtin_trap();
}
void Returns(void* argument) {
    *static_cast<int*>(argument) = 7;
}
// A guard inside a guard: the inner one takes the fault, the outer call goes on.
void GuardsAFault(void* argument) {
    *static_cast<bool*>(argument) = VOs::DebugGuardedCall(WriteThroughNull, nullptr);
    gReached = 2;
}

TEST(VErrCrashGuard, AFaultInsideTheCallReturnsHere) {
    struct Case {
        const char* name;
        VOs::GuardedFunction function;
    } cases[] = {
        {"access violation", WriteThroughNull},
        {"integer division by zero", DivideByZero},
        {"illegal instruction", Trap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gReached = 0;
        VOs::SetLastError(0);
        EXPECT_FALSE(VOs::DebugGuardedCall(c.function, nullptr));
        EXPECT_EQ(VOs::GetLastError(), 1067u);
        EXPECT_EQ(gReached, 0);
    }
    // Again, after the faults: the guard is still in place, and a call that returns is true.
    int value = 0;
    EXPECT_TRUE(VOs::DebugGuardedCall(Returns, &value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(VOs::DebugGuardedCall(WriteThroughNull, nullptr));

    bool inner = true;
    gReached = 0;
    EXPECT_TRUE(VOs::DebugGuardedCall(GuardsAFault, &inner));
    EXPECT_FALSE(inner);
    EXPECT_EQ(gReached, 2);
}

__attribute__((noinline)) void Capture(uintptr_t* addresses, uint32_t* count, uint32_t skip) {
    VErr::CaptureCallStack(addresses, count, skip);
}

TEST(VErrCrashCallStack, FramesSkippedAndCutToTheArray) {
    uintptr_t all[32] = {};
    uint32_t allCount = 32;
    Capture(all, &allCount, 0);
    ASSERT_GE(allCount, 4u);
    EXPECT_LE(allCount, 32u);
    for (uint32_t i = 0; i < allCount; ++i)
        EXPECT_NE(all[i], 0u);

    // The same stack less its first frame, cut at 3: Capture's frame returns to the same
    // place and this test's caller is the same; only this function's call site differs.
    uintptr_t skipped[3] = {};
    uint32_t skippedCount = 3;
    Capture(skipped, &skippedCount, 1);
    ASSERT_EQ(skippedCount, 3u);
    EXPECT_EQ(skipped[0], all[1]);
    EXPECT_NE(skipped[1], all[2]);
    EXPECT_EQ(skipped[2], all[3]);

    uint32_t none = 0;
    Capture(skipped, &none, 0);
    EXPECT_EQ(none, 0u);
    VOs::SetLastError(0);
    VErr::CaptureCallStack(nullptr, &none, 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

TEST(VErrCrashCallStack, WarnMissingDebugLibraryAsksNothingWhenItIsThere) {
    // Both targets have it here (dbghelp under Windows; the unwinder on POSIX).
    EXPECT_EQ(VErr::WarnMissingDebugLibrary(1), 1);
    EXPECT_EQ(VErr::WarnMissingDebugLibrary(0), 1);
}

}  // namespace
