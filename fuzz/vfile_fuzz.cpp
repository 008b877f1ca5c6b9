// Opens arbitrary bytes as an archive and reads every file it can name: a fixed set of
// names (the seeds store their files under them) and the lines of "(listfile)". Each file
// is read in pieces of several sizes, with a seek back, and loaded whole when it is small.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexil/archive/vfile.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/process.h"

namespace {

// Puts each input into one temporary file, opens it through VFile and hands one name after another
// to ReadAll, which tries the ways of reading. No result is compared with anything: a refused open
// or read just moves on, and an input passes when nothing crashes. The archive handle stays open
// across all ReadAll calls and is closed before VFile::Shutdown ends the round.
constexpr uint32_t kMaxReadSize = 4u << 20;

void ReadAll(VFile::HVARCHIVE archive, const char* name) {
    VFile::HVFILE file = nullptr;
    if (!VFile::OpenFile(archive, name, 0, &file)) return;
    uint32_t size = VFile::GetFileSize(file, nullptr);
    if (size <= kMaxReadSize) {
        static uint8_t buffer[70000];
        const uint32_t pieces[] = {1, 10, 511, 4096, 65536};
        uint32_t count = 0;
        uint32_t total = 0;
        // One cycle of the five sizes asks for 70154 bytes, so even 4 MiB needs only about 300
        // rounds. The cap of 4096 ends the loop when reads succeed but deliver nothing and total
        // stands still.
        for (uint32_t round = 0; total < size && round < 4096; ++round) {
            uint32_t piece = pieces[round % 5];
            if (!VFile::ReadFileData(file, buffer, piece, &count, nullptr)) break;
            total += count;
        }
        // Neither result is checked: the read of 100 bytes runs whether or not the seek was
        // accepted.
        VFile::SetFilePointer(file, -3, nullptr, 1);
        VFile::ReadFileData(file, buffer, 100, &count, nullptr);
        VFile::OVERLAPPED async{};
        // Starting in the middle makes the request run past the end of small files: with 600 bytes
        // it starts at 300 and asks for 5000.
        async.offset = size / 2;
        VFile::ReadFileData(file, buffer, 5000, &count, &async);
    }
    VFile::CloseFile(file);
    if (size <= (1u << 20)) {
        void* data = nullptr;
        if (VFile::LoadFile(archive, name, &data, nullptr, 1, 0, nullptr)) VFile::UnloadFile(data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process; the process id keeps fuzzers running side by side off each other's
    // file.
    static std::string path = [] {
        char name[64];
        std::snprintf(name, sizeof name, "/tmp/vfile_fuzz_%u.tvx",
                      static_cast<unsigned>(VOs::CurrentProcessId()));
        return std::string(name);
    }();
    // Registered after path is constructed, so at exit the handler runs before the string is
    // destroyed.
    static const bool removeAtExit = (std::atexit([] { std::remove(path.c_str()); }), true);
    (void)removeAtExit;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    // Corrupt data, the normal case here, must fail the read; the reader's own error box would end
    // the process.
    VSettings::Set(VSettings::kHideCorruptData, 1);
    VSettings::Set(VSettings::kCheckFileCrc, 1);
    VFile::SetLocale(0);
    VFile::HVARCHIVE archive = nullptr;
    if (VFile::OpenArchive(path.c_str(), 0, VFile::kOpenNoLooseFiles, &archive)) {
        const char* names[] = {"(attributes)", "(listfile)", "a", "b", "c", "d", "e", "f", "g", "h"};
        for (const char* name : names)
            ReadAll(archive, name);
        void* list = nullptr;
        uint32_t listSize = 0;
        if (VFile::LoadFile(archive, "(listfile)", &list, &listSize, 1, 0, nullptr)) {
            std::string text(static_cast<char*>(list), listSize);
            VFile::UnloadFile(list);
            size_t start = 0;
            // Empty lines count towards the 64: in CR LF text the gap between the two characters
            // takes a round of its own, so about 32 names are read.
            for (int lines = 0; start < text.size() && lines < 64; ++lines) {
                size_t end = text.find_first_of("\r\n", start);
                if (end == std::string::npos) end = text.size();
                if (end > start) ReadAll(archive, text.substr(start, end - start).c_str());
                start = end + 1;
            }
        }
        VFile::CloseArchive(archive);
    }
    VFile::Shutdown();
    return 0;
}
