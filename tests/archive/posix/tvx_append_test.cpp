// tvx append, run as a process: the program's layout (the runner, zeros to a 512-byte
// boundary, the signed archive with its strong block), that it authenticates, the file mode,
// and the refusals that leave nothing behind unless --force is given.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tvx_keys.h"
#include "tvx_run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test_shell::Quote;
using test_shell::ReadAll;
using test_shell::WriteAll;
using tvx_keys::BuildHasDevKeys;
using tvx_keys::DevKey;

// Builds small archives in a folder of the test's own, appends them to made-up runners with the
// tvx program and inspects the files, exit codes and messages that result. Archive and Runner
// write the inputs and return their full paths, Tvx runs the tool and leaves its text in out_ and
// err_, and Listing shows whether a run added or removed files. Archives are always signed with
// the development keys, so tests that need an authentic result first ask whether the build carries
// the public halves. TearDown deletes the folder with everything in it.
class TvxAppend : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_append_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The script extracts data\a.txt, which is the name under which Archive stores a.txt.
        const std::string script = "MustExist data\r\nExtract data\\a.txt\r\n";
        WriteAll(folder_ / "daskell.lst", Bytes(script.begin(), script.end()));
        WriteAll(folder_ / "a.txt", Bytes(700, 'a'));
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }

    // An archive with the script (unless left out), signed as asked.
    std::string Archive(const std::string& name, bool script, bool reserve, bool sign) {
        // With neither reserve nor sign, append refuses the archive with AUTH_NO_SIGNATURE; with
        // reserve alone, it refuses with AUTH_BAD_SIGNATURE. Callers that sign also reserve.
        std::vector<std::string> args = {"build", "-o", Path(name)};
        if (reserve) args.push_back("--reserve-signature");
        if (script) args.push_back(Path("daskell.lst") + "=daskell.lst");
        args.push_back(Path("a.txt") + "=data\\a.txt");
        EXPECT_EQ(0, Tvx(args)) << err_;
        if (sign) {
            EXPECT_EQ(0, Tvx({"sign", Path(name), "--weak", DevKey("weak-private.pem"), "--strong",
                              DevKey("strong-private.pem")}))
                << err_;
        }
        return Path(name);
    }

    // A stand-in runner: append never starts it, so any bytes do.
    std::string Runner(const std::string& name, size_t size) {
        Bytes bytes(size);
        // The bytes run 5, 18, 31 and so on, repeating after 256, so runner content can be told
        // from the zero padding that follows it.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 13 + 5);
        WriteAll(folder_ / name, bytes);
        // Mode 0750 differs from what a new file gets under the usual umask, so comparing modes
        // later shows that append copied it.
        fs::permissions(folder_ / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return Path(name);
    }

    // The files of the folder, for "nothing left behind".
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order, so two listings can be compared only once
        // sorted.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
    std::string out_, err_;
};

TEST_F(TvxAppend, LayoutAndAuthentication) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    const Bytes archive = ReadAll(Archive("p.tvx", true, true, true));
    // The sizes need 72 bytes of padding, none, 511, and none with the archive at offset 0.
    for (size_t size : {size_t{3000}, size_t{1024}, size_t{1}, size_t{0}}) {
        SCOPED_TRACE(size);
        const std::string runner = Runner("runner", size);
        const std::string out = Path("patch.exe");
        ASSERT_EQ(0, Tvx({"append", runner, Path("p.tvx"), "-o", out})) << err_;
        EXPECT_EQ("", err_);
        const Bytes program = ReadAll(out);
        // Rounds up to a multiple of 512: 3000 + 511 = 3511, divided by 512 gives 6, so the
        // archive starts at 3072.
        const size_t start = (size + 511) / 512 * 512;
        // This check is fatal because the ranges below reach up to start + archive.size() and
        // would run past the end of a shorter program.
        ASSERT_EQ(start + archive.size(), program.size());
        EXPECT_TRUE(
            std::equal(program.begin(), program.begin() + static_cast<long>(size), ReadAll(runner).begin()));
        EXPECT_TRUE(std::all_of(program.begin() + static_cast<long>(size),
                                program.begin() + static_cast<long>(start),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(archive.begin(), archive.end(), program.begin() + static_cast<long>(start)));
        EXPECT_EQ(fs::status(runner).permissions(), fs::status(out).permissions());
        EXPECT_EQ(0, Tvx({"verify", out})) << out_;
        EXPECT_EQ("AUTH_AUTHENTIC\n", out_);
        // The strong block came along, so a strong-only check also passes.
        EXPECT_EQ(0, Tvx({"verify", out, "--public", DevKey("strong-public.bin")}));
    }
}

