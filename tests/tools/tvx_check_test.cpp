// tvx check, run as a process on signed patch programs against a game folder: the verdict of
// every line of a passing script (earlier lines' effects seen by later ones), the line that
// ends each failing one, the programs that would start (and those that the system would not
// start), what Extract may not replace, paths with "." and ".." parts and a separator at
// their end, where the runner finds the game, the lines that fail in every folder, the
// refusals before the script, and that the game folder is left exactly as it was; the runner
// whose keys and signature policy decide (the program's own, or the one given for an
// archive not yet appended). tests/e2e/check_agreement_cases.py compares check with real runs.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/shell.h"
#include "program_images.h"
#include "runner/trust.h"
#include "tvx_keys.h"
#include "tvx_run.h"
#include "vexil/os/posix/resource_res.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test_shell::Quote;
using test_shell::ReadAll;
using test_shell::WriteAll;
using tvx_keys::BuildHasDevKeys;
using tvx_keys::DevKey;
using tvx_keys::LenientRunner;
using tvx_keys::RunnerLines;
using tvx_keys::StrictRunner;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// One reported script line: its number in the file, the verdict word and the verdict's text.
struct Reported {
    std::string verdict;
    std::string text;
};

class TvxCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_check_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        game_ = (folder_ / "game").string();
        const std::vector<std::string> files = {"Maps/a.w",    "Maps/b.w",        "old.txt",
                                                "My Map.w",    "data/readme.txt", "Sub/f1",
                                                "Sub/Deep/f2", "Grimhold III.exe"};
        for (const std::string& name : files)
            WriteAll(folder_ / "game" / name, Text("game file " + name + "\n"));
        // The programs are scripts that the system starts.
        for (const std::string& name : {std::string("VELQUIN.EXE"), std::string("tools/run.exe")})
            WriteProgram(folder_ / "game" / name, kProgram, 0755);
        WriteAll(folder_ / "new.txt", Text("new text\n"));
        WriteAll(folder_ / "readme.txt", Text("new readme\n"));
        WriteAll(folder_ / "program", Text(kProgram));
        // tvx reads the game's install path as the runner does: from hives of the test's own.
        registry_ = (folder_ / "registry").string();
        setenv("VEXIL_REGISTRY", registry_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VEXIL_REGISTRY");
        fs::remove_all(folder_);
    }

    static constexpr char kProgram[] = "#!/bin/sh\nexit 0\n";
    static void WriteProgram(const fs::path& path, const std::string& data, unsigned mode) {
        WriteAll(path, Text(data));
        fs::permissions(path, static_cast<fs::perms>(mode));
    }

    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }

    enum class Signed { kNone, kWeak, kBoth };

    // A patch program whose script is the text given (none when script is null), signed as
    // asked with the development keys, on a copy of the runner that requires the strong
    // signature. Its archive alone stays in p.tvx.
    std::string Program(const char* script, Signed sign = Signed::kBoth) {
        std::vector<std::string> args = {"build", "-o", Path("p.tvx"), "--reserve-signature"};
        // A program to extract, under both names that the folder has programs of.
        args.push_back(Path("program") + "=VELQUIN.EXE");
        args.push_back(Path("program") + "=tools\\new.exe");
        if (script != nullptr) {
            WriteAll(folder_ / "daskell.lst", Text(script));
            args.push_back(Path("daskell.lst") + "=daskell.lst");
        }
        args.push_back(Path("new.txt") + "=data\\new.txt");
        args.push_back(Path("readme.txt") + "=data\\readme.txt");
        args.push_back(Path("new.txt") + "=nofolder\\x.txt");
        args.push_back(Path("new.txt") + "=Sub");
        EXPECT_EQ(0, Tvx(args)) << err_;
        if (sign == Signed::kWeak) {
            EXPECT_EQ(0, Tvx({"sign", Path("p.tvx"), "--weak", DevKey("weak-private.pem")}));
        }
        if (sign == Signed::kBoth) {
            EXPECT_EQ(0, Tvx({"sign", Path("p.tvx"), "--weak", DevKey("weak-private.pem"), "--strong",
                              DevKey("strong-private.pem")}))
                << err_;
        }
        WriteAll(folder_ / "runner", ReadAll(StrictRunner()));
        EXPECT_EQ(0, Tvx({"append", Path("runner"), Path("p.tvx"), "-o", Path("patch.exe"), "--force"}))
            << err_;
        return Path("patch.exe");
    }

    // Runs the check (with --runner when one is given) and keeps its report by script line;
    // the game folder must not change.
    int Check(const std::string& program, const std::string& runner = "") {
        const std::string before = Listing();
        std::vector<std::string> args = {"check", program, game_};
        if (!runner.empty()) args.insert(args.end(), {"--runner", runner});
        const int status = Tvx(args);
        EXPECT_EQ(before, Listing()) << "check changed the game folder";
        lines_.clear();
        std::istringstream in(out_);
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            if (text.rfind("line ", 0) == 0) {
                number = std::stoi(text.substr(5));
            } else if (number != 0 && text.rfind("  ", 0) == 0) {
                const size_t colon = text.find(": ");
                lines_[number] = {text.substr(2, colon - 2), text.substr(colon + 2)};
                number = 0;
            }
        }
        return status;
    }

    // Every entry below the game folder with its size and modification time.
    std::string Listing() const {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(game_)) {
            std::string line = entry.path().string();
            if (entry.is_regular_file())
                line += " " + std::to_string(entry.file_size()) + " " +
                        std::to_string(entry.last_write_time().time_since_epoch().count());
            entries.push_back(line);
        }
        std::sort(entries.begin(), entries.end());
        std::string all;
        for (const std::string& line : entries)
            all += line + "\n";
        return all;
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    std::string Game(const std::string& name) const { return game_ + "/" + name; }

    fs::path folder_;
    std::string registry_;
    std::string game_;
    std::string out_, err_;
    std::map<int, Reported> lines_;
};

