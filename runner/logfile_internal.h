// The patch log's state, shared by its files (text, header and finish, the log file).
#pragma once
#include <cstdint>

#include "runner/growbuffer.h"
#include "vexil/os/path.h"

namespace LogInternal {

// Tag of the log's own blocks (the text copy and the older runs).
inline constexpr char kTag[] = "logfile";

struct State {
    GrowBuffer text;                  // this run, CR LF line ends, no terminating zero
    bool clean = true;                // nothing logged since the flag was last set
    char* older;                      // older runs read from the file, zero-terminated; or null
    uint32_t olderLength;             // kept bytes of older (it may hold zero bytes of its own)
    char path[VOs::kPathCapacity];    // the log file being worked on
    char folder[VOs::kPathCapacity];  // where the log file goes (LogSetFolder); or empty
};

extern State gLog;

// Frees the older runs.
void FreeOlder();

}  // namespace LogInternal
