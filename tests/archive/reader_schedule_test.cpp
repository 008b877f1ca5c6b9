// The background reader's choice of the next request, with the clock given by the test.
#include <gtest/gtest.h>

#include <vector>

#include "vexil/archive/vfile_reader_schedule.h"

namespace {

using VFile::REQUEST;

constexpr uint32_t kNow = 50000;
constexpr uint32_t kSector = 4096;

// One queued request: its archive (0 or 1), sort key, urgency, the time left to its deadline,
// the read it belongs to (0: none) and whether it feeds an audio stream.
struct Pending {
    int archive;
    uint32_t key;
    bool urgent = false;
    // An offset from kNow, not a time: Choose adds it to kNow in uint32_t, so
    // static_cast<uint32_t>(-5) wraps to a deadline of 49995, five milliseconds ago.
    uint32_t left = VFile::kNoDeadline;
    // Index into reads_, so it must stay below 8. Pieces with the same non-zero number share one
    // bufferStart.
    int read = 0;
    bool audio = false;
};

struct ScheduleCase {
    const char* name;
    std::vector<Pending> queue;
    int lastArchive;  // -1: nothing taken yet
    uint32_t lastKey;
    bool seekOrdering;
    int expected;  // index into queue; -1: wait
    uint32_t wait = 0;
    uint32_t pause = 0;
    // Milliseconds between the last take and kNow. Unused when lastArchive is -1, because Choose
    // then records no take.
    uint32_t sinceTaken = 100000;
};

class Schedule : public ::testing::Test {
  protected:
    // Both files are tied to their archives here, once per test; Choose only picks between them. A
    // test may change a file record afterwards, as the sort key test does.
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            archives_[i] = VFile::ARCHIVEREC{};
            archives_[i].sectorSize = kSector;
            files_[i] = VFile::FILEREC{};
            files_[i].archive = &archives_[i];
        }
    }

    // Builds a fresh queue and history for one case and asks the scheduler. The returned serve
    // pointer refers into requests_, so it has to be looked up with IndexOf before the next call.
    VFile::ScheduleChoice Choose(const ScheduleCase& c) {
        // Sized in full before linking: the queue holds addresses of elements, which growth during
        // the loop would invalidate.
        requests_.assign(c.queue.size(), REQUEST{});
        // The list is circular with queue_ as its head, so an empty queue is a head that points to
        // itself.
        queue_.prev = queue_.next = &queue_;
        for (size_t i = 0; i < c.queue.size(); ++i) {
            const Pending& p = c.queue[i];
            REQUEST& r = requests_[i];
            r.file = &files_[p.archive];
            r.sortKey = p.key;
            r.urgent = p.urgent ? 1 : 0;
            r.deadline = kNow + p.left;
            r.bufferStart = p.read ? &reads_[p.read] : nullptr;
            // reads_[0] only lends a non-null address. No read number maps to it, since 0 gives a
            // null bufferStart.
            r.soundBuffer = p.audio ? reinterpret_cast<VOs::SoundBuffer*>(&reads_[0]) : nullptr;
            r.destination = p.audio ? nullptr : reinterpret_cast<uint8_t*>(&reads_[0]);
            // Appends at the tail, so queue order equals the order in the case, which the tie
            // cases depend on. The old tail must be linked before queue_.prev moves on.
            r.link.prev = queue_.prev;
            r.link.next = &queue_;
            queue_.prev->next = &r.link;
            queue_.prev = &r.link;
        }
        VFile::ScheduleState state{};
        if (c.lastArchive >= 0) {
            REQUEST last{};
            last.file = &files_[c.lastArchive];
            last.sortKey = c.lastKey;
            // With the default of 100000 the time wraps below zero; subtracting it from kNow in
            // uint32_t gives 100000 again.
            VFile::NoteTaken(&state, &last, kNow - c.sinceTaken);
        }
        return VFile::ChooseRequest(&queue_, kNow, c.seekOrdering, c.pause, state);
    }

    // Finds a request by address. A null pointer matches no element and gives -1, the value the
    // cases use for waiting.
    int IndexOf(const REQUEST* request) const {
        for (size_t i = 0; i < requests_.size(); ++i) {
            if (&requests_[i] == request) return static_cast<int>(i);
        }
        return -1;
    }

    VFile::ARCHIVEREC archives_[2];
    VFile::FILEREC files_[2];
    int reads_[8] = {};
    VFile::ListLink queue_{};
    std::vector<REQUEST> requests_;
};