TEST_F(TvxCheck, PassingScript) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    struct Case {
        const char* line;
        const char* verdict;  // null: the line is skipped, nothing is reported
        std::string fragment;
    } cases[] = {
        {"Delete old.txt", "ok", "deletes the file " + Game("old.txt")},
        {"delete gone.txt", "warning", Game("gone.txt") + " does not exist"},
        {"Delete Sub", "warning", Game("Sub") + " is a folder"},
        {"Delete My Map.w   ", "ok", "deletes the file " + Game("My Map.w")},
        {" \t ", nullptr, ""},
        {"MustExist Maps\\a.w", "ok", Game("Maps/a.w") + " exists (a file)"},
        {"MUSTEXIST data", "ok", "exists (a folder)"},
        {"Extract data\\new.txt", "ok", "writes " + Game("data/new.txt") + " (9 bytes), a new file"},
        {"eXtract data\\readme.txt", "ok", "replacing the existing file"},
        // What earlier lines would do counts: the file just extracted exists.
        {"MustExist data\\new.txt", "ok", "exists"},
        {"Backup Maps\tOld", "ok",
         "creates the folder " + Game("Old") + "; copies the folder " + Game("Maps") + " into " +
             Game("Old/Maps") + ": files copied: 2, existing backups kept: 0, folders created: 1"},
        {"Backup Maps\\a.w\tOld", "ok", "the backup " + Game("Old/Maps/a.w") + " exists already and is kept"},
        {"Backup \"Sub\" \"Old\"", "ok", "files copied: 2, existing backups kept: 0, folders created: 2"},
        {"Backup VELQUIN.EXE\tOld", "ok", "copies " + Game("VELQUIN.EXE") + " to " + Game("Old/VELQUIN.EXE")},
        {"Backup missing.txt\tOld", "warning", "the source " + Game("missing.txt") + " does not exist"},
        {"Backup old.txt\tOld2", "warning", "creates the folder " + Game("Old2") + "; the source"},
    };
    std::string script;
    for (const Case& c : cases)
        script += std::string(c.line) + "\r\n";
    // A blank line and a Ctrl-Z at the end change nothing, and the numbers count real lines.
    script.insert(0, "\r\n");
    script += "\x1A";
    ASSERT_EQ(0, Check(Program(script.c_str()))) << out_ << err_;
    int number = 2;
    std::string warnings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.verdict == nullptr) {
            EXPECT_EQ(0u, lines_.count(number));
        } else {
            ASSERT_EQ(1u, lines_.count(number)) << out_;
            EXPECT_EQ(c.verdict, lines_[number].verdict);
            EXPECT_NE(std::string::npos, lines_[number].text.find(c.fragment)) << lines_[number].text;
            if (std::string(c.verdict) == "warning")
                warnings += (warnings.empty() ? "" : ", ") + std::to_string(number);
        }
        ++number;
    }
    // The program's own runner decides, with the keys it carries.
    EXPECT_EQ(0u, out_.rfind("program: " + Path("patch.exe") + "\ngame folder: " + game_ +
                                 "\ngame: the runner finds \"Grimhold III.exe\" beside it\n" +
                                 RunnerLines(Path("patch.exe"), true) + "authentication: AUTH_AUTHENTIC\n",
                             0))
        << out_;
    EXPECT_NE(std::string::npos, out_.find("start: " + Game("VELQUIN.EXE") +
                                           " (the default: the script queues no program)\n  ok: "))
        << out_;
    EXPECT_NE(std::string::npos,
              out_.find("result: the run would succeed with warnings (lines " + warnings + ")\n"))
        << out_;
}

