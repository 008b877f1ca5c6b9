// Reads through the background reader: the same bytes as a direct read, synchronous and with
// an async record, archives on CD media, the byte rate through the reader's clock, cancelling,
// shut-down with requests pending, and the CRC-32 check of single units in both read paths.
#include <atomic>
#include <cstring>
#include <thread>

#include "vexil/archive/vfile_internal.h"
#include "vexil/archive/vfile_reader.h"
#include "vexil/comp/vcomp.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/process.h"
#include "vexil/os/thread.h"
#include "vexil/os/time.h"

#include "vfile_fixture.h"

namespace vfile_test {
namespace {

using VFile::HVARCHIVE;
using VFile::HVFILE;

// Generous: waits that succeed end long before it.
constexpr uint32_t kPatience = 20000;
// Long enough for a reader that wrongly goes ahead to do so; a wait this long that ends
// early is a fault, never luck.
constexpr uint32_t kHoldBack = 300;
constexpr uint8_t kUntouched = 0xEE;

// An async record with what its completion callback saw.
struct AsyncRead {
    VFile::OVERLAPPED record{};
    std::atomic<int> calls{0};
    uint32_t count = 0;
    int success = -1;
    uint32_t thread = 0;

    explicit AsyncRead(uint32_t offset) {
        record.offset = offset;
        record.event = VOs::EventCreate(true, false);
    }
    ~AsyncRead() { VOs::EventClose(Event()); }
    VOs::EventHandle Event() const { return static_cast<VOs::EventHandle>(record.event); }
    bool Wait(uint32_t milliseconds = kPatience) const { return VOs::EventWait(Event(), milliseconds); }
};

void Completed(HVFILE, VFile::OVERLAPPED* record, uint32_t count, int success) {
    AsyncRead* read = reinterpret_cast<AsyncRead*>(record);
    read->count = count;
    read->success = success;
    read->thread = VOs::CurrentThreadId();
    ++read->calls;
}

// Polls until done() holds; false after the patience.
template <typename Done>
bool Eventually(Done done) {
    uint32_t start = VOs::TickCount();
    while (!done()) {
        if (VOs::TickCount() - start > kPatience) return false;
        VOs::Sleep(1);
    }
    return true;
}

std::atomic<uint32_t> gFakeNow{0};
uint32_t FakeNow() {
    return gFakeNow.load();
}

class ReaderTest : public VFileTest {
  protected:
    void SetUp() override {
        VFileTest::SetUp();
        Defaults();
    }
    void TearDown() override {
        VFileTest::TearDown();
        Defaults();
    }
    static void Defaults() {
        VFile::SetReadChunkSize(131072);
        VFile::SetReadRate(0);
        VFile::SetSeekOrdering(1);
        VFile::SetReaderClock(nullptr);
    }

    static std::vector<File> Files() {
        std::vector<File> files;
        auto add = [&](const char* name, uint32_t size, uint8_t codecs, bool encrypt, bool single) {
            File file;
            file.name = name;
            file.data = Pattern(size, static_cast<uint32_t>(files.size()) + 7);
            file.codecs = codecs;
            file.encrypt = encrypt;
            file.singleUnit = single;
            files.push_back(file);
        };
        add("plain.bin", 300000, 0, false, false);
        add("zlib.bin", 200001, VComp::kMaskZlib, false, false);
        add("encrypted.bin", 70001, VComp::kMaskZlib, true, false);
        add("single.bin", 50000, VComp::kMaskZlib, false, true);
        add("tiny.bin", 10, 0, false, false);
        return files;
    }

    HVFILE OpenIn(HVARCHIVE archive, const std::string& name) {
        HVFILE file = nullptr;
        EXPECT_EQ(VFile::OpenFile(archive, name.c_str(), 0, &file), VFile::kFoundStored) << name;
        return file;
    }

