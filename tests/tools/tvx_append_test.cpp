// tvx append, run as a process: the program's layout (the runner, zeros to a 512-byte
// boundary, the signed archive with its strong block), that it authenticates, the file mode,
// what it says of the runner (its policy and keys, read out of the runner) and of what it
// wrote, the refusals that leave nothing behind unless --force is given (a runner that carries
// a payload already among them), and the files that are no runner at all.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using tvx_keys::LenientRunner;
using tvx_keys::RunnerLines;
using tvx_keys::StrictRunner;

class TvxAppend : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_append_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string script = "MustExist data\r\nExtract data\\a.txt\r\n";
        WriteAll(folder_ / "daskell.lst", Bytes(script.begin(), script.end()));
        WriteAll(folder_ / "a.txt", Bytes(700, 'a'));
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }

    enum class Signed { kNone, kWeak, kBoth };

    // An archive with the script (unless left out), signed as asked with the development keys.
    std::string Archive(const std::string& name, bool script, bool reserve, Signed sign) {
        std::vector<std::string> args = {"build", "-o", Path(name)};
        if (reserve) args.push_back("--reserve-signature");
        if (script) args.push_back(Path("daskell.lst") + "=daskell.lst");
        args.push_back(Path("a.txt") + "=data\\a.txt");
        EXPECT_EQ(0, Tvx(args)) << err_;
        if (sign == Signed::kWeak) {
            EXPECT_EQ(0, Tvx({"sign", Path(name), "--weak", DevKey("weak-private.pem")})) << err_;
        }
        if (sign == Signed::kBoth) {
            EXPECT_EQ(0, Tvx({"sign", Path(name), "--weak", DevKey("weak-private.pem"), "--strong",
                              DevKey("strong-private.pem")}))
                << err_;
        }
        return Path(name);
    }

    // A copy of one of this build's runners, its file mode set, with filler after it up to the
    // size given (the runner's own size when that is smaller): what lies after a program's
    // sections is not read for its resources, so the filler moves the payload's start.
    std::string Runner(const std::string& name, size_t size = 0, const std::string& from = StrictRunner()) {
        Bytes bytes = ReadAll(from);
        EXPECT_FALSE(bytes.empty()) << from;
        for (size_t i = bytes.size(); i < size; ++i)
            bytes.push_back(static_cast<uint8_t>(i * 13 + 5));
        WriteAll(folder_ / name, bytes);
        fs::permissions(folder_ / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return Path(name);
    }

    // What append says of a runner of this build: its policy and keys on standard output, then
    // the line of what it wrote (none when it wrote nothing), and on standard error a warning
    // when the build trusts the development keys.
    void ExpectRunnerReported(const std::string& runner, bool strict, const std::string& wrote = "") {
        EXPECT_EQ(RunnerLines(runner, strict) + wrote, out_);
        EXPECT_EQ(BuildHasDevKeys(), err_.find(tvx_keys::DevKeysWarning(runner)) != std::string::npos)
            << err_;
    }

    // The line of a program written: the runner's bytes padded to start, then the archive.
    static std::string Wrote(const std::string& out, const std::string& runner, const std::string& archive,
                             uint64_t start, uint64_t size) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, " at 0x%llX, %llu bytes\n",
                      static_cast<unsigned long long>(start), static_cast<unsigned long long>(size));
        return "wrote " + out + ": " + runner + " with " + archive + numbers;
    }

    // The files of the folder, for "nothing left behind".
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
    std::string out_, err_;
};

TEST_F(TvxAppend, LayoutAndAuthentication) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    const Bytes archive = ReadAll(Archive("p.tvx", true, true, Signed::kBoth));
    // The runner's own size, then filled up to one byte past a boundary, to a boundary, and
    // to one byte short of the next.
    const size_t own = ReadAll(StrictRunner()).size();
    const size_t boundary = (own + 511) / 512 * 512 + 512;
    for (size_t size : {own, boundary + 1, boundary, boundary + 511}) {
        SCOPED_TRACE(size);
        const std::string runner = Runner("runner", size);
        const std::string out = Path("patch.exe");
        ASSERT_EQ(0, Tvx({"append", runner, Path("p.tvx"), "-o", out})) << err_;
        const Bytes program = ReadAll(out);
        const Bytes runnerBytes = ReadAll(runner);
        ASSERT_EQ(size, runnerBytes.size());
        const size_t start = (size + 511) / 512 * 512;
        ExpectRunnerReported(runner, true, Wrote(out, runner, Path("p.tvx"), start, program.size()));
        ASSERT_EQ(start + archive.size(), program.size());
        EXPECT_TRUE(std::equal(runnerBytes.begin(), runnerBytes.end(), program.begin()));
        EXPECT_TRUE(std::all_of(program.begin() + static_cast<long>(size),
                                program.begin() + static_cast<long>(start),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(archive.begin(), archive.end(), program.begin() + static_cast<long>(start)));
        EXPECT_EQ(fs::status(runner).permissions(), fs::status(out).permissions());
        EXPECT_EQ(0, Tvx({"verify", out})) << out_;
        EXPECT_EQ(tvx_keys::BuildKeyLines("built into tvx") + "AUTH_AUTHENTIC\n", out_);
        // The strong block came along, so a strong-only check also passes.
        EXPECT_EQ(0, Tvx({"verify", out, "--public", DevKey("strong-public.bin")}));
    }
}