TEST_F(TvxCheck, QueuedPrograms) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    // Both queued programs, in script order, and not the default; ".exe" is added to a name
    // without one, and the first part that names a file is the program.
    ASSERT_EQ(0, Check(Program("Execute tools\\run -x\nExecute VELQUIN.EXE /s\n"))) << out_;
    EXPECT_EQ("ok", lines_[1].verdict);
    EXPECT_NE(std::string::npos, lines_[1].text.find("queues '" + game_ + "/tools\\run -x'"));
    const size_t first = out_.find("start: " + game_ + "/tools\\run -x\n");
    const size_t second = out_.find("start: " + Game("VELQUIN.EXE /s") + "\n");
    ASSERT_NE(std::string::npos, first) << out_;
    ASSERT_NE(std::string::npos, second) << out_;
    EXPECT_LT(first, second);
    EXPECT_NE(std::string::npos, out_.find("starts " + Game("tools/run.exe") + "\n")) << out_;
    EXPECT_EQ(std::string::npos, out_.find("the default"));
    EXPECT_NE(std::string::npos, out_.find("result: the run would succeed\n")) << out_;

    // A program that no file names fails the run after the script, and stops the starts.
    ASSERT_EQ(1, Check(Program("Execute setup -x\nExecute VELQUIN.EXE\nMustExist data\n"))) << out_;
    EXPECT_EQ("ok", lines_[3].verdict);
    EXPECT_NE(std::string::npos, out_.find("  error: no program file for '" + Game("setup -x") + "'"))
        << out_;
    EXPECT_NE(std::string::npos,
              out_.find("result: the run would fail when it starts '" + Game("setup -x") + "'"))
        << out_;
    EXPECT_EQ(std::string::npos, out_.find("starts " + Game("VELQUIN.EXE")));
    // A program that an earlier line extracts is there by then, with the permissions of the
    // file it replaced.
    ASSERT_EQ(0, Check(Program("Extract VELQUIN.EXE\nExecute VELQUIN.EXE /s\n"))) << out_;
    EXPECT_NE(std::string::npos, out_.find("  ok: starts " + Game("VELQUIN.EXE") + "\n")) << out_;
}