    // The bytes of an async read through ReadFileDataEx at the record's offset, after its event.
    std::vector<uint8_t> ReadAsync(HVFILE file, uint32_t length, AsyncRead* read) {
        std::vector<uint8_t> buffer(length, kUntouched);
        uint32_t count = 0;
        EXPECT_EQ(VFile::ReadFileDataEx(file, buffer.data(), length, &count, &read->record, 0, Completed), 1);
        EXPECT_TRUE(read->Wait());
        return buffer;
    }
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, uint32_t offset, uint32_t length) {
    return {data.begin() + offset, data.begin() + offset + length};
}

TEST_F(ReaderTest, TheChunkSizeIsANonZeroPowerOfTwo) {
    const std::pair<uint32_t, bool> cases[] = {{0, false},    {3, false},       {4096, true},
                                               {4097, false}, {1u << 31, true}, {1, true}};
    for (const auto& [bytes, valid] : cases) {
        SCOPED_TRACE(bytes);
        VOs::SetLastError(0);
        EXPECT_EQ(VFile::SetReadChunkSize(bytes), valid ? 1 : 0);
        if (!valid) {
            EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
        } else {
            EXPECT_EQ(VFile::ReaderChunkSize(), bytes);
        }
    }
    EXPECT_EQ(VFile::ReaderChunkSize(), 1u);  // refusals leave the last good value
    EXPECT_EQ(VFile::CancelReads(nullptr), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(VFile::SetReadUrgency(nullptr, 1), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    uint8_t nothing[4];
    EXPECT_EQ(VFile::CancelReads(nothing), 0);
    EXPECT_EQ(VFile::SetReadUrgency(nothing, 1), 1);
}

TEST_F(ReaderTest, ReadsThroughTheReaderGiveTheBytesOfADirectRead) {
    // Small pieces, so that every read is cut into several.
    ASSERT_EQ(VFile::SetReadChunkSize(16384), 1);
    std::vector<File> files = Files();
    std::vector<uint8_t> bytes = Build(files, Geometry(3, 16));
    HVARCHIVE direct = Open(bytes, 0, 0, "direct.tvx");
    HVARCHIVE background = Open(bytes, 0, VFile::kOpenBackgroundReads, "background.tvx");
    ASSERT_NE(direct, nullptr);
    ASSERT_NE(background, nullptr);
    EXPECT_NE(VFile::ReaderThreadId(), 0u);  // opening it started the reader
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        const uint32_t size = static_cast<uint32_t>(file.data.size());
        EXPECT_EQ(Load(background, file.name.c_str()), file.data);
        EXPECT_EQ(Load(background, file.name.c_str()), Load(direct, file.name.c_str()));

        // Small sequential reads, through the read-ahead buffer.
        HVFILE handle = OpenIn(background, file.name);
        std::vector<uint8_t> small;
        uint8_t part[777];
        uint32_t count = 0;
        while (small.size() < size && small.size() < 6000) {
            uint32_t want = std::min<uint32_t>(sizeof(part), size - static_cast<uint32_t>(small.size()));
            ASSERT_EQ(VFile::ReadFileData(handle, part, want, &count, nullptr), 1);
            ASSERT_EQ(count, want);
            small.insert(small.end(), part, part + want);
        }
        EXPECT_EQ(small, Slice(file.data, 0, static_cast<uint32_t>(small.size())));
        // A read past the end delivers what is there and fails with 38.
        VFile::SetFilePointer(handle, static_cast<int32_t>(size > 5 ? size - 5 : 0), nullptr, 0);
        std::vector<uint8_t> tail(40000, kUntouched);
        EXPECT_EQ(VFile::ReadFileData(handle, tail.data(), 40000, &count, nullptr), 0);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorHandleEof);
        EXPECT_EQ(count, std::min<uint32_t>(size, 5));

        // An async read at its own offset, ending at the file's end.
        uint32_t offset = size > 1000 ? 1000 : 1;
        AsyncRead read(offset);
        std::vector<uint8_t> got = ReadAsync(handle, size - offset, &read);
        EXPECT_EQ(got, Slice(file.data, offset, size - offset));
        EXPECT_EQ(read.calls.load(), 1);
        EXPECT_EQ(read.count, size - offset);
        EXPECT_EQ(read.success, 1);
        EXPECT_EQ(read.thread, VFile::ReaderThreadId());
        // Async reads leave the position alone.
        EXPECT_EQ(VFile::SetFilePointer(handle, 0, nullptr, 1), size);
        VFile::CloseFile(handle);
    }
}

TEST_F(ReaderTest, AsyncReadsSignalTheirEventAndReportShortReads) {
    std::vector<File> files = Files();
    std::vector<uint8_t> bytes = Build(files, Geometry(3, 16));
    HVARCHIVE direct = Open(bytes, 0, 0, "direct.tvx");
    HVARCHIVE background = Open(bytes, 0, VFile::kOpenBackgroundReads, "background.tvx");
    const File& file = files[1];
    const uint32_t size = static_cast<uint32_t>(file.data.size());
    for (HVARCHIVE archive : {direct, background}) {
        SCOPED_TRACE(archive == direct ? "read mode 0" : "background reads");
        HVFILE handle = OpenIn(archive, file.name);
        uint32_t count = 0;
        {
            // On the caller's thread or on the reader, the event ends the wait.
            AsyncRead read(3);
            std::vector<uint8_t> buffer(5000);
            ASSERT_EQ(VFile::ReadFileData(handle, buffer.data(), 5000, &count, &read.record), 1);
            ASSERT_TRUE(read.Wait());
            EXPECT_EQ(buffer, Slice(file.data, 3, 5000));
        }
        {
            AsyncRead read(0);
            EXPECT_EQ(VFile::ReadFileData(handle, nullptr, 0, &count, &read.record), 1);
            EXPECT_TRUE(read.Wait(0));
        }
        {
            // Across the end: the callback hears of the short read. On the caller's thread
            // the call knows it too; the reader's caller has gone on by then.
            AsyncRead read(size - 10);
            std::vector<uint8_t> got(100, kUntouched);
            EXPECT_EQ(VFile::ReadFileDataEx(handle, got.data(), 100, &count, &read.record, 0, Completed),
                      archive == direct ? 0 : 1);
            ASSERT_TRUE(read.Wait());
            EXPECT_EQ(read.calls.load(), 1);
            EXPECT_EQ(Slice(got, 0, 10), Slice(file.data, size - 10, 10));
            EXPECT_EQ(read.count, 10u);
            EXPECT_EQ(read.success, 0);
            EXPECT_EQ(got[10], kUntouched);
        }
        {
            // Past the end nothing is read: the call fails with 38, and still signals.
            AsyncRead read(size + 1);
            std::vector<uint8_t> buffer(100, kUntouched);
            EXPECT_EQ(VFile::ReadFileDataEx(handle, buffer.data(), 100, &count, &read.record, 0, Completed),
                      0);
            EXPECT_EQ(VOs::GetLastError(), VOs::kErrorHandleEof);
            EXPECT_TRUE(read.Wait(0));
            EXPECT_EQ(read.calls.load(), 1);
            EXPECT_EQ(read.count, 0u);
            EXPECT_EQ(read.success, 0);
        }
        VFile::CloseFile(handle);
    }
}

TEST_F(ReaderTest, AsyncReadsOfLooseFilesRunOnTheReader) {
    std::vector<uint8_t> disk = Pattern(100000, 3);
    Write("big.bin", disk);
    File stored;
    stored.name = "data\\big.bin";
    stored.data = Pattern(10, 1);
    HVARCHIVE archive = Open(Build({stored}));
    ASSERT_NE(archive, nullptr);
    HVFILE handle = nullptr;
    ASSERT_EQ(VFile::OpenFile(archive, "data\\big.bin", VFile::kLooseLastComponent, &handle),
              VFile::kFoundLoose);
    AsyncRead read(20000);
    std::vector<uint8_t> got = ReadAsync(handle, 70000, &read);
    EXPECT_EQ(got, Slice(disk, 20000, 70000));
    EXPECT_EQ(read.count, 70000u);
    EXPECT_EQ(read.success, 1);
    EXPECT_NE(read.thread, 0u);
    EXPECT_EQ(read.thread, VFile::ReaderThreadId());
    // The cursor did not move: a plain read still starts at 0.
    uint8_t first[4];
    uint32_t count = 0;
    ASSERT_EQ(VFile::ReadFileData(handle, first, 4, &count, nullptr), 1);
    EXPECT_EQ(Slice(disk, 0, 4), std::vector<uint8_t>(first, first + 4));
    VFile::CloseFile(handle);
}

TEST_F(ReaderTest, AnArchiveOnCdMediaIsReadByTheReader) {
    std::vector<File> files = Files();
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16)));
    ASSERT_NE(archive, nullptr);
    // What the volume test finds for a container on CD media.
    archive->readMode = 3;
    uint32_t cd = 0;
    ASSERT_EQ(VFile::GetArchiveInfo(archive, nullptr, &cd), 1);
    EXPECT_EQ(cd, 1u);

    // Library option 8 starts the reader and reports it.
    uint32_t id = 0;
    void* thread = nullptr;
    ASSERT_TRUE(VSettings::GetBackgroundReader(&id, &thread));
    EXPECT_NE(id, 0u);
    EXPECT_NE(thread, nullptr);
    EXPECT_EQ(id, VFile::ReaderThreadId());
    uint32_t again = 0;
    ASSERT_TRUE(VSettings::GetBackgroundReader(&again, nullptr));
    EXPECT_EQ(again, id);  // one reader

    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(Load(archive, file.name.c_str()), file.data);
        HVFILE handle = OpenIn(archive, file.name);
        AsyncRead read(0);
        uint32_t size = static_cast<uint32_t>(file.data.size());
        EXPECT_EQ(ReadAsync(handle, size, &read), file.data);
        EXPECT_EQ(read.thread, id);
        VFile::CloseFile(handle);
    }
}

