// Audio streams against a fake sound buffer whose play cursor the test moves: the pre-fill,
// playing, padding with silence and ending, looping, the start offset, stopping, positions
// in each state, volume and pan, and the errors of starting a stream.
#include "vexil/archive/vfile_audio.h"
#include "vexil/core/verr_codes.h"

#include "audio_fixture.h"

namespace vfile_test {
namespace {

using VFile::HVFILE;

// The fixture sets kAudioChunkSize to 0, and the ring sizes checked below hold only while streams
// then feed in chunks of this size. Drive needs it too: with more than the ring less one chunk
// still unplayed, there is no room for another whole chunk, so it can stop waiting for the stream
// to write.
constexpr uint32_t kChunk = VFile::kDefaultAudioChunk;

// Reads the position of a stream that must have one. The check is non-fatal, so a caller gets a
// number even after a failure; played starts at 0xDEAD so that a call which leaves it unwritten
// does not pass for position 0.
uint32_t Position(HVFILE file, uint32_t* size = nullptr) {
    uint32_t played = 0xDEAD;
    uint32_t total = 0;
    EXPECT_TRUE(VFile::GetStreamPosition(file, &played, &total));
    if (size) *size = total;
    return played;
}

// True also when from is at or past the end, because there is then nothing to compare. Callers
// therefore check first that at least the samples were played.
bool AllSilence(const std::vector<uint8_t>& bytes, size_t from, uint8_t silence) {
    for (size_t i = from; i < bytes.size(); ++i)
        if (bytes[i] != silence) return false;
    return true;
}

// The cursor only tells a place within the ring, so the lap has to come from the bytes written.
// With 49152 written the next write goes to 16384: a cursor at 20000 lies ahead of that and is
// still on the first lap, while one at 100 lies behind it and has played 32768 + 100 = 32868.
TEST(AudioArithmetic, PlayedBytesUnwrapsTheCursorAgainstTheBytesWritten) {
    struct Case {
        uint32_t cursor, written, start, buffer, data, played;
    } cases[] = {
        {0, 0, 0, 32768, 100000, 0},                 // nothing written yet
        {0, 32768, 0, 32768, 100000, 0},             // a full ring, not started
        {100, 32768, 0, 32768, 100000, 100},         // first lap
        {20000, 49152, 0, 32768, 100000, 20000},     // a chunk written past the cursor's lap
        {100, 49152, 0, 32768, 100000, 32868},       // the cursor has wrapped behind the new chunk
        {4096, 47768, 15000, 32768, 100000, 19096},  // counted from the start offset
        {30000, 131072, 0, 32768, 100000, 100000},   // capped at the data size
    };
    // In these cases written includes the start offset: 47768 is 15000 plus one full ring, so a
    // cursor at 4096 gives 15000 + 4096 = 19096. In the last case the sum is 98304 + 30000 =
    // 128304, which the data size cuts to 100000.
    for (const Case& c : cases) {
        EXPECT_EQ(VFile::PlayedBytes(c.cursor, c.written, c.start, c.buffer, c.data), c.played)
            << c.cursor << " " << c.written;
    }
    EXPECT_EQ(VFile::RingRoom(0, 0, 32768), 0u);  // equal cursors: full
    EXPECT_EQ(VFile::RingRoom(0, 16384, 32768), 16384u);
    EXPECT_EQ(VFile::RingRoom(16384, 0, 32768), 16384u);
    // The room runs forward from the first argument to the second, around the ring's end: 32768 -
    // 16384 + 100 = 16484. The two cases above are half a ring apart and would give the same
    // result with the arguments swapped; this one would not.
    EXPECT_EQ(VFile::RingRoom(16384, 100, 32768), 16484u);
}

// The causes are taken in the order in which a start meets them: no device, no ring size, then a
// device that refuses the buffer. Each step removes the cause before it, so the order of the calls
// matters.
TEST_F(AudioTest, StartingFailsWithTheErrorsOfEachCause) {
    HVFILE wav = OpenStored({{"a.wav", MakeWav(Samples(1000, 1))}}, "a.wav");
    ASSERT_NE(wav, nullptr);
    // Clears the last error so that the code checked next must come from PlayStream itself.
    VOs::SetLastError(0);
    EXPECT_FALSE(VFile::PlayStream(wav, 32768, 0));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_INITIALIZED);
    EXPECT_FALSE(VFile::SetSoundObject(nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    EXPECT_FALSE(VFile::PlayStream(wav, 0, 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // Makes the fake's CreateBuffer fail before it stores a buffer; the device's own error code
    // must reach the caller unchanged.
    device_.fail_ = true;
    EXPECT_FALSE(VFile::PlayStream(wav, 32768, 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kSoundErrorBadFormat);
    // Both start at 1 to show that the failing call writes zeros. The failed start leaves no
    // stream behind, so even the size is 0, unlike after a stream that ended, which still reports
    // its data size.
    uint32_t played = 1;
    uint32_t size = 1;
    EXPECT_FALSE(VFile::GetStreamPosition(wav, &played, &size));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_PLAYING);
    EXPECT_EQ(played, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(VFile::StopStream(wav));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_PLAYING);
}

TEST_F(AudioTest, AFileThatIsNoWavFileFailsWithInvalidData) {
    std::vector<uint8_t> noData{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::vector<uint8_t> fmt = FormatChunk(1, 22050, 8);
    // The 16 is the length of what FormatChunk builds: 2 + 2 + 4 + 4 + 2 + 2 bytes. The format is
    // complete, so the absent "data" chunk is what the start fails on.
    PutChunk(noData, "fmt ", fmt, 16);
    HVFILE file = OpenStored({{"n.wav", noData}}, "n.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    EXPECT_FALSE(VFile::PlayStream(file, 32768, 0));
    EXPECT_EQ(VOs::GetLastError(), 13u);
    // The file is rejected before the device is asked for a buffer, so there is none to give back.
    EXPECT_TRUE(device_.buffers_.empty());
}

TEST_F(AudioTest, ALooseFilePlaysOnlyWhenAsked) {
    std::vector<uint8_t> samples = Samples(3000, 2);
    Write("loose.wav", MakeWav(samples));
    HVFILE file = nullptr;
    ASSERT_TRUE(VFile::OpenFileDefault("loose.wav", &file));
    // Handing the file to the fixture leaves the closing to TearDown, which stops the streams
    // first; closing it here would take it from under a stream.
    files_.push_back(file);
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    EXPECT_FALSE(VFile::PlayStream(file, 32768, 0));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_IN_ARCHIVE);
    ASSERT_TRUE(VFile::PlayStream(file, 32768, VFile::kStreamLooseFile));
    FakeBuffer* buffer = device_.Last();
    // The limit of 1 << 20 bytes is far above the 3000 samples, so Drive returns because the
    // stream stopped its buffer and not because the limit was reached.
    ASSERT_TRUE(buffer->Drive(1024, kChunk, 1 << 20));
    ASSERT_GE(buffer->played_.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), buffer->played_.begin()));
    EXPECT_TRUE(AllSilence(buffer->played_, samples.size(), 0x80));
}

TEST_F(AudioTest, AStreamPrefillsPlaysPadsWithSilenceAndEnds) {
    // Not a whole number of chunks, and more than a ring.
    std::vector<uint8_t> samples = Samples(100000, 3);
    HVFILE wav = OpenStored({{"music\\a.wav", MakeWav(samples)}}, "music\\a.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    ASSERT_TRUE(VFile::PlayStream(wav, 20000, VFile::kStreamPan));
    FakeBuffer* buffer = device_.Last();
    ASSERT_NE(buffer, nullptr);
    // The ring: the size rounded up to whole chunks, with the controls asked for.
    EXPECT_EQ(buffer->ring_.size(), 2 * kChunk);
    // Volume control is requested without a flag for it; pan control is there because of
    // kStreamPan.
    EXPECT_EQ(buffer->controls_, VOs::kSoundControlVolume | VOs::kSoundControlPan);
    EXPECT_EQ(device_.formats_.back().samplesPerSecond, 22050u);

    ASSERT_TRUE(buffer->WaitFor([&] { return buffer->playing_; }));
    // Playing starts once the whole ring is in.
    EXPECT_EQ(buffer->writtenAtPlay_, 2 * kChunk);
    EXPECT_TRUE(std::equal(buffer->ring_.begin(), buffer->ring_.end(), samples.begin()));
    uint32_t size = 0;
    EXPECT_EQ(Position(wav, &size), 0u);
    EXPECT_EQ(size, samples.size());

    // Advance moves the cursor without waiting for the reader, so the position must follow from
    // the cursor as it stands at the call.
    buffer->Advance(5000);
    EXPECT_EQ(Position(wav), 5000u);
    // Drive stops at the first total that reaches the limit: 5000 + 16 * 4096 = 70536 bytes. That
    // is more than two laps of the ring but still below the 100000 bytes of data, so the position
    // must equal the bytes played, without the cap.
    ASSERT_TRUE(buffer->Drive(4096, kChunk, 70000));
    EXPECT_EQ(Position(wav), buffer->played_.size());

    ASSERT_TRUE(buffer->Drive(4096, kChunk, 1 << 20));
    EXPECT_FALSE(buffer->playing_);
    ASSERT_GE(buffer->played_.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), buffer->played_.begin()));
    EXPECT_TRUE(AllSilence(buffer->played_, samples.size(), 0x80));
    // Ended: no position, and a failure that says so.
    uint32_t played = 1;
    EXPECT_FALSE(VFile::GetStreamPosition(wav, &played, &size));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_PLAYING);
    EXPECT_EQ(played, 0u);
    // An ended stream keeps its data size until it is stopped, although its position is back at 0.
    EXPECT_EQ(size, samples.size());
    EXPECT_TRUE(VFile::StreamPlayedToEnd(wav));
    // A stream that ended still stops, and gives its buffer back.
    EXPECT_TRUE(VFile::StopStream(wav));
    EXPECT_EQ(buffer->releases_, 1);
}

// The position in each state, seen where the stream is in it: starting while the test holds
// the audio lock (the reader cannot feed), pre-filling in the first copy into the ring,
// playing and padding after each step of the cursor, and ended.
TEST_F(AudioTest, EachStateReportsItsPosition) {
    std::vector<uint8_t> samples = Samples(70000, 13);
    HVFILE wav = OpenStored({{"a.wav", MakeWav(samples)}}, "a.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    // Takes the first entry of the module's stream list, looked up afresh on each call. Only one
    // stream exists in this test, so the first is the one wanted.
    auto stream = [] { return reinterpret_cast<VFile::AUDIOSTREAM*>(VFile::GetAudioModule().streams.next); };
    uint32_t played = 1;
    uint32_t size = 0;
    VOs::LockEnter(VFile::ReaderAudioLock());
    ASSERT_TRUE(VFile::PlayStream(wav, 32768, 0));
    EXPECT_EQ(stream()->state, VFile::kStreamStarting);
    EXPECT_TRUE(VFile::GetStreamPosition(wav, &played, &size));
    EXPECT_EQ(played, 0u);
    EXPECT_EQ(size, samples.size());
    FakeBuffer* buffer = device_.Last();
    struct Seen {
        uint32_t state;
        int result;
        uint32_t played;
    };
    std::vector<Seen> prefill;
    // Set while the reader is still held off, so that the very first Lock is seen. The fake calls
    // it before taking its own mutex; otherwise a position query that reads the cursor would block
    // on that mutex.
    buffer->onLock_ = [&] {
        uint32_t now = 1;
        int result = VFile::GetStreamPosition(wav, &now, nullptr);
        prefill.push_back({stream()->state, result, now});
    };
    // The reader can fill the ring only from here on; waiting for playing_ with the lock still
    // held would run into the time limit.
    VOs::LockLeave(VFile::ReaderAudioLock());
    ASSERT_TRUE(buffer->WaitFor([&] { return buffer->playing_; }));
    buffer->onLock_ = nullptr;
    // One Lock for each of the two chunks that make up the ring.
    ASSERT_EQ(prefill.size(), 2u);
    for (const Seen& seen : prefill) {
        EXPECT_EQ(seen.state, VFile::kStreamPrefilling);
        EXPECT_EQ(seen.result, 1);
        EXPECT_EQ(seen.played, 0u);
    }
    std::vector<uint32_t> states;
    // Drive calls this on the test's thread with the buffer's mutex free. Holding the audio lock
    // keeps the reader from changing the state between the reads below.
    ASSERT_TRUE(buffer->Drive(4096, kChunk, 1 << 20, [&] {
        VOs::LockGuard guard(VFile::ReaderAudioLock());
        uint32_t state = stream()->state;
        // The last step may find the stream already ended, when a position query fails by design;
        // that case is checked after the drive.
        if (state == VFile::kStreamEnded) return;
        if (states.empty() || states.back() != state) states.push_back(state);
        uint32_t now = 0;
        EXPECT_TRUE(VFile::GetStreamPosition(wav, &now, nullptr));
        // Taken only after the position query, because GetPosition locks the same mutex, which is
        // not recursive. While padding, the bytes played run past the data and the position stays
        // at 70000.
        std::lock_guard<std::mutex> fake(buffer->mutex_);
        EXPECT_EQ(now, std::min<size_t>(buffer->played_.size(), samples.size()));
    }));
    EXPECT_EQ(states, (std::vector<uint32_t>{VFile::kStreamPlaying, VFile::kStreamPadding}));
    EXPECT_EQ(stream()->state, VFile::kStreamEnded);
    EXPECT_FALSE(VFile::GetStreamPosition(wav, &played, &size));
    EXPECT_EQ(played, 0u);
    EXPECT_EQ(size, samples.size());
}

TEST_F(AudioTest, SixteenBitSamplesPadWithZeros) {
    std::vector<uint8_t> samples = Samples(20000, 4);
    HVFILE wav = OpenStored({{"s.wav", MakeWav(samples, 16, 2)}}, "s.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    ASSERT_TRUE(VFile::PlayStream(wav, 32768, 0));
    FakeBuffer* buffer = device_.Last();
    ASSERT_TRUE(buffer->Drive(2048, kChunk, 1 << 20));
    ASSERT_GE(buffer->played_.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), buffer->played_.begin()));
    // For 16-bit samples silence is 0 and not 0x80, so padding with the 8-bit value would fail
    // here.
    EXPECT_TRUE(AllSilence(buffer->played_, samples.size(), 0));
}

TEST_F(AudioTest, ALoopingStreamStartsOverUntilStopped) {
    std::vector<uint8_t> samples = Samples(20000, 5);
    HVFILE wav = OpenStored({{"loop.wav", MakeWav(samples)}}, "loop.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    ASSERT_TRUE(VFile::PlayStream(wav, 32768, VFile::kStreamLoop));
    FakeBuffer* buffer = device_.Last();
    // A looping stream does not stop its buffer, so here the limit ends the drive: 32 steps of
    // 4096 bytes make 131072.
    ASSERT_TRUE(buffer->Drive(4096, kChunk, 4 * 32768));
    EXPECT_TRUE(buffer->playing_);
    EXPECT_FALSE(VFile::StreamPlayedToEnd(wav));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_STILL_ACTIVE);
    // Each lap: the data, then silence to the end of its last chunk.
    std::vector<uint8_t> lap = samples;
    // The 20000 samples fill one chunk and part of a second, so a lap is two chunks long. The next
    // lap has to begin on the chunk boundary, not directly after byte 20000.
    lap.resize(2 * kChunk, 0x80);
    ASSERT_GE(buffer->played_.size(), 3 * lap.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::equal(lap.begin(), lap.end(), buffer->played_.begin() + i * lap.size()))
            << "lap " << i;
    }
    ASSERT_TRUE(VFile::StopStream(wav));
    EXPECT_FALSE(buffer->playing_);
    EXPECT_FALSE(VFile::GetStreamPosition(wav, nullptr, nullptr));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_PLAYING);
}

