// tvx check: the runner's script reading, argument taking, game paths and rules of what may
// be replaced and started (runner/script.h, vexil/os/process.h) on the program's own
// "daskell.lst", with every command's effect looked up instead of carried out. What earlier
// lines would have changed is kept in a plan of the game folder, so that later lines see it.
#include "tools/tvx/check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runner/locator.h"
#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/util.h"
#include "tools/tvx/inspect.h"
#include "tools/tvx/opened_archive.h"
#include "tools/tvx/payload_check.h"
#include "tools/tvx/runner_trust.h"
#include "tools/tvx/sign.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"
#include "vexil/os/process.h"

namespace Tvx {

namespace {

enum class Kind { kMissing, kFile, kFolder };
enum class Level { kOk, kWarning, kError };

// A line's verdict, and the first line of every message that the runner logs for it.
struct Verdict {
    Level level;
    std::string text;
    std::vector<std::string> logged;
};

// What the runner logs for a verdict worded as its own message: the message up to the
// explanation that follows it.
std::vector<std::string> LoggedPart(const std::string& text) {
    if (text.rfind("ERROR: ", 0) != 0 && text.rfind("WARNING: ", 0) != 0) return {};
    size_t cut = text.find("': ");
    if (cut != std::string::npos) return {text.substr(0, cut + 1)};
    cut = text.find(" (");
    return {cut == std::string::npos ? text : text.substr(0, cut)};
}

Verdict Ok(const std::string& text) {
    return {Level::kOk, text, {}};
}
Verdict Warning(const std::string& text, const std::string& logged) {
    return {Level::kWarning, text, {logged}};
}
Verdict Error(const std::string& text) {
    return {Level::kError, text, LoggedPart(text)};
}
Verdict Error(const std::string& text, const std::string& logged) {
    return {Level::kError, text, {logged}};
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
std::string Shown(const std::string& text) {
    return Shown(text.c_str());
}

std::string Quoted(const std::string& text) {
    return "'" + Shown(text) + "'";
}

// The folder that holds path; a separator at its end names the same entry.
std::string ParentOf(std::string path) {
    while (path.size() > 1 && VOs::IsPathSeparator(path.back()))
        path.pop_back();
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    PathRemoveFileName(buffer.data());
    return buffer.data();
}

// first joined to second as the runner's messages join them (PathJoin), for a path too long
// for a game path.
std::string Joined(const std::string& first, const std::string& second) {
    std::vector<char> buffer(first.size() + second.size() + 2);
    VStr::Copy(buffer.data(), first.c_str(), static_cast<uint32_t>(buffer.size()));
    PathJoin(buffer.data(), second.c_str(), static_cast<uint32_t>(buffer.size()));
    return buffer.data();
}

std::string KindName(Kind kind) {
    return kind == Kind::kFolder ? "a folder" : "a file";
}

// An entry of the game folder as the lines so far would leave it.
struct Node {
    bool exists = false;
    uint32_t attributes = 0;  // as FileGetAttributes reports the entry itself
    // Made by a line: then startError says why the system would not start it (0: it would),
    // and permissions names the file whose permissions it has (empty: a new file's).
    bool written = false;
    uint32_t startError = 0;
    std::string permissions;

    bool IsFolder() const { return exists && (attributes & VOs::kAttrDirectory) != 0; }
    bool IsLink() const { return exists && (attributes & VOs::kAttrReparsePoint) != 0; }
    Kind kind() const { return !exists ? Kind::kMissing : IsFolder() ? Kind::kFolder : Kind::kFile; }
};

Node FolderNode() {
    Node node;
    node.exists = true;
    node.attributes = VOs::kAttrDirectory;
    node.written = true;
    return node;
}

// The game folder as the lines so far would leave it: what they create or delete, over what
// the disk holds. Paths are walked part by part as the system walks them: every part on the
// way must be a folder, "." and ".." are resolved by name, and a path that ends in a
// separator names only a folder.
class Plan {
  public:
    // system: the system whose runner the program is, whose rules say what it starts.
    explicit Plan(VOs::ProgramSystem system) : system_(system) {}
    VOs::ProgramSystem system() const { return system_; }

    // The entry at path; asEntry reads a trailing separator as the folder calls do (a folder
    // create meets whatever holds the name).
    Node At(std::string path, bool asEntry = false) const {
        while (asEntry && path.size() > 1 && VOs::IsPathSeparator(path.back()))
            path.pop_back();
        std::string key;
        bool folderOnly = false;
        if (!Resolve(path, &key, &folderOnly)) return {};
        Node node = AtKey(key);
        if (folderOnly && !asEntry && node.exists) {
            if (!node.IsFolder()) return {};
            node.attributes &= ~VOs::kAttrReparsePoint;  // the system follows the link to its folder
        }
        return node;
    }
    Kind Look(const std::string& path) const { return At(path).kind(); }
    bool IsLink(const std::string& path) const { return At(path).IsLink(); }
    // Puts node at the entry that path names (a separator at its end names the same entry).
    void Put(std::string path, const Node& node) {
        while (path.size() > 1 && VOs::IsPathSeparator(path.back()))
            path.pop_back();
        std::string key;
        bool folderOnly = false;
        if (Resolve(path, &key, &folderOnly)) changes_[key] = node;
    }
    void Set(const std::string& path, Kind kind) {
        Node node;
        if (kind == Kind::kFolder) node = FolderNode();
        if (kind == Kind::kFile) {
            node.exists = node.written = true;
            node.attributes = VOs::kAttrArchive;
            node.startError = VOs::kErrorAccessDenied;
        }
        Put(path, node);
    }

    // Why the system would not start the file at path, or 0.
    uint32_t StartError(const std::string& path) const {
        const Node node = At(path);
        if (!node.exists) return VOs::kErrorFileNotFound;
        if (node.written) return node.startError;
        // A Windows runner here runs under Wine, which starts Windows programs and those of
        // this system alike.
        if (system_ == VOs::ProgramSystem::kWindows && VOs::kPathSeparator == '/' && !node.IsFolder()) {
            uint8_t head[VOs::kProgramHeadSize] = {};
            uint32_t got = 0;
            VOs::FileHandle file =
                VOs::FileOpen(path.c_str(), VOs::kFileRead, VOs::kShareRead, VOs::kOpenExisting);
            bool read = false;
            if (file != nullptr) {
                read = VOs::FileRead(file, head, sizeof head, &got);
                VOs::FileClose(file);
            }
            if (read && VOs::ProgramImageAccepted(system_, path.c_str(), head, got)) return 0;
        }
        return VOs::ProgramFileCheck(path.c_str()) ? 0 : VOs::GetLastError();
    }

    // The entries of a folder, as a search of it would find them then: those on the disk in
    // the order of the system's search, then those that the lines made.
    std::vector<std::pair<std::string, Node>> List(const std::string& folder) const {
        std::vector<std::pair<std::string, Node>> entries;
        std::string key;
        bool folderOnly = false;
        if (!Resolve(folder, &key, &folderOnly)) return entries;
        const Node self = AtKey(key);
        if (!self.IsFolder()) return entries;
        if (!self.written) {
            VOs::FindData found{};
            VOs::FindHandle find = VOs::FindFirst((key + VOs::kPathSeparator + "*").c_str(), &found);
            if (find != nullptr) {
                do {
                    if (found.attributes == 0xFFFFFFFF || std::strcmp(found.name, ".") == 0 ||
                        std::strcmp(found.name, "..") == 0)
                        continue;
                    Node node;
                    node.exists = true;
                    node.attributes = found.attributes;
                    entries.emplace_back(found.name, node);
                } while (VOs::FindNext(find, &found));
                VOs::FindClose(find);
            }
        }
        const std::string prefix = key + VOs::kPathSeparator;
        for (const auto& [changed, node] : changes_) {
            if (changed.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string name = changed.substr(prefix.size());
            if (name.empty() || name.find(VOs::kPathSeparator) != std::string::npos) continue;
            bool listed = false;
            for (auto& entry : entries) {
                if (entry.first != name) continue;
                entry.second = node;
                listed = true;
            }
            if (!listed) entries.emplace_back(name, node);
        }
        std::vector<std::pair<std::string, Node>> present;
        for (auto& entry : entries) {
            if (entry.second.exists) present.push_back(std::move(entry));
        }
        return present;
    }

  private:
    Node AtKey(const std::string& key) const {
        auto change = changes_.find(key);
        if (change != changes_.end()) return change->second;
        Node node;
        if (key.empty()) {
            node.exists = true;  // the current folder
            node.attributes = VOs::kAttrDirectory;
        } else {
            node.exists = VOs::FileGetAttributes(key.c_str(), &node.attributes);
        }
        return node;
    }
    bool IsFolderKey(const std::string& key) const { return AtKey(key).IsFolder(); }

    // The parts of a path, in reverse order (the next one last).
    static void PushParts(const std::string& path, std::vector<std::string>* pending) {
        std::vector<std::string> parts;
        for (size_t at = 0; at < path.size();) {
            if (VOs::IsPathSeparator(path[at])) {
                ++at;
                continue;
            }
            size_t end = at;
            while (end < path.size() && !VOs::IsPathSeparator(path[end]))
                ++end;
            parts.push_back(path.substr(at, end - at));
            at = end;
        }
        pending->insert(pending->end(), parts.rbegin(), parts.rend());
    }

    // The entry's key: the path walked part by part as the system walks it, "." and ".."
    // resolved where they stand and a link to a folder on the way (or at the end of a path
    // that ends in a separator) followed to its target, so that every name of an entry has
    // one key. False when a part on the way is no folder: the system finds nothing there.
    // *folderOnly: the path ends in a separator, so only a folder answers to it.
    bool Resolve(const std::string& path, std::string* key, bool* folderOnly) const {
        bool absolute = !path.empty() && VOs::IsPathSeparator(path[0]);
        std::vector<std::string> parts;
        auto current = [&] {
            std::string joined = absolute ? std::string(1, VOs::kPathSeparator) : std::string();
            for (size_t i = 0; i < parts.size(); ++i)
                joined += (i == 0 ? "" : std::string(1, VOs::kPathSeparator)) + parts[i];
            return joined;
        };
        *folderOnly = !path.empty() && VOs::IsPathSeparator(path.back());
        std::vector<std::string> pending;
        PushParts(path, &pending);
        uint32_t links = 0;
        for (;;) {
            // The entry walked so far, when more is to come: a folder, a link to one followed.
            if (!parts.empty() && (!pending.empty() || *folderOnly)) {
                const std::string walked = current();
                const Node node = AtKey(walked);
                if (!node.IsFolder()) return false;
                if (node.IsLink() && !node.written) {
                    std::error_code error;
                    const std::string target = std::filesystem::read_symlink(walked, error).string();
                    if (error || target.empty() || ++links > kLinkLimit) return false;
                    parts.pop_back();
                    if (VOs::IsPathSeparator(target[0])) {
                        absolute = true;
                        parts.clear();
                    }
                    PushParts(target, &pending);
                    continue;
                }
            }
            if (pending.empty()) break;
            const std::string part = pending.back();
            pending.pop_back();
            if (part == ".") continue;
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
                continue;
            }
            parts.push_back(part);
        }
        if (parts.empty()) *folderOnly = false;
        *key = current();
        return true;
    }

    // As many links as the system follows in one path.
    static constexpr uint32_t kLinkLimit = 40;

    VOs::ProgramSystem system_;
    std::map<std::string, Node> changes_;
};

// What a folder backup would do, counted.
struct FolderCounts {
    uint32_t copied = 0;
    uint32_t kept = 0;
    uint32_t folders = 0;
    std::vector<std::string> skipped;  // each one a warning of the runner
    std::vector<std::string> logged;
};

bool IsFileInPlan(const char* path, void* plan) {
    return static_cast<const Plan*>(plan)->Look(path) == Kind::kFile;
}

std::string StartProblem(uint32_t error) {
    switch (error) {
        case VOs::kErrorFileNotFound:
            return "the file is gone";
        case VOs::kErrorAccessDenied:
            return "it may not be executed (no execute permission)";
        case VOs::kErrorBadExeFormat:
            return "it is no program (empty, text or another format that the system does not start)";
        default:
            return ErrorText(error);
    }
}

class Checker {
  public:
    // The game folder fits in a path (RunCheck makes sure).
    Checker(VFile::HVARCHIVE archive, const std::string& gameFolder, VOs::ProgramSystem system, FILE* out)
        : out_(out), plan_(system) {
        VStr::Copy(run_.gameFolder, gameFolder.c_str(), sizeof run_.gameFolder);
        run_.archive = archive;
    }

    // Runs the script; false at the first line that would fail.
    bool Run(char* text) {
        bool failed = false;
        ForEachScriptLine(text, [&](uint32_t lineNumber, char* line) {
            if (failed) return;
            char word[kCommandWordSize];
            const char* rest = TakeCommandWord(line, word);
            std::fprintf(out_, "line %u: %s\n", lineNumber, Shown(line).c_str());
            const Verdict verdict = Execute(FindCommand(word), word, rest);
            std::fprintf(out_, "  %s: %s\n", LevelName(verdict.level), verdict.text.c_str());
            for (const std::string& logged : verdict.logged)
                std::fprintf(out_, "  logs: %s\n", logged.c_str());
            if (verdict.level == Level::kWarning) warnings_.push_back(lineNumber);
            if (verdict.level == Level::kError) {
                std::fprintf(
                    out_,
                    "result: the run would fail at line %u; the lines after it and the queued programs "
                    "are not run\n",
                    lineNumber);
                failed = true;
            }
        });
        return !failed;
    }

    // The programs that the runner starts after the script.
    bool Start() {
        if (queue_.empty()) {
            char line[kQueuedLineSize];
            QueuedLine(run_, kDefaultCommand, line);
            std::fprintf(out_, "start: %s (the default: the script queues no program)\n", line);
            queue_.push_back(line);
        } else {
            for (const std::string& line : queue_)
                std::fprintf(out_, "start: %s\n", line.c_str());
        }
        for (const std::string& line : queue_) {
            char program[kQueuedLineSize];
            size_t end = 0;
            const bool named = FindQueuedProgram(run_, line.c_str(), IsFileInPlan, &plan_, program, &end);
            const uint32_t error = named ? plan_.StartError(program) : 0;
            // Shown with the system's separators, as the system finds it.
            std::string shown = program;
            for (char& c : shown) {
                if (VOs::IsPathSeparator(c)) c = VOs::kPathSeparator;
            }
            if (named && error == 0) {
                std::fprintf(out_, "  ok: starts %s\n", shown.c_str());
                continue;
            }
            if (!named)
                std::fprintf(
                    out_,
                    "  error: no program file for '%s' (its first word, with \".exe\" when it has no "
                    "extension, or a longer part up to a blank)\n",
                    Shown(line).c_str());
            else
                std::fprintf(out_, "  error: %s cannot be started: %s\n", shown.c_str(),
                             StartProblem(error).c_str());
            std::fprintf(out_, "  logs: ERROR: unable to execute command %s\n", Quoted(line).c_str());
            std::fprintf(out_,
                         "result: the run would fail when it starts '%s'; the programs after it are not "
                         "started\n",
                         Shown(line).c_str());
            return false;
        }
        if (warnings_.empty()) {
            std::fprintf(out_, "result: the run would succeed\n");
        } else {
            std::string lines;
            for (uint32_t n : warnings_)
                lines += (lines.empty() ? "" : ", ") + std::to_string(n);
            std::fprintf(out_, "result: the run would succeed with warnings (line%s %s)\n",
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
            case ScriptCommand::kMakeFolder:
                return MakeFolder(rest);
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
        return Shown(path) + " is longer than " + std::to_string(VOs::kPathCapacity - 1) + " characters";
    }

    Verdict Delete(const char* rest) {
        std::string argument, problem, path;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to delete command" + problem);
        if (!GamePath(&path, argument))
            return Warning(TooLong(path) + "; the runner cannot delete it, warns and goes on",
                           "WARNING: unable to delete file " + Quoted(argument));
        const std::string logged = "WARNING: unable to delete file " + Quoted(path);
        const Node node = plan_.At(path);
        // The entry itself goes, a link too; only a folder stays (and a link to one named with
        // a separator at its end, which the system follows).
        if (!node.exists) return Warning(path + " does not exist; the runner warns and goes on", logged);
        if (node.IsFolder() && !node.IsLink())
            return Warning(path + " is a folder, which Delete does not remove; the runner warns and goes on",
                           logged);
        plan_.Put(path, Node{});
        return Ok(std::string("deletes the ") + (node.IsLink() ? "link " : "file ") + path);
    }

    // Reads a stored file through as the runner's Extract does, in pieces of one buffer, so
    // that a file of any size is checked; *size is its size and head its first bytes.
    bool ReadWhole(VFile::HVFILE file, uint32_t* size, std::vector<uint8_t>* head) {
        *size = VFile::GetFileSize(file, nullptr);
        std::vector<uint8_t> piece(1u << 20);
        bool ok = true;
        for (uint32_t remaining = *size; ok && remaining > 0;) {
            const uint32_t length =
                remaining < piece.size() ? remaining : static_cast<uint32_t>(piece.size());
            uint32_t got = 0;
            ok = VFile::ReadFileData(file, piece.data(), length, &got, nullptr) != 0 && got == length;
            if (ok && head->empty())
                head->assign(
                    piece.begin(),
                    piece.begin() + (length < VOs::kProgramHeadSize ? length : VOs::kProgramHeadSize));
            remaining -= length;
        }
        return ok;
    }

    Verdict Extract(const char* rest) {
        std::string argument, problem, path;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to EXTRACT command" + problem);
        const std::string loadFailed =
            "ERROR: unable to load file " + Quoted(argument) + " from patch archive";
        VFile::HVFILE stored = nullptr;
        if (VFile::OpenFile(run_.archive, argument.c_str(), 0, &stored) == 0)
            return Error(LibraryError("\"" + Shown(argument) + "\" cannot be loaded from the archive"),
                         loadFailed);
        const Verdict verdict = ExtractStored(argument, stored, loadFailed);
        VFile::CloseFile(stored);
        return verdict;
    }

    Verdict ExtractStored(const std::string& argument, VFile::HVFILE stored, const std::string& loadFailed) {
        std::string path;
        if (!GamePath(&path, argument))
            return Error("the target " + TooLong(path), "ERROR: unable to create file " + Quoted(argument));
        const std::string createFailed = "ERROR: unable to create file " + Quoted(path);
        const Node target = plan_.At(path);
        if (target.exists && !ExtractMayReplace(target.attributes))
            return Error(path + (target.IsFolder() ? " is a folder; the file cannot replace it"
                                                   : " is read-only; the runner does not replace it"),
                         createFailed);
        // The runner writes the whole file beside the target first, under a longer name.
        if (path.size() + std::strlen(kPartialSuffix) >= VOs::kPathCapacity)
            return Error("the target " + path + " leaves no room in a " +
                             std::to_string(VOs::kPathCapacity - 1) +
                             "-character path for the name that the runner writes it under first (\"" +
                             kPartialSuffix + "\" added)",
                         createFailed);
        const std::string parent = ParentOf(path);
        const Kind parentKind = plan_.Look(parent);
        if (parentKind != Kind::kFolder)
            return Error("the folder " + parent +
                             (parentKind == Kind::kFile ? " is a file" : " does not exist") +
                             " (Extract creates no folders)",
                         createFailed);
        uint32_t size = 0;
        std::vector<uint8_t> head;
        if (!ReadWhole(stored, &size, &head))
            return Error(LibraryError("\"" + Shown(argument) + "\" cannot be read from the archive"),
                         loadFailed);
        // The new file gets the permissions of the file that it replaces, as it stands (a link
        // lends nothing), or a new file's.
        Node made;
        made.exists = made.written = true;
        made.attributes = VOs::kAttrArchive;
        if (target.exists && !target.IsLink()) made.permissions = target.written ? target.permissions : path;
        const auto headSize = static_cast<uint32_t>(head.size());
        made.startError =
            VOs::ProgramImageCheck(path.c_str(), head.data(), headSize,
                                   made.permissions.empty() ? nullptr : made.permissions.c_str())
                ? 0
                : VOs::GetLastError();
        // Under Wine, a Windows runner starts a Windows program without execute permission too.
        if (plan_.system() == VOs::ProgramSystem::kWindows && VOs::kPathSeparator == '/' &&
            VOs::ProgramImageAccepted(plan_.system(), path.c_str(), head.data(), headSize))
            made.startError = 0;
        plan_.Put(path, made);
        return Ok("writes " + path + " (" + std::to_string(size) + " bytes" +
                  (target.exists ? "), replacing the existing file" : "), a new file"));
    }

    Verdict Queue(const char* rest) {
        std::string argument, problem;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to EXECUTE command" + problem);
        char line[kQueuedLineSize];
        if (!QueuedLine(run_, argument.c_str(), line))
            return Error("the command line " + TooLong(line),
                         "ERROR: unable to execute command " + Quoted(argument));
        queue_.push_back(line);
        return Ok("queues '" + Shown(line) + "', started after the script");
    }

    Verdict MustExist(const char* rest) {
        std::string argument, problem, path;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to MUSTEXIST command" + problem);
        if (!GamePath(&path, argument))
            return Error(TooLong(path) + ", so the runner finds nothing there",
                         "ERROR: required file " + Quoted(argument) + " not found");
        const Kind kind = plan_.Look(path);
        if (kind == Kind::kMissing)
            return Error(path + " does not exist: the runner stops here",
                         "ERROR: required file " + Quoted(path) + " not found");
        return Ok(path + " exists (" + KindName(kind) + ")");
    }

    // Every level of the folder from the game folder down, as the runner resolves them
    // (ResolveFolderArgument): each one a folder already or made; a file in the way fails.
    Verdict MakeFolder(const char* rest) {
        std::string argument, problem, path;
        if (!Argument(&rest, &argument, &problem))
            return Error("ERROR: invalid argument to MAKEFOLDER command" + problem);
        if (!GamePath(&path, argument)) return Error("the folder " + TooLong(path));
        std::vector<char> resolved(argument.size() + 1);
        if (!ResolveFolderArgument(argument.c_str(), resolved.data()))
            return Error("ERROR: unable to create directory '" + path +
                         "': it lies above the game folder, and MakeFolder makes folders only below it");
        const std::string relative = resolved.data();
        std::string made;
        uint32_t count = 0;
        for (size_t end = 1; end <= relative.size(); ++end) {
            if (end < relative.size() && relative[end] != VOs::kPathSeparator) continue;
            std::string level;
            GamePath(&level, relative.substr(0, end));
            const Kind kind = plan_.Look(level);
            if (kind == Kind::kFile)
                return Error("ERROR: unable to create directory '" + level + "': a file holds the name");
            if (kind == Kind::kMissing) {
                plan_.Set(level, Kind::kFolder);
                made += (made.empty() ? "" : ", ") + level;
                ++count;
            }
        }
        if (made.empty()) return Ok(path + " exists (a folder)");
        return Ok((count == 1 ? "creates the folder " : "creates the folders ") + made);
    }

    // Creates one folder level as the runner does: an existing entry of any kind (the
    // system reports a file of the name the same way) is fine; a missing parent is not.
    bool CreateFolder(const std::string& folder, std::string* problem, bool* created) {
        *created = false;
        if (plan_.At(folder, true).exists) return true;
        const std::string parent = ParentOf(folder);
        if (plan_.Look(parent) != Kind::kFolder) {
            *problem = "the folder " + folder + " cannot be created: " + parent + " is no folder";
            return false;
        }
        plan_.Put(folder, FolderNode());
        *created = true;
        return true;
    }

    Verdict Backup(const char* rest) {
        std::string source, destination, problem;
        if (!Argument(&rest, &source, &problem))
            return Error("ERROR: invalid source argument to backup command" + problem);
        if (!Argument(&rest, &destination, &problem))
            return Error("ERROR: invalid destination folder argument to backup command" + problem);
        const std::string copyFailed =
            "ERROR: unable to copy file " + Quoted(source) + " to " + Quoted(destination);
        const std::string folderFailed = "ERROR: unable to create directory " + Quoted(destination);
        std::string fullSource, fullDestination;
        const bool sourceFits = GamePath(&fullSource, source);
        if (!GamePath(&fullDestination, destination))
            return Error("the destination " + TooLong(fullDestination), folderFailed);
        if (sourceFits && PathLiesWithin(fullDestination.c_str(), fullSource.c_str()))
            return Error(
                "the destination " + fullDestination +
                    " lies in the source, whose backup would copy its own copies; the runner refuses "
                    "it before it copies anything",
                copyFailed);
        bool created = false;
        if (!CreateFolder(fullDestination, &problem, &created)) return Error(problem, folderFailed);
        const std::string made = created ? "creates the folder " + fullDestination + "; " : "";
        if (!sourceFits)
            return Warning(made + "the source " + TooLong(fullSource) + "; the runner warns and goes on",
                           "WARNING: unable to backup " + Quoted(source));
        const Node node = plan_.At(fullSource);
        if (!node.exists)
            return Warning(
                made + "the source " + fullSource + " does not exist; the runner warns and goes on",
                "WARNING: unable to backup " + Quoted(fullSource));
        if (node.IsLink())
            return Warning(made + "the source " + fullSource +
                               " is a link, which Backup never follows; the runner warns and goes on",
                           "WARNING: unable to backup link " + Quoted(fullSource));
        if (node.IsFolder()) {
            FolderCounts counts;
            const bool copied = BackupFolder(source, destination, &counts, &problem);
            if (!copied) {
                Verdict verdict = Error(made + problem);
                verdict.logged = counts.logged;
                return verdict;
            }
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
            return {Level::kWarning, text, counts.logged};
        }
        std::string target;
        if (!GamePath(&target, destination, source))
            return Error(made + "the backup " + TooLong(target), copyFailed);
        if (!CopyPlanned(fullSource, target, &created, &problem)) return Error(made + problem, copyFailed);
        if (!created) return Ok(made + "the backup " + target + " exists already and is kept");
        return Ok(made + "copies " + fullSource + " to " + target);
    }

    // A copy that never replaces: an existing target is the first backup and stays. The copy
    // has the data and the permissions of its source.
    bool CopyPlanned(const std::string& from, const std::string& to, bool* copied, std::string* problem) {
        *copied = false;
        const std::string parent = ParentOf(to);
        const Kind parentKind = plan_.Look(parent);
        const Node target = plan_.At(to, true);
        // Whatever holds the name stays; only a folder there makes the copy fail.
        if (target.IsFolder() && !target.IsLink()) {
            *problem = "copying " + from + " to " + to + " fails: that is a folder";
            return false;
        }
        if (target.exists) return true;
        // The runner copies into a file beside the backup first, under a longer name.
        if (to.size() + std::strlen(kBackupPartialSuffix) >= VOs::kPathCapacity) {
            *problem = "the backup " + to + " leaves no room in a " + std::to_string(VOs::kPathCapacity - 1) +
                       "-character path for the name that the runner copies it under first (\"" +
                       kBackupPartialSuffix + "\" added)";
            return false;
        }
        if (parentKind != Kind::kFolder) {
            *problem = "copying " + from + " to " + to + " fails: the folder " + parent +
                       (parentKind == Kind::kFile ? " is a file" : " does not exist");
            return false;
        }
        const Node source = plan_.At(from);
        Node copy;
        copy.exists = copy.written = true;
        copy.attributes = VOs::kAttrArchive | (source.attributes & VOs::kAttrReadOnly);
        copy.startError = plan_.StartError(from);
        copy.permissions = source.written ? source.permissions : from;
        plan_.Put(to, copy);
        *copied = true;
        return true;
    }

    bool BackupFolder(const std::string& source, const std::string& destination, FolderCounts* counts,
                      std::string* problem) {
        std::string folder, from;
        if (!GamePath(&folder, destination, source)) {
            *problem = "the folder " + TooLong(folder);
            counts->logged.push_back("ERROR: unable to create directory " +
                                     Quoted(Joined(destination, source)));
            return false;
        }
        bool created = false;
        if (!CreateFolder(folder, problem, &created)) {
            counts->logged.push_back("ERROR: unable to create directory " + Quoted(folder));
            return false;
        }
        if (created) ++counts->folders;
        std::string pattern;
        if (!GamePath(&pattern, source, "*")) return true;  // the runner's search finds nothing there
        GamePath(&from, source);
        for (const auto& [name, entry] : plan_.List(from)) {
            const std::string relative = Joined(source, name);
            std::string file;
            const std::string shown = GamePath(&file, source, name) ? file : relative;
            if (entry.IsLink() || (!entry.IsFolder() && IsPartialFileName(name.c_str()))) {
                counts->skipped.push_back((entry.IsLink() ? "the link " : "the temporary file ") + shown);
                counts->logged.push_back(std::string("WARNING: unable to backup ") +
                                         (entry.IsLink() ? "link " : "temporary file ") + Quoted(shown));
                continue;
            }
            if (entry.IsFolder()) {
                if (relative.size() >= VOs::kPathCapacity) {
                    *problem = "the folder " + TooLong(relative);
                    counts->logged.push_back("ERROR: unable to create directory " + Quoted(relative));
                    return false;
                }
                if (!BackupFolder(relative, destination, counts, problem)) return false;
                continue;
            }
            std::string to;
            const bool fits = GamePath(&file, source, name) && GamePath(&to, destination, relative);
            const std::string failed =
                "ERROR: unable to copy file " + Quoted(shown) + " to " +
                Quoted(fits || to.size() < VOs::kPathCapacity ? to : Joined(destination, relative));
            if (!fits) {
                *problem =
                    "copying " + name + " fails: " + TooLong(file.size() >= VOs::kPathCapacity ? file : to);
                counts->logged.push_back(failed);
                return false;
            }
            bool copied = false;
            if (!CopyPlanned(file, to, &copied, problem)) {
                counts->logged.push_back(failed);
                return false;
            }
            ++(copied ? counts->copied : counts->kept);
        }
        return true;
    }

    FILE* out_;  // where the report goes
    // The runner's record of the run: what its commands join paths below and read from.
    ScriptRun run_{};
    Plan plan_;
    std::vector<std::string> queue_;
    std::vector<uint32_t> warnings_;
};

// Whether the program file is a Windows program (it starts "MZ").
bool IsWindowsProgram(const std::string& path) {
    uint8_t head[2] = {};
    uint32_t got = 0;
    VOs::FileHandle file = VOs::FileOpen(path.c_str(), VOs::kFileRead, VOs::kShareRead, VOs::kOpenExisting);
    if (file == nullptr) return false;
    const bool read = VOs::FileRead(file, head, sizeof head, &got);
    VOs::FileClose(file);
    return read && got == 2 && head[0] == 'M' && head[1] == 'Z';
}

int Failed(FILE* out, const std::string& what, const std::vector<std::string>& logged = {}) {
    std::fprintf(out, "  error: %s\n", what.c_str());
    for (const std::string& line : logged)
        std::fprintf(out, "  logs: %s\n", line.c_str());
    std::fprintf(out, "result: the run would fail before the script\n");
    return 1;
}

// Where the runner, started from ownFolder, would find the game (the runner's own search),
// with what it logs on the way; false when it finds none.
bool FindGame(const std::string& ownFolder, std::string* found, std::vector<std::string>* logged) {
    LogReset();
    char folder[VOs::kPathCapacity];
    const bool located = LocateGameFrom(ownFolder.c_str(), folder, sizeof folder) != 0;
    char* text = LogCopyText();
    for (const char* at = text; at != nullptr && *at != '\0';) {
        const char* end = std::strpbrk(at, "\r\n");
        const std::string line(at, end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at));
        if (line.rfind("ERROR: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0 || line.rfind("NOTE: ", 0) == 0)
            logged->push_back(line);
        at = end == nullptr ? nullptr : end + 1;
    }
    LogFreeText(text);
    LogReset();
    *found = located ? folder : "";
    return located;
}

}  // namespace

int RunCheck(const std::string& program, const std::string& gameFolder, const std::string& runner,
             FILE* out) {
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
    std::fprintf(out, "program: %s\n", program.c_str());
    std::fprintf(out, "game folder: %s\n", gameFolder.c_str());
    // The runner looks for the game before anything else, from its own folder: the program
    // is run from the game folder.
    std::string found;
    std::vector<std::string> logged;
    if (!FindGame(gameFolder, &found, &logged)) {
        std::fprintf(out, "game: the runner started in %s finds no game there\n", gameFolder.c_str());
        return Failed(out,
                      std::string("no \"") + kGameExecutableName +
                          "\" beside the runner, and the registry names " + "no folder that holds one",
                      logged);
    }
    if (found == gameFolder) {
        std::fprintf(out, "game: the runner finds \"%s\" beside it\n", kGameExecutableName);
    } else {
        std::fprintf(
            out,
            "game: the runner finds no \"%s\" beside it, but the registry's install path %s holds one: "
            "the script runs there\n",
            kGameExecutableName, found.c_str());
    }
    if (!VOs::FileGetAttributes(program.c_str(), &attributes))
        return Failed(out, "the program does not exist", {"ERROR: archive not found: " + Quoted(program)});
    // As the runner opens its own executable: loose files and all.
    OpenedArchive opened(program, 0);
    if (opened.handle() == nullptr)
        return Failed(out, LibraryError("the program does not open as an archive"),
                      {"ERROR: can't open archive: " + Quoted(program)});
    // The keys and the policy are the runner's: those of the program itself (the runner in
    // front of its payload), or of the runner named for a bare archive.
    RunnerTrust trust;
    std::string error;
    uint64_t start = 0;
    uint32_t archiveSize = 0;
    const bool ownTrust = runner.empty();
    if (ownTrust && VFile::GetArchiveExtent(opened.handle(), &start, &archiveSize) == 0)
        return Failed(out, LibraryError("the archive's place in the program"));
    if (ownTrust && start == 0)
        return Failed(
            out, program + ": an archive with no runner in front of it; give --runner RUNNER, whose keys " +
                     "and policy decide");
    if (!ReadRunnerTrust(ownTrust ? program : runner, ownTrust ? start : UINT64_MAX, &trust, &error))
        return Failed(out, error);
    std::fprintf(out, "runner: %s %s\n", trust.source.c_str(), PolicyText(trust.record));
    PrintKeys(out, trust.strongKey, trust.weakKey, "the runner's");
    uint32_t code = VFile::AUTH_NOT_VERIFIED;
    const PayloadVerdict verdict = CheckPayload(opened.handle(), trust.Keys(), trust.record, &code);
    std::fprintf(out, "authentication: %s\n", VFile::AuthResultName(code));
    if (verdict != PayloadVerdict::kAccepted)
        return Failed(out,
                      RefusalReason(opened.handle(), verdict, code) +
                          "; the runner refuses the archive (\"ERROR: unable to authenticate archive\")",
                      {"ERROR: unable to authenticate archive"});
    char* text = nullptr;
    uint32_t size = 0;
    if (VFile::LoadFile(opened.handle(), kScriptName, reinterpret_cast<void**>(&text), &size, 1, 0,
                        nullptr) == 0)
        return Failed(out, LibraryError(std::string("\"") + kScriptName + "\" cannot be loaded") +
                               "; the runner fails without a message of its own");
    if (std::strlen(text) != size)
        std::fprintf(out, "note: \"%s\" holds a zero byte; the runner reads it only up to there\n",
                     kScriptName);
    std::fprintf(out, "script: \"%s\", %u bytes\n", kScriptName, size);
    // The lines that fail in any game folder, named before the walk, which stops at the first.
    std::vector<ScriptProblem> problems;
    if (FindScriptProblems(opened.handle(), &problems, &error)) {
        for (const ScriptProblem& problem : problems)
            std::fprintf(out, "payload: line %u fails in every game folder: %s\n", problem.line,
                         Shown(problem.message).c_str());
    }
    // What the runner starts is its own system's affair: a Windows runner starts "MZ"
    // programs, which need no execute permission.
    const VOs::ProgramSystem system = IsWindowsProgram(ownTrust ? program : runner)
                                          ? VOs::ProgramSystem::kWindows
                                          : VOs::ProgramSystem::kPosix;
    Checker checker(opened.handle(), found, system, out);
    const bool ran = checker.Run(text) && checker.Start();
    VFile::UnloadFile(text);
    return ran && problems.empty() ? 0 : 1;
}

}  // namespace Tvx