TEST_F(ReaderTest, TheByteRateSpacesReadsOnTheReadersClock) {
    gFakeNow = 100000;
    VFile::SetReaderClock(FakeNow);
    ASSERT_EQ(VFile::SetReadRate(65536), 1);  // chunks of 131072: one every 2000 ms
    std::vector<File> files = Files();
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16)), 0, VFile::kOpenBackgroundReads);
    ASSERT_NE(archive, nullptr);
    HVFILE handle = OpenIn(archive, files[0].name);
    AsyncRead first(0);
    std::vector<uint8_t> one = ReadAsync(handle, 1000, &first);
    EXPECT_EQ(one, Slice(files[0].data, 0, 1000));

    AsyncRead second(5000);
    std::vector<uint8_t> buffer(1000, kUntouched);
    uint32_t count = 0;
    ASSERT_EQ(VFile::ReadFileData(handle, buffer.data(), 1000, &count, &second.record), 1);
    EXPECT_FALSE(second.Wait(kHoldBack));
    gFakeNow += 1999;
    VFile::WakeReader();
    EXPECT_FALSE(second.Wait(kHoldBack));
    EXPECT_EQ(buffer[0], kUntouched);
    gFakeNow += 1;
    VFile::WakeReader();
    EXPECT_TRUE(second.Wait());
    EXPECT_EQ(buffer, Slice(files[0].data, 5000, 1000));

    // An urgent read (one that its caller waits for) passes the limit.
    std::vector<uint8_t> urgent(1000);
    VFile::SetFilePointer(handle, 9000, nullptr, 0);
    ASSERT_EQ(VFile::ReadFileData(handle, urgent.data(), 1000, &count, nullptr), 1);
    EXPECT_EQ(urgent, Slice(files[0].data, 9000, 1000));
    VFile::CloseFile(handle);
}

