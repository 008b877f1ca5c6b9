// The script interpreter's lines, arguments and commands, run against a fresh game folder
// with an archive of tvx's writer as the current archive (authentication is the run's
// business; the end-to-end suite covers whole runs).
#include "runner/script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "path_test.h"
#include "runner/script_internal.h"
#include "runner/util.h"
#include "tools/tvx/writer.h"
#include "vexil/comp/vcomp.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace {

namespace fs = std::filesystem;

TEST(ScriptParsing, Arguments) {
    struct Case {
        const char* rest;
        std::vector<std::string> arguments;  // taken one after the other until one is empty
    } cases[] = {
        {"  Maps\\My Map.w  \t ", {"Maps\\My Map.w"}},
        {"Maps\\a.w\tOld", {"Maps\\a.w", "Old"}},
        {"Maps\\a.w Old", {"Maps\\a.w Old"}},  // blanks belong to the argument
        {"\"Data\\x\ty.dat\"\tBackups", {"Data\\x\ty.dat", "Backups"}},
        {"\"quoted name\" ", {"quoted name"}},
        {"", {}},
        {" \t \v ", {}},
    };
    for (const Case& c : cases) {
        const char* cursor = c.rest;
        std::vector<std::string> taken;
        char buffer[VOs::kPathCapacity];
        while (NextArgument(&cursor, buffer, sizeof buffer))
            taken.emplace_back(buffer);
        EXPECT_EQ(taken, c.arguments) << "'" << c.rest << "'";
    }
}