TEST_F(TvxAppend, RefusalsLeaveNothingBehindAndForceWrites) {
    const bool devKeys = BuildHasDevKeys();
    Archive("plain.tvx", true, false, Signed::kNone);
    Archive("reserved.tvx", true, true, Signed::kNone);
    Archive("noscript.tvx", false, true, Signed::kBoth);
    Archive("weak.tvx", true, true, Signed::kWeak);
    struct Case {
        const char* archive;
        const char* message;
        bool needsDevKeys;  // the refusal is about more than a signature that fails
    } cases[] = {
        {"plain.tvx", "AUTH_NO_SIGNATURE", false},
        {"reserved.tvx", "AUTH_BAD_SIGNATURE: the archive's weak signature is reserved but was never signed",
         false},
        {"noscript.tvx",
         "no usable \"daskell.lst\", so the runner has nothing to run: the file is not in the archive "
         "(ERROR_FILE_NOT_FOUND)",
         true},
        {"a.txt",
         "does not open as an archive: the file is no archive, or its header or tables are damaged "
         "(VEXIL_ERROR_NOT_ARCHIVE)",
         false},
        // The runner requires the strong signature; the weak one alone vouches for this one.
        {"weak.tvx", "the runner would refuse the payload: only the weak signature vouches for it", true},
    };
    const std::string runner = Runner("runner", 2000);
    // An earlier program at the target stays as it was.
    WriteAll(folder_ / "old.exe", Bytes(10, 'o'));
    const uint64_t start = (fs::file_size(runner) + 511) / 512 * 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        if (c.needsDevKeys && !devKeys) continue;
        const std::vector<std::string> before = Listing();
        for (const char* target : {"patch.exe", "old.exe"}) {
            EXPECT_EQ(1, Tvx({"append", runner, Path(c.archive), "-o", Path(target)}));
            EXPECT_NE(std::string::npos, err_.find("tvx: " + Path(target) + ": refused: ")) << err_;
            EXPECT_NE(std::string::npos, err_.find(c.message)) << err_;
            EXPECT_EQ(before, Listing());
        }
        EXPECT_EQ(Bytes(10, 'o'), ReadAll(Path("old.exe")));

        EXPECT_EQ(0, Tvx({"append", runner, Path(c.archive), "-o", Path("forced.exe"), "--force"}));
        EXPECT_NE(std::string::npos, err_.find("warning (written as --force asks)")) << err_;
        EXPECT_NE(std::string::npos, err_.find(c.message)) << err_;
        EXPECT_EQ(start + fs::file_size(Path(c.archive)), fs::file_size(Path("forced.exe")));
        EXPECT_FALSE(fs::exists(Path("forced.exe.tmp")));
        fs::remove(Path("forced.exe"));
    }
}

TEST_F(TvxAppend, EachRunnersPolicyDecides) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    Archive("weak.tvx", true, true, Signed::kWeak);
    Archive("both.tvx", true, true, Signed::kBoth);
    struct Case {
        const char* archive;
        bool strict;  // the runner requires the strong signature
        bool written;
    } cases[] = {
        {"weak.tvx", true, false},
        {"weak.tvx", false, true},
        {"both.tvx", true, true},
        {"both.tvx", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + (c.strict ? " strict" : " lenient"));
        const std::string runner = Runner("runner", 0, c.strict ? StrictRunner() : LenientRunner());
        const std::string out = Path("patch.exe");
        EXPECT_EQ(c.written ? 0 : 1, Tvx({"append", runner, Path(c.archive), "-o", out}));
        const uint64_t start = (fs::file_size(runner) + 511) / 512 * 512;
        ExpectRunnerReported(
            runner, c.strict,
            c.written ? Wrote(out, runner, Path(c.archive), start, start + fs::file_size(Path(c.archive)))
                      : "");
        EXPECT_EQ(c.written, fs::exists(out));
        EXPECT_EQ(c.written, err_.find("refused") == std::string::npos) << err_;
        if (c.written) {
            // What append accepted, verify with that runner's keys and policy accepts too.
            EXPECT_EQ(0, Tvx({"verify", out, "--runner", runner})) << out_;
            EXPECT_NE(std::string::npos, out_.find("runner: runs it (")) << out_;
        }
        fs::remove(out);
    }
}