// Keeps the reader busy: it serves a read of file and waits for the file's lock, which the
// test holds, so that what is queued meanwhile stays queued.
class BusyReader {
  public:
    BusyReader(HVFILE file, uint32_t length) : file_(file), read_(0), buffer_(length) {
        VOs::LockEnter(&file_->fileLock);
        uint32_t count = 0;
        EXPECT_EQ(VFile::ReadFileData(file_, buffer_.data(), length, &count, &read_.record), 1);
        EXPECT_TRUE(Eventually([this] { return VFile::PendingRequests(buffer_.data()) == 0; }));
        EXPECT_FALSE(VFile::ReaderIdle());
    }
    ~BusyReader() { Release(); }
    void Release() {
        if (held_) VOs::LockLeave(&file_->fileLock);
        held_ = false;
    }
    bool Done() { return read_.Wait(); }
    void* Buffer() { return buffer_.data(); }
    const std::vector<uint8_t>& Bytes() const { return buffer_; }

  private:
    HVFILE file_;
    AsyncRead read_;
    std::vector<uint8_t> buffer_;
    bool held_ = true;
};

TEST_F(ReaderTest, CancelledReadsSignalTheirEventAndReadNothing) {
    ASSERT_EQ(VFile::SetReadChunkSize(4096), 1);
    std::vector<File> files = Files();
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16)), 0, VFile::kOpenBackgroundReads);
    ASSERT_NE(archive, nullptr);
    HVFILE busyFile = OpenIn(archive, files[1].name);
    HVFILE handle = OpenIn(archive, files[0].name);
    BusyReader busy(busyFile, 1000);
    // The piece being served is not touched.
    EXPECT_EQ(VFile::CancelReads(busy.Buffer()), 0);

    AsyncRead read(0);
    std::vector<uint8_t> buffer(20000, kUntouched);
    uint32_t count = 0;
    ASSERT_EQ(VFile::ReadFileDataEx(handle, buffer.data(), 20000, &count, &read.record, 0, Completed), 1);
    EXPECT_EQ(VFile::PendingRequests(buffer.data()), 5u);
    EXPECT_EQ(VFile::SetReadUrgency(buffer.data(), 1), 1);
    EXPECT_EQ(VFile::CancelReads(buffer.data()), 1);
    EXPECT_EQ(VFile::PendingRequests(buffer.data()), 0u);
    EXPECT_EQ(VFile::CancelReads(buffer.data()), 0);  // nothing left

    busy.Release();
    EXPECT_TRUE(read.Wait());
    EXPECT_TRUE(busy.Done());
    EXPECT_EQ(busy.Bytes(), Slice(files[1].data, 0, 1000));
    EXPECT_TRUE(Eventually([] { return VFile::ReaderIdle(); }));
    EXPECT_EQ(buffer, std::vector<uint8_t>(20000, kUntouched));
    EXPECT_EQ(read.calls.load(), 0);  // a cancelled read's callback is not called
    VFile::CloseFile(handle);
    VFile::CloseFile(busyFile);
}