TEST_F(AudioTest, TheStartOffsetIsTakenModuloTheDataSize) {
    std::vector<uint8_t> samples = Samples(50000, 6);
    HVFILE wav = OpenStored({{"o.wav", MakeWav(samples)}}, "o.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    // 60000 modulo the 50000 bytes of data starts at 10000. The two keep values leave volume and
    // pan alone, and the null buffer makes the stream ask the device for one.
    ASSERT_TRUE(VFile::PlayStreamEx(wav, 32768, 0, 60000, VFile::kStreamKeep, VFile::kStreamKeep, nullptr));
    FakeBuffer* buffer = device_.Last();
    ASSERT_TRUE(buffer->WaitFor([&] { return buffer->playing_; }));
    // Positions count in the data, from where playing began.
    EXPECT_EQ(Position(wav), 10000u);
    buffer->Advance(4096);
    EXPECT_EQ(Position(wav), 10000u + 4096u);
    ASSERT_TRUE(buffer->Drive(4096, kChunk, 1 << 20));
    ASSERT_GE(buffer->played_.size(), samples.size() - 10000);
    // Only the 40000 bytes from the offset to the end are played; the part before the offset is
    // not made up for afterwards.
    EXPECT_TRUE(std::equal(samples.begin() + 10000, samples.end(), buffer->played_.begin()));
    EXPECT_TRUE(AllSilence(buffer->played_, samples.size() - 10000, 0x80));
}

TEST_F(AudioTest, StoppingMidwayStopsTheBufferAndPlayingAgainStartsOver) {
    std::vector<uint8_t> samples = Samples(200000, 7);
    HVFILE wav = OpenStored({{"a.wav", MakeWav(samples)}}, "a.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    ASSERT_TRUE(VFile::PlayStream(wav, 32768, 0));
    FakeBuffer* first = device_.Last();
    ASSERT_TRUE(first->Drive(4096, kChunk, 40000));
    ASSERT_TRUE(VFile::StopStream(wav));
    EXPECT_FALSE(first->playing_);
    // The fake's Release only counts, and the device owns its buffers until the test ends, so a
    // released buffer can still be inspected.
    EXPECT_EQ(first->releases_, 1);
    // Kept to show at the end that the later streams of the same file write nothing more into this
    // buffer.
    uint64_t writtenAtStop = first->written_;

    // Playing a file that plays already starts it over, in a buffer of its own.
    ASSERT_TRUE(VFile::PlayStream(wav, 32768, 0));
    FakeBuffer* second = device_.Last();
    ASSERT_NE(second, first);
    ASSERT_TRUE(VFile::PlayStream(wav, 32768, 0));
    FakeBuffer* third = device_.Last();
    // The third start stopped the second stream by itself and gave its buffer back exactly once.
    EXPECT_EQ(second->releases_, 1);
    ASSERT_TRUE(third->Drive(4096, kChunk, 8192));
    EXPECT_TRUE(std::equal(third->played_.begin(), third->played_.end(), samples.begin()));
    EXPECT_EQ(first->written_, writtenAtStop);
}

TEST_F(AudioTest, ACallersBufferIsUsedAndKeptAndVolumeAndPanReachIt) {
    std::vector<uint8_t> samples = Samples(40000, 8);
    HVFILE wav = OpenStored({{"a.wav", MakeWav(samples)}}, "a.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    // A local buffer is gone before TearDown runs, so the stream must be stopped within the test,
    // or it would be left with a pointer to a destroyed buffer.
    FakeBuffer own(32768, 0x80, VOs::kSoundControlVolume | VOs::kSoundControlPan);
    ASSERT_TRUE(VFile::PlayStreamEx(wav, 32768, 0, 0, -600, 250, &own));
    EXPECT_TRUE(device_.buffers_.empty());
    EXPECT_EQ(own.volume_, -600);
    EXPECT_EQ(own.pan_, 250);
    int32_t volume = 0;
    int32_t pan = 0;
    ASSERT_TRUE(VFile::GetStreamVolume(wav, &volume, &pan));
    EXPECT_EQ(volume, -600);
    EXPECT_EQ(pan, 250);
    // The keep value leaves one of them alone.
    ASSERT_TRUE(VFile::SetStreamVolume(wav, VFile::kStreamKeep, -1000));
    EXPECT_EQ(own.volume_, -600);
    EXPECT_EQ(own.pan_, -1000);
    ASSERT_TRUE(own.Drive(4096, kChunk, 1 << 20));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), own.played_.begin()));
    ASSERT_TRUE(VFile::StopStream(wav));
    // The stream did not create this buffer, so it must not release it; that stays with the
    // caller.
    EXPECT_EQ(own.releases_, 0);
}