TEST_F(TvxCheck, WhatTheSystemStarts) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    const std::string noProgram = "it is no program";
    const std::string noExecute = "it may not be executed";
    struct Case {
        const char* name;
        std::string data;  // the updater's file in the game folder; "-" for none
        unsigned mode;
        const char* script;
        std::string problem;  // empty: it starts
    } cases[] = {
        {"a script", kProgram, 0755, "MustExist data\n", ""},
        {"an empty file", "", 0755, "MustExist data\n", noProgram},
        {"a text file", "some text\n", 0755, "MustExist data\n", noProgram},
        {"no execute bit", kProgram, 0644, "MustExist data\n", noExecute},
        // Extract gives the new file the permissions of the one it replaces.
        {"replaced, executable", "some text\n", 0755, "Extract VELQUIN.EXE\n", ""},
        {"replaced, not executable", kProgram, 0644, "Extract VELQUIN.EXE\n", noExecute},
        // A new file is never executable.
        {"new", "-", 0, "Extract tools\\new.exe\nExecute tools\\new\n", noExecute},
        {"new text", kProgram, 0755, "Extract data\\new.txt\nExecute data\\new.txt\n", noExecute},
        {"text replacing a program", kProgram, 0755, "Extract data\\readme.txt\nExecute data\\readme.txt\n",
         noProgram},
        {"deleted", kProgram, 0755, "Delete VELQUIN.EXE\n", "no program file"},
    };
    WriteProgram(folder_ / "game" / "data" / "readme.txt", kProgram, 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_ / "game" / "VELQUIN.EXE");
        if (c.data != "-") WriteProgram(folder_ / "game" / "VELQUIN.EXE", c.data, c.mode);
        const int status = Check(Program(c.script));
        // The queued line, as the runner logs it: the game folder and the text as written.
        const std::string script = c.script;
        const size_t execute = script.find("Execute ");
        const std::string queued =
            game_ + "/" +
            (execute == std::string::npos
                 ? "VELQUIN.EXE"
                 : script.substr(execute + 8, script.find('\n', execute) - execute - 8));
        if (c.problem.empty()) {
            EXPECT_EQ(0, status) << out_;
            EXPECT_NE(std::string::npos, out_.find("  ok: starts " + Game("VELQUIN.EXE") + "\n")) << out_;
            continue;
        }
        EXPECT_EQ(1, status) << out_;
        EXPECT_NE(std::string::npos, out_.find(c.problem)) << out_;
        EXPECT_EQ(std::string::npos, out_.find("  ok: starts ")) << out_;
        EXPECT_NE(std::string::npos, out_.find("  logs: ERROR: unable to execute command '" + queued + "'\n"))
            << out_;
        EXPECT_NE(std::string::npos, out_.find("result: the run would fail when it starts")) << out_;
    }
}

TEST_F(TvxCheck, FailingLines) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    const std::string longName(300, 'x');
    struct Case {
        std::string script;  // the last line fails; a MustExist after it must not be reported
        std::string fragment;
    } cases[] = {
        {"Frobnicate x", "ERROR: unknown command 'Frobnicate' in daskell script"},
        {"\"Delete", "ERROR: invalid argument to delete command"},
        {"Delete " + longName, "ERROR: invalid argument to delete command (the argument is longer than 259"},
        {"Extract   ", "ERROR: invalid argument to EXTRACT command"},
        {"Execute", "ERROR: invalid argument to EXECUTE command"},
        {"MustExist", "ERROR: invalid argument to MUSTEXIST command"},
        {"Backup", "ERROR: invalid source argument to backup command"},
        {"Backup Maps", "ERROR: invalid destination folder argument to backup command"},
        {"Backup Maps Old", "ERROR: invalid destination folder argument to backup command"},
        {"Extract missing.txt", "\"missing.txt\" cannot be loaded from the archive"},
        {"Extract nofolder\\x.txt",
         "the folder " + Game("nofolder") + " does not exist (Extract creates no folders)"},
        {"Extract Sub", Game("Sub") + " is a folder; the file cannot replace it"},
        {"MustExist nothing", Game("nothing") + " does not exist"},
        {"Delete old.txt\nMustExist old.txt", Game("old.txt") + " does not exist"},
        {"Backup Maps\\a.w\tOld", "the folder " + Game("Old/Maps") + " does not exist"},
        {"Backup Maps\tNo\\Deeper", "the folder " + Game("No/Deeper") + " cannot be created"},
        {"Backup old.txt\tMaps\\a.w", "the folder " + Game("Maps/a.w") + " is a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string script = "MustExist Maps\n" + c.script + "\nMustExist data\n";
        const int last = 2 + static_cast<int>(std::count(c.script.begin(), c.script.end(), '\n'));
        ASSERT_EQ(1, Check(Program(script.c_str()))) << out_;
        EXPECT_EQ("ok", lines_[1].verdict);
        ASSERT_EQ(1u, lines_.count(last)) << out_;
        EXPECT_EQ("error", lines_[last].verdict);
        EXPECT_NE(std::string::npos, lines_[last].text.find(c.fragment)) << lines_[last].text;
        EXPECT_EQ(0u, lines_.count(last + 1)) << out_;
        EXPECT_NE(std::string::npos,
                  out_.find("result: the run would fail at line " + std::to_string(last) + ";"))
            << out_;
        EXPECT_EQ(std::string::npos, out_.find("start: "));
    }
}