TEST_F(ReaderTest, ACancelLeavesTheReadOfAWaitingCallerWhole) {
    ASSERT_EQ(VFile::SetReadChunkSize(4096), 1);
    std::vector<File> files = Files();
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16)), 0, VFile::kOpenBackgroundReads);
    ASSERT_NE(archive, nullptr);
    HVFILE busyFile = OpenIn(archive, files[1].name);
    HVFILE handle = OpenIn(archive, files[2].name);
    BusyReader busy(busyFile, 1000);

    std::vector<uint8_t> buffer(30000, kUntouched);
    std::atomic<int> result{-1};
    uint32_t count = 0;
    std::thread caller([&] { result = VFile::ReadFileData(handle, buffer.data(), 30000, &count, nullptr); });
    ASSERT_TRUE(Eventually([&] { return VFile::PendingRequests(buffer.data()) == 8; }));
    EXPECT_EQ(VFile::CancelReads(buffer.data()), 0);
    EXPECT_EQ(VFile::PendingRequests(buffer.data()), 8u);
    busy.Release();
    caller.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(count, 30000u);
    EXPECT_EQ(buffer, Slice(files[2].data, 0, 30000));
    EXPECT_TRUE(busy.Done());
    VFile::CloseFile(handle);
    VFile::CloseFile(busyFile);
}

