// Mutates a signed archive and authenticates it: a change of any byte that its signature
// covers must never give AUTH_AUTHENTIC, and an archive whose covered bytes are all intact
// must still give it.
//
// Input: byte 0 picks the archive (bit 0: weak.tvx, signed by "(signature)", or
// strong.tvx, signed by the block after the archive); then records of five bytes, a
// 32-bit little-endian position (taken modulo the archive file's size) and the byte to put
// there. Bit 1 of byte 0 appends the remaining bytes (fewer than five) to the file.
//
// Covered bytes: weak.tvx, every byte of the archive except bytes 4 to 7 of the
// "(signature)" data, which the signature does not read (its bytes 0 to 3, the key index,
// select another key when changed: AUTH_UNKNOWN_KEY); strong.tvx, every byte of the archive
// and of the block after it. Bytes outside these are covered by neither.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexil/archive/format.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/process.h"

extern const unsigned char AuthFixture_weak[];
extern const unsigned AuthFixture_weakSize;
extern const unsigned char AuthFixture_strong[];
extern const unsigned AuthFixture_strongSize;

namespace {

constexpr uint32_t kStrongBlockSize = 4 + 256;

struct Fixture {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<bool> covered;  // per byte of the file
};

[[noreturn]] void Fail(const char* what, const char* fixture) {
    std::fprintf(stderr, "authenticate_fuzz: %s (%s)\n", what, fixture);
    std::abort();
}

const std::string& TempPath() {
    static const std::string path = [] {
        char name[64];
        std::snprintf(name, sizeof name, "/tmp/authenticate_fuzz_%u.tvx",
                      static_cast<unsigned>(VOs::CurrentProcessId()));
        return std::string(name);
    }();
    // Registered after the path is made, so that it runs before the path goes.
    static const bool removeAtExit = (std::atexit([] { std::remove(path.c_str()); }), true);
    (void)removeAtExit;
    return path;
}

bool WriteTemp(const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(TempPath().c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

// The result code of the bytes, or -1 when they do not open as an archive.
int64_t Authenticate(const std::vector<uint8_t>& bytes, bool* succeeded) {
    *succeeded = false;
    if (!WriteTemp(bytes)) return -2;
    VFile::HVARCHIVE archive = nullptr;
    if (!VFile::OpenArchive(TempPath().c_str(), 0, 0, &archive)) return -1;
    uint32_t code = 77;
    *succeeded = VFile::AuthenticateArchive(archive, &code) != 0;
    VFile::CloseArchive(archive);
    return code;
}

Fixture Load(const char* name, const unsigned char* data, unsigned size, bool weak) {
    Fixture fixture{name, std::vector<uint8_t>(data, data + size), std::vector<bool>(size, false)};
    if (!WriteTemp(fixture.bytes)) Fail("cannot write the temporary archive", name);
    VFile::HVARCHIVE archive = nullptr;
    if (!VFile::OpenArchive(TempPath().c_str(), 0, 0, &archive)) Fail("the fixture does not open", name);
    uint64_t start = 0;
    uint32_t archiveSize = 0;
    if (!VFile::GetArchiveExtent(archive, &start, &archiveSize)) Fail("no archive extent", name);
    uint64_t end = start + archiveSize + (weak ? 0 : kStrongBlockSize);
    if (end > size) Fail("the signed range runs past the file", name);
    for (uint64_t i = start; i < end; ++i)
        fixture.covered[i] = true;
    if (weak) {
        uint64_t offset = 0;
        uint32_t fileSize = 0;
        uint32_t flags = 0;
        if (!VFile::GetStoredEntry(archive, VFile::kSignatureName, 0, 0, &offset, &fileSize, &flags) ||
            fileSize <= 8 || offset + 8 > size)
            Fail("no usable \"(signature)\" entry", name);
        for (uint64_t i = offset + 4; i < offset + 8; ++i)
            fixture.covered[i] = false;
    }
    VFile::CloseArchive(archive);
    bool succeeded = false;
    if (Authenticate(fixture.bytes, &succeeded) != VFile::AUTH_AUTHENTIC || !succeeded)
        Fail("the unmutated fixture is not authentic: build with the development keys", name);
    return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A damaged archive is reported through the last error, not shown and ended on.
    static const bool hidden = (VSettings::Set(VSettings::kHideCorruptData, 1), true);
    (void)hidden;
    static const Fixture fixtures[] = {
        Load("weak.tvx", AuthFixture_weak, AuthFixture_weakSize, true),
        Load("strong.tvx", AuthFixture_strong, AuthFixture_strongSize, false),
    };
    if (size == 0) return 0;
    const Fixture& fixture = fixtures[data[0] & 1];
    const bool append = (data[0] & 2) != 0;
    std::vector<uint8_t> bytes = fixture.bytes;
    const size_t records = (size - 1) / 5;
    if (records > 256) return 0;
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* record = data + 1 + 5 * r;
        uint32_t position =
            record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint32_t>(record[3]) << 24;
        bytes[position % bytes.size()] = record[4];
    }
    bool coveredChanged = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (fixture.covered[i] && bytes[i] != fixture.bytes[i]) coveredChanged = true;
    }
    if (append) bytes.insert(bytes.end(), data + 1 + 5 * records, data + size);

    bool succeeded = false;
    int64_t code = Authenticate(bytes, &succeeded);
    if (code == -2) return 0;
    if (coveredChanged) {
        if (code == VFile::AUTH_AUTHENTIC || succeeded)
            Fail("a changed signed byte authenticates", fixture.name);
    } else if (code != VFile::AUTH_AUTHENTIC || !succeeded) {
        Fail("an archive with its signed bytes intact does not authenticate", fixture.name);
    }
    return 0;
}
