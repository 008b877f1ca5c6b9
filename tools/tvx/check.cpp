// tvx check: the runner's script reading, argument taking and game paths (runner/script.h)
// on the program's own "daskell.lst", with every command's effect looked up instead of
// carried out. What earlier lines would have changed is kept in a plan of the game folder,
// so that later lines see it.
#include "tools/tvx/check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runner/script.h"
#include "runner/util.h"
#include "tools/tvx/inspect.h"
#include "tools/tvx/opened_archive.h"
#include "tools/tvx/runner_trust.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"

namespace Tvx {

namespace {

enum class Kind { kMissing, kFile, kFolder };
enum class Level { kOk, kWarning, kError };

struct Verdict {
    Level level;
    std::string text;
};

Verdict Ok(const std::string& text) {
    return {Level::kOk, text};
}
Verdict Warning(const std::string& text) {
    return {Level::kWarning, text};
}
Verdict Error(const std::string& text) {
    return {Level::kError, text};
}

const char* LevelName(Level level) {
    switch (level) {
        case Level::kOk:
            return "ok";
        case Level::kWarning:
            return "warning";
        default:
            return "error";
    }
}

// A script's text for the terminal: control characters as escapes.
std::string Shown(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += *c;
        }
    }
    return out;
}

// A path as a key of the plan: the system's separator throughout, none doubled or trailing.
std::string Key(const std::string& path) {
    std::string key;
    for (char c : path) {
        if (VOs::IsPathSeparator(c)) {
            if (!key.empty() && key.back() == VOs::kPathSeparator) continue;
            c = VOs::kPathSeparator;
        }
        key += c;
    }
    while (key.size() > 1 && key.back() == VOs::kPathSeparator)
        key.pop_back();
    return key;
}

std::string ParentOf(const std::string& path) {
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    PathRemoveFileName(buffer.data());
    return buffer.data();
}

std::string KindName(Kind kind) {
    return kind == Kind::kFolder ? "a folder" : "a file";
}

// An entry of a folder as a search finds it; a link is reported as such, never by its target.
struct Entry {
    Kind kind;
    bool link;
};

// The game folder as the lines so far would leave it: what they create or delete, over what
// the disk holds.
class Plan {
  public:
    Kind Look(const std::string& path) const {
        auto change = changes_.find(Key(path));
        if (change != changes_.end()) return change->second;
        uint32_t attributes = 0;
        if (!VOs::FileGetAttributes(path.c_str(), &attributes)) return Kind::kMissing;
        return (attributes & VOs::kAttrDirectory) != 0 ? Kind::kFolder : Kind::kFile;
    }
    void Set(const std::string& path, Kind kind) { changes_[Key(path)] = kind; }
    // What the lines make is never a link.
    bool IsLink(const std::string& path) const {
        uint32_t attributes = 0;
        return changes_.count(Key(path)) == 0 && VOs::FileGetAttributes(path.c_str(), &attributes) &&
               (attributes & VOs::kAttrReparsePoint) != 0;
    }

    // The entries of a folder by name, as a search of it would find them then.
    std::map<std::string, Entry> List(const std::string& folder) const {
        std::map<std::string, Entry> entries;
        std::string pattern = folder;
        pattern += VOs::kPathSeparator;
        pattern += '*';
        VOs::FindData found{};
        VOs::FindHandle find = VOs::FindFirst(pattern.c_str(), &found);
        if (find != nullptr) {
            do {
                if (found.attributes == 0xFFFFFFFF || std::strcmp(found.name, ".") == 0 ||
                    std::strcmp(found.name, "..") == 0)
                    continue;
                entries[found.name] = {
                    (found.attributes & VOs::kAttrDirectory) != 0 ? Kind::kFolder : Kind::kFile,
                    (found.attributes & VOs::kAttrReparsePoint) != 0};
            } while (VOs::FindNext(find, &found));
            VOs::FindClose(find);
        }
        const std::string prefix = Key(folder) + VOs::kPathSeparator;
        for (const auto& [key, kind] : changes_) {
            if (key.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string name = key.substr(prefix.size());
            if (name.empty() || name.find(VOs::kPathSeparator) != std::string::npos) continue;
            if (kind == Kind::kMissing)
                entries.erase(name);
            else
                entries[name] = {kind, false};
        }
        return entries;
    }

  private:
    std::map<std::string, Kind> changes_;
};

// What a folder backup would do, counted.
struct FolderCounts {
    uint32_t copied = 0;
    uint32_t kept = 0;
    uint32_t folders = 0;
    std::vector<std::string> skipped;  // each one a warning of the runner
};

class Checker {
  public:
    // The game folder fits in a path (RunCheck makes sure).
    Checker(VFile::HVARCHIVE archive, const std::string& gameFolder) {
        VStr::Copy(run_.gameFolder, gameFolder.c_str(), sizeof run_.gameFolder);
        run_.archive = archive;
    }

