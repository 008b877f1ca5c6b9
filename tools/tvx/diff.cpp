// tvx diff: two release folders compared, and the script and manifest of the patch between
// them. Paths are kept as the script names them: relative to the game folder, '\' between
// their parts.
#include "tools/tvx/diff.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "runner/script.h"
#include "tools/tvx/inputs.h"
#include "tools/tvx/output.h"
#include "tools/tvx/progress.h"
#include "tools/tvx/writer.h"
#include "vexil/comp/vcomp.h"
#include "vexil/os/path.h"

namespace Tvx {

namespace fs = std::filesystem;

namespace {

// The shortest game folder a runner is started for, a drive's root ("C:\"): a path that does
// not fit in the runner's paths even below it fits below none.
constexpr size_t kShortestGameFolder = 3;
// Passed to PathProblem as the extra length for folders, where files count the suffix of their
// unfinished copy instead.
constexpr size_t kFolderRoom = 12;

// The codecs a file may be stored with, in the order in which they are tried (the first of
// equal sizes wins). The lossy ADPCM codecs are not among them: a patched file must be the
// new release's file exactly.
struct CodecName {
    const char* name;
    uint8_t mask;
};
// The name of an entry goes into the manifest as the file's "codec", so it must be a spelling that
// ParseCodecs reads; the mask is what the trial archive in CodedSize is written with. Reordering
// the table changes which codec wins a tie.
constexpr CodecName kCodecs[] = {
    {"zlib", VComp::kMaskZlib},       {"bzip2", VComp::kMaskBzip2},   {"huffman", VComp::kMaskHuffman},
    {"implode", VComp::kMaskImplode}, {"sparse", VComp::kMaskSparse},
};

// Names the archive keeps for itself, and the script.
constexpr const char* kReservedNames[] = {kScriptName, "(listfile)", "(signature)", "(attributes)"};

// One file or folder found by Walk. The size stays 0 for a folder, and an empty path marks an
// entry whose name was already reported, so that its contents are not opened.
struct Entry {
    bool folder = false;
    uint64_t size = 0;
    fs::path path;
};
// Relative path as the script names it -> entry.
using Tree = std::map<std::string, Entry>;

// Only the letters A to Z change, whatever the locale. Bytes outside ASCII pass through as they
// are, which is enough here because NameProblem reports names that hold them.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The length test must come first: with a text shorter than the tail, the subtraction would wrap
// around and substr would throw.
bool EndsWithI(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && Lower(text.substr(text.size() - tail.size())) == Lower(tail);
}

// Why a part of a path cannot be named in a script line (or on Windows), or empty.
std::string NameProblem(const std::string& part) {
    // Returning here also keeps front() and back() below from being called on an empty string.
    if (part.empty()) return "is empty (two separators in a row, or one at an end)";
    for (char c : part) {
        // Plain char may be signed, and a byte such as 0xE9 would then be negative and pass for a
        // control character below 0x20. The unsigned copy keeps it in the range from 0x80 up.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "holds a control character, which ends a script's argument";
        if (c == '"') return "holds a double quote, which a script's argument cannot hold";
        if (c == '\\') return "holds a backslash, which the runner reads as a folder separator";
        if (byte >= 0x80)
            return "holds a character outside ASCII, which the Windows runner would read as other "
                   "characters of the system's code page";
        // strchr also finds the terminating zero of its list, but a zero byte has already been
        // refused above as a control character.
        if (std::strchr("<>:|?*", c) != nullptr)
            return std::string("holds '") + c + "', which Windows does not allow in a name";
    }
    if (part.front() == ' ' || part.back() == ' ')
        return "begins or ends with a blank, which the runner drops from a script's argument";
    if (part.back() == '.' && part != "." && part != "..")
        return "ends with a dot, which Windows drops from a name";
    // The device names, with or without an extension, name no file on Windows.
    const std::string stem = Lower(part.substr(0, part.find('.')));
    // Compared with the lower-case text before the first dot, so "CON", "con.txt" and "Con.tar.gz"
    // all give "con" and are refused, while "console.txt" gives "console" and passes.
    static const std::set<std::string> kDevices = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    if (kDevices.count(stem) != 0) return "is the name of a Windows device, which names no file there";
    return "";
}

// Every entry below root, links and all, none followed.
void Walk(const fs::path& root, const std::string& label, Tree* tree, std::vector<std::string>* problems) {
    // One error code serves the opening, each step and the status calls. The first failure ends
    // the walk, and the line after the loop turns it into one problem; entries found before it
    // stay in the tree.
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(root);
        std::string name;
        std::string problem;
        // Each part from the root down is tested, so everything below a badly named folder is
        // reported as well. Only the first problem of a path is kept, while the name is still
        // built in full for the message.
        for (const fs::path& part : relative) {
            const std::string text = part.string();
            if (problem.empty()) problem = NameProblem(text);
            name += (name.empty() ? "" : "\\") + text;
        }
        const std::string shown = label + "\\" + name;
        // The status is that of the entry itself and not of what a link points to. With a status
        // that follows links, a link to a folder would look like a folder and the test for links
        // would never hold.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(status)) {
            problems->push_back(shown +
                                ": a link; tvx diff follows none (the runner's Backup would not either): "
                                "put the file or folder it stands for in its place, or remove it");
            it.disable_recursion_pending();
            continue;
        }
        // Pipes, sockets and devices end up here. They have no fixed contents to compare or store,
        // so they are reported and left out of the tree.
        if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
            problems->push_back(shown + ": neither a file nor a folder");
            continue;
        }
        Entry entry;
        entry.folder = fs::is_directory(status);
        entry.path = it->path();
        if (!entry.folder) entry.size = it->file_size(ec);
        if (ec) break;
        if (!problem.empty()) entry.path.clear();  // checked only where a line names it
        (*tree)[name] = entry;
        // The entry is kept in the tree in spite of its name, so that PlanDiff still pairs it with
        // its namesake in the other release.
        if (!problem.empty()) problems->push_back(shown + ": the name " + problem);
    }
    if (ec) problems->push_back(label + ": " + ec.message());
}