TEST_F(TvxAppend, FilesThatAreNoRunnerAreRefusedEvenWithForce) {
    Archive("p.tvx", true, true, Signed::kBoth);
    WriteAll(folder_ / "plain", Bytes(3000, 0x90));
    struct Case {
        std::string runner;
        std::string message;
    } cases[] = {
        {Path("plain"), "not a runner program"},
        // A program with resources, but not a runner's.
        {VEXIL_TVX_PATH, "carries no DASKELLTRUST resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runner);
        for (bool force : {false, true}) {
            std::vector<std::string> args = {"append", c.runner, Path("p.tvx"), "-o", Path("patch.exe")};
            if (force) args.push_back("--force");
            EXPECT_EQ(1, Tvx(args));
            EXPECT_NE(std::string::npos, err_.find("tvx: " + c.runner + ": " + c.message)) << err_;
            EXPECT_EQ("", out_);
            EXPECT_FALSE(fs::exists(Path("patch.exe")));
            EXPECT_FALSE(fs::exists(Path("patch.exe.tmp")));
        }
    }
}

// The program's first archive is the one read, so a runner that carries one already would run
// the old payload: refused, leaving nothing behind, unless --force. The runner's trust is read
// in front of that archive.
TEST_F(TvxAppend, RunnerThatCarriesAnArchive) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    Archive("p.tvx", true, true, Signed::kBoth);
    Archive("plain.tvx", true, false, Signed::kNone);
    const std::string runner = Runner("runner");
    ASSERT_EQ(0, Tvx({"append", runner, Path("p.tvx"), "-o", Path("once.exe")})) << err_;
    EXPECT_EQ(std::string::npos, err_.find("already carries"));
    char carried[64];
    std::snprintf(carried, sizeof carried, "the runner already carries an archive at 0x%llX",
                  static_cast<unsigned long long>((fs::file_size(runner) + 511) / 512 * 512));
    WriteAll(folder_ / "old.exe", Bytes(10, 'o'));
    // A second archive that would pass, and one that would not: the carried one decides both.
    for (const char* archive : {"p.tvx", "plain.tvx"}) {
        SCOPED_TRACE(archive);
        const std::vector<std::string> before = Listing();
        for (const char* target : {"twice.exe", "old.exe"}) {
            EXPECT_EQ(1, Tvx({"append", Path("once.exe"), Path(archive), "-o", Path(target)}));
            EXPECT_NE(std::string::npos, err_.find("tvx: " + Path(target) + ": refused: " + carried)) << err_;
            ExpectRunnerReported(Path("once.exe"), true);
            EXPECT_EQ(before, Listing());
        }
        EXPECT_EQ(Bytes(10, 'o'), ReadAll(Path("old.exe")));

        ASSERT_EQ(0, Tvx({"append", Path("once.exe"), Path(archive), "-o", Path("twice.exe"), "--force"}))
            << err_;
        EXPECT_NE(std::string::npos,
                  err_.find("tvx: " + Path("twice.exe") + ": warning (written as --force asks): " + carried))
            << err_;
        EXPECT_EQ(std::string::npos, err_.find("refused")) << err_;
        const uint64_t start = (fs::file_size(Path("once.exe")) + 511) / 512 * 512;
        EXPECT_EQ(start + fs::file_size(Path(archive)), fs::file_size(Path("twice.exe")));
        // What the forced program runs is the payload it carried before.
        EXPECT_EQ(0, Tvx({"verify", Path("twice.exe"), "--runner", runner})) << out_;
        fs::remove(Path("twice.exe"));
    }
}

TEST_F(TvxAppend, MissingInputs) {
    const std::string runner = Runner("runner");
    EXPECT_EQ(1, Tvx({"append", Path("none"), runner, "-o", Path("x.exe")}));
    EXPECT_NE(std::string::npos, err_.find("none: cannot open")) << err_;
    EXPECT_EQ(1, Tvx({"append", runner, Path("none"), "-o", Path("x.exe")}));
    EXPECT_NE(std::string::npos, err_.find("none: cannot open")) << err_;
    EXPECT_NE(0, Tvx({"append", runner, Path("none")}));  // no -o
    EXPECT_FALSE(fs::exists(Path("x.exe")));
}

}  // namespace