TEST_F(TvxAppend, RefusalsLeaveNothingBehindAndForceWrites) {
    const bool devKeys = BuildHasDevKeys();
    Archive("plain.tvx", true, false, false);
    Archive("reserved.tvx", true, true, false);
    Archive("noscript.tvx", false, true, true);
    struct Case {
        const char* archive;
        const char* message;
        bool needsDevKeys;  // the refusal is about the script, not the signature
    } cases[] = {
        {"plain.tvx", "AUTH_NO_SIGNATURE", false},
        {"reserved.tvx", "AUTH_BAD_SIGNATURE", false},
        {"noscript.tvx", "\"daskell.lst\"", true},
        {"a.txt", "does not open as an archive", false},
    };
    // 2000 bytes are padded to 2048, the offset added to the archive's size in the forced case
    // below.
    const std::string runner = Runner("runner", 2000);
    // An earlier program at the target stays as it was.
    WriteAll(folder_ / "old.exe", Bytes(10, 'o'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // Where the build has other keys, this archive's signature does not match them, so the
        // refusal need not be about the script.
        if (c.needsDevKeys && !devKeys) continue;
        const std::vector<std::string> before = Listing();
        // One target does not exist and the other does, so a refusal must neither create a file
        // nor remove one.
        for (const char* target : {"patch.exe", "old.exe"}) {
            EXPECT_EQ(1, Tvx({"append", runner, Path(c.archive), "-o", Path(target)}));
            EXPECT_NE(std::string::npos, err_.find("refused")) << err_;
            EXPECT_NE(std::string::npos, err_.find(c.message)) << err_;
            EXPECT_EQ(before, Listing());
        }
        // Listing compares names only; a refused run that overwrote the old program would show up
        // here.
        EXPECT_EQ(Bytes(10, 'o'), ReadAll(Path("old.exe")));

        // The same archive goes through with --force, but the reason for the refusal must still
        // appear as a warning.
        EXPECT_EQ(0, Tvx({"append", runner, Path(c.archive), "-o", Path("forced.exe"), "--force"}));
        EXPECT_NE(std::string::npos, err_.find("warning")) << err_;
        EXPECT_NE(std::string::npos, err_.find(c.message)) << err_;
        EXPECT_EQ(2048 + fs::file_size(Path(c.archive)), fs::file_size(Path("forced.exe")));
        EXPECT_FALSE(fs::exists(Path("forced.exe.tmp")));
        // Removed so that the next case again writes to a target that does not exist.
        fs::remove(Path("forced.exe"));
    }
}

TEST_F(TvxAppend, RunnerThatCarriesAnArchive) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    Archive("p.tvx", true, true, true);
    // 700 bytes are padded to 1024, so the first archive in once.exe starts at 0x400, the offset
    // the warning must name.
    const std::string runner = Runner("runner", 700);
    ASSERT_EQ(0, Tvx({"append", runner, Path("p.tvx"), "-o", Path("once.exe")})) << err_;
    EXPECT_EQ(std::string::npos, err_.find("already carries"));
    // The program's first archive is the one read: it authenticates, with a warning.
    ASSERT_EQ(0, Tvx({"append", Path("once.exe"), Path("p.tvx"), "-o", Path("twice.exe")})) << err_;
    EXPECT_NE(std::string::npos, err_.find("already carries an archive at 0x400")) << err_;
    // An unsigned second archive does not matter to the program, which reads the first.
    Archive("plain.tvx", true, false, false);
    // No --force is given, although this archive is refused behind a bare runner. The target still
    // exists from the append before, so the run also replaces a file.
    EXPECT_EQ(0, Tvx({"append", Path("once.exe"), Path("plain.tvx"), "-o", Path("twice.exe")})) << err_;
    EXPECT_NE(std::string::npos, err_.find("already carries")) << err_;
}

TEST_F(TvxAppend, MissingInputs) {
    const std::string runner = Runner("runner", 100);
    // The second argument is not an archive either, yet the message must name the missing first
    // one.
    EXPECT_EQ(1, Tvx({"append", Path("none"), runner, "-o", Path("x.exe")}));
    EXPECT_NE(std::string::npos, err_.find("none: cannot open")) << err_;
    EXPECT_EQ(1, Tvx({"append", runner, Path("none"), "-o", Path("x.exe")}));
    EXPECT_NE(std::string::npos, err_.find("none: cannot open")) << err_;
    EXPECT_NE(0, Tvx({"append", runner, Path("none")}));  // no -o
    EXPECT_FALSE(fs::exists(Path("x.exe")));
}

}  // namespace