// Compares SHA-256 digests, one file after the other. The result tells whether both files could be
// read; *same is set only then, so a caller must look at the result first.
bool SameContents(const fs::path& a, const fs::path& b, bool* same, std::string* error) {
    auto digest = [error](const fs::path& path, unsigned char* out) {
        std::ifstream in(path, std::ios::binary);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!in || context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
            *error = path.string() + ": cannot be read";
            return false;
        }
        std::vector<char> buffer(1u << 20);
        // The last read usually comes up short and sets the end and fail flags together, but
        // gcount() still counts the bytes it got. They are hashed before the loop ends; an empty
        // file hashes no bytes at all.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() > 0 &&
                EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
                break;
        }
        unsigned int length = 0;
        // A loop that stopped anywhere but at the end of the file met a read error, and a digest
        // of the part read so far must not be compared.
        if (!in.eof() || EVP_DigestFinal_ex(context.get(), out, &length) != 1) {
            *error = path.string() + ": cannot be read";
            return false;
        }
        return true;
    };
    unsigned char first[EVP_MAX_MD_SIZE], second[EVP_MAX_MD_SIZE];
    if (!digest(a, first) || !digest(b, second)) return false;
    *same = std::memcmp(first, second, 32) == 0;
    return true;
}

// The folder part of a script path, or empty at the top.
std::string FolderOf(const std::string& path) {
    // "data\maps\a.bin" gives "data\maps", and "a.bin" gives an empty string.
    const size_t cut = path.rfind('\\');
    return cut == std::string::npos ? "" : path.substr(0, cut);
}

// The folders of the set that hold no other folder of it: making those makes the rest.
std::vector<std::string> Deepest(const std::set<std::string>& folders) {
    std::vector<std::string> out;
    for (const std::string& folder : folders) {
        // The next element of the sorted set is not always a child, because a blank and other
        // characters sort before the backslash. In {"a", "a b", "a\b"} the element after "a" is "a
        // b"; searching from "a\" finds "a\b", so "a" is left out and the result is "a b" and
        // "a\b".
        auto next = folders.lower_bound(folder + "\\");
        const bool holdsAnother =
            next != folders.end() && next->compare(0, folder.size() + 1, folder + "\\") == 0;
        if (!holdsAnother) out.push_back(folder);
    }
    return out;
}

