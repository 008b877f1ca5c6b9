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

namespace Script {

namespace {

constexpr char kExeSuffix[] = ".exe";
constexpr uint32_t kStartLineSize = VOs::kPathCapacity + sizeof kExeSuffix + 2;

bool IsFile(const char* path) {
    uint32_t attributes = 0;
    return VOs::FileGetAttributes(path, &attributes) && (attributes & VOs::kAttrDirectory) == 0;
}

// Whether the last part of a path has an extension.
bool HasExtension(const char* path) {
    const char* name = PathFileName(path);
    return std::strchr(name, '.') != nullptr;
}

// The line to start, with the program in quotes: the first prefix of the script's text (the
// part after the game folder) that ends before a blank or the line's end and names a file
// below the game folder, with ".exe" added first to a name without an extension, as the
// system looks for it. Only prefixes inside the script's text are tried: left to the
// system, an unquoted line would also try the prefixes that end inside the game folder's own
// name, and a file ".../Grimhold" beside ".../Grimhold III" would start instead. A line in
// which nothing names a file is passed on whole in quotes, for the system's own error.
void StartLine(const char* line, size_t textStart, char* out) {
    const size_t length = std::strlen(line);
    for (size_t end = textStart; end <= length; ++end) {
        if (end != length && line[end] != ' ' && line[end] != '\t') continue;
        if (end == textStart) continue;
        char program[VOs::kPathCapacity + sizeof kExeSuffix];
        std::memcpy(program, line, end);
        program[end] = '\0';
        // As the system looks: with ".exe" first when the name has none, then as it is.
        bool found = false;
        if (!HasExtension(program)) {
            VStr::Append(program, kExeSuffix, sizeof program);
            found = IsFile(program);
            if (!found) program[end] = '\0';
        }
        if (!found) found = IsFile(program);
        if (found) {
            VStr::Printf(out, kStartLineSize, "\"%s\"%s", program, line + end);
            return;
        }
    }
    VStr::Printf(out, kStartLineSize, "\"%s\"", line);
}

}  // namespace

bool QueueCommand(ScriptRun* run, const char* text) {
    // Joined as written: the arguments after the program are not paths of ours.
    char line[2 * VOs::kPathCapacity];
    VStr::Copy(line, run->gameFolder, sizeof line);
    PathJoin(line, text, sizeof line);
    if (std::strlen(line) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return false;
    }
    GrowBufferOps::Append(&run->queue, static_cast<uint32_t>(std::strlen(line) + 1), line);
    return true;
}

int StartQueuedCommands(const ScriptRun& run) {
    if (run.queue.data == nullptr) return 1;
    const char* end = reinterpret_cast<const char*>(run.queue.data) + run.queue.length;
    // Every queued line starts with the game folder and one separator.
    char folder[VOs::kPathCapacity + 1];
    VStr::Copy(folder, run.gameFolder, sizeof folder);
    PathJoin(folder, "", sizeof folder);
    const size_t textStart = std::strlen(folder);
    for (const char* line = reinterpret_cast<const char*>(run.queue.data); line < end && *line != '\0';
         line += std::strlen(line) + 1) {
        char start[kStartLineSize];
        StartLine(line, textStart, start);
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
