/*
 * Checks starting, waiting for and closing threads, and the events that threads use to signal each
 * other. RunJob and WaitOnce are the thread routines; each gets a pointer to a struct on the
 * test's stack, which has to stay alive until the routine has finished with it. Where possible the
 * tests steer by events, not by timing: a thread is held at an event while the test looks at it,
 * then let go. Waits that should succeed are bounded by kPatience, so a fault ends in a failed
 * check.
 */
#include "vexil/os/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "vexil/os/errors.h"
#include "vexil/os/process.h"
#include "vexil/os/time.h"

namespace {

// Generous: waits that succeed end long before it.
constexpr uint32_t kPatience = 20000;

// Shared between a test and its thread. The test fills in the events and the result before the
// start, and the routine writes only seenId. The events belong to the test, which closes them.
struct Job {
    VOs::EventHandle go = nullptr;    // the routine waits for it, when set
    VOs::EventHandle done = nullptr;  // the routine sets it at the end, when set
    std::atomic<uint32_t> seenId{0};
    uint32_t result = 0;
};

// Reports its thread id first, then stops at go if there is one, so a test can keep it running for
// as long as it needs.
uint32_t RunJob(void* argument) {
    Job* job = static_cast<Job*>(argument);
    job->seenId = VOs::CurrentThreadId();
    if (job->go) VOs::EventWait(job->go, VOs::kWaitForever);
    // Nothing of the job is touched after done: its owner may be gone.
    uint32_t result = job->result;
    if (job->done) VOs::EventSet(job->done);
    return result;
}

// The value 0xC0DE5 goes in through the job and must come back as the exit code, which covers both
// the argument and the result.
TEST(OsThread, RunsTheRoutineWithItsArgumentAndGivesItsResult) {
    Job job;
    job.result = 0xC0DE5;
    VOs::ThreadHandle thread = nullptr;
    uint32_t id = 0;
    ASSERT_TRUE(VOs::ThreadStart(RunJob, &job, true, &thread, &id));
    // Nothing is compared before this wait has succeeded: until then the thread may not have
    // stored its id yet.
    ASSERT_TRUE(VOs::ThreadWait(thread, kPatience));
    EXPECT_EQ(job.seenId.load(), id);
    EXPECT_EQ(VOs::ThreadId(thread), id);
    EXPECT_NE(id, VOs::CurrentThreadId());
    uint32_t code = 0;
    ASSERT_TRUE(VOs::ThreadExitCode(thread, &code));
    EXPECT_EQ(code, 0xC0DE5u);
    EXPECT_TRUE(VOs::ThreadWait(thread, 0));  // an ended thread stays ended
    VOs::ThreadClose(thread);
}

// The go event is left unset, so the thread cannot end while the waits are tried. Both a plain
// poll, 0, and a real wait of 50 ms have to report a time-out.
TEST(OsThread, AWaitTimesOutWhileTheThreadRuns) {
    Job job;
    job.go = VOs::EventCreate(true, false);
    VOs::ThreadHandle thread = nullptr;
    ASSERT_TRUE(VOs::ThreadStart(RunJob, &job, false, &thread, nullptr));
    for (uint32_t milliseconds : {0u, 50u}) {
        VOs::SetLastError(0);
        EXPECT_FALSE(VOs::ThreadWait(thread, milliseconds));
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorWaitTimeout);
    }
    uint32_t code = 0;
    // A running thread has no exit code yet; the call says so by failing with kErrorNoMoreItems.
    EXPECT_FALSE(VOs::ThreadExitCode(thread, &code));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNoMoreItems);
    VOs::EventSet(job.go);
    // The thread uses the job and its event, so it has to end before either goes away.
    EXPECT_TRUE(VOs::ThreadWait(thread, kPatience));
    VOs::ThreadClose(thread);
    VOs::EventClose(job.go);
}

// With the handle gone the thread can no longer be waited for, so the done event is the only sign
// that it went on to its end.
TEST(OsThread, AClosedHandleLeavesTheThreadRunning) {
    Job job;
    job.go = VOs::EventCreate(true, false);
    job.done = VOs::EventCreate(true, false);
    VOs::ThreadHandle thread = nullptr;
    ASSERT_TRUE(VOs::ThreadStart(RunJob, &job, false, &thread, nullptr));
    // Closed before go is set, so the routine cannot have finished yet.
    VOs::ThreadClose(thread);
    VOs::EventSet(job.go);
    EXPECT_TRUE(VOs::EventWait(job.done, kPatience));
    VOs::EventClose(job.go);
    VOs::EventClose(job.done);
}