// The allowed codecs of a --codec list, in trying order; false for a list that is none or
// names a lossy codec.
bool AllowedCodecs(const std::string& text, std::vector<CodecName>* out, std::string* problem) {
    // Appends to *out, which the caller passes in empty. If no codec is selected the list stays
    // empty, and ChooseCodec then answers "none".
    uint8_t mask = 0;
    if (!ParseCodecs(text, &mask)) {
        *problem = "--codec " + text + ": expected codec names joined with '+', or none";
        return false;
    }
    if ((mask & (VComp::kMaskAdpcmMono | VComp::kMaskAdpcmStereo)) != 0) {
        *problem = "--codec " + text +
                   ": the ADPCM codecs are lossy, and a patched file must be the new one exactly";
        return false;
    }
    // Going through the table and not through the text fixes the order: "bzip2+zlib" and
    // "zlib+bzip2" give the same list, and so the same choice between equal sizes.
    for (const CodecName& codec : kCodecs)
        if ((mask & codec.mask) != 0) out->push_back(codec);
    return true;
}

// The size of an archive that holds the file alone with the codec, written as tvx build
// writes the manifest (its defaults, which the manifest leaves as they are): archives of one
// file differ in nothing else, so the smallest one stores the file smallest.
bool CodedSize(const std::string& storedName, const fs::path& source, uint8_t mask, uint64_t* size,
               std::string* error) {
    FileEntry entry;
    entry.storedName = storedName;
    entry.codecMask = mask;
    if (!ReadSource(source.string(), &entry, error)) return false;
    uint64_t end = 0;
    // Nothing is kept of the bytes. The size is the furthest end of any write, not the sum of
    // lengths, so that writing an offset again does not count twice: 100 bytes at 0, 50 at 100 and
    // then 32 at 0 give 150.
    const ArchiveSink sink = [&end](uint64_t offset, const uint8_t*, size_t length, std::string*) {
        end = std::max<uint64_t>(end, offset + length);
        return true;
    };
    // The sector size follows from the shift as 2 to the power of 9 plus the shift. With a shift
    // of 3 a sector has 4096 bytes, and files of up to 8192 bytes, two sectors, are tried with a
    // single thread.
    ArchiveOptions options = BuildDefaults();
    // Workers only pay off for a file of several sectors; the bytes are the same either way.
    if (entry.sourceSize <= (uint64_t{2} << (9 + options.sectorShift))) options.threads = 1;
    if (!WriteArchive(options, {entry}, sink, error)) return false;
    *size = end;
    return true;
}

// Writes one trial archive per allowed codec and keeps the name of the smallest. A file is
// therefore read and compressed once for each codec here, before the real build.
bool ChooseCodec(const std::string& storedName, const Entry& entry, const std::vector<CodecName>& codecs,
                 std::string* chosen, std::string* error) {
    *chosen = codecs.empty() ? "none" : codecs.front().name;
    // With no choice to make, or no bytes to compress, the first allowed codec stands and the file
    // is not read.
    if (codecs.size() < 2 || entry.size == 0) return true;
    uint64_t best = UINT64_MAX;
    for (const CodecName& codec : codecs) {
        uint64_t size = 0;
        if (!CodedSize(storedName, entry.path, codec.mask, &size, error)) return false;
        // Strictly smaller, so the earlier codec keeps a tie: zlib and bzip2 at 900 bytes each
        // leave zlib chosen.
        if (size < best) {
            best = size;
            *chosen = codec.name;
        }
    }
    return true;
}

// Returns the message, or an empty string when the path fits. The parameter added is the length of
// what gets appended to the path: a suffix for a file, kFolderRoom for a folder.
std::string PathProblem(const std::string& path, size_t added, const std::string& what) {
    // The 1 counts a separator after the game folder, and the strict comparison leaves one place
    // of the capacity free. If the capacity were 260, path and addition together could take 255
    // characters, since 3 + 1 + 255 is 259; that is the limit the message states.
    if (kShortestGameFolder + 1 + path.size() + added < VOs::kPathCapacity) return "";
    return path + ": " + what + " needs " + std::to_string(path.size() + added) +
           " characters with what the runner and the system add, too long for the runner's paths below any "
           "game folder (at most " +
           std::to_string(VOs::kPathCapacity - 2 - kShortestGameFolder) + " below \"C:\\\")";
}

}  // namespace

