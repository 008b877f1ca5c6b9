// tvx play on the sample tune, through SDL's disk driver, which writes what it plays to a
// file: the bytes that reach the device, the time played on a terminal, and the failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tvx_run.h"

namespace {

namespace fs = std::filesystem;

// Three parent_path() calls strip the file name, then "tools", then "tests", so the samples folder
// is looked up beside tests.
const fs::path kTune =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples/audio/tones.wav";

// The samples of a WAV file: the contents of its "data" chunk.
std::vector<uint8_t> DataOf(const std::vector<uint8_t>& wav) {
    // Chunks start after the 12-byte RIFF header, and each has a 4-byte id and a 4-byte size
    // before its contents. A first chunk of 16 bytes moves at from 12 to 36.
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        memcpy(&size, wav.data() + at + 4, 4);
        if (memcmp(wav.data() + at, "data", 4) == 0) {
            // The end is clamped to the file, so a size field larger than what is left yields a
            // shorter result instead of a read past the end.
            return std::vector<uint8_t>(
                wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                wav.begin() + static_cast<std::ptrdiff_t>(std::min(wav.size(), at + 8 + size)));
        }
        at += 8 + size;
    }
    return {};
}

// Each test gets a folder of its own holding an archive with the tune and a WAV that has no
// samples.
class TvxPlay : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_play_", getpid(),
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
        capture_ = (folder_ / "played.raw").string();
        // tvx runs as a child process and inherits these variables, so they must be set before a
        // test plays anything.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
        archive_ = (folder_ / "music.tvx").string();
        // A bare RIFF header: the size 4 counts just the "WAVE" that follows, and there is no
        // chunk after it.
        std::vector<uint8_t> noWav{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
        test_shell::WriteAll(folder_ / "empty.wav", noWav);
        ASSERT_EQ(Tvx({"build", "-o", archive_, "--codec", "zlib", kTune.string() + "=music\\tones.wav",
                       (folder_ / "empty.wav").string() + "=music\\empty.wav"}),
                  0)
            << err_;
    }
    void TearDown() override {
        // The variables belong to the test process and would otherwise reach the tools that later
        // tests start.
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        fs::remove_all(folder_);
    }
    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }

    fs::path folder_;
    std::string capture_, archive_, out_, err_;
};

TEST_F(TvxPlay, PlaysTheSampleTuneToItsEnd) {
    ASSERT_EQ(Tvx({"play", archive_, "music\\tones.wav"}), 0) << err_;
    // Into a file: no progress line.
    EXPECT_EQ(err_.find("played 0:"), std::string::npos) << err_;
    EXPECT_EQ(err_.find('\r'), std::string::npos) << err_;
    std::vector<uint8_t> samples = DataOf(test_shell::ReadAll(kTune));
    // An empty needle would be found at once by std::search, so this also catches DataOf having
    // found no "data" chunk.
    ASSERT_GT(samples.size(), 22050u);
    std::vector<uint8_t> played = test_shell::ReadAll(capture_);
    // The samples must appear unchanged and in one run, but the device may have received other
    // bytes before or after them.
    EXPECT_NE(std::search(played.begin(), played.end(), samples.begin(), samples.end()), played.end())
        << played.size() << " bytes captured";
}

TEST_F(TvxPlay, ShowsTheTimePlayedOnATerminal) {
    std::string shown;
    ASSERT_EQ(tvx_run::RunOnTerminal(folder_, {"play", archive_, "music\\tones.wav"}, &shown), 0) << shown;
    // Redrawn in place, and left at the whole length once played.
    EXPECT_NE(shown.find("\rplayed 0:00 of 0:01"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rplayed 0:01 of 0:01"), std::string::npos) << shown;
}

TEST_F(TvxPlay, FailuresAreSaidInWords) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* driver;
        std::string said;
    } cases[] = {
        {"no WAV file", {"play", archive_, "music\\empty.wav"}, "disk", "not a WAV file"},
        {"no such name", {"play", archive_, "music\\none.wav"}, "disk", "music\\none.wav"},
        {"no archive", {"play", (folder_ / "none.tvx").string(), "a.wav"}, "disk", "none.tvx"},
        {"no sound output", {"play", archive_, "music\\tones.wav"}, "no-such-driver", "no sound output"},
    };
    for (const Case& c : cases) {
        // Set for each row, since the last one replaces the driver while its archive and name are
        // good, which leaves the output as the cause of failure.
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        EXPECT_EQ(Tvx(c.args), 1) << c.what << ": " << err_;
        EXPECT_NE(err_.find(c.said), std::string::npos) << c.what << ": " << err_;
    }
}

}  // namespace