TEST_F(TvxCheck, BackupLeavesOutLinksAndRefusesItsOwnSource) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    fs::create_directory_symlink("/", folder_ / "game" / "Maps" / "root");
    fs::create_symlink(folder_ / "new.txt", folder_ / "game" / "Maps" / "out.txt");
    WriteAll(folder_ / "game" / "Maps" / "c.w~", Text("half"));
    ASSERT_EQ(1, Check(Program("Backup Maps\tOld\nBackup Maps\\root\tOld\nBackup Maps\tMaps\\x\\..\\Old\n")))
        << out_;
    EXPECT_EQ("warning", lines_[1].verdict);
    // In the order of the system's search of the folder, as the runner meets them.
    EXPECT_NE(std::string::npos,
              lines_[1].text.find("files copied: 2, existing backups kept: 0, folders created: 1; left out, "
                                  "each with a warning: "))
        << lines_[1].text;
    for (const std::string& left : {"the temporary file " + Game("Maps/c.w~"),
                                    "the link " + Game("Maps/out.txt"), "the link " + Game("Maps/root")})
        EXPECT_NE(std::string::npos, lines_[1].text.find(left)) << lines_[1].text;
    for (const std::string& logged : {"WARNING: unable to backup temporary file '" + Game("Maps/c.w~") + "'",
                                      "WARNING: unable to backup link '" + Game("Maps/out.txt") + "'",
                                      "WARNING: unable to backup link '" + Game("Maps/root") + "'"})
        EXPECT_NE(std::string::npos, out_.find("  logs: " + logged + "\n")) << out_;
    EXPECT_EQ("warning", lines_[2].verdict);
    EXPECT_NE(std::string::npos, lines_[2].text.find("the source " + Game("Maps/root") + " is a link"));
    EXPECT_EQ("error", lines_[3].verdict);
    EXPECT_NE(std::string::npos,
              lines_[3].text.find("the destination " + Game("Maps/x/../Old") + " lies in the source"))
        << lines_[3].text;
    EXPECT_NE(std::string::npos,
              out_.find("  logs: ERROR: unable to copy file 'Maps' to 'Maps\\x\\..\\Old'\n"))
        << out_;
}

// A Windows runner starts Windows programs ("MZ"), with or without execute permission; here,
// under Wine, the programs of this system too.
TEST_F(TvxCheck, WhatAWindowsRunnerStarts) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    // The runner's trust resources, in a PE image of their own.
    const Bytes res = ReadAll(VEXIL_NATIVE_RUNNER_RES);
    std::vector<program_images::Resource> resources;
    for (const char* name : {kTrustRecordName, kStrongKeyResourceName, kWeakKeyResourceName}) {
        const void* data = nullptr;
        uint32_t size = 0;
        bool typeFound = false;
        ASSERT_TRUE(VOs::ResFind(res.data(), static_cast<uint32_t>(res.size()), kTrustResourceType, name,
                                 &data, &size, &typeFound))
            << name;
        const auto* bytes = static_cast<const uint8_t*>(data);
        resources.push_back({kTrustResourceType, name, 0, Bytes(bytes, bytes + size)});
    }
    WriteAll(folder_ / "Daskell.exe", program_images::MakePe(resources).bytes);
    struct Case {
        const char* name;
        std::string data;  // the updater in the game folder
        unsigned mode;
        const char* script;
        const char* problem;  // null: it starts
    } cases[] = {
        {"an image", "MZ image", 0644, "MustExist data\n", nullptr},
        {"a script", kProgram, 0755, "MustExist data\n", nullptr},
        {"a script without execute bit", kProgram, 0644, "MustExist data\n", "it may not be executed"},
        {"an empty file", "", 0755, "MustExist data\n", "it is no program"},
        {"a text file", "text", 0755, "MustExist data\n", "it is no program"},
        // The stored VELQUIN.EXE is a script, with the permissions of the image it replaces.
        {"an image replaced by a script", "MZ image", 0644, "Extract VELQUIN.EXE\n",
         "it may not be executed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteProgram(folder_ / "game" / "VELQUIN.EXE", c.data, c.mode);
        Program(c.script);
        EXPECT_EQ(c.problem == nullptr ? 0 : 1, Check(Path("p.tvx"), Path("Daskell.exe"))) << out_;
        if (c.problem == nullptr)
            EXPECT_NE(std::string::npos, out_.find("  ok: starts " + Game("VELQUIN.EXE") + "\n")) << out_;
        else
            EXPECT_NE(std::string::npos,
                      out_.find(Game("VELQUIN.EXE") + " cannot be started: " + std::string(c.problem)))
                << out_;
    }
}

