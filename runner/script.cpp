// The script interpreter: each archive of the list is opened, authenticated and its script
// run line by line; the programs queued on the way are started at the end.
#include "runner/script.h"

#include <cstring>

#include "runner/logfile.h"
#include "runner/script_internal.h"
#include "runner/trust.h"
#include "runner/util.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"

using namespace Script;

namespace {

// The handlers in the order of ScriptCommand.
constexpr int (*kHandlers[])(ScriptRun* run, const char* rest) = {
    CommandDelete, CommandExtract, CommandExecute, CommandBackup, CommandMustExist, CommandMakeFolder};

// Executes a line of the script. In a run, an Extract line's file waits beside those of the
// Extract lines next to it (StageExtract); any other line first puts them in place, as it
// expects to find them.
int ExecuteLine(ScriptRun* run, const char* line, bool inRun) {
    char word[kCommandWordSize];
    const char* rest = TakeCommandWord(line, word);
    if (word[0] == '\0') return 1;
    ScriptCommand command = FindCommand(word);
    if (command == ScriptCommand::kExtract)
        return inRun ? StageExtract(run, rest) : CommandExtract(run, rest);
    if (!CommitExtracts()) return 0;
    if (command != ScriptCommand::kUnknown) return kHandlers[static_cast<int>(command)](run, rest);
    LogPrintf("ERROR: unknown command '%s' in daskell script\n\n", word);
    return 0;
}

}  // namespace

int ExecuteScriptLine(ScriptRun* run, char** cursor) {
    if (run == nullptr || cursor == nullptr || *cursor == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    return ExecuteLine(run, TakeScriptLine(cursor), false);
}

int ExecuteScriptLine(char** cursor) {
    ScriptRun run{};
    const int result = ExecuteScriptLine(&run, cursor);
    ReleaseQueue(&run);
    return result;
}

int RunArchiveScript(const char* archivePath) {
    ScriptRun run{};
    const int result = RunArchiveScript(&run, archivePath);
    ReleaseQueue(&run);
    return result;
}

int RunArchiveScript(ScriptRun* run, const char* archivePath) {
    if (run == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    uint32_t attributes = 0;
    if (archivePath == nullptr || !VOs::FileGetAttributes(archivePath, &attributes)) {
        LogPrintf("ERROR: archive not found: '%s'\n\n", archivePath ? archivePath : "");
        return 0;
    }
    if (!VFile::OpenArchive(archivePath, 0, 0, &run->archive)) {
        run->archive = nullptr;
        LogPrintf("ERROR: can't open archive: '%s'\n%s\n\n", archivePath, LastErrorText());
        return 0;
    }
    int result = 0;
    char* text = nullptr;
    // What this program's build trusts: by default only a strong signature that verifies.
    TrustRecord trust = kStrictTrust;
    LoadOwnTrust(&trust);
    const PayloadVerdict verdict = CheckPayload(run->archive, VFile::AuthKeys{}, trust, nullptr);
    if (verdict == PayloadVerdict::kNotAuthentic) {
        LogPrintf("ERROR: unable to authenticate archive\n\n");
    } else if (verdict == PayloadVerdict::kUnreadable) {
        LogPrintf("ERROR: unable to authenticate archive\n%s\n\n", LastErrorText());
    } else if (verdict != PayloadVerdict::kAccepted) {
        LogPrintf("ERROR: unable to authenticate archive\n%s\n\n", PayloadVerdictText(verdict));
    } else if (VFile::LoadFile(run->archive, kScriptName, reinterpret_cast<void**>(&text), nullptr, 1, 0,
                               nullptr)) {
        result = 1;
        for (char* cursor = text; cursor != nullptr;) {
            if (!ExecuteLine(run, TakeScriptLine(&cursor), true)) {
                result = 0;
                break;
            }
        }
        // The Extract lines at the script's end.
        if (result) result = CommitExtracts();
    }
    if (text != nullptr) VMem::Free(text, "daskell", __LINE__);
    VFile::CloseArchive(run->archive);
    run->archive = nullptr;
    return result;
}

int RunScripts(const char* archiveList, const char* gameFolder) {
    if (archiveList == nullptr || gameFolder == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    // A folder cut to fit would be another folder: every path of the run would name it.
    if (std::strlen(gameFolder) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return 0;
    }
    ScriptRun run{};
    run.queue.granularity = 1024;
    VStr::Copy(run.gameFolder, gameFolder, sizeof run.gameFolder);
    int result = 1;
    for (const char* path = archiveList; *path != '\0'; path += std::strlen(path) + 1) {
        if (!RunArchiveScript(&run, path)) {
            result = 0;
            break;
        }
    }
    if (result) {
        if (run.queue.length == 0) QueueCommand(&run, kDefaultCommand);
        GrowBufferOps::Append(&run.queue, 1, "");
        result = StartQueuedCommands(run);
    }
    ReleaseQueue(&run);
    return result;
}