    // Runs the script; false at the first line that would fail.
    bool Run(char* text) {
        const std::string original = text;
        uint32_t lineNumber = 1;
        size_t counted = 0;  // line ends in original before this offset are counted
        for (char* cursor = text; cursor != nullptr;) {
            char* line = TakeScriptLine(&cursor);
            const auto offset = static_cast<size_t>(line - text);
            for (; counted < offset; ++counted) {
                const char c = original[counted];
                if (c == '\n' || (c == '\r' && original[counted + 1] != '\n')) ++lineNumber;
            }
            char word[kCommandWordSize];
            const char* rest = TakeCommandWord(line, word);
            if (word[0] == '\0') continue;  // blanks only: the runner skips the line
            std::printf("line %u: %s\n", lineNumber, Shown(line).c_str());
            const Verdict verdict = Execute(FindCommand(word), word, rest);
            std::printf("  %s: %s\n", LevelName(verdict.level), verdict.text.c_str());
            if (verdict.level == Level::kWarning) warnings_.push_back(lineNumber);
            if (verdict.level == Level::kError) {
                std::printf(
                    "result: the run would fail at line %u; the lines after it and the queued programs "
                    "are not run\n",
                    lineNumber);
                return false;
            }
        }
        return true;
    }

    // The programs that the runner starts after the script.
    bool Start() {
        if (queue_.empty()) {
            std::string line;
            GamePath(&line, kDefaultCommand);
            std::printf("start: %s (the default: the script queues no program)\n", line.c_str());
            queue_.push_back(line);
        } else {
            for (const std::string& line : queue_)
                std::printf("start: %s\n", line.c_str());
        }
        for (const std::string& line : queue_) {
            std::string program;
            if (FindProgram(line, &program)) {
                std::printf("  ok: starts %s\n", program.c_str());
                continue;
            }
            std::printf(
                "  error: no program file for '%s' (its first word, with \".exe\" when it has no "
                "extension, or a longer part up to a blank); the runner fails: \"ERROR: unable to "
                "execute command\"\n",
                Shown(line.c_str()).c_str());
            std::printf(
                "result: the run would fail when it starts '%s'; the programs after it are not "
                "started\n",
                Shown(line.c_str()).c_str());
            return false;
        }
        if (warnings_.empty()) {
            std::printf("result: the run would succeed\n");
        } else {
            std::string lines;
            for (uint32_t n : warnings_)
                lines += (lines.empty() ? "" : ", ") + std::to_string(n);
            std::printf("result: the run would succeed with warnings (line%s %s)\n",
                        warnings_.size() == 1 ? "" : "s", lines.c_str());
        }
        return true;
    }

  private:
    Verdict Execute(ScriptCommand command, const char* word, const char* rest) {
        switch (command) {
            case ScriptCommand::kDelete:
                return Delete(rest);
            case ScriptCommand::kExtract:
                return Extract(rest);
            case ScriptCommand::kExecute:
                return Queue(rest);
            case ScriptCommand::kBackup:
                return Backup(rest);
            case ScriptCommand::kMustExist:
                return MustExist(rest);
            default:
                return Error(std::string("ERROR: unknown command '") + Shown(word) + "' in daskell script");
        }
    }