TEST_F(ReaderTest, ShutDownWithReadsPendingSignalsThemAndDropsTheirFiles) {
    ASSERT_EQ(VFile::SetReadChunkSize(4096), 1);
    // One byte a second: after the first piece the others would wait for an hour.
    ASSERT_EQ(VFile::SetReadRate(1), 1);
    std::vector<File> files = Files();
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16)), 0, VFile::kOpenBackgroundReads);
    ASSERT_NE(archive, nullptr);
    HVFILE handle = OpenIn(archive, files[0].name);
    AsyncRead read(0);
    std::vector<uint8_t> buffer(20000, kUntouched);
    uint32_t count = 0;
    ASSERT_EQ(VFile::ReadFileDataEx(handle, buffer.data(), 20000, &count, &read.record, 0, Completed), 1);
    // The first piece is taken at once; the shut-down lets its read end.
    ASSERT_TRUE(Eventually([&] { return VFile::PendingRequests(buffer.data()) == 4; }));
    // The queued pieces hold the file: closing the handle leaves it to them.
    EXPECT_EQ(VFile::CloseFile(handle), 1);
    EXPECT_FALSE(read.Wait(0));
    Close(archive);

    EXPECT_EQ(VFile::Shutdown(), 1);
    EXPECT_TRUE(read.Wait(0));
    EXPECT_EQ(read.calls.load(), 0);
    EXPECT_EQ(VFile::PendingRequests(nullptr), 0u);
    EXPECT_EQ(VFile::ReaderThreadId(), 0u);
    EXPECT_EQ(Slice(buffer, 0, 4096), Slice(files[0].data, 0, 4096));
    EXPECT_EQ(Slice(buffer, 4096, 20000 - 4096), std::vector<uint8_t>(20000 - 4096, kUntouched));

    // A new reader starts for the next reads.
    opened_.clear();
    VFile::SetReadRate(0);
    HVARCHIVE next = Open(Build(files, Geometry(3, 16)), 0, VFile::kOpenBackgroundReads);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Load(next, files[3].name.c_str()), files[3].data);
}

TEST_F(ReaderTest, AReaderThatDoesNotStopInTimeIsLeftToEndAlone) {
    std::vector<File> files = Files();
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16)), 0, VFile::kOpenBackgroundReads);
    ASSERT_NE(archive, nullptr);
    HVFILE busyFile = OpenIn(archive, files[1].name);
    HVFILE handle = OpenIn(archive, files[0].name);
    BusyReader busy(busyFile, 1000);
    AsyncRead read(0);
    std::vector<uint8_t> buffer(5000, kUntouched);
    uint32_t count = 0;
    ASSERT_EQ(VFile::ReadFileDataEx(handle, buffer.data(), 5000, &count, &read.record, 0, Completed), 1);

    // The reader waits for the busy file's lock: the stop gives up on it after its second,
    // and empties the queue without it.
    VFile::StopReader();
    EXPECT_FALSE(VFile::ReaderRunning());
    EXPECT_TRUE(read.Wait(0));
    EXPECT_EQ(read.calls.load(), 0);
    EXPECT_EQ(VFile::PendingRequests(nullptr), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(5000, kUntouched));

    // Let go, the old thread finishes the piece it holds and ends; a new one takes over.
    busy.Release();
    EXPECT_TRUE(busy.Done());
    EXPECT_EQ(busy.Bytes(), Slice(files[1].data, 0, 1000));
    ASSERT_TRUE(VFile::StartReader());
    AsyncRead again(0);
    EXPECT_EQ(ReadAsync(handle, 5000, &again), Slice(files[0].data, 0, 5000));
    EXPECT_EQ(again.thread, VFile::ReaderThreadId());
    VFile::CloseFile(handle);
    VFile::CloseFile(busyFile);
}

