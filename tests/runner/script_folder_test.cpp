// MakeFolder against a fresh game folder: folders made level by level, existing ones kept,
// and the arguments it refuses (none, too long, above the game folder, a file in the way).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log_fixture.h"
#include "runner/script.h"
#include "runner/util.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/path.h"

namespace {

namespace fs = std::filesystem;

TEST(MakeFolderPaths, Resolve) {
    const std::string s(1, VOs::kPathSeparator);
    struct Case {
        const char* argument;
        bool below;
        std::string resolved;
    } cases[] = {
        {"Data", true, "Data"},
        {"Data\\maps\\new", true, "Data" + s + "maps" + s + "new"},
        {"Data/maps//new\\", true, "Data" + s + "maps" + s + "new"},
        {".\\Data\\.\\maps", true, "Data" + s + "maps"},
        {"Data\\old\\..\\new", true, "Data" + s + "new"},
        {"\\Data", true, "Data"},  // joined below the game folder as every argument is
        {".", true, ""},
        {"Data\\..", true, ""},
        {"..", false, ""},
        {"..\\Other", false, ""},
        {"Data\\..\\..\\Other", false, ""},
        {"My Maps\\a b", true, "My Maps" + s + "a b"},
    };
    for (const Case& c : cases) {
        char out[VOs::kPathCapacity] = "x";
        EXPECT_EQ(ResolveFolderArgument(c.argument, out), c.below) << c.argument;
        EXPECT_EQ(std::string(out), c.resolved) << c.argument;
    }
}

class MakeFolder : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        VStr::Copy(run_.gameFolder, dir_.string().c_str(), sizeof run_.gameFolder);
    }
    int Run(std::string line) {
        char* cursor = line.data();
        return ExecuteScriptLine(&run_, &cursor);
    }
    std::string Game(const std::string& relative) const {
        std::string path = dir_.string();
        for (char c : "\\" + relative)
            path += c == '\\' ? VOs::kPathSeparator : c;
        return path;
    }

    ScriptRun run_{};
};

TEST_F(MakeFolder, MakesEveryMissingLevel) {
    EXPECT_EQ(Run("MakeFolder\tData\\maps\\new arena"), 1);
    EXPECT_TRUE(fs::is_directory(Game("Data\\maps\\new arena")));
    // Existing folders are fine, in any spelling of the word and of the path.
    EXPECT_EQ(Run("makefolder Data\\maps"), 1);
    EXPECT_EQ(Run("MAKEFOLDER \"Data/maps/new arena/\""), 1);
    EXPECT_EQ(Run("MakeFolder ."), 1);
    EXPECT_EQ(Run("MakeFolder Data\\old\\..\\sound"), 1);
    EXPECT_TRUE(fs::is_directory(Game("Data\\sound")));
    EXPECT_FALSE(fs::exists(Game("Data\\old")));  // resolved by name, on both systems alike
    EXPECT_EQ(Text(), "");
}

TEST_F(MakeFolder, Refusals) {
    Write(Game("readme.txt"), "r");
    struct Case {
        std::string line;
        std::string entry;
    } cases[] = {
        {"MakeFolder", "ERROR: invalid argument to MAKEFOLDER command\n\n"},
        {"MakeFolder \t ", "ERROR: invalid argument to MAKEFOLDER command\n\n"},
        // An argument too long to be a path is no argument, as for every command.
        {"MakeFolder " + std::string(300, 'q'), "ERROR: invalid argument to MAKEFOLDER command\n\n"},
        {"MakeFolder " + std::string(VOs::kPathCapacity - 2, 'q'),
         "ERROR: unable to create directory '" + std::string(VOs::kPathCapacity - 2, 'q') + "'\n" +
             ErrorText(VOs::kErrorFilenameExcedRange) + "\n\n"},
        {"MakeFolder ..\\Other", "ERROR: unable to create directory '" + Game("..\\Other") + "'\n" +
                                     ErrorText(VOs::kErrorBadPathName) + "\n\n"},
        // A file holds the name of a level: the level that failed is named.
        {"MakeFolder readme.txt", "ERROR: unable to create directory '" + Game("readme.txt") + "'\n" +
                                      ErrorText(VOs::kErrorAlreadyExists) + "\n\n"},
        {"MakeFolder readme.txt\\sub", "ERROR: unable to create directory '" + Game("readme.txt") + "'\n" +
                                           ErrorText(VOs::kErrorAlreadyExists) + "\n\n"},
    };
    for (const Case& c : cases) {
        LogReset();
        EXPECT_EQ(Run(c.line), 0) << c.line;
        EXPECT_EQ(Text(), Entry(c.entry)) << c.line;
    }
    EXPECT_EQ(Read(Game("readme.txt")), "r");
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "Other"));
}

}  // namespace