    // An argument as the runner takes it (TakeArgument); *problem adds why one that is there
    // was refused.
    static bool Argument(const char** rest, std::string* argument, std::string* problem) {
        char taken[VOs::kPathCapacity];
        bool tooLong = false;
        if (!TakeArgument(rest, taken, &tooLong)) {
            *problem = tooLong ? " (the argument is longer than " + std::to_string(VOs::kPathCapacity - 1) +
                                     " characters)"
                               : "";
            return false;
        }
        *argument = taken;
        return true;
    }

    // game folder\first\second as the runner's commands join them (JoinGamePath); false when
    // the result does not fit in a path, *out then showing it as joined.
    bool GamePath(std::string* out, const std::string& first, const std::string& second = "") const {
        char joined[kGamePathJoinSize];
        const bool fits =
            JoinGamePath(run_, joined, first.c_str(), second.empty() ? nullptr : second.c_str());
        *out = joined;
        return fits;
    }

    static std::string TooLong(const std::string& path) {
        return Shown(path.c_str()) + " is longer than " + std::to_string(VOs::kPathCapacity - 1) +
               " characters";
    }

    Verdict Delete(const char* rest) {
        std::string argument, problem, path;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to delete command" + problem);
        if (!GamePath(&path, argument))
            return Warning(TooLong(path) + "; the runner cannot delete it, warns and goes on");
        switch (plan_.Look(path)) {
            case Kind::kFile:
                plan_.Set(path, Kind::kMissing);
                return Ok("deletes the file " + path);
            case Kind::kFolder:
                return Warning(path +
                               " is a folder, which Delete does not remove; the runner warns and goes on");
            default:
                return Warning(path + " does not exist; the runner warns and goes on");
        }
    }

    // Reads a stored file through as the runner's Extract does, in pieces of one buffer, so
    // that a file of any size is checked; *size is its size.
    bool ReadWhole(const std::string& name, uint32_t* size) {
        VFile::HVFILE file = nullptr;
        if (VFile::OpenFile(run_.archive, name.c_str(), 0, &file) == 0) return false;
        *size = VFile::GetFileSize(file, nullptr);
        std::vector<uint8_t> piece(1u << 20);
        bool ok = true;
        for (uint32_t remaining = *size; ok && remaining > 0;) {
            const uint32_t length =
                remaining < piece.size() ? remaining : static_cast<uint32_t>(piece.size());
            uint32_t got = 0;
            ok = VFile::ReadFileData(file, piece.data(), length, &got, nullptr) != 0 && got == length;
            remaining -= length;
        }
        const uint32_t error = VOs::GetLastError();
        VFile::CloseFile(file);
        VOs::SetLastError(error);
        return ok;
    }

    Verdict Extract(const char* rest) {
        std::string argument, problem, path;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to EXTRACT command" + problem);
        uint32_t size = 0;
        if (!ReadWhole(argument, &size))
            return Error(
                LibraryError("\"" + Shown(argument.c_str()) + "\" cannot be loaded from the archive"));
        if (!GamePath(&path, argument)) return Error("the target " + TooLong(path));
        // The runner writes the whole file beside the target first, under a longer name.
        if (path.size() + std::strlen(kPartialSuffix) >= VOs::kPathCapacity)
            return Error("the target " + path + " leaves no room in a " +
                         std::to_string(VOs::kPathCapacity - 1) +
                         "-character path for the name that the runner writes it under first (\"" +
                         kPartialSuffix + "\" added)");
        const std::string parent = ParentOf(path);
        const Kind parentKind = plan_.Look(parent);
        if (parentKind != Kind::kFolder)
            return Error("the folder " + parent +
                         (parentKind == Kind::kFile ? " is a file" : " does not exist") +
                         " (Extract creates no folders)");
        const Kind target = plan_.Look(path);
        if (target == Kind::kFolder) return Error(path + " is a folder; the file cannot replace it");
        plan_.Set(path, Kind::kFile);
        return Ok("writes " + path + " (" + std::to_string(size) + " bytes" +
                  (target == Kind::kFile ? "), replacing the existing file" : "), a new file"));
    }

