// The background reader's choice of the next request, apart from the thread so that it can
// be tried with any clock: which request is due, which lies nearest after the drive's last
// position, and how long to wait when neither may be served yet.
#pragma once
#include <cstdint>

#include "vexil/archive/vfile_reader.h"

namespace VFile {

inline constexpr uint32_t kReaderIdleWait = 250;           // ms between looks at an empty queue
inline constexpr int32_t kReaderDueWithin = 1000;          // ms: due requests pass the rate limit
inline constexpr uint32_t kBackwardsPenalty = 0x08000000;  // distance added for a seek back
inline constexpr uint32_t kOtherContainer = 0xFFFFFFFE;    // distance into another archive
inline constexpr uint32_t kNoDeadline = 0x7FFFFFFF;        // ms: the delay of a read's pieces

// What the reader remembers of the request it took last.
struct ScheduleState {
    int32_t anyTaken;
    const void* lastContainer;  // RequestContainer of that request
    uint32_t lastKey;
    uint32_t lastSectorSize;
    uint32_t lastTaken;  // tick count when it was taken
};

struct ScheduleChoice {
    REQUEST* serve;  // null: wait for the wake event
    uint32_t wait;   // ms, when serve is null
};

// The pause between reads that keeps to the byte rate: chunk × 1000 ÷ rate ms, 0 without a
// rate.
uint32_t ReadPause(uint32_t chunkSize, uint32_t byteRate);
// The estimated container position of a read at position of the file: a stored file's data
// offset plus half the position, a loose file's position.
uint32_t SortKey(const FILEREC* file, uint32_t position);
// What a request lies in, for the seek distance: its archive, or for a loose file the file.
const void* RequestContainer(const REQUEST* request);
// Chooses from the queue (a list sentinel of REQUEST links, in queueing order) at tick now.
ScheduleChoice ChooseRequest(const ListLink* queue, uint32_t now, bool seekOrdering, uint32_t pause,
                             const ScheduleState& state);
// Notes a request as taken at tick now.
void NoteTaken(ScheduleState* state, const REQUEST* request, uint32_t now);

}  // namespace VFile