// Works in three stages: walk and classify the names, check everything that the script would name,
// then write the lines. The checks gather their problems instead of stopping at the first, so one
// run shows the author as many as possible; only a bad folder or codec list ends the plan early.
bool PlanDiff(const std::string& oldFolder, const std::string& newFolder, const DiffOptions& options,
              DiffPlan* plan, std::vector<std::string>* problems) {
    *plan = DiffPlan{};
    problems->clear();
    for (const std::string& folder : {oldFolder, newFolder}) {
        std::error_code ec;
        // is_directory follows links, so a link to a folder would pass it. The second test looks
        // at the link itself and refuses it, as Walk does for links further down.
        if (!fs::is_directory(folder, ec) || fs::is_symlink(fs::symlink_status(folder, ec))) {
            problems->push_back(folder + ": not a folder");
            return false;
        }
    }
    std::vector<CodecName> codecs;
    std::string problem;
    if (!AllowedCodecs(options.codecs, &codecs, &problem)) {
        problems->push_back(problem);
        return false;
    }
    Tree before, after;
    Walk(oldFolder, oldFolder, &before, problems);
    Walk(newFolder, newFolder, &after, problems);

    // One spelling per path, whatever the letter case: the Windows runner finds a file under
    // any case, so two spellings would be one file there.
    std::map<std::string, std::set<std::string>> spellings;
    // Names of both releases go into the same map, so "Data\a.bin" in the old one and "data\a.bin"
    // in the new one meet under one key with two spellings. The check of the backup folder further
    // down uses the same keys.
    for (const Tree* tree : {&before, &after})
        for (const auto& [name, entry] : *tree)
            spellings[Lower(name)].insert(name);
    for (const auto& [lower, names] : spellings) {
        if (names.size() < 2) continue;
        std::string list;
        for (const std::string& name : names)
            list += (list.empty() ? "" : "\", \"") + name;
        problems->push_back(
            "\"" + list +
            "\": names that differ only in letter case, which the Windows runner takes for one "
            "file: rename one so that the releases spell it alike");
    }

    std::vector<std::string> changed, removed, added;
    std::set<std::string> newFolders;
    Progress* progress = options.progress;
    if (progress) progress->Phase("comparing " + oldFolder + " and " + newFolder, after.size(), "names", 0);
    uint64_t compared = 0;
    for (const auto& [name, entry] : after) {
        if (progress) progress->Update(compared++, 0);
        // The lookup respects letter case. A file whose spelling changed counts as added here and
        // as removed below, but it has already been reported above, so no plan comes of it.
        auto old = before.find(name);
        if (old != before.end() && old->second.folder != entry.folder) {
            problems->push_back(name + ": a " + (old->second.folder ? "folder" : "file") + " in " +
                                oldFolder + " and a " + (entry.folder ? "folder" : "file") + " in " +
                                newFolder +
                                "; the runner can neither turn one into the other nor remove a folder");
            continue;
        }
        if (entry.folder) {
            // Only folders that are new need a line in the script; one that both releases have
            // exists in the installed game.
            if (old == before.end()) newFolders.insert(name);
            continue;
        }
        if (old == before.end()) {
            added.push_back(name);
            continue;
        }
        if (entry.path.empty() || old->second.path.empty()) continue;  // a name already reported
        // Contents are read only for equal sizes. A file that went from 10 to 12 bytes is changed
        // without being opened.
        bool same = old->second.size == entry.size;
        if (same) {
            std::string error;
            if (!SameContents(old->second.path, entry.path, &same, &error)) {
                problems->push_back(error);
                continue;
            }
        }
        if (!same) changed.push_back(name);
    }
    // The other direction: names that only the old release has. Files among them get a Backup and
    // a Delete line, folders only a note from RunDiff.
    for (const auto& [name, entry] : before) {
        if (after.count(name) != 0) continue;
        if (entry.folder)
            plan->keptFolders.push_back(name);
        else
            removed.push_back(name);
    }

    // The game's program, which must be there for the patch to run.
    std::string program = options.require;
    // The author may write either separator, but the keys of the tree hold backslashes. Without
    // this, "bin/game.exe" would never be found.
    std::replace(program.begin(), program.end(), '/', '\\');
    if (program.empty()) {
        // The map is sorted by byte value, so the first match does not depend on the order in
        // which the folder was read. Capitals sort before small letters: "Zeta.exe" is taken
        // before "alpha.exe". Names with a backslash lie in a subfolder and are passed over.
        for (const auto& [name, entry] : before) {
            if (!entry.folder && name.find('\\') == std::string::npos && EndsWithI(name, ".exe")) {
                program = name;
                break;
            }
        }
        if (program.empty())
            problems->push_back(oldFolder +
                                " holds no \".exe\" at the top: name the game's program with --require FILE");
    } else if (before.count(program) == 0) {
        problems->push_back("--require " + options.require + ": " + oldFolder +
                            " holds no such file or folder");
    }

    // The backup folder: below the game folder, and nothing of either release.
    std::vector<char> resolved(options.backupFolder.size() + 1);
    std::string backup;
    // If the argument cannot be resolved, backup stays empty, and the test of nameable below
    // reports it.
    if (ResolveFolderArgument(options.backupFolder.c_str(), resolved.data())) backup = resolved.data();
    std::replace(backup.begin(), backup.end(), VOs::kPathSeparator, '\\');
    // Only the first part decides whether the backups would land in a release: "Patches\Old" is
    // refused as soon as either release has anything called "patches" at its top, in any letter
    // case.
    const std::string backupTop = Lower(backup.substr(0, backup.find('\\')));
    bool nameable = !backup.empty();
    for (size_t start = 0; nameable && start <= backup.size(); start = backup.find('\\', start) + 1) {
        nameable = NameProblem(backup.substr(start, backup.find('\\', start) - start)).empty();
        // Must leave the loop at the last part. find() would return npos there, npos + 1 is 0, and
        // the loop would start again from the first part without end.
        if (backup.find('\\', start) == std::string::npos) break;
    }
    if (!nameable) {
        problems->push_back("--backup-folder " + options.backupFolder +
                            ": expected a folder below the game folder that a script line can name");
    } else if (spellings.count(backupTop) != 0) {
        problems->push_back("--backup-folder " + options.backupFolder + ": " +
                            backup.substr(0, backup.find('\\')) +
                            " is part of a release; choose a folder of the backups' own");
    }
    // The text becomes the argument of one script line, in which a tab separates arguments and a
    // line end closes the line. An empty text means that no Execute line is wanted, while one of
    // blanks alone is refused.
    if (options.execute.find_first_of("\"\t\r\n\x1A") != std::string::npos ||
        options.execute.size() >= VOs::kPathCapacity ||
        (!options.execute.empty() && options.execute.find_first_not_of(' ') == std::string::npos))
        problems->push_back("--execute: a command line of at most " + std::to_string(VOs::kPathCapacity - 1) +
                            " characters, without tabs, double quotes or line ends");

    // What the lines name must fit in the runner's paths, with the names it writes under first.
    std::set<std::string> backupFolders;
    // Only files that the old release has are backed up, so added files are not in these lists.
    // Each copy keeps its path below the backup folder: "data\a.bin" goes to "Backup\data\a.bin",
    // and its folder "Backup\data" is noted for the MakeFolder lines.
    for (const std::vector<std::string>* list : {&changed, &removed}) {
        for (const std::string& name : *list) {
            const std::string copy = backup + "\\" + name;
            std::string tooLong = PathProblem(copy, std::strlen(kBackupPartialSuffix), "its backup");
            if (!tooLong.empty()) problems->push_back(tooLong);
            backupFolders.insert(FolderOf(copy));
        }
    }
    // These are the files that Extract writes and the archive stores, so the limits of both apply
    // to their names. Removed files are in neither.
    for (const std::vector<std::string>* list : {&changed, &added}) {
        for (const std::string& name : *list) {
            std::string tooLong = PathProblem(name, std::strlen(kPartialSuffix), "the file");
            if (!tooLong.empty()) problems->push_back(tooLong);
            // For a name without a backslash rfind gives npos, and npos + 1 is 0, so the whole
            // name is taken.
            const std::string base = name.substr(name.rfind('\\') + 1);
            if (IsPartialFileName(base.c_str()))
                problems->push_back(name + ": the runner takes names that end in \"" + kPartialSuffix +
                                    "\" or \"" + kBackupPartialSuffix + "\" for its unfinished files");
            // The whole path is compared, so "(listfile)" at the top is refused, while the same
            // name inside a folder is not.
            for (const char* reserved : kReservedNames)
                if (Lower(name) == Lower(reserved))
                    problems->push_back(name + ": the archive keeps this name for itself");
        }
    }
    // Windows makes no folder whose path leaves fewer than 12 characters of a path free, room
    // for a short file name in it.
    std::set<std::string> folders = newFolders;
    folders.insert(backupFolders.begin(), backupFolders.end());
    for (const std::string& folder : folders) {
        std::string tooLong = PathProblem(folder, kFolderRoom, "the folder");
        if (!tooLong.empty()) problems->push_back(tooLong);
    }
    // Every line below relies on this: past this point each name can stand in a script line, has
    // one spelling, and fits in the runner's paths. A new check belongs above it.
    if (!problems->empty()) return false;

    plan->lines.push_back("MustExist\t" + program);
    // With "game.exe" and "data\a.bin" to save, the folders are "Backup" and "Backup\data".
    // Deepest keeps only the second, so a single MakeFolder line makes both. If only "game.exe" is
    // saved, "Backup" remains and needs no line.
    if (!changed.empty() || !removed.empty()) {
        // Backup makes its destination itself, one level: a deeper one needs its line.
        for (const std::string& folder : Deepest(backupFolders))
            if (folder != backup || backup.find('\\') != std::string::npos)
                plan->lines.push_back("MakeFolder\t" + folder);
        // Changed and removed files are backed up together, before any line that writes or
        // deletes, so the old contents still exist when they are copied.
        std::vector<std::string> goes = changed;
        goes.insert(goes.end(), removed.begin(), removed.end());
        std::sort(goes.begin(), goes.end());
        for (const std::string& name : goes)
            plan->lines.push_back("Backup\t" + name + "\t" + backup);
    }
    // Must come before the Extract lines, since a new file may lie in one of these folders.
    for (const std::string& folder : Deepest(newFolders))
        plan->lines.push_back("MakeFolder\t" + folder);
    std::vector<std::string> stored = changed;
    stored.insert(stored.end(), added.begin(), added.end());
    // A single order for the files and their Extract lines, independent of whether a file is new
    // or changed; the loop below appends to both lists in step.
    std::sort(stored.begin(), stored.end());
    uint64_t storedBytes = 0, coded = 0;
    for (const std::string& name : stored)
        storedBytes += after[name].size;
    if (progress) progress->Phase("choosing the codec of each file", stored.size(), "files", storedBytes);
    for (size_t index = 0; index < stored.size(); ++index) {
        const std::string& name = stored[index];
        // Called before the file's own size is added, so the line shows the bytes of files that
        // are finished, not of the one being tried.
        if (progress) progress->Update(index, coded);
        coded += after[name].size;
        DiffFile file;
        file.storedName = name;
        // The manifest is written to another folder, and ReadManifest takes a relative source as
        // lying below the manifest's own folder. An absolute path still finds the release from
        // there.
        file.source = fs::absolute(after[name].path).lexically_normal().string();
        std::string error;
        if (!ChooseCodec(name, after[name], codecs, &file.codec, &error)) {
            problems->push_back(error);
            return false;
        }
        plan->files.push_back(file);
        plan->lines.push_back("Extract\t" + name);
    }
    // Deleting comes last of the file steps: if an Extract fails, the runner stops and these files
    // are still in place.
    for (const std::string& name : removed)
        plan->lines.push_back("Delete\t" + name);
    if (!options.execute.empty()) plan->lines.push_back("Execute\t" + options.execute);
    plan->added = static_cast<uint32_t>(added.size());
    plan->changed = static_cast<uint32_t>(changed.size());
    plan->removed = static_cast<uint32_t>(removed.size());
    plan->folders = static_cast<uint32_t>(newFolders.size());
    return true;
}