    Verdict Queue(const char* rest) {
        std::string argument, problem, line;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to EXECUTE command" + problem);
        if (!GamePath(&line, argument)) return Error("the command line " + TooLong(line));
        queue_.push_back(line);
        return Ok("queues '" + Shown(line.c_str()) + "', started after the script");
    }

    Verdict MustExist(const char* rest) {
        std::string argument, problem, path;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to MUSTEXIST command" + problem);
        if (!GamePath(&path, argument)) return Error(TooLong(path) + ", so the runner finds nothing there");
        const Kind kind = plan_.Look(path);
        if (kind == Kind::kMissing) return Error(path + " does not exist: the runner stops here");
        return Ok(path + " exists (" + KindName(kind) + ")");
    }

    // Creates one folder level as the runner does: an existing one (or a file of the name,
    // which the system reports the same way) is fine; a missing parent is not.
    bool CreateFolder(const std::string& folder, std::string* problem, bool* created) {
        *created = false;
        if (plan_.Look(folder) != Kind::kMissing) return true;
        const std::string parent = ParentOf(folder);
        if (plan_.Look(parent) != Kind::kFolder) {
            *problem = "the folder " + folder + " cannot be created: " + parent + " is no folder";
            return false;
        }
        plan_.Set(folder, Kind::kFolder);
        *created = true;
        return true;
    }

    Verdict Backup(const char* rest) {
        std::string source, destination, problem;
        if (!Argument(&rest, &source, &problem))
            return Error("ERROR: invalid source argument to backup command" + problem);
        if (!Argument(&rest, &destination, &problem))
            return Error("ERROR: invalid destination folder argument to backup command" + problem);
        std::string fullSource, fullDestination;
        const bool sourceFits = GamePath(&fullSource, source);
        if (!GamePath(&fullDestination, destination))
            return Error("the destination " + TooLong(fullDestination));
        if (sourceFits && PathLiesWithin(fullDestination.c_str(), fullSource.c_str()))
            return Error("ERROR: unable to copy file '" + Shown(source.c_str()) + "' to '" +
                         Shown(destination.c_str()) + "': the destination " + fullDestination +
                         " lies in the source, whose backup would copy its own copies; the runner refuses "
                         "it before it copies anything");
        bool created = false;
        if (!CreateFolder(fullDestination, &problem, &created)) return Error(problem);
        const std::string made = created ? "creates the folder " + fullDestination + "; " : "";
        if (!sourceFits)
            return Warning(made + "the source " + TooLong(fullSource) + "; the runner warns and goes on");
        const Kind kind = plan_.Look(fullSource);
        if (kind == Kind::kMissing)
            return Warning(made + "the source " + fullSource +
                           " does not exist; the runner warns and goes on");
        if (plan_.IsLink(fullSource))
            return Warning(made + "the source " + fullSource +
                           " is a link, which Backup never follows; the runner warns and goes on");
        if (kind == Kind::kFolder) {
            FolderCounts counts;
            if (!BackupFolder(source, destination, &counts, &problem)) return Error(made + problem);
            std::string target;
            GamePath(&target, destination, source);
            std::string text = made + "copies the folder " + fullSource + " into " + target +
                               ": files copied: " + std::to_string(counts.copied) +
                               ", existing backups kept: " + std::to_string(counts.kept) +
                               ", folders created: " + std::to_string(counts.folders);
            if (counts.skipped.empty()) return Ok(text);
            text += "; left out, each with a warning:";
            for (const std::string& entry : counts.skipped)
                text += " " + entry + (&entry == &counts.skipped.back() ? "" : ",");
            return Warning(text);
        }
        std::string target;
        if (!GamePath(&target, destination, source)) return Error(made + "the backup " + TooLong(target));
        if (!CopyPlanned(fullSource, target, &created, &problem)) return Error(made + problem);
        if (!created) return Ok(made + "the backup " + target + " exists already and is kept");
        return Ok(made + "copies " + fullSource + " to " + target);
    }