// The argument and path rules that the commands and tvx check share: an argument or a path
// too long for a path is refused whole, and the refused path is still there for a message.
TEST(ScriptParsing, ArgumentsAndGamePathsThatDoNotFit) {
    const std::string longPart(VOs::kPathCapacity + 40, 'x');
    struct ArgumentCase {
        std::string rest;
        bool taken;
        bool tooLong;
    } arguments[] = {
        {"Maps\\My Map.w \tOld", true, false},
        {std::string(VOs::kPathCapacity - 1, 'a'), true, false},
        {std::string(VOs::kPathCapacity, 'a'), false, true},
        {longPart + "\tOld", false, true},
        {" \t ", false, false},
    };
    for (const ArgumentCase& c : arguments) {
        const char* cursor = c.rest.c_str();
        char argument[VOs::kPathCapacity] = "stale";
        bool tooLong = !c.tooLong;
        EXPECT_EQ(TakeArgument(&cursor, argument, &tooLong), c.taken) << c.rest;
        EXPECT_EQ(tooLong, c.tooLong) << c.rest;
        EXPECT_EQ(argument[0] != '\0', c.taken) << c.rest;
    }

    ScriptRun run{};
    const std::string folder = Native("\\games\\Grimhold");
    VStr::Copy(run.gameFolder, folder.c_str(), sizeof run.gameFolder);
    char joined[kGamePathJoinSize];
    char path[VOs::kPathCapacity] = "stale";
    EXPECT_TRUE(JoinGamePath(run, joined, "Old\\", "\\Maps\\a.w"));
    EXPECT_EQ(std::string(joined), folder + Native("\\Old\\Maps\\a.w"));
    EXPECT_TRUE(GamePath(run, path, "Old\\", "\\Maps\\a.w"));
    EXPECT_STREQ(path, joined);

    const std::string fits(VOs::kPathCapacity - 2 - folder.size(), 'f');
    EXPECT_TRUE(GamePath(run, path, fits.c_str()));
    VOs::SetLastError(0);
    EXPECT_FALSE(JoinGamePath(run, joined, (fits + "g").c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
    EXPECT_EQ(std::string(joined), folder + VOs::kPathSeparator + fits + "g");
    EXPECT_FALSE(GamePath(run, path, fits.c_str(), "g"));
    EXPECT_STREQ(path, "");
}

TEST(ScriptParsing, LinesAndCommandWords) {
    std::string text = "Delete a\r\nextract b\n\n\nMUSTEXIST c\rExecute d\r\n\x1A";
    std::vector<std::string> words;
    std::vector<std::string> rests;
    for (char* cursor = text.data(); cursor != nullptr;) {
        const char* line = TakeScriptLine(&cursor);
        char word[kCommandWordSize];
        const char* rest = TakeCommandWord(line, word);
        words.emplace_back(word);
        rests.emplace_back(rest);
    }
    // The Ctrl-Z at the end closes the last line; nothing follows it.
    EXPECT_EQ(words, (std::vector<std::string>{"Delete", "extract", "MUSTEXIST", "Execute", ""}));
    EXPECT_EQ(rests, (std::vector<std::string>{"a", "b", "c", "d", ""}));
    // Ctrl-Z inside the script ends a line like CR and LF, alone or in a run with them.
    for (std::string inside : {"Delete a.txt\x1A"
                               "Delete b.txt",
                               "Delete a.txt\r\x1A\n\x1A"
                               "Delete b.txt"}) {
        std::vector<std::string> lines;
        for (char* cursor = inside.data(); cursor != nullptr;)
            lines.emplace_back(TakeScriptLine(&cursor));
        EXPECT_EQ(lines, (std::vector<std::string>{"Delete a.txt", "Delete b.txt"}));
    }
    EXPECT_EQ(FindCommand("dElEtE"), ScriptCommand::kDelete);
    EXPECT_EQ(FindCommand("MustExist"), ScriptCommand::kMustExist);
    EXPECT_EQ(FindCommand("backup"), ScriptCommand::kBackup);
    EXPECT_EQ(FindCommand("Del"), ScriptCommand::kUnknown);
    char word[kCommandWordSize];
    std::string longWord(300, 'x');
    TakeCommandWord(longWord.c_str(), word);
    EXPECT_EQ(std::string(word), std::string(kCommandWordSize - 1, 'x'));
}

class ScriptCommands : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        VStr::Copy(run_.gameFolder, dir_.string().c_str(), sizeof run_.gameFolder);
        std::vector<Tvx::FileEntry> files(3);
        files[0].storedName = "Maps\\a.w";
        files[0].data.assign(5000, 'n');
        files[0].codecMask = VComp::kMaskZlib;
        files[1].storedName = "readme.txt";
        files[1].data.assign({'n', 'e', 'w'});
        files[1].encrypt = true;
        files[2].storedName = "Maps\\My Map.w";
        files[2].data.assign({'m'});
        std::vector<uint8_t> archive;
        std::string error;
        ASSERT_TRUE(Tvx::BuildArchive(Tvx::ArchiveOptions{}, files, &archive, &error)) << error;
        std::string path = (dir_.parent_path() / (dir_.filename().string() + ".tvx")).string();
        archivePath_ = path;
        Write(path, std::string(archive.begin(), archive.end()));
        ASSERT_TRUE(VFile::OpenArchive(path.c_str(), 0, 0, &run_.archive));
    }
    void TearDown() override {
        VFile::CloseArchive(run_.archive);
        Script::ReleaseQueue(&run_);
        std::error_code ignored;
        fs::remove(archivePath_, ignored);
        LogTest::TearDown();
    }

    // Runs one script line; returns its result and leaves the log text in log.
    int Run(std::string line) {
        char* cursor = line.data();
        return ExecuteScriptLine(&run_, &cursor);
    }
    // A path below the game folder given with the script's backslashes, as the system
    // spells it.
    std::string Game(const std::string& relative) const {
        fs::path path = dir_;
        size_t start = 0;
        for (size_t end; (end = relative.find('\\', start)) != std::string::npos; start = end + 1)
            path /= relative.substr(start, end - start);
        path /= relative.substr(start);
        return path.string();
    }
    static std::string Error(uint32_t code) { return ErrorText(code); }

    ScriptRun run_{};
    std::string archivePath_;
};