std::string ScriptText(const DiffPlan& plan) {
    std::string text;
    for (const std::string& line : plan.lines)
        text += line + "\r\n";
    return text;
}

bool WriteDiff(const DiffPlan& plan, const std::string& folder, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        *error = folder + ": " + ec.message();
        return false;
    }
    nlohmann::json files = nlohmann::json::array();
    // The script is the first stored file. Its source is relative, so the build reads the copy
    // that is written beside the manifest below. DiffPlan::files does not hold it, and thus the
    // manifest has one entry more than the plan.
    files.push_back({{"name", kScriptName}, {"source", kScriptName}, {"codec", "none"}});
    for (const DiffFile& file : plan.files)
        files.push_back({{"name", file.storedName}, {"source", file.source}, {"codec", file.codec}});
    const nlohmann::json manifest = {{"listfile", true}, {"reserve_signature", true}, {"files", files}};
    const std::string script = ScriptText(plan);
    const std::string json = manifest.dump(2) + "\n";
    // The manifest is written only when the script was, because it refers to it.
    return WriteOutput((fs::path(folder) / kScriptName).string(),
                       std::vector<uint8_t>(script.begin(), script.end()), error) &&
           WriteOutput((fs::path(folder) / kDiffManifestName).string(),
                       std::vector<uint8_t>(json.begin(), json.end()), error);
}