TEST_F(AudioTest, VolumeNotSetIsAskedOfTheBuffer) {
    HVFILE wav = OpenStored({{"a.wav", MakeWav(Samples(40000, 9))}}, "a.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    ASSERT_TRUE(VFile::PlayStream(wav, 32768, 0));
    FakeBuffer* buffer = device_.Last();
    {
        std::lock_guard<std::mutex> guard(buffer->mutex_);
        // Written directly into the buffer, past the stream, so that -42 can only be returned if
        // the stream asks the buffer. The mutex is needed because the reader's thread uses the
        // buffer too.
        buffer->volume_ = -42;
    }
    int32_t volume = 0;
    int32_t pan = 0;
    ASSERT_TRUE(VFile::GetStreamVolume(wav, &volume, &pan));
    EXPECT_EQ(volume, -42);
    // Without a pan control the buffer refuses, and the stream says why.
    EXPECT_FALSE(VFile::SetStreamVolume(wav, VFile::kStreamKeep, 100));
    EXPECT_EQ(VOs::GetLastError(), VOs::kSoundErrorControlUnavailable);
}

TEST_F(AudioTest, DataCutShortEndsTheStream) {
    // The "data" chunk claims more than the file holds.
    std::vector<uint8_t> samples = Samples(30000, 10);
    std::vector<uint8_t> wav = MakeWav(samples);
    uint32_t claimed = 90000;
    // "data" is the last chunk, so its size field is the four bytes directly before the samples.
    // Only this field changes; the file still holds 30000 bytes of samples.
    memcpy(wav.data() + wav.size() - samples.size() - 4, &claimed, 4);
    HVFILE file = OpenStored({{"cut.wav", wav}}, "cut.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    ASSERT_TRUE(VFile::PlayStream(file, 32768, 0));
    FakeBuffer* buffer = device_.Last();
    ASSERT_TRUE(buffer->Drive(4096, kChunk, 1 << 20));
    // The first read that gets nothing stops the buffer at once.
    EXPECT_FALSE(buffer->playing_);
    ASSERT_LE(buffer->played_.size(), 2 * kChunk);
    EXPECT_TRUE(std::equal(buffer->played_.begin(), buffer->played_.end(), samples.begin()));
    EXPECT_FALSE(VFile::GetStreamPosition(file, nullptr, nullptr));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_PLAYING);
    // Ending early is told apart from playing to the end, and its error also differs from the one
    // a stream that still plays gives.
    EXPECT_FALSE(VFile::StreamPlayedToEnd(file));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorHandleEof);
}

