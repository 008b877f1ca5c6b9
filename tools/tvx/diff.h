// tvx diff: the patch that turns one release of a game folder into the next. Two folders are
// compared file by file (size, then SHA-256 of the contents), and the result is a script
// "daskell.lst" and a tvx build manifest that stores it with the new and changed files.
//
// The script's lines, in this order, so that a run that fails partway never leaves a game
// that is half the old release and half the new one without its backups:
//   MustExist   the game's program (the first ".exe" at the top of the old folder, or the
//               file given), so that the patch runs only on an installed game;
//   MakeFolder  the backup folder's subfolders that the backups below need (Backup copies a
//               file only into a folder that exists);
//   Backup      every file that changes or goes, into the backup folder;
//   MakeFolder  the folders that the new release adds (Extract makes none);
//   Extract     the new and changed files;
//   Delete      the files that the new release no longer has, after every Extract;
//   Execute     the line given, if any.
// Each stored file gets the codec, of those allowed, that stores it smallest.
//
// What a script cannot do right is refused rather than guessed at: links and other files
// that are neither files nor folders, names that differ only in letter case (the Windows
// runner would take them for one), a path that becomes a folder or a folder that becomes a
// file, names that a script line cannot carry, and paths that cannot fit in the runner's
// paths with what it adds to them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Tvx {

class Progress;

struct DiffOptions {
    std::string require;  // the MustExist path; empty: the old release's first ".exe"
    std::string backupFolder = "Backup";
    std::string execute;                // an Execute line's argument, or none
    std::string codecs = "zlib+bzip2";  // the codecs each file may be stored with (--codec)
    Progress* progress = nullptr;       // the line that shows how far the comparison is, or none
};

// A file of the patch archive: its stored name, where its contents lie and its codec.
struct DiffFile {
    std::string storedName;
    std::string source;  // absolute
    std::string codec;   // a --codec name, or "none"
};

struct DiffPlan {
    std::vector<std::string> lines;  // the script's lines, without their line ends
    std::vector<DiffFile> files;     // in the order of their Extract lines
    uint32_t added = 0, changed = 0, removed = 0, folders = 0;
    // Folders that the new release no longer has: the runner removes no folder, so they stay,
    // emptied of the files that go.
    std::vector<std::string> keptFolders;
};

// Compares the releases and plans the patch. False with every problem found in *problems
// (each a line for the author), nothing planned.
bool PlanDiff(const std::string& oldFolder, const std::string& newFolder, const DiffOptions& options,
              DiffPlan* plan, std::vector<std::string>* problems);

// The script's text: the lines, each ended by CR LF.
std::string ScriptText(const DiffPlan& plan);

// Writes folder/daskell.lst and folder/patch.json (the manifest, which names the new
// release's files by their absolute paths), creating the folder when missing. The manifest
// reserves the weak signature and writes "(listfile)". False with a message.
bool WriteDiff(const DiffPlan& plan, const std::string& folder, std::string* error);

inline constexpr char kDiffManifestName[] = "patch.json";

// tvx diff OLD NEW -o FOLDER: the plan, written, and a line that says what it holds. Refuses
// an output folder inside either release. Exit status: 0 written, 1 refused or failed.
int RunDiff(const std::string& oldFolder, const std::string& newFolder, const std::string& out,
            const DiffOptions& options);

}  // namespace Tvx