TEST_F(ScriptCommands, Delete) {
    fs::create_directories(dir_ / "Maps");
    Write(Game("Maps\\My Map.w"), "old");
    EXPECT_EQ(Run("Delete\tMaps\\My Map.w   "), 1);
    EXPECT_FALSE(fs::exists(Game("Maps\\My Map.w")));
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Run("delete Maps\\gone.w"), 1);  // only a warning
    EXPECT_EQ(Text(),
              Entry("WARNING: unable to delete file '" + Game("Maps\\gone.w") + "'\n" + Error(2) + "\n\n"));
    LogReset();
    EXPECT_EQ(Run("Delete"), 0);
    EXPECT_EQ(Text(), Entry("ERROR: invalid argument to delete command\n\n"));
    LogReset();
    // An argument too long to be a path is refused rather than cut into another one.
    Write(Game(std::string(250, 'q')), "keep");
    EXPECT_EQ(Run("Delete " + std::string(250, 'q') + std::string(20, 'r')), 0);
    EXPECT_TRUE(fs::exists(Game(std::string(250, 'q'))));
}

TEST_F(ScriptCommands, ExtractWritesWholeFilesOrNone) {
    fs::create_directories(dir_ / "Maps");
    Write(Game("readme.txt"), "old text");
    EXPECT_EQ(Run("Extract Maps\\a.w"), 1);
    EXPECT_EQ(Run("EXTRACT readme.txt"), 1);
    EXPECT_EQ(Read(Game("Maps\\a.w")), std::string(5000, 'n'));
    EXPECT_EQ(Read(Game("readme.txt")), "new");
    EXPECT_EQ(Text(), "");

    EXPECT_EQ(Run("Extract Maps\\b.w"), 0);
    EXPECT_EQ(Text(),
              Entry("ERROR: unable to load file 'Maps\\b.w' from patch archive\n" + Error(2) + "\n\n"));
    LogReset();
    fs::remove_all(dir_ / "Maps");
    EXPECT_EQ(Run("Extract Maps\\a.w"), 0);
    EXPECT_EQ(Text(),
              Entry("ERROR: unable to create file '" + Game("Maps\\a.w") + "'\n" + Error(3) + "\n\n"));
    LogReset();
    // A target that may not be replaced (a folder of that name) stays as it was, and no
    // partly made file is left.
    fs::remove(dir_ / "readme.txt");
    fs::create_directories(dir_ / "readme.txt" / "inside");
    EXPECT_EQ(Run("Extract readme.txt"), 0);
    EXPECT_EQ(Text(),
              Entry("ERROR: unable to create file '" + Game("readme.txt") + "'\n" + Error(5) + "\n\n"));
    EXPECT_TRUE(fs::is_directory(dir_ / "readme.txt" / "inside"));
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
    LogReset();
    EXPECT_EQ(Run("Extract  "), 0);
    EXPECT_EQ(Text(), Entry("ERROR: invalid argument to EXTRACT command\n\n"));
}