TEST_F(TvxCheck, ReplacedEntriesAndPathsAsTheSystemWalksThem) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    fs::create_directory_symlink("Maps", folder_ / "game" / "maps link");
    struct Case {
        std::string script;  // the last line's verdict counts
        const char* verdict;
        std::string fragment;
        std::string logged;  // the runner's message for the last line; empty: none
    } cases[] = {
        // A path that ends in a separator names only a folder; the file just written is none.
        {"Extract data\\new.txt\nMustExist data\\new.txt\\", "error", "does not exist",
         "ERROR: required file '" + Game("data/new.txt/") + "' not found"},
        {"Delete old.txt\\", "warning", "does not exist",
         "WARNING: unable to delete file '" + Game("old.txt/") + "'"},
        {"MustExist Maps\\", "ok", "exists (a folder)", ""},
        // "." and ".." are walked: every part on the way must be a folder then.
        {"Delete old.txt\nMustExist Maps\\..\\old.txt", "error", "does not exist",
         "ERROR: required file '" + Game("Maps/../old.txt") + "' not found"},
        {"MustExist old.txt\\..\\Maps", "error", "does not exist", ""},
        {"Extract data\\new.txt\nMustExist Maps\\..\\data\\.\\new.txt", "ok", "exists (a file)", ""},
        // A backup of the game folder itself lies around its destination.
        {"Backup .\tOld", "error", "lies in the source", "ERROR: unable to copy file '.' to 'Old'"},
        // Delete takes a link away, never what it leads to; named with a separator at its
        // end the link leads to its folder, which stays.
        {"Delete maps link", "ok", "deletes the link " + Game("maps link"), ""},
        {"Delete maps link\\", "warning", "is a folder",
         "WARNING: unable to delete file '" + Game("maps link/") + "'"},
        {"Delete maps link\nMustExist maps link\\a.w", "error", "does not exist", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const int last = 1 + static_cast<int>(std::count(c.script.begin(), c.script.end(), '\n'));
        Check(Program(c.script.c_str()));
        ASSERT_EQ(1u, lines_.count(last)) << out_;
        EXPECT_EQ(c.verdict, lines_[last].verdict) << out_;
        EXPECT_NE(std::string::npos, lines_[last].text.find(c.fragment)) << lines_[last].text;
        if (!c.logged.empty()) {
            EXPECT_NE(std::string::npos, out_.find("  logs: " + c.logged + "\n")) << out_;
        }
    }
    // A read-only file is not replaced: the runner refuses it (the superuser too).
    fs::permissions(folder_ / "game" / "data" / "readme.txt", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_EQ(1, Check(Program("Extract data\\readme.txt\n"))) << out_;
    EXPECT_EQ("error", lines_[1].verdict);
    EXPECT_NE(std::string::npos, lines_[1].text.find(Game("data/readme.txt") + " is read-only")) << out_;
    EXPECT_NE(std::string::npos,
              out_.find("  logs: ERROR: unable to create file '" + Game("data/readme.txt") + "'\n"))
        << out_;
}

TEST_F(TvxCheck, FindsTheGameAsTheRunnerDoes) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    const std::string program = Program("MustExist data\\readme.txt\n");
    ASSERT_EQ(0, Check(program)) << out_;
    EXPECT_NE(std::string::npos, out_.find("\ngame: the runner finds \"Grimhold III.exe\" beside it\n"))
        << out_;

    // Neither beside the runner nor through the registry: the run fails before the script.
    fs::remove(folder_ / "game" / "Grimhold III.exe");
    ASSERT_EQ(1, Check(program)) << out_;
    EXPECT_NE(std::string::npos, out_.find("game: the runner started in " + game_ + " finds no game there\n"))
        << out_;
    EXPECT_NE(
        std::string::npos,
        out_.find("  logs: NOTE: No registry entry HKEY_LOCAL_MACHINE/Software/Quorvane "
                  "Entertainment/Grimhold III/InstallPath\n  logs: WARNING: Could not locate game through "
                  "registry\n  logs: WARNING: Could not locate game in current folder\nresult: the run would "
                  "fail before the script\n"))
        << out_;
    EXPECT_TRUE(lines_.empty());

    // The registry's install path holds the game: the script runs there, not in the folder
    // given.
    const fs::path installed = folder_ / "installed";
    WriteAll(installed / "Grimhold III.exe", Text("MZ"));
    WriteProgram(installed / "VELQUIN.EXE", kProgram, 0755);
    const std::string add =
        Quote(VEXIL_VREG_PATH) + " add " + Quote("Software\\Quorvane Entertainment\\Grimhold III") +
        " InstallPath --type sz --data " + Quote(installed.string()) + " --machine >/dev/null";
    ASSERT_EQ(0, std::system(add.c_str()));
    ASSERT_EQ(1, Check(program)) << out_;
    EXPECT_NE(std::string::npos, out_.find("the registry's install path " + installed.string() +
                                           " holds one: the script runs there\n"))
        << out_;
    EXPECT_NE(std::string::npos,
              lines_[1].text.find((installed / "data/readme.txt").string() + " does not exist"))
        << out_;
    WriteAll(installed / "data" / "readme.txt", Text("x"));
    EXPECT_EQ(0, Check(program)) << out_;
}

