// Extract: a stored file of the patch archive written over its game file. The files of a run
// of Extract lines are written whole under their temporary names, put on the disk together
// and only then renamed onto their targets, in script order: one wait for the disk per run
// of lines instead of one per file, and a power cut never leaves a renamed file empty.
#include <cstring>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

namespace Script {

namespace {

// A file whose data is written under its temporary name, due for the disk and its rename.
// It stays open until then: the flush needs no second open of the name, and it flushes the
// very file that was written.
struct StagedFile {
    char target[VOs::kPathCapacity];
    uint32_t folderLength;  // the target's folder: its first folderLength characters
    VOs::FileHandle file;
};

// The staged files in script order, and the one buffer through which every file passes.
struct ExtractRun {
    StagedFile files[kExtractRunLimit];
    uint32_t count;
    uint8_t* buffer;
};
ExtractRun gRun;

void PartialName(char* partial, uint32_t size, const char* target) {
    VStr::Copy(partial, target, size);
    VStr::Append(partial, kPartialSuffix, size);
}

void DeletePartial(const char* target) {
    char partial[VOs::kPathCapacity + sizeof kPartialSuffix];
    PartialName(partial, sizeof partial, target);
    VOs::FileDelete(partial);
}

// Closes the staged file's temporary if it is still open (its close error does not matter:
// the file is renamed only after a close that succeeded).
void CloseStaged(StagedFile* staged) {
    if (staged->file != nullptr) VOs::FileClose(staged->file);
    staged->file = nullptr;
}

// Reports that the staged file at index could not be output, with the last error as it
// stands, and removes it and every staged file after it, up to count.
void FailFrom(uint32_t index, uint32_t count) {
    const uint32_t error = VOs::GetLastError();
    for (uint32_t i = index; i < count; ++i) {
        CloseStaged(&gRun.files[i]);
        DeletePartial(gRun.files[i].target);
    }
    VErr::SetLastError(error);
    LogPrintf("ERROR: unable to output file '%s'\n%s\n\n", gRun.files[index].target, LastErrorText());
}

bool SameFolder(const StagedFile& a, const StagedFile& b) {
    return a.folderLength == b.folderLength && std::memcmp(a.target, b.target, a.folderLength) == 0;
}

// Puts the data of every staged file on the disk, renames each onto its target in script
// order, then puts each folder's entries on the disk once. A file that fails is reported as
// its line would be; the files before it are in place, it and those after it are removed.
bool CommitRun() {
    const uint32_t count = gRun.count;
    gRun.count = 0;
    VOs::FileHandle handles[kExtractRunLimit];
    for (uint32_t i = 0; i < count; ++i)
        handles[i] = gRun.files[i].file;
    // The first file whose data could not be put on the disk: it and those after it stay
    // open for FailFrom, which removes them.
    uint32_t failed = count;
    uint32_t error = VOs::kErrorSuccess;
    if (!VOs::FilesFlush(handles, count, &failed)) error = VOs::GetLastError();
    for (uint32_t i = 0; i < failed; ++i) {
        StagedFile& staged = gRun.files[i];
        const bool closed = VOs::FileClose(staged.file);
        staged.file = nullptr;
        if (!closed) {
            failed = i;
            error = VOs::GetLastError();
        }
    }
    for (uint32_t i = 0; i < failed; ++i) {
        char partial[VOs::kPathCapacity + sizeof kPartialSuffix];
        PartialName(partial, sizeof partial, gRun.files[i].target);
        if (!VOs::FileMove(partial, gRun.files[i].target, true)) {
            FailFrom(i, count);
            return false;
        }
    }
    for (uint32_t i = 0; i < failed; ++i) {
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j)
            seen = SameFolder(gRun.files[j], gRun.files[i]);
        char folder[VOs::kPathCapacity];
        VStr::Copy(folder, gRun.files[i].target, gRun.files[i].folderLength + 1);
        if (!seen && !VOs::FolderFlush(folder)) {
            // Every rename is done: the last one into the folder names the failure.
            uint32_t last = i;
            for (uint32_t j = i + 1; j < failed; ++j) {
                if (SameFolder(gRun.files[j], gRun.files[i])) last = j;
            }
            const uint32_t flushError = VOs::GetLastError();
            for (uint32_t j = failed; j < count; ++j) {
                CloseStaged(&gRun.files[j]);
                DeletePartial(gRun.files[j].target);
            }
            VErr::SetLastError(flushError);
            LogPrintf("ERROR: unable to output file '%s'\n%s\n\n", gRun.files[last].target, LastErrorText());
            return false;
        }
    }
    if (failed == count) return true;
    VErr::SetLastError(error);
    FailFrom(failed, count);
    return false;
}

// A line that failed before its file was staged: the files staged before it are put in
// place first, as its line expects, and only then is its failure reported.
int FailLine(const char* message, const char* name, uint32_t error) {
    if (!CommitExtracts()) return 0;
    VErr::SetLastError(error);
    LogPrintf(message, name, LastErrorText());
    return 0;
}

// A new file under the temporary name, never one through a link there. A file of that name
// is either one of this run's, for a target named twice (or spelt two ways), which the
// commit then renames away, or a leftover of a run cut off midway, or something planted:
// the name itself goes, never what a link there leads to, and the create is tried once more.
// The staged files are held open: where the system allows a process fewer open files, the
// run so far is committed, which closes them, and the create is tried again.
bool CreatePartial(const char* partial, VOs::FileHandle* file) {
    *file = VOs::FileOpen(partial, VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
    if (*file == nullptr && VOs::GetLastError() == VOs::kErrorTooManyOpenFiles && gRun.count > 0) {
        if (!CommitExtracts()) return false;
        *file = VOs::FileOpen(partial, VOs::kFileWrite, VOs::kShareNone, VOs::kCreateNew);
    }
    if (*file != nullptr || VOs::GetLastError() != VOs::kErrorFileExists) return true;
    if (gRun.count > 0 && !CommitExtracts()) return false;
    *file = CreateTemporaryFile(partial);
    return true;
}

// Copies the stored file through the run's buffer into the open temporary. False with the
// last error set; *loading says whether the archive's read failed, not the file's write.
bool CopyStored(VFile::HVFILE stored, VOs::FileHandle file, bool* loading) {
    if (gRun.buffer == nullptr)
        gRun.buffer = static_cast<uint8_t*>(VMem::Alloc(kExtractPieceSize, "daskell", __LINE__));
    // A stored file is at most 0xFFFFFFFF bytes long; the handle is known, so that is its size.
    uint32_t remaining = VFile::GetFileSize(stored, nullptr);
    while (remaining > 0) {
        const uint32_t piece = remaining < kExtractPieceSize ? remaining : kExtractPieceSize;
        uint32_t got = 0;
        if (!VFile::ReadFileData(stored, gRun.buffer, piece, &got, nullptr) || got != piece) {
            if (VOs::GetLastError() == VOs::kErrorSuccess) VErr::SetLastError(VOs::kErrorHandleEof);
            *loading = true;
            return false;
        }
        uint32_t written = 0;
        if (!VOs::FileWrite(file, gRun.buffer, piece, &written) || written != piece) {
            if (VOs::GetLastError() == VOs::kErrorSuccess) VErr::SetLastError(VOs::kErrorDiskFull);
            *loading = false;
            return false;
        }
        remaining -= piece;
    }
    return true;
}

// Writes the stored file to the temporary beside target and stages it; 0 when the line
// failed (logged, nothing of it left).
int StageFile(const char* argument, VFile::HVFILE stored, const char* target) {
    char partial[VOs::kPathCapacity + sizeof kPartialSuffix];
    PartialName(partial, sizeof partial, target);
    VOs::FileHandle file = nullptr;
    uint32_t attributes = 0;
    const bool replaces = VOs::FileGetAttributes(target, &attributes);
    if (replaces && !ExtractMayReplace(attributes)) {
        // What creating the target itself would have met: it may not be replaced.
        VErr::SetLastError(VOs::kErrorAccessDenied);
    } else if (std::strlen(partial) >= VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
    } else if (!CreatePartial(partial, &file)) {
        return 0;  // the files staged before it failed, and said so
    }
    // The replaced file's permissions come first, before any data: a program stays a
    // program, and an owner-only file is never readable by others meanwhile. A link there
    // is replaced as it stands, and its target lends nothing: the new file gets the usual.
    if (file != nullptr && replaces && (attributes & VOs::kAttrReparsePoint) == 0 &&
        !VOs::FileCopyPermissions(target, file)) {
        const uint32_t error = VOs::GetLastError();
        VOs::FileClose(file);
        VOs::FileDelete(partial);
        file = nullptr;
        VErr::SetLastError(error);
    }
    if (file == nullptr)
        return FailLine("ERROR: unable to create file '%s'\n%s\n\n", target, VOs::GetLastError());
    bool loading = false;
    if (!CopyStored(stored, file, &loading)) {
        const uint32_t error = VOs::GetLastError();
        VOs::FileClose(file);
        VOs::FileDelete(partial);
        if (loading)
            return FailLine("ERROR: unable to load file '%s' from patch archive\n%s\n\n", argument, error);
        return FailLine("ERROR: unable to write file '%s'\n%s\n\n", target, error);
    }
    // Closed by the commit, after its flush; a close that fails there is reported as this
    // line's output failure, as it would be here.
    StagedFile& staged = gRun.files[gRun.count++];
    staged.file = file;
    VStr::Copy(staged.target, target, sizeof staged.target);
    const char* name = PathFileName(target);
    staged.folderLength = static_cast<uint32_t>(name - target);
    while (staged.folderLength > 1 && VOs::IsPathSeparator(target[staged.folderLength - 1]))
        --staged.folderLength;
    return gRun.count < kExtractRunLimit ? 1 : CommitExtracts();
}

}  // namespace

int StageExtract(ScriptRun* run, const char* rest) {
    char argument[VOs::kPathCapacity];
    if (!TakeArgument(&rest, argument)) {
        if (!CommitExtracts()) return 0;
        LogPrintf("ERROR: invalid argument to EXTRACT command\n\n");
        return 0;
    }
    VFile::HVFILE stored = nullptr;
    if (!VFile::OpenFile(run->archive, argument, 0, &stored))
        return FailLine("ERROR: unable to load file '%s' from patch archive\n%s\n\n", argument,
                        VOs::GetLastError());
    char path[VOs::kPathCapacity];
    int result = 0;
    if (!GamePath(*run, path, argument))
        result = FailLine("ERROR: unable to create file '%s'\n%s\n\n", argument, VOs::GetLastError());
    else
        result = StageFile(argument, stored, path);
    VFile::CloseFile(stored);
    return result;
}

int CommitExtracts() {
    const bool ok = gRun.count == 0 || CommitRun();
    if (gRun.buffer != nullptr) VMem::Free(gRun.buffer, "daskell", __LINE__);
    gRun.buffer = nullptr;
    return ok ? 1 : 0;
}

int CommandExtract(ScriptRun* run, const char* rest) {
    return StageExtract(run, rest) ? CommitExtracts() : 0;
}

}  // namespace Script

bool ExtractMayReplace(uint32_t attributes) {
    return (attributes & (VOs::kAttrDirectory | VOs::kAttrReadOnly)) == 0;
}