    // A copy that never replaces: an existing target is the first backup and stays.
    bool CopyPlanned(const std::string& from, const std::string& to, bool* copied, std::string* problem) {
        *copied = false;
        const std::string parent = ParentOf(to);
        const Kind parentKind = plan_.Look(parent);
        if (parentKind != Kind::kFolder) {
            *problem = "copying " + from + " to " + to + " fails: the folder " + parent +
                       (parentKind == Kind::kFile ? " is a file" : " does not exist");
            return false;
        }
        const Kind target = plan_.Look(to);
        // Whatever holds the name stays; only a folder there makes the copy fail.
        if (target == Kind::kFolder && !plan_.IsLink(to)) {
            *problem = "copying " + from + " to " + to + " fails: that is a folder";
            return false;
        }
        if (target != Kind::kMissing) return true;
        // The runner copies into a file beside the backup first, under a longer name.
        if (to.size() + std::strlen(kBackupPartialSuffix) >= VOs::kPathCapacity) {
            *problem = "the backup " + to + " leaves no room in a " + std::to_string(VOs::kPathCapacity - 1) +
                       "-character path for the name that the runner copies it under first (\"" +
                       kBackupPartialSuffix + "\" added)";
            return false;
        }
        plan_.Set(to, Kind::kFile);
        *copied = true;
        return true;
    }

    bool BackupFolder(const std::string& source, const std::string& destination, FolderCounts* counts,
                      std::string* problem) {
        std::string folder, from;
        if (!GamePath(&folder, destination, source)) {
            *problem = "the folder " + TooLong(folder);
            return false;
        }
        bool created = false;
        if (!CreateFolder(folder, problem, &created)) return false;
        if (created) ++counts->folders;
        std::string pattern;
        if (!GamePath(&pattern, source, "*")) return true;  // the runner's search finds nothing there
        GamePath(&from, source);
        for (const auto& [name, entry] : plan_.List(from)) {
            char relative[2 * VOs::kPathCapacity];
            std::snprintf(relative, sizeof relative, "%s", source.c_str());
            PathJoin(relative, name.c_str(), sizeof relative);
            const Kind kind = entry.kind;
            if (entry.link || (kind == Kind::kFile && IsPartialFileName(name.c_str()))) {
                std::string file;
                GamePath(&file, source, name);
                counts->skipped.push_back((entry.link ? "the link " : "the temporary file ") + file);
                continue;
            }
            if (kind == Kind::kFolder) {
                if (std::strlen(relative) >= VOs::kPathCapacity) {
                    *problem = "the folder " + TooLong(relative);
                    return false;
                }
                if (!BackupFolder(relative, destination, counts, problem)) return false;
                continue;
            }
            std::string file, to;
            if (!GamePath(&file, source, name) || !GamePath(&to, destination, relative)) {
                *problem =
                    "copying " + name + " fails: " + TooLong(file.size() >= VOs::kPathCapacity ? file : to);
                return false;
            }
            bool copied = false;
            if (!CopyPlanned(file, to, &copied, problem)) return false;
            ++(copied ? counts->copied : counts->kept);
        }
        return true;
    }

    // The program that a queued line starts, found as the runner finds it: the shortest part of
    // the script's text (after the game folder) up to a blank, or the whole line, that names a
    // file below the game folder, each tried with ".exe" first when its name has no extension.
    bool FindProgram(const std::string& line, std::string* program) const {
        auto names = [this, program](const std::string& candidate) {
            if (candidate.empty()) return false;
            std::string name = candidate.substr(ParentOf(candidate).size());
            if (name.find('.') == std::string::npos && plan_.Look(candidate + ".exe") == Kind::kFile) {
                *program = candidate + ".exe";
                return true;
            }
            if (plan_.Look(candidate) != Kind::kFile) return false;
            *program = candidate;
            return true;
        };
        std::string base;
        GamePath(&base, "");
        const size_t textStart = line.compare(0, base.size(), base) == 0 ? base.size() : 0;
        for (size_t end = textStart + 1; end <= line.size(); ++end) {
            if (end < line.size() && line[end] != ' ' && line[end] != '\t') continue;
            if (names(line.substr(0, end))) return true;
        }
        return false;
    }

