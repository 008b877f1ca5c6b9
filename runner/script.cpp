// The script interpreter: each archive of the list is opened, authenticated and its script
// run line by line; the programs queued on the way are started at the end.
#include "runner/script.h"

#include <cstring>
#include <initializer_list>

#include "runner/logfile.h"
#include "runner/script_internal.h"
#include "runner/trust.h"
#include "runner/util.h"
#include "vexil/archive/authenticate.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

namespace Script {

char gFolder[260];
VFile::HVARCHIVE gArchive;

namespace {

// Arguments are taken into twice the path size so that one too long to be a path is seen
// whole and refused, never cut into another path.
constexpr uint32_t kArgumentTakeSize = 2 * kArgumentSize;

// The handlers in the order of ScriptCommand.
constexpr int (*kHandlers[])(const char* rest) = {CommandDelete, CommandExtract, CommandExecute,
                                                  CommandBackup, CommandMustExist};

}  // namespace

bool GamePath(char* out, const char* first, const char* second, const char* third) {
    char joined[3 * 260];
    VStr::Copy(joined, gFolder, sizeof joined);
    for (const char* part : {first, second, third}) {
        if (part != nullptr) PathJoin(joined, part, sizeof joined);
    }
    out[0] = '\0';
    if (std::strlen(joined) >= kPathSize) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return false;
    }
    // One separator throughout: on POSIX the script's backslashes become the '/' that the
    // joins insert, so that the log names paths as the system does.
    for (char* at = joined; *at != '\0'; ++at) {
        if (VOs::IsPathSeparator(*at)) *at = VOs::kPathSeparator;
    }
    VStr::Copy(out, joined, kPathSize);
    return true;
}

int TakeArgument(const char** cursor, char* buffer) {
    char taken[kArgumentTakeSize];
    if (!NextArgument(cursor, taken, sizeof taken) || std::strlen(taken) >= kArgumentSize) {
        buffer[0] = '\0';
        return 0;
    }
    VStr::Copy(buffer, taken, kArgumentSize);
    return 1;
}

}  // namespace Script

using namespace Script;

namespace {

// Executes a line of the script. In a run, an Extract line's file waits beside those of the
// Extract lines next to it (StageExtract); any other line first puts them in place, as it
// expects to find them.
int ExecuteLine(const char* line, bool inRun) {
    char word[kCommandWordSize];
    const char* rest = TakeCommandWord(line, word);
    if (word[0] == '\0') return 1;
    ScriptCommand command = FindCommand(word);
    if (command == ScriptCommand::kExtract) return inRun ? StageExtract(rest) : CommandExtract(rest);
    if (!CommitExtracts()) return 0;
    if (command != ScriptCommand::kUnknown) return kHandlers[static_cast<int>(command)](rest);
    LogPrintf("ERROR: unknown command '%s' in daskell script\n\n", word);
    return 0;
}

}  // namespace

int ExecuteScriptLine(char** cursor) {
    if (cursor == nullptr || *cursor == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    return ExecuteLine(TakeScriptLine(cursor), false);
}

int RunArchiveScript(const char* archivePath) {
    uint32_t attributes = 0;
    if (archivePath == nullptr || !VOs::FileGetAttributes(archivePath, &attributes)) {
        LogPrintf("ERROR: archive not found: '%s'\n\n", archivePath ? archivePath : "");
        return 0;
    }
    if (!VFile::OpenArchive(archivePath, 0, 0, &gArchive)) {
        gArchive = nullptr;
        LogPrintf("ERROR: can't open archive: '%s'\n%s\n\n", archivePath, LastErrorText());
        return 0;
    }
    int result = 0;
    char* text = nullptr;
    // What this program's build trusts: by default only a strong signature that verifies.
    TrustRecord trust = kStrictTrust;
    LoadOwnTrust(&trust);
    const PayloadVerdict verdict = CheckPayload(gArchive, VFile::AuthKeys{}, trust, nullptr);
    if (verdict == PayloadVerdict::kNotAuthentic) {
        LogPrintf("ERROR: unable to authenticate archive\n\n");
    } else if (verdict == PayloadVerdict::kUnreadable) {
        LogPrintf("ERROR: unable to authenticate archive\n%s\n\n", LastErrorText());
    } else if (verdict != PayloadVerdict::kAccepted) {
        LogPrintf("ERROR: unable to authenticate archive\n%s\n\n", PayloadVerdictText(verdict));
    } else if (VFile::LoadFile(gArchive, kScriptName, reinterpret_cast<void**>(&text), nullptr, 1, 0,
                               nullptr)) {
        result = 1;
        for (char* cursor = text; cursor != nullptr;) {
            if (!ExecuteLine(TakeScriptLine(&cursor), true)) {
                result = 0;
                break;
            }
        }
        // The Extract lines at the script's end.
        if (result) result = CommitExtracts();
    }
    if (text != nullptr) VMem::Free(text, "daskell", __LINE__);
    VFile::CloseArchive(gArchive);
    gArchive = nullptr;
    return result;
}

int RunScripts(const char* archiveList, const char* gameFolder) {
    if (archiveList == nullptr || gameFolder == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    gExecuteQueue.granularity = 1024;
    VStr::Copy(gFolder, gameFolder, sizeof gFolder);
    int result = 1;
    for (const char* path = archiveList; *path != '\0'; path += std::strlen(path) + 1) {
        if (!RunArchiveScript(path)) {
            result = 0;
            break;
        }
    }
    if (result) {
        if (gExecuteQueue.length == 0) QueueCommand(kDefaultCommand);
        GrowBufferOps::Append(&gExecuteQueue, 1, "");
        result = StartQueuedCommands();
    }
    gFolder[0] = '\0';
    ReleaseQueue();
    return result;
}