TEST_F(ScriptCommands, BackupOfFilesAndFolders) {
    fs::create_directories(dir_ / "Maps" / "sub");
    Write(Game("Maps\\a.w"), "a1");
    Write(Game("Maps\\sub\\b.w"), "b1");
    Write(Game("top.txt"), "t1");
    // A file keeps its relative path below the destination, whose folders must exist.
    EXPECT_EQ(Run("Backup Maps\\a.w\tOld"), 0);
    EXPECT_EQ(Text().rfind(Entry("ERROR: unable to copy file 'Maps\\a.w' to 'Old'\n"), 0), 0u) << Text();
    LogReset();
    EXPECT_EQ(Run("Backup top.txt\tOld"), 1);
    EXPECT_EQ(Read(Game("Old\\top.txt")), "t1");
    // A folder is copied with everything below it; copies that exist are kept.
    Write(Game("top.txt"), "t2");
    EXPECT_EQ(Run("Backup top.txt\tOld"), 1);
    EXPECT_EQ(Read(Game("Old\\top.txt")), "t1");
    EXPECT_EQ(Run("backup \"Maps\"\t\"Old\""), 1);
    EXPECT_EQ(Read(Game("Old\\Maps\\a.w")), "a1");
    EXPECT_EQ(Read(Game("Old\\Maps\\sub\\b.w")), "b1");
    EXPECT_EQ(Text(), "");

    EXPECT_EQ(Run("Backup gone.txt\tOld"), 1);  // only a warning
    EXPECT_EQ(Text(), Entry("WARNING: unable to backup '" + Game("gone.txt") + "'\n" + Error(2) + "\n\n"));
    struct Case {
        const char* line;
        const char* log;
    } failures[] = {
        {"Backup", "ERROR: invalid source argument to backup command\n\n"},
        {"Backup top.txt", "ERROR: invalid destination folder argument to backup command\n\n"},
        {"Backup top.txt Old", "ERROR: invalid destination folder argument to backup command\n\n"},
    };
    for (const Case& c : failures) {
        LogReset();
        EXPECT_EQ(Run(c.line), 0) << c.line;
        EXPECT_EQ(Text(), Entry(c.log)) << c.line;
    }
    LogReset();
    EXPECT_EQ(Run("Backup top.txt\tNo\\Such"), 0);
    EXPECT_EQ(Text(), Entry("ERROR: unable to create directory 'No\\Such'\n" + Error(3) + "\n\n"));
}

TEST_F(ScriptCommands, MustExistExecuteAndUnknownWords) {
    fs::create_directories(dir_ / "Maps");
    EXPECT_EQ(Run("MustExist Maps"), 1);
    EXPECT_EQ(Run("mustexist Maps\\none.w"), 0);
    EXPECT_EQ(Text(),
              Entry("ERROR: required file '" + Game("Maps\\none.w") + "' not found\n" + Error(2) + "\n\n"));
    LogReset();
    EXPECT_EQ(Run("Execute VELQUIN.EXE -silent"), 1);
    EXPECT_EQ(Run("execute \"tools\\fix.exe\""), 1);
    std::string queue(reinterpret_cast<const char*>(run_.queue.data), run_.queue.length);
    // Joined as written: what follows the program is not a path of ours.
    const std::string folder = dir_.string() + VOs::kPathSeparator;
    EXPECT_EQ(queue, folder + "VELQUIN.EXE -silent" + '\0' + folder + "tools\\fix.exe" + '\0');
    EXPECT_EQ(Run("Execute"), 0);
    EXPECT_EQ(Text(), Entry("ERROR: invalid argument to EXECUTE command\n\n"));
    LogReset();
    EXPECT_EQ(Run(" \t "), 1);
    EXPECT_EQ(Run("Copy a b"), 0);
    EXPECT_EQ(Text(), Entry("ERROR: unknown command 'Copy' in daskell script\n\n"));
}

}  // namespace

namespace {

// The queued line names a program below the game folder only: a file beside the folder whose
// name is the start of the folder's own ("Grimhold" for "Grimhold III") is never started.
TEST_F(ScriptCommands, QueuedProgramIsLookedForBelowTheGameFolderOnly) {
    fs::path game = dir_ / "Grimhold III";
    fs::create_directories(game);
    Write(dir_ / "Grimhold.exe", "not a program");
    Write(dir_ / "Grimhold", "not a program");
    VStr::Copy(run_.gameFolder, game.string().c_str(), sizeof run_.gameFolder);
    ASSERT_EQ(Run("Execute VELQUIN.EXE -silent"), 1);
    GrowBufferOps::Append(&run_.queue, 1, "");
    EXPECT_EQ(Script::StartQueuedCommands(run_), 0);
    EXPECT_EQ(Text(), Entry("ERROR: unable to execute command '" + (game / "VELQUIN.EXE").string() +
                            " -silent'\n" + Error(2) + "\n\n"));
}

}  // namespace