TEST_F(ReaderTest, AShutDownLetsAReaderLeftAloneFinishItsReadBeforeTheFilesGo) {
    std::vector<File> files = Files();
    HVARCHIVE archive = Open(Build(files, Geometry(3, 16)), 0, VFile::kOpenBackgroundReads);
    ASSERT_NE(archive, nullptr);
    HVFILE busyFile = OpenIn(archive, files[1].name);
    BusyReader busy(busyFile, 1000);
    // The queued piece keeps the file, and the file its archive.
    EXPECT_EQ(VFile::CloseFile(busyFile), 1);
    Close(archive);

    std::atomic<bool> returned{false};
    std::thread shutdown([&] {
        VFile::Shutdown();
        returned = true;
    });
    // Past the stop's second the reader still waits for the file's lock, and the shut-down
    // for the reader.
    VOs::Sleep(1500);
    EXPECT_FALSE(returned.load());
    busy.Release();
    shutdown.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(busy.Done());
    EXPECT_EQ(busy.Bytes(), Slice(files[1].data, 0, 1000));
}

TEST_F(ReaderTest, TheCrcCheckCoversSingleUnits) {
    VSettings::Set(VSettings::kCheckFileCrc, 1);
    File file;
    file.name = "single.bin";
    file.data = Pattern(20000, 9);
    file.singleUnit = true;
    std::vector<uint8_t> intact = Build({file}, Geometry(3, 16, true));
    HVARCHIVE probe = Open(intact, 0, 0, "probe.tvx");
    ASSERT_NE(probe, nullptr);
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    ASSERT_TRUE(VFile::GetStoredEntry(probe, "single.bin", 0, 0, &offset, &size, &flags));
    ASSERT_NE(flags & VFile::kBlockSingleUnit, 0u);
    ASSERT_EQ(flags & VFile::kBlockCompressionMask,
              0u);  // stored as it is: a flipped byte reads back flipped
    std::vector<uint8_t> corrupt = intact;
    corrupt[static_cast<size_t>(offset) + 1234] ^= 0x10;

    struct CrcCase {
        const char* name;
        uint32_t openFlags;
        bool damaged;
    };
    const CrcCase cases[] = {
        {"intact, read mode 0", 0, false},
        {"damaged, read mode 0", 0, true},
        {"intact, background reads", VFile::kOpenBackgroundReads, false},
        {"damaged, background reads", VFile::kOpenBackgroundReads, true},
    };
    for (const CrcCase& c : cases) {
        SCOPED_TRACE(c.name);
        HVARCHIVE archive = Open(c.damaged ? corrupt : intact, 0, c.openFlags);
        ASSERT_NE(archive, nullptr);
        uint32_t error = 0;
        std::vector<uint8_t> got = Load(archive, "single.bin", &error);
        if (c.damaged) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(error, VEXIL_ERROR_FILE_CORRUPT);
        } else {
            EXPECT_EQ(got, file.data);
        }
        // Read in two parts: the check runs over the whole unit at the first.
        HVFILE handle = OpenIn(archive, "single.bin");
        std::vector<uint8_t> part(10000);
        uint32_t count = 0;
        EXPECT_EQ(VFile::ReadFileData(handle, part.data(), 10000, &count, nullptr), c.damaged ? 0 : 1);
        EXPECT_EQ(count, 10000u);
        VFile::CloseFile(handle);
    }
}

}  // namespace
}  // namespace vfile_test
