// The progress line as a person sees it: tvx run on a pseudo-terminal draws it on standard
// error and erases it before its last line; the same commands into a file write none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/tvx_keys.h"
#include "tools/tvx_run.h"

namespace fs = std::filesystem;

namespace {

void WriteRandom(const fs::path& path, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
}

class TvxProgress : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_progress_", getpid(),
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
        // Enough random data that building it takes well over the half second before the
        // line first appears, even in a fast build: bzip2 codes it slowly.
        fs::create_directories(folder_ / "big");
        for (uint32_t i = 0; i < 24; ++i) {
            const fs::path path = folder_ / "big" / ("part" + std::to_string(i) + ".bin");
            WriteRandom(path, 512 * 1024, i);
            files_.push_back(path.string());
        }
        for (const char* release : {"old", "new"}) {
            fs::create_directories(folder_ / release);
            std::ofstream(folder_ / release / "Grimhold III.exe") << "MZ";
        }
        for (uint32_t i = 0; i < 3; ++i)
            WriteRandom(folder_ / "new" / ("added" + std::to_string(i) + ".bin"), 64 * 1024, 100 + i);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    std::vector<std::string> files_;
};

TEST_F(TvxProgress, DrawnOnATerminalAndErasedBeforeTheLastLine) {
    const std::string archive = (folder_ / "game.tvx").string();
    std::vector<std::string> build = {"build", "-o",        archive, "--codec",
                                      "bzip2", "--threads", "1",     "--reserve-signature"};
    build.insert(build.end(), files_.begin(), files_.end());
    std::string shown;
    ASSERT_EQ(tvx_run::RunOnTerminal(folder_, build, &shown), 0) << shown;
    ASSERT_EQ(tvx_run::RunOnTerminal(folder_,
                                     {"sign", archive, "--weak", tvx_keys::DevKey("weak-private.pem"),
                                      "--strong", tvx_keys::DevKey("strong-private.pem")},
                                     &shown),
              0)
        << shown;

    // The build case writes another archive, so that the signed one stays for the others.
    const std::string rebuilt = (folder_ / "rebuilt.tvx").string();
    std::vector<std::string> rebuild = build;
    rebuild[2] = rebuilt;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string line;  // the start of the progress line
        std::string last;  // the command's own line after it
    };
    const std::vector<Case> cases = {
        {"build", rebuild, "\rbuilding " + rebuilt + ": ", "wrote " + rebuilt},
        {"diff",
         {"diff", (folder_ / "old").string(), (folder_ / "new").string(), "-o", (folder_ / "patch").string()},
         "\rchoosing the codec of each file: ",
         "diff: wrote"},
        {"extract",
         {"extract", archive, "-C", (folder_ / "out").string()},
         "\rextracting " + archive + ": ",
         ""},
        {"verify",
         {"verify", archive, "--public", tvx_keys::DevKey("strong-public.bin"), "--public",
          tvx_keys::DevKey("weak-public.blob")},
         "\rverifying the strong signature: ",
         "AUTH_AUTHENTIC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The build shows the line's own timing; the others draw from the start, so that
        // work of a few milliseconds shows it too.
        if (c.args.front() == "build") {
            unsetenv("TVX_PROGRESS_EVERY_MS");
        } else {
            setenv("TVX_PROGRESS_EVERY_MS", "0", 1);
        }
        fs::remove_all(folder_ / "patch");
        fs::remove_all(folder_ / "out");
        ASSERT_EQ(tvx_run::RunOnTerminal(folder_, c.args, &shown), 0) << shown;
        const size_t first = shown.find(c.line);
        ASSERT_NE(first, std::string::npos) << shown;
        // Redrawn in place: the same line again later, with its count and share.
        EXPECT_NE(shown.find(c.line, first + 1), std::string::npos) << shown;
        EXPECT_NE(shown.find("%)", first), std::string::npos) << shown;
        // Erased: after the last drawing, a carriage return, blanks over it and another.
        const size_t last = shown.rfind(c.line);
        const size_t end = shown.find('\r', last + 1);
        ASSERT_NE(end, std::string::npos) << shown;
        const size_t erased = shown.find_first_not_of(' ', end + 1);
        ASSERT_NE(erased, std::string::npos) << shown;
        EXPECT_EQ(shown[erased], '\r') << shown;
        EXPECT_GE(erased - end - 1, end - last - 1) << "the blanks cover the line: " << shown;
        if (!c.last.empty()) {
            EXPECT_NE(shown.find(c.last, erased), std::string::npos) << shown;
        }

        // Into a file, the same command writes no progress at all.
        fs::remove_all(folder_ / "patch");
        fs::remove_all(folder_ / "out");
        std::string out, err;
        ASSERT_EQ(tvx_run::Run(folder_, c.args, &out, &err), 0) << err;
        EXPECT_EQ(err.find('\r'), std::string::npos) << err;
        EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    }
    unsetenv("TVX_PROGRESS_EVERY_MS");
}

}  // namespace
