// Delete, Execute and MustExist; Backup and Extract have files of their own. Each command
// takes the rest of its line; a failure is logged in the run's words and ends the run, a
// warning is logged and the script goes on.
#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

namespace Script {

namespace {

bool Exists(const char* path, uint32_t* attributes) {
    return VOs::FileGetAttributes(path, attributes);
}

}  // namespace

int CommandDelete(ScriptRun* run, const char* rest) {
    char argument[VOs::kPathCapacity];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to delete command\n\n");
        return 0;
    }
    char path[VOs::kPathCapacity];
    if (!GamePath(*run, path, argument) || !VOs::FileDelete(path)) {
        LogPrintf("WARNING: unable to delete file '%s'\n%s\n\n", path[0] ? path : argument, LastErrorText());
    }
    return 1;
}

int CommandExecute(ScriptRun* run, const char* rest) {
    char argument[VOs::kPathCapacity];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to EXECUTE command\n\n");
        return 0;
    }
    if (!QueueCommand(run, argument)) {
        LogPrintf("ERROR: unable to execute command '%s'\n%s\n\n", argument, LastErrorText());
        return 0;
    }
    return 1;
}

int CommandMustExist(ScriptRun* run, const char* rest) {
    char argument[VOs::kPathCapacity];
    if (!TakeArgument(&rest, argument)) {
        LogPrintf("ERROR: invalid argument to MUSTEXIST command\n\n");
        return 0;
    }
    char path[VOs::kPathCapacity];
    uint32_t attributes = 0;
    if (!GamePath(*run, path, argument) || !Exists(path, &attributes)) {
        LogPrintf("ERROR: required file '%s' not found\n%s\n\n", path[0] ? path : argument, LastErrorText());
        return 0;
    }
    return 1;
}

}  // namespace Script