TEST_F(TvxCheck, LinesThatFailInEveryFolder) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    const char* script =
        "MustExist nothing\r\nFrobnicate x\r\n\r\nExtract missing.txt\nBackup Maps\rmakefolder ..\\up\n"
        "Extract data\\new.txt\nDelete\n";
    ASSERT_EQ(1, Check(Program(script))) << out_;
    // Named before the walk, which stops at the first line that fails here.
    const size_t payload = out_.find("payload: ");
    ASSERT_NE(std::string::npos, payload) << out_;
    EXPECT_LT(payload, out_.find("line 1: "));
    EXPECT_NE(
        std::string::npos,
        out_.find(
            "payload: line 2 fails in every game folder: ERROR: unknown command 'Frobnicate' in daskell "
            "script\n"
            "payload: line 4 fails in every game folder: ERROR: unable to load file 'missing.txt' from "
            "patch archive\n"
            "payload: line 5 fails in every game folder: ERROR: invalid destination folder argument to "
            "backup command\n"
            "payload: line 6 fails in every game folder: ERROR: unable to create directory '..\\up': it "
            "lies above the game folder\n"
            "payload: line 8 fails in every game folder: ERROR: invalid argument to delete command\n"
            "line 1: "))
        << out_;
    EXPECT_NE(std::string::npos, out_.find("result: the run would fail at line 1;")) << out_;

    // tvx append refuses such a payload, and leaves nothing behind.
    WriteAll(folder_ / "runner", ReadAll(StrictRunner()));
    EXPECT_EQ(1, Tvx({"append", Path("runner"), Path("p.tvx"), "-o", Path("refused.exe")}));
    EXPECT_NE(std::string::npos,
              err_.find("refused: the script fails in every game folder: line 2: ERROR: unknown command "
                        "'Frobnicate' in daskell script; line 4: "))
        << err_;
    EXPECT_FALSE(fs::exists(folder_ / "refused.exe"));
    EXPECT_FALSE(fs::exists(folder_ / "refused.exe.tmp"));
    // A script whose lines can all succeed somewhere is appended.
    Program("MustExist nothing\nExtract data\\new.txt\n");
    EXPECT_EQ(0, Tvx({"append", Path("runner"), Path("p.tvx"), "-o", Path("fine.exe")})) << err_;
}