    // The runner's record of the run: what its commands join paths below and read from.
    ScriptRun run_{};
    Plan plan_;
    std::vector<std::string> queue_;
    std::vector<uint32_t> warnings_;
};

int Failed(const std::string& what) {
    std::printf("  error: %s\n", what.c_str());
    std::printf("result: the run would fail before the script\n");
    return 1;
}

}  // namespace

int RunCheck(const std::string& program, const std::string& gameFolder, const std::string& runner) {
    uint32_t attributes = 0;
    if (gameFolder.empty() || !VOs::FileGetAttributes(gameFolder.c_str(), &attributes) ||
        (attributes & VOs::kAttrDirectory) == 0) {
        std::fprintf(stderr, "tvx: %s: not a folder\n", gameFolder.c_str());
        return 1;
    }
    if (gameFolder.size() >= VOs::kPathCapacity) {
        std::fprintf(stderr, "tvx: %s: longer than the runner's %u-character paths\n", gameFolder.c_str(),
                     VOs::kPathCapacity - 1);
        return 1;
    }
    std::printf("program: %s\n", program.c_str());
    std::printf("game folder: %s\n", gameFolder.c_str());
    if (!VOs::FileGetAttributes(program.c_str(), &attributes))
        return Failed("ERROR: archive not found: '" + program + "'");
    // As the runner opens its own executable: loose files and all.
    OpenedArchive opened(program, 0);
    if (opened.handle() == nullptr)
        return Failed(LibraryError("ERROR: can't open archive: '" + program + "'"));
    // The keys and the policy are the runner's: those of the program itself (the runner in
    // front of its payload), or of the runner named for a bare archive.
    RunnerTrust trust;
    std::string error;
    uint64_t start = 0;
    uint32_t archiveSize = 0;
    const bool ownTrust = runner.empty();
    if (ownTrust && VFile::GetArchiveExtent(opened.handle(), &start, &archiveSize) == 0)
        return Failed(LibraryError("the archive's place in the program"));
    if (ownTrust && start == 0)
        return Failed(program +
                      ": an archive with no runner in front of it; give --runner RUNNER, whose keys " +
                      "and policy decide");
    if (!ReadRunnerTrust(ownTrust ? program : runner, ownTrust ? start : UINT64_MAX, &trust, &error))
        return Failed(error);
    std::printf("runner: %s %s\n", trust.source.c_str(), PolicyText(trust.record));
    PrintKeys(stdout, trust.strongKey, trust.weakKey, "the runner's");
    uint32_t code = VFile::AUTH_NOT_VERIFIED;
    const PayloadVerdict verdict = CheckPayload(opened.handle(), trust.Keys(), trust.record, &code);
    std::printf("authentication: %s\n", VFile::AuthResultName(code));
    if (verdict != PayloadVerdict::kAccepted)
        return Failed(VerdictReason(verdict, code) + "; the runner refuses the archive (\"ERROR: unable to " +
                      "authenticate archive\")");
    char* text = nullptr;
    uint32_t size = 0;
    if (VFile::LoadFile(opened.handle(), kScriptName, reinterpret_cast<void**>(&text), &size, 1, 0,
                        nullptr) == 0)
        return Failed(LibraryError(std::string("\"") + kScriptName + "\" cannot be loaded") +
                      "; the runner fails without a message of its own");
    if (std::strlen(text) != size)
        std::printf("note: \"%s\" holds a zero byte; the runner reads it only up to there\n", kScriptName);
    std::printf("script: \"%s\", %u bytes\n", kScriptName, size);
    Checker checker(opened.handle(), gameFolder);
    const bool ran = checker.Run(text) && checker.Start();
    VFile::UnloadFile(text);
    return ran ? 0 : 1;
}

}  // namespace Tvx
