// The game locator and the registry hand-off.
#include "runner/locator.h"

#include "runner/logfile.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

const HandOffRow HandOffTable[] = {
    {"InstallPath", "Grim3.tvx", "SrcData"},           {"InstallPath", "Grim3Patch.tvx", "DstData"},
    {"InstallPath", "Grim3.exe", "Launcher"},          {"InstallPath", "Grim3_med.tvx", "SrcData2"},
    {"InstallPath", "Grim3Patch_med.tvx", "DstData2"}, {"InstallPath", "Grim3_low.tvx", "SrcData3"},
    {"InstallPath", "Grim3Patch_low.tvx", "DstData3"}, {"", "", nullptr},
};

namespace {

// The hand-off key: below the online-service root, in the current user's hive.
constexpr uint32_t kHandOffFlags = VReg::kOnlineRoot;
constexpr uint32_t kValueTextSize = 1300;

int Found(const char* folder, bool wasClean) {
    LogPrintf("Found installed game at %s\n", folder);
    // Finding the game is no warning: the run stays clean if it was before.
    if (wasClean) LogSetClean();
    return 1;
}

}  // namespace

int GameFileExists(const char* folder, const char* fileName) {
    if (folder == nullptr || fileName == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    // Joined in a buffer with room to spare, so that a path cut to a path's capacity can
    // never name some other file that happens to exist.
    char path[2 * VOs::kPathCapacity];
    VStr::Copy(path, folder, sizeof(path));
    PathJoin(path, fileName, sizeof(path));
    if (VStr::Len(path) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return 0;
    }
    uint32_t attributes = 0;
    return VOs::FileGetAttributes(path, &attributes) ? 1 : 0;
}

namespace {

// The search from ownFolder (null when the program's folder is not known): beside it, then in
// the folder that the registry names. wasClean: whether the log was clean before the search.
int Locate(const char* ownFolder, char* folder, uint32_t size, bool wasClean) {
    bool triedOwnFolder = false;
    if (ownFolder != nullptr) {
        if (GameFileExists(ownFolder, kGameExecutableName)) {
            if (ownFolder != folder) VStr::Copy(folder, ownFolder, size);
            return Found(folder, wasClean);
        }
        triedOwnFolder = true;
    }

    if (!LoadRegString(kGameKeyName, kInstallValueName, 0, folder, size, false)) {
        LogPrintf("NOTE: No registry entry HKEY_LOCAL_MACHINE/Software/Quorvane Entertainment/%s/%s\n",
                  kGameKeyName, kInstallValueName);
    } else if (folder[0] != '\0' && GameFileExists(folder, kGameExecutableName)) {
        // An empty entry names no folder: joined with it, the game's name would be looked
        // for in whatever the current folder happens to be.
        return Found(folder, wasClean);
    }

    LogPrintf("WARNING: Could not locate game through registry\n");
    if (triedOwnFolder) LogPrintf("WARNING: Could not locate game in current folder\n");
    LogPrintf("\n");
    return 0;
}

}  // namespace

int LocateGame(char* folder, uint32_t size) {
    if (folder == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    folder[0] = '\0';
    const bool wasClean = LogIsClean();
    if (!GetExecutableFolder(folder, size)) {
        LogPrintf("ERROR: Failed to get current directory\n");
        folder[0] = '\0';
        return Locate(nullptr, folder, size, wasClean);
    }
    return Locate(folder, folder, size, wasClean);
}

int LocateGameFrom(const char* ownFolder, char* folder, uint32_t size) {
    if (ownFolder == nullptr || folder == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    folder[0] = '\0';
    return Locate(ownFolder, folder, size, LogIsClean());
}

int NextListItem(const char** cursor, char* item, uint32_t size) {
    if (cursor == nullptr || *cursor == nullptr || item == nullptr || size == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    item[0] = '\0';
    const char* at = *cursor;
    if (*at == '\0') return 0;
    while (*at == ';')
        ++at;
    const char* end = at;
    while (*end != '\0' && *end != ';')
        ++end;
    uint32_t length = static_cast<uint32_t>(end - at);
    uint32_t copied = length < size - 1 ? length : size - 1;
    for (uint32_t i = 0; i < copied; ++i)
        item[i] = at[i];
    item[copied] = '\0';
    *cursor = *end == ';' ? end + 1 : end;
    return length != 0 ? 1 : 0;
}

namespace {

// The values themselves, each save logged when it fails; 0 at the first that fails.
int WriteHandOffValues(const char* archiveList, uint32_t pathLength, const char* gameFolder) {
    // Values of an older run must not survive; a key that is not there does not matter.
    VReg::DeleteKey(kHandOffKeyName, kHandOffFlags);
    if (!SaveRegData(kHandOffKeyName, "Patches", kHandOffFlags | VReg::kSaveMultiString, archiveList,
                     pathLength + 2))
        return 0;
    SaveRegNumber(kHandOffKeyName, "KeepFiles", kHandOffFlags, 1);

    for (const HandOffRow* row = HandOffTable; row->targetValue != nullptr; ++row) {
        char rowFolder[VOs::kPathCapacity];
        if (VStr::CompareI(row->sourceValue, kInstallValueName, VStr::kNoLimit) == 0) {
            VStr::Copy(rowFolder, gameFolder, sizeof(rowFolder));
        } else if (!LoadRegString(kGameKeyName, row->sourceValue, 0, rowFolder, sizeof(rowFolder), true)) {
            LogPrintf("ERROR: Could not find %s\n\n", kGameDisplayName);
            return 0;
        }

        char text[kValueTextSize] = "";
        const char* cursor = row->files;
        char item[VOs::kPathCapacity];
        bool first = true;
        while (NextListItem(&cursor, item, sizeof(item))) {
            char path[VOs::kPathCapacity];
            VStr::Copy(path, rowFolder, sizeof(path));
            PathJoin(path, item, sizeof(path));
            if (!first) VStr::Append(text, ";", sizeof(text));
            VStr::Append(text, path, sizeof(text));
            first = false;
        }
        if (!SaveRegString(kHandOffKeyName, row->targetValue, kHandOffFlags, text)) return 0;
    }
    return 1;
}

}  // namespace

int WriteHandOff(const char* archiveList, const char* gameFolder) {
    if (archiveList == nullptr || gameFolder == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    // Exactly one path: not empty, and nothing after its terminating zero.
    uint32_t pathLength = VStr::Len(archiveList);
    if (pathLength == 0 || archiveList[pathLength + 1] != '\0') {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }

    // One group: the values go to the disk together, with one wait for it instead of one per
    // value, and a run killed meanwhile leaves the older values whole. A failed save keeps
    // the values saved before it, as it would without the group.
    VReg::BeginChanges(kHandOffFlags);
    const int written = WriteHandOffValues(archiveList, pathLength, gameFolder);
    const uint32_t error = VOs::GetLastError();
    if (!VReg::EndChanges(kHandOffFlags)) {
        ReportRegistryError(kHandOffKeyName, "", true);
        return 0;
    }
    VErr::SetLastError(error);
    return written;
}