TEST_F(TvxCheck, RefusedBeforeTheScript) {
    const bool devKeys = BuildHasDevKeys();
    const std::string refused =
        "; the runner refuses the archive (\"ERROR: unable to authenticate archive\")";
    struct Case {
        std::string program;
        std::string fragment;
    } cases[] = {
        {Program("MustExist data\n", Signed::kNone), "authentication: AUTH_BAD_SIGNATURE\n  error: "},
        {Path("runner"), "ERROR: can't open archive: '" + Path("runner") + "'"},
        {Path("none.exe"), "ERROR: archive not found: '" + Path("none.exe") + "'"},
        // An archive alone has no runner in front of it to say which keys decide.
        {Path("p.tvx"), "  error: " + Path("p.tvx") +
                            ": an archive with no runner in front of it; give --runner RUNNER, whose keys "
                            "and policy decide\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(1, Check(c.program));
        EXPECT_NE(std::string::npos, out_.find(c.fragment)) << out_;
        EXPECT_NE(std::string::npos, out_.find("result: the run would fail before the script\n")) << out_;
        EXPECT_TRUE(lines_.empty());
    }
    if (devKeys) {
        EXPECT_EQ(1, Check(Program(nullptr)));
        EXPECT_NE(std::string::npos,
                  out_.find("authentication: AUTH_AUTHENTIC\n  error: \"daskell.lst\" cannot be "
                            "loaded"))
            << out_;
        // Authentic through the weak signature alone, which the program's runner does not take.
        EXPECT_EQ(1, Check(Program("MustExist data\n", Signed::kWeak)));
        EXPECT_NE(std::string::npos,
                  out_.find("authentication: AUTH_AUTHENTIC\n  error: only the weak signature vouches for "
                            "it, and the runner requires the strong one; sign it with tvx sign --strong" +
                            refused))
            << out_;
        EXPECT_NE(std::string::npos, out_.find("result: the run would fail before the script\n")) << out_;
        EXPECT_TRUE(lines_.empty());
    }
    EXPECT_EQ(1, Tvx({"check", Path("runner"), Path("no-such-folder")}));
    EXPECT_NE(std::string::npos, err_.find("not a folder")) << err_;
}

TEST_F(TvxCheck, ArchiveCheckedForTheRunnerGiven) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    struct Case {
        Signed sign;
        bool strict;  // the runner given requires the strong signature
        bool runs;
    } cases[] = {
        {Signed::kBoth, true, true},
        {Signed::kBoth, false, true},
        {Signed::kWeak, true, false},
        {Signed::kWeak, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sign == Signed::kWeak ? "weak" : "both") +
                     (c.strict ? " strict" : " lenient"));
        Program("MustExist data\n", c.sign);
        const std::string runner = c.strict ? StrictRunner() : LenientRunner();
        EXPECT_EQ(c.runs ? 0 : 1, Check(Path("p.tvx"), runner));
        EXPECT_NE(std::string::npos,
                  out_.find(RunnerLines(runner, c.strict) + "authentication: AUTH_AUTHENTIC\n"))
            << out_;
        if (c.runs) {
            EXPECT_EQ("ok", lines_[1].verdict);
            EXPECT_NE(std::string::npos, out_.find("result: the run would succeed\n")) << out_;
        } else {
            EXPECT_TRUE(lines_.empty());
            EXPECT_NE(std::string::npos, out_.find("error: only the weak signature vouches for it")) << out_;
            EXPECT_NE(std::string::npos, out_.find("result: the run would fail before the script\n")) << out_;
        }
    }
    // A runner file that is none.
    EXPECT_EQ(1, Check(Path("p.tvx"), VEXIL_TVX_PATH));
    EXPECT_NE(std::string::npos,
              out_.find(std::string(VEXIL_TVX_PATH) + ": carries no DASKELLTRUST resource"))
        << out_;
    EXPECT_EQ(std::string::npos, out_.find("authentication:")) << out_;
}

}  // namespace
