// The command line of tvx as a user meets it: --version, the exit statuses (2 for every bad
// command line, whichever part of the parser refused it), the help footer that documents
// them, the lines that sign prints on success and for a reservation left unsigned, and the
// error texts in words with the code's name.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tools/common/error_text.h"
#include "tvx_keys.h"
#include "tvx_run.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using tvx_keys::DevKey;

class TvxCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_cli_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        test_shell::WriteAll(folder_ / "f.txt", Bytes(100, 'f'));
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
    std::string out_, err_;
};

TEST_F(TvxCommandLine, VersionNeedsNoCommand) {
    ASSERT_EQ(0, Tvx({"--version"})) << err_;
    EXPECT_EQ(std::string("tvx ") + DASKELL_TOOLS_VERSION + "\n", out_);
    EXPECT_EQ("", err_);
}

TEST_F(TvxCommandLine, BadCommandLinesExitWithTwo) {
    ASSERT_EQ(0, Tvx({"build", "-o", Path("a.tvx"), Path("f.txt")})) << err_;
    const std::vector<std::vector<std::string>> cases = {
        {},                                                                       // no command
        {"frobnicate"},                                                           // no such command
        {"build", Path("f.txt")},                                                 // -o missing
        {"build", "-o", Path("b.tvx"), "--sector-shift", "16", Path("f.txt")},    // out of range
        {"build", "-o", Path("b.tvx"), "--sector-shift", "many", Path("f.txt")},  // not a number
        {"build", "-o", Path("b.tvx"), "--colour", Path("f.txt")},                // no such option
        {"build", "-o", Path("b.tvx")},                                           // nothing to archive
        {"build", "-o", Path("b.tvx"), "--codec", "zip", Path("f.txt")},          // tvx's own check
        {"list"},                                                                 // argument missing
        {"list", Path("a.tvx"), Path("a.tvx")},                                   // one too many
        {"sign", Path("a.tvx")},                                                  // no key
        {"keygen"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string trace;
        for (const std::string& arg : args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(2, Tvx(args));
        EXPECT_FALSE(err_.empty());
        EXPECT_EQ("", out_);
        EXPECT_FALSE(fs::exists(Path("b.tvx")));
    }
    // Help is no failure, and documents the statuses, for tvx and for each command.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"build", "--help"}, {"append", "-h"}}) {
        EXPECT_EQ(0, Tvx(args)) << args[0];
        EXPECT_NE(
            std::string::npos,
            out_.find("Exit status: 0 on success, 1 when the command failed, 2 for a bad command line."))
            << out_;
    }
}

TEST_F(TvxCommandLine, SignSaysWhatItSignedAndVerifyNamesAnUnsignedReserve) {
    struct Case {
        std::vector<std::string> keys;
        const char* made;
    } cases[] = {
        {{"--weak", DevKey("weak-private.pem")}, "the weak signature"},
        {{"--strong", DevKey("strong-private.pem")}, "the strong signature"},
        {{"--weak", DevKey("weak-private.pem"), "--strong", DevKey("strong-private.pem")},
         "the weak and the strong signature"},
    };
    const std::string unsignedNote =
        "tvx: " + Path("a.tvx") + ": the archive's weak signature is reserved but was never signed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        ASSERT_EQ(0, Tvx({"build", "-o", Path("a.tvx"), "--reserve-signature", Path("f.txt")})) << err_;
        EXPECT_EQ(1, Tvx({"verify", Path("a.tvx"), "--public", DevKey("weak-public.blob"), "--public",
                          DevKey("strong-public.bin")}));
        EXPECT_EQ(0u, err_.find(unsignedNote)) << err_;
        EXPECT_NE(std::string::npos, out_.find("\nAUTH_BAD_SIGNATURE\n")) << out_;

        std::vector<std::string> args = {"sign", Path("a.tvx")};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        ASSERT_EQ(0, Tvx(args)) << err_;
        EXPECT_EQ("signed " + Path("a.tvx") + ": " + c.made + "\n", out_);
        // Either signature vouches for the archive then, and nothing is said of the reserve.
        EXPECT_EQ(0, Tvx({"verify", Path("a.tvx"), "--public", DevKey("weak-public.blob"), "--public",
                          DevKey("strong-public.bin")}))
            << out_ << err_;
        EXPECT_EQ("", err_);
    }
}

