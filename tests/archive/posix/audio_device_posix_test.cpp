// A stream through SDL's disk driver, which writes what it plays to a file of the test's.
#include <stdlib.h>

#include "../audio_capture.h"

namespace vfile_test {
namespace {

TEST_F(AudioTest, AStreamPlaysItsDataThroughTheDiskDriver) {
    std::string capture = (folder_ / "played.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    // A second and a half of 8-bit mono, through a ring of half a second: the ring is fed
    // again and again while it plays.
    std::vector<uint8_t> samples = Samples(66150, 77);
    VFile::HVFILE file = OpenStored({{"sound\\a.wav", MakeWav(samples, 8, 1, 44100)}}, "sound\\a.wav");
    ASSERT_NE(file, nullptr);
    PlayThroughDevice(file, 22050);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::vector<uint8_t> played = ReadCapture(capture);
    ASSERT_GE(played.size(), samples.size());
    EXPECT_NE(FindData(played, samples), std::string::npos);
}

}  // namespace
}  // namespace vfile_test