int RunDiff(const std::string& oldFolder, const std::string& newFolder, const std::string& out,
            const DiffOptions& options) {
    std::error_code ec;
    // Resolves links and dots in the part of the path that exists and accepts a rest that does
    // not, since the output folder may still have to be made.
    const fs::path target = fs::weakly_canonical(fs::absolute(out), ec);
    for (const std::string& release : {oldFolder, newFolder}) {
        const fs::path folder = fs::weakly_canonical(fs::absolute(release), ec);
        // For a release "/g/new", a target "/g/new/patch" gives "patch" and "/g/new" itself gives
        // "."; both are refused. "/g/patch" gives "../patch", which leads out and is accepted. The
        // result is empty when no relative path exists, as between two Windows drives.
        const fs::path inside = target.lexically_relative(folder);
        if (!inside.empty() && *inside.begin() != "..") {
            std::fprintf(stderr, "tvx: -o %s: lies in the release %s; write the patch elsewhere\n",
                         out.c_str(), release.c_str());
            return 1;
        }
    }
    DiffPlan plan;
    std::vector<std::string> problems;
    Progress progress("", 0, "", 0);
    // The caller's options are const, so the progress line is set in a copy.
    DiffOptions shown = options;
    shown.progress = &progress;
    const bool planned = PlanDiff(oldFolder, newFolder, shown, &plan, &problems);
    // Ends the progress line before anything else is printed, whether the plan succeeded or not.
    progress.Finish();
    if (!planned) {
        for (const std::string& problem : problems)
            std::fprintf(stderr, "tvx: %s\n", problem.c_str());
        return 1;
    }
    std::string error;
    if (!WriteDiff(plan, out, &error)) {
        std::fprintf(stderr, "tvx: %s\n", error.c_str());
        return 1;
    }
    // Only notes: the patch has been written by now and the exit status stays 0.
    for (const std::string& folder : plan.keptFolders)
        std::fprintf(stderr,
                     "tvx: note: %s\\%s: a folder that the new release no longer has; the runner removes "
                     "no folders, so it stays, without the files that go\n",
                     oldFolder.c_str(), folder.c_str());
    std::printf(
        "diff: wrote %s (script lines: %zu) and %s (stored files: %zu); files added %u, changed %u, "
        "removed %u; folders added %u\n",
        (fs::path(out) / kScriptName).string().c_str(), plan.lines.size(),
        (fs::path(out) / kDiffManifestName).string().c_str(), plan.files.size(), plan.added, plan.changed,
        plan.removed, plan.folders);
    return 0;
}

}  // namespace Tvx