// The start calls refuse a missing routine and a missing place for the handle as invalid
// parameters, while calls on a null handle report an invalid handle.
TEST(OsThread, RefusesNullArgumentsAndHandles) {
    VOs::ThreadHandle thread = nullptr;
    EXPECT_FALSE(VOs::ThreadStart(nullptr, nullptr, false, &thread, nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    Job job;
    EXPECT_FALSE(VOs::ThreadStart(RunJob, &job, false, nullptr, nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_FALSE(VOs::ThreadWait(nullptr, 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    EXPECT_EQ(VOs::ThreadId(nullptr), 0u);
    // No result is checked; the call only has to come back.
    VOs::ThreadClose(nullptr);
    // Both functions have the same signature, so one loop covers them.
    for (auto call : {VOs::EventSet, VOs::EventReset}) {
        EXPECT_FALSE(call(nullptr));
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    }
    EXPECT_FALSE(VOs::EventWait(nullptr, 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    VOs::EventClose(nullptr);
}

// What a row of waits with no time given sees on one event.
struct EventCase {
    const char* name;
    bool manualReset;
    bool initiallySet;
    bool setBefore;
    bool resetBefore;
    bool firstWait;
    bool secondWait;
};

// A wait that passes uses up an auto-reset event but leaves a manual-reset one set. Two waits in a
// row show the difference: after one set, auto gives true then false, manual gives true twice.
TEST(OsEvent, SetResetAndWaitFollowTheResetKind) {
    const EventCase cases[] = {
        {"manual, set: every wait passes", true, false, true, false, true, true},
        {"auto, set: one wait passes", false, false, true, false, true, false},
        {"manual, made set", true, true, false, false, true, true},
        {"auto, made set", false, true, false, false, true, false},
        {"manual, set then reset", true, false, true, true, false, false},
        {"auto, made set then reset", false, true, false, true, false, false},
        {"never set", true, false, false, false, false, false},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        VOs::EventHandle event = VOs::EventCreate(c.manualReset, c.initiallySet);
        ASSERT_NE(event, nullptr);
        if (c.setBefore) {
            EXPECT_TRUE(VOs::EventSet(event));
        }
        if (c.resetBefore) {
            EXPECT_TRUE(VOs::EventReset(event));
        }
        EXPECT_EQ(VOs::EventWait(event, 0), c.firstWait);
        // Cleared because the first wait may already have left the time-out code, which would hide
        // a second wait that failed to set it.
        VOs::SetLastError(0);
        EXPECT_EQ(VOs::EventWait(event, 0), c.secondWait);
        if (!c.secondWait) {
            EXPECT_EQ(VOs::GetLastError(), VOs::kErrorWaitTimeout);
        }
        VOs::EventClose(event);
    }
}

// Nobody sets the event, so the wait must fail after about 120 ms; the check allows 20 ms less.
TEST(OsEvent, AWaitLastsItsTimeOut) {
    VOs::EventHandle event = VOs::EventCreate(false, false);
    // The difference is taken in unsigned arithmetic, so it stays right even if the tick count
    // wraps to 0 in between.
    uint32_t start = VOs::TickCount();
    EXPECT_FALSE(VOs::EventWait(event, 120));
    // The system's tick may be coarse (about 16 ms on Windows).
    EXPECT_GE(VOs::TickCount() - start, 100u);
    VOs::EventClose(event);
}

// One instance serves all threads of a test, which is why the count behind it is atomic.
struct Waiter {
    VOs::EventHandle event;
    std::atomic<int>* passed;
};

// The exit code repeats the outcome, 1 for released and 0 for timed out, so a test can check each
// thread as well as the total.
uint32_t WaitOnce(void* argument) {
    Waiter* waiter = static_cast<Waiter*>(argument);
    bool set = VOs::EventWait(waiter->event, kPatience);
    if (set) ++*waiter->passed;
    return set ? 1 : 0;
}

TEST(OsEvent, AnAutoResetEventReleasesOneWaiterPerSet) {
    std::atomic<int> passed{0};
    Waiter waiter{VOs::EventCreate(false, false), &passed};
    VOs::ThreadHandle threads[2] = {};
    for (auto& thread : threads)
        ASSERT_TRUE(VOs::ThreadStart(WaitOnce, &waiter, false, &thread, nullptr));
    // It does not matter if no thread is waiting yet: the event stays set until one wait takes it.
    VOs::EventSet(waiter.event);
    uint32_t start = VOs::TickCount();
    while (passed.load() == 0 && VOs::TickCount() - start < kPatience)
        VOs::Sleep(1);
    EXPECT_EQ(passed.load(), 1);
    VOs::Sleep(100);  // a second release would show by now
    EXPECT_EQ(passed.load(), 1);
    // Set again only after the first release was seen. An event is just set or not set, so two
    // sets in a row could count as one and leave a thread waiting.
    VOs::EventSet(waiter.event);
    for (auto& thread : threads) {
        EXPECT_TRUE(VOs::ThreadWait(thread, kPatience));
        uint32_t code = 0;
        EXPECT_TRUE(VOs::ThreadExitCode(thread, &code));
        EXPECT_EQ(code, 1u);
        VOs::ThreadClose(thread);
    }
    EXPECT_EQ(passed.load(), 2);
    VOs::EventClose(waiter.event);
}

// A single set is enough for all three, including a thread that reaches its wait late, because the
// event stays set.
TEST(OsEvent, AManualResetEventReleasesEveryWaiter) {
    std::atomic<int> passed{0};
    Waiter waiter{VOs::EventCreate(true, false), &passed};
    VOs::ThreadHandle threads[3] = {};
    for (auto& thread : threads)
        ASSERT_TRUE(VOs::ThreadStart(WaitOnce, &waiter, false, &thread, nullptr));
    VOs::EventSet(waiter.event);
    for (auto& thread : threads) {
        EXPECT_TRUE(VOs::ThreadWait(thread, kPatience));
        VOs::ThreadClose(thread);
    }
    EXPECT_EQ(passed.load(), 3);
    VOs::EventClose(waiter.event);
}

}  // namespace
