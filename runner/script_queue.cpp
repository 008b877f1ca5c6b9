// The programs that Execute lines queue, started one after the other in the game folder
// once every script has run.
#include <cstring>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/os/process.h"

namespace Script {

GrowBuffer gExecuteQueue;

namespace {

// Frees the queue's storage at exit, after a run that never released it.
struct QueueRelease {
    ~QueueRelease() { GrowBufferOps::Release(&gExecuteQueue); }
} gQueueRelease;

}  // namespace

bool QueueCommand(const char* text) {
    char line[kPathSize];
    if (!GamePath(line, text)) return false;
    GrowBufferOps::Append(&gExecuteQueue, static_cast<uint32_t>(std::strlen(line) + 1), line);
    return true;
}

int StartQueuedCommands() {
    if (gExecuteQueue.data == nullptr) return 1;
    char* end = reinterpret_cast<char*>(gExecuteQueue.data) + gExecuteQueue.length;
    for (char* line = reinterpret_cast<char*>(gExecuteQueue.data); line < end && *line != '\0';
         line += std::strlen(line) + 1) {
        // The command line as logged, before the system may change it in place.
        char shown[kPathSize];
        std::memcpy(shown, line, std::strlen(line) + 1);
        VOs::ProcessHandle process = nullptr;
        if (!VOs::ProcessStart(line, gFolder, &process)) {
            LogPrintf("ERROR: unable to execute command '%s'\n%s\n\n", shown, LastErrorText());
            return 0;
        }
        // A program still running after the wait goes on running.
        VOs::ProcessWait(process, kStartWaitMs);
        VOs::ProcessClose(process);
    }
    return 1;
}

void ReleaseQueue() {
    GrowBufferOps::Release(&gExecuteQueue);
}

}  // namespace Script
