// The programs that Execute lines queue, started one after the other in the game folder
// once every script has run.
#include <cstring>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace {

constexpr char kExeSuffix[] = ".exe";
constexpr uint32_t kStartLineSize = VOs::kPathCapacity + sizeof kExeSuffix + 2;

bool IsFileOnDisk(const char* path, void*) {
    uint32_t attributes = 0;
    return VOs::FileGetAttributes(path, &attributes) && (attributes & VOs::kAttrDirectory) == 0;
}

// Whether the last part of a path has an extension.
bool HasExtension(const char* path) {
    const char* name = PathFileName(path);
    return std::strchr(name, '.') != nullptr;
}

// Where the script's text starts in a queued line: after the game folder and one separator.
size_t TextStart(const ScriptRun& run) {
    char folder[VOs::kPathCapacity + 1];
    VStr::Copy(folder, run.gameFolder, sizeof folder);
    PathJoin(folder, "", sizeof folder);
    return std::strlen(folder);
}

}  // namespace

bool QueuedLine(const ScriptRun& run, const char* text, char* line) {
    VStr::Copy(line, run.gameFolder, kQueuedLineSize);
    PathJoin(line, text, kQueuedLineSize);
    if (std::strlen(line) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return false;
    }
    return true;
}

// Only prefixes inside the script's text are tried: left to the system, an unquoted line
// would also try the prefixes that end inside the game folder's own name, and a file
// ".../Grimhold" beside ".../Grimhold III" would start instead.
bool FindQueuedProgram(const ScriptRun& run, const char* line, FileQuery isFile, void* context, char* program,
                       size_t* end) {
    const size_t textStart = TextStart(run);
    const size_t length = std::strlen(line);
    for (size_t at = textStart; at <= length; ++at) {
        if (at != length && line[at] != ' ' && line[at] != '\t') continue;
        if (at == textStart || at + sizeof kExeSuffix > kQueuedLineSize) continue;
        std::memcpy(program, line, at);
        program[at] = '\0';
        // As the system looks: with ".exe" first when the name has none, then as it is.
        bool found = false;
        if (!HasExtension(program)) {
            VStr::Append(program, kExeSuffix, kQueuedLineSize);
            found = isFile(program, context);
            if (!found) program[at] = '\0';
        }
        if (!found) found = isFile(program, context);
        if (found) {
            *end = at;
            return true;
        }
    }
    program[0] = '\0';
    return false;
}

namespace Script {

namespace {

// The line to start, with the program in quotes (FindQueuedProgram). A line in which nothing
// names a file is passed on whole in quotes, for the system's own error.
void StartLine(const ScriptRun& run, const char* line, char* out) {
    char program[kQueuedLineSize];
    size_t end = 0;
    if (FindQueuedProgram(run, line, IsFileOnDisk, nullptr, program, &end))
        VStr::Printf(out, kStartLineSize, "\"%s\"%s", program, line + end);
    else
        VStr::Printf(out, kStartLineSize, "\"%s\"", line);
}

}  // namespace

bool QueueCommand(ScriptRun* run, const char* text) {
    char line[kQueuedLineSize];
    if (!QueuedLine(*run, text, line)) return false;
    GrowBufferOps::Append(&run->queue, static_cast<uint32_t>(std::strlen(line) + 1), line);
    return true;
}

int StartQueuedCommands(const ScriptRun& run) {
    if (run.queue.data == nullptr) return 1;
    const char* end = reinterpret_cast<const char*>(run.queue.data) + run.queue.length;
    for (const char* line = reinterpret_cast<const char*>(run.queue.data); line < end && *line != '\0';
         line += std::strlen(line) + 1) {
        char start[kStartLineSize];
        StartLine(run, line, start);
        VOs::ProcessHandle process = nullptr;
        if (!VOs::ProcessStart(start, run.gameFolder, &process)) {
            LogPrintf("ERROR: unable to execute command '%s'\n%s\n\n", line, LastErrorText());
            return 0;
        }
        // A program still running after the wait goes on running.
        VOs::ProcessWait(process, kStartWaitMs);
        VOs::ProcessClose(process);
    }
    return 1;
}

void ReleaseQueue(ScriptRun* run) {
    GrowBufferOps::Release(&run->queue);
}

}  // namespace Script