// append and check name the reason of a refusal that "does not verify" would hide.
TEST_F(TvxCommandLine, AppendAndCheckNameAnUnsignedReserve) {
    const std::string script = "MustExist f.txt\r\n";
    test_shell::WriteAll(folder_ / "daskell.lst", Bytes(script.begin(), script.end()));
    ASSERT_EQ(
        0, Tvx({"build", "-o", Path("a.tvx"), "--reserve-signature", Path("daskell.lst") + "=daskell.lst"}))
        << err_;
    const std::string unsignedReserve =
        "AUTH_BAD_SIGNATURE: the archive's weak signature is reserved but was never signed";
    EXPECT_EQ(1, Tvx({"append", tvx_keys::StrictRunner(), Path("a.tvx"), "-o", Path("patch.exe")}));
    EXPECT_NE(
        std::string::npos,
        err_.find(Path("patch.exe") + ": refused: the runner would refuse the payload: " + unsignedReserve))
        << err_;
    EXPECT_FALSE(fs::exists(Path("patch.exe")));

    ASSERT_EQ(0,
              Tvx({"append", tvx_keys::StrictRunner(), Path("a.tvx"), "-o", Path("patch.exe"), "--force"}));
    test_shell::WriteAll(folder_ / "game" / "Grimhold III.exe", Bytes(10, 'g'));
    test_shell::WriteAll(folder_ / "game" / "f.txt", Bytes(10, 'f'));
    // The game is looked for in hives of the test's own, not the user's.
    setenv("VEXIL_REGISTRY", Path("registry").c_str(), 1);
    const int checked = Tvx({"check", Path("patch.exe"), Path("game")});
    unsetenv("VEXIL_REGISTRY");
    EXPECT_EQ(1, checked);
    EXPECT_NE(std::string::npos, out_.find("  error: " + unsignedReserve)) << out_;
}

TEST(ToolErrorText, WordsAndTheCodesName) {
    using Tools::ErrorPlace;
    struct Case {
        uint32_t code;
        ErrorPlace place;
        const char* text;
    } cases[] = {
        {VOs::kErrorFileNotFound, ErrorPlace::kFiles, "the file does not exist (ERROR_FILE_NOT_FOUND)"},
        {VOs::kErrorFileNotFound, ErrorPlace::kArchive,
         "the file is not in the archive (ERROR_FILE_NOT_FOUND)"},
        {VOs::kErrorFileNotFound, ErrorPlace::kRegistry,
         "the key or value does not exist (ERROR_FILE_NOT_FOUND)"},
        {VOs::kErrorAccessDenied, ErrorPlace::kFiles, "access is denied (ERROR_ACCESS_DENIED)"},
        {VOs::kErrorFilenameExcedRange, ErrorPlace::kArchive,
         "the name or path is too long (ERROR_FILENAME_EXCED_RANGE)"},
        {VEXIL_ERROR_FILE_CORRUPT, ErrorPlace::kArchive,
         "the archive's data is damaged (VEXIL_ERROR_FILE_CORRUPT)"},
        // Codes the table leaves out: the library's by the name its message table gives,
        // others by number.
        {VEXIL_ERROR_GAME_FULL, ErrorPlace::kFiles, "an error of the library (VEXIL_ERROR_GAME_FULL)"},
        {0x20001234u, ErrorPlace::kFiles, "an unknown error (0x20001234)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Tools::ErrorText(c.code, c.place)) << c.code;
}

}  // namespace