// Distances run from one sector before the last key: 20000 - 4096 = 15904. Key 15905 is thus 1
// ahead, while key 15903 counts as behind. Going back to key 0 costs as much as 0x08000000 ahead,
// so one byte more makes it the better choice. Equal distances go to the later entry, equal
// deadlines among due requests to the earlier one.
TEST_F(Schedule, ChoosesTheDueRequestOrTheNearestAfterTheLastPosition) {
    // 1 MiB: much farther than the rival at 20000, yet cheaper than a seek back. Where seek
    // ordering is on and this key wins, something other than distance decided.
    const uint32_t far = 0x00100000;
    const ScheduleCase cases[] = {
        {"nearest after the last position", {{0, 90000}, {0, 21000}, {0, 60000}}, 0, 20000, true, 1},
        {"one sector back is near", {{0, 30000}, {0, 20000 - kSector + 1}}, 0, 20000, true, 1},
        {"further back pays the penalty",
         {{0, 20000 - kSector - 1}, {0, 20000 + 0x07000000}},
         0,
         20000,
         true,
         1},
        {"the penalty is 128 MiB: a tie", {{0, 0}, {0, 20000 - kSector + 0x08000000}}, 0, 20000, true, 1},
        {"a byte further ahead goes back", {{0, 0}, {0, 20000 - kSector + 0x08000001}}, 0, 20000, true, 0},
        {"a last key within one sector of 0 starts at 0", {{0, 5000}, {0, 10}}, 0, 3000, true, 1},
        {"another archive is farther than a seek back", {{1, 20001}, {0, 100}}, 0, 20000, true, 1},
        {"another archive still serves", {{1, 20001}}, 0, 20000, true, 0},
        {"nothing taken yet: the last of a tie", {{0, 10}, {1, 99}, {0, 5}}, -1, 0, true, 2},
        {"equal distances: the later one", {{0, 30000}, {0, 30000}}, 0, 20000, true, 1},
        {"without seek ordering: the last one", {{0, 21000}, {0, far}, {1, 5}}, 0, 20000, false, 2},
        {"audio counts as distance 0",
         {{0, 20000}, {0, far, false, VFile::kNoDeadline, 0, true}},
         0,
         20000,
         true,
         1},
        {"urgent before near", {{0, 20000}, {0, far, true}}, 0, 20000, true, 1},
        {"due within a second before near", {{0, 20000}, {0, far, false, 1000}}, 0, 20000, true, 1},
        {"due later waits its turn", {{0, 20000}, {0, far, false, 1001}}, 0, 20000, true, 0},
        {"the earliest deadline among due ones",
         {{0, 1, false, 900}, {0, 2, false, 300}, {0, 3, true}},
         0,
         20000,
         true,
         1},
        {"urgent requests tie at a second: the first", {{0, far, true}, {0, 20000, true}}, 0, 20000, true, 0},
        {"overdue before urgent",
         {{0, far, true}, {1, 7, false, static_cast<uint32_t>(-5)}},
         0,
         20000,
         true,
         1},
        {"pieces of one read in order",
         {{0, far, false, VFile::kNoDeadline, 1}, {0, 20000, true, 0, 1}},
         0,
         20000,
         true,
         0},
        {"a piece after another read's piece is free",
         {{0, far, false, VFile::kNoDeadline, 1}, {0, 20000, false, VFile::kNoDeadline, 2}},
         0,
         20000,
         true,
         1},
        {"an empty queue waits the idle time", {}, 0, 20000, true, -1, VFile::kReaderIdleWait},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        VFile::ScheduleChoice choice = Choose(c);
        EXPECT_EQ(IndexOf(choice.serve), c.expected);
        // Cases that serve a request leave wait at its default, so it is compared only when
        // nothing is served.
        if (c.expected < 0) {
            EXPECT_EQ(choice.wait, c.wait);
        }
    }
}

TEST_F(Schedule, TheByteRateHoldsBackAllButDueRequests) {
    // 65536 bytes a second in chunks of 131072: one chunk every two seconds.
    const uint32_t pause = VFile::ReadPause(131072, 65536);
    ASSERT_EQ(pause, 2000u);
    EXPECT_EQ(VFile::ReadPause(131072, 0), 0u);
    // The last three values are the expected wait, the pause and the time since the last take. The
    // wait is what remains of the pause: 2000 - 1999 = 1. The last case has no earlier take, so
    // its 0 for the elapsed time holds nothing back.
    const ScheduleCase cases[] = {
        {"just taken", {{0, 20000}}, 0, 20000, true, -1, 2000, pause, 0},
        {"a millisecond short", {{0, 20000}}, 0, 20000, true, -1, 1, pause, 1999},
        {"the pause has passed", {{0, 20000}}, 0, 20000, true, 0, 0, pause, 2000},
        {"urgent work passes", {{0, 20000}, {1, 0, true}}, 0, 20000, true, 1, 0, pause, 10},
        {"so does a read due within a second",
         {{0, 20000}, {1, 0, false, 999}},
         0,
         20000,
         true,
         1,
         0,
         pause,
         10},
        {"nothing taken yet", {{0, 20000}}, -1, 0, true, 0, 0, pause, 0},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        VFile::ScheduleChoice choice = Choose(c);
        EXPECT_EQ(IndexOf(choice.serve), c.expected);
        EXPECT_EQ(choice.wait, c.wait);
    }
}

// Half the offset within the file is added to where its data starts: 70000 + 9000 / 2 = 74500.
TEST_F(Schedule, TheSortKeyEstimatesTheContainerPosition) {
    files_[0].block.dataOffset = 70000;
    EXPECT_EQ(VFile::SortKey(&files_[0], 0), 70000u);
    EXPECT_EQ(VFile::SortKey(&files_[0], 9000), 74500u);
    files_[0].block.dataOffset = 0xFFFFFF00;
    // The sum 0xFFFFFF00 + 0x8000 would wrap to 0x7F00 and sort a piece at the container's end
    // near its start.
    EXPECT_EQ(VFile::SortKey(&files_[0], 0x10000), 0xFFFFFFFFu);  // saturates
    // Without an archive the offset is used whole, not halved.
    VFile::FILEREC loose{};
    EXPECT_EQ(VFile::SortKey(&loose, 1234), 1234u);
}

}  // namespace
