// tvx play.
#include "tools/tvx/play.h"

#include <cstdio>

#include "tools/common/error_text.h"
#include "tools/tvx/inspect.h"
#include "tools/tvx/opened_archive.h"
#include "tools/tvx/output.h"
#include "tools/tvx/progress.h"
#include "vexil/archive/vfile.h"
#include "vexil/archive/vfile_wav.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"
#include "vexil/os/sound.h"
#include "vexil/os/time.h"

namespace Tvx {
namespace {

// A ring of about a second at CD rate: long enough that a busy machine does not let it
// run dry between two feeds of the reader.
constexpr uint32_t kRingBytes = 1u << 18;
// The time shown is renewed about ten times a second, and the end of the stream is noticed at most
// about this long after it comes.
constexpr uint32_t kPollMilliseconds = 100;

// Minutes are not folded into hours: 3725 seconds give "62:05".
std::string Clock(uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

// The read callback of WalkWavHeader, with the open file as its context. A short read counts as a
// failure, so the walk never works on bytes that were not filled in.
bool ReadAt(void* context, uint32_t offset, void* buffer, uint32_t size) {
    auto file = static_cast<VFile::HVFILE>(context);
    if (VFile::SetFilePointer(file, static_cast<int32_t>(offset), nullptr, 0) != offset) return false;
    uint32_t count = 0;
    return VFile::ReadFileData(file, buffer, size, &count, nullptr) != 0 && count == size;
}

// The sound device for the length of a scope; the streams stop before it goes.
class OpenedDevice {
  public:
    OpenedDevice() {
        if (!VOs::SoundDeviceOpen(&device_)) device_ = nullptr;
    }
    // The streams play through the device, so they are stopped before it is released. If the
    // device never opened, there is nothing to stop.
    ~OpenedDevice() {
        if (device_ == nullptr) return;
        VFile::StopAllStreams();
        device_->Release();
    }
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;
    VOs::SoundDevice* get() const { return device_; }

  private:
    VOs::SoundDevice* device_ = nullptr;
};

// In RunPlay this is declared after the archive and before the device, so destruction runs device,
// file, archive, and each goes before what it depends on.
class OpenedFile {
  public:
    OpenedFile(VFile::HVARCHIVE archive, const std::string& name) {
        if (VFile::OpenFile(archive, name.c_str(), 0, &file_) == 0) file_ = nullptr;
    }
    ~OpenedFile() {
        if (file_ != nullptr) VFile::CloseFile(file_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    VFile::HVFILE get() const { return file_; }

  private:
    VFile::HVFILE file_ = nullptr;
};

}  // namespace

// A zero rate from a header is taken as 1 to avoid dividing by zero. At 176400 bytes a second,
// 882000 of 10584000 bytes read "played 0:05 of 1:00".
std::string PlayedText(uint32_t played, uint32_t total, uint32_t byteRate) {
    if (byteRate == 0) byteRate = 1;
    return "played " + Clock(played / byteRate) + " of " + Clock(total / byteRate);
}

int RunPlay(const std::string& path, const std::string& name) {
    OpenedArchive archive(path);
    if (archive.handle() == nullptr) return Fail(LibraryError(path));
    // The streams go before the file they play.
    OpenedFile file(archive.handle(), name);
    if (file.get() == nullptr) return Fail(StoredFileError(name));
    VFile::WavLayout layout{};
    // Walked before the device is opened, so a file that is not a WAV is refused without touching
    // the sound output. The layout also supplies the byte rate for the times shown.
    if (!VFile::WalkWavHeader(ReadAt, file.get(), &layout)) {
        return Fail(name + ": not a WAV file that can play: " + Tools::ErrorText(VOs::GetLastError()));
    }
    OpenedDevice device;
    if (device.get() == nullptr) return Fail("no sound output: " + Tools::ErrorText(VOs::GetLastError()));
    if (!VFile::SetSoundObject(device.get()) || !VFile::PlayStream(file.get(), kRingBytes, 0)) {
        return Fail(LibraryError(name));
    }
    Progress progress("", 0, "", 0);
    uint32_t played = 0;
    // The size from the header stands in until the stream reports its own, in case the first
    // position query already fails.
    uint32_t total = layout.dataSize;
    // The loop ends when the stream has no position to give, whether it finished or broke off;
    // StreamPlayedToEnd then tells the two apart.
    for (uint32_t now = 0, size = 0; VFile::GetStreamPosition(file.get(), &now, &size);) {
        played = now;
        total = size;
        progress.Show(PlayedText(played, total, layout.format.avgBytesPerSecond));
        VOs::Sleep(kPollMilliseconds);
    }
    bool complete = VFile::StreamPlayedToEnd(file.get()) != 0;
    // Taken before the progress output below, whose system calls could replace the last error.
    uint32_t error = VOs::GetLastError();
    // The last poll comes before the end, so played may lag behind; a stream that completed is
    // shown with its full length.
    progress.Keep(PlayedText(complete ? total : played, total, layout.format.avgBytesPerSecond));
    if (!complete) {
        return Fail(name +
                    ": playing stopped early: " + Tools::ErrorText(error, Tools::ErrorPlace::kArchive));
    }
    return 0;
}

}  // namespace Tvx