TEST_F(AudioTest, StopAllStreamsStopsEveryStreamAndForgetsTheDevice) {
    HVFILE a = OpenStored({{"a.wav", MakeWav(Samples(90000, 11))}}, "a.wav");
    HVFILE b = OpenStored({{"b.wav", MakeWav(Samples(90000, 12))}}, "b.wav");
    ASSERT_TRUE(VFile::SetSoundObject(&device_));
    ASSERT_TRUE(VFile::PlayStream(a, 32768, 0));
    ASSERT_TRUE(VFile::PlayStream(b, 32768, 0));
    ASSERT_EQ(device_.buffers_.size(), 2u);
    // Both must be playing first, so that the check below sees running buffers being stopped and
    // not ones that never started.
    for (auto& buffer : device_.buffers_)
        ASSERT_TRUE(buffer->WaitFor([&] { return buffer->playing_; }));
    EXPECT_EQ(VFile::StopAllStreams(), 1);
    for (auto& buffer : device_.buffers_) {
        EXPECT_FALSE(buffer->playing_);
        EXPECT_EQ(buffer->releases_, 1);
    }
    // The device is forgotten along with the streams, so a new start fails as it did before any
    // device was set, until SetSoundObject is called again.
    EXPECT_FALSE(VFile::PlayStream(a, 32768, 0));
    EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace vfile_test
