// list, extract, info: VFile opens and reads; info also reads the header and tables itself
// with the format's records and the library's decipher, since VFile keeps those private.
#include "tools/tvx/inspect.h"

#include "tools/common/error_text.h"
#include "tools/tvx/opened_archive.h"
#include "tools/tvx/output.h"
#include "tools/tvx/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "vexil/archive/format.h"
#include "vexil/archive/vfile.h"
#include "vexil/archive/vhash.h"
#include "vexil/os/errors.h"

namespace Tvx {

namespace {

namespace fs = std::filesystem;

// The names of "(listfile)", or an empty list when there is none.
std::vector<std::string> ListedNames(VFile::HVARCHIVE archive, bool* present = nullptr) {
    std::vector<std::string> names;
    void* buffer = nullptr;
    uint32_t size = 0;
    if (present != nullptr) *present = false;
    // A result of 0 is a failure and leaves present false, so a caller can tell an archive without
    // a list from one whose list is empty.
    if (VFile::LoadFile(archive, VFile::kListfileName, &buffer, &size, 1, 0, nullptr) == 0) return names;
    if (present != nullptr) *present = true;
    const char* text = static_cast<const char*>(buffer);
    std::string line;
    // Runs one step past the last byte so that a final line without a line end is still kept. The
    // test for i == size comes first, so text[size] is never read. "a\r\nb" gives "a" at the '\r',
    // nothing at the '\n' because line is empty by then, and "b" at i == 4.
    for (uint32_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\r' || text[i] == '\n') {
            if (!line.empty()) names.push_back(line);
            line.clear();
        } else {
            line += text[i];
        }
    }
    // text points into the library's buffer, so it is released only after each line has been
    // copied into names.
    VFile::UnloadFile(buffer);
    return names;
}

// The compression kind is one value taken out of flags, so at most one of the first three names
// appears; the others are independent bits. A multi-codec, encrypted file gives
// "multi-codec,encrypted", and "plain" means that no test matched.
std::string FlagNames(uint32_t flags) {
    std::string out;
    auto add = [&out](const char* name) { out += out.empty() ? name : std::string(",") + name; };
    if (VFile::CompressionKind(flags) == VFile::kKindImploded) add("imploded");
    if (VFile::CompressionKind(flags) == VFile::kKindMultiCodec) add("multi-codec");
    if (VFile::CompressionKind(flags) > VFile::kKindMultiCodec) add("unknown-kind");
    if ((flags & VFile::kBlockEncrypted) != 0) add("encrypted");
    if ((flags & VFile::kBlockPositionKeyed) != 0) add("position-keyed");
    if ((flags & VFile::kBlockSingleUnit) != 0) add("single-unit");
    if ((flags & VFile::kBlockDeletionMarker) != 0) add("deleted");
    // The one inverted test: here the missing bit is what gets named.
    if ((flags & VFile::kBlockExists) == 0) add("not-a-file");
    return out.empty() ? "plain" : out;
}

// A name may leave the target folder through "..", a root or a drive.
bool SafeRelative(const fs::path& path) {
    // Expects a path that is already normalised, as RunExtract passes it: "a/../b" arrives as "b"
    // and is accepted, while "a/../../b" arrives as "../b" and fails on its first part. An empty
    // path names no file and is refused too.
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    // The colon is looked for in each part because a system without drive letters takes "C:" for
    // an ordinary name, which the root tests above let through.
    for (const fs::path& part : path)
        if (part == ".." || part.string().find(':') != std::string::npos) return false;
    return true;
}

}  // namespace

// Reads the last error at the moment of the call, so call it straight after the failure, before
// another library call can replace that error.
std::string LibraryError(const std::string& what) {
    return what + ": " + Tools::ErrorText(VOs::GetLastError());
}

std::string StoredFileError(const std::string& what) {
    return what + ": " + Tools::ErrorText(VOs::GetLastError(), Tools::ErrorPlace::kArchive);
}

namespace {

// The names that list and extract go through: those of "(listfile)". Without one (an archive
// built with --no-listfile) its files have no names to give, which is said in words.
bool NamesToRead(const std::string& path, VFile::HVARCHIVE archive, const char* what,
                 std::vector<std::string>* names) {
    bool present = false;
    *names = ListedNames(archive, &present);
    // Only a missing list stops the command. The message is printed here, and the caller just
    // turns false into exit status 1.
    if (!present) {
        Fail(path + ": the archive has no \"(listfile)\", so the names of its files are unknown (tvx " +
             "build --no-listfile leaves it out); " + what);
        return false;
    }
    // An empty list is a valid answer: it gets a warning, but the command goes on with no names
    // and can still succeed.
    if (names->empty()) std::fprintf(stderr, "tvx: %s: its \"(listfile)\" names no file\n", path.c_str());
    return true;
}

}  // namespace

int RunList(const std::string& path) {
    OpenedArchive archive(path);
    if (archive.handle() == nullptr) return Fail(LibraryError(path));
    std::vector<std::string> names;
    if (!NamesToRead(path, archive.handle(), "tvx info shows its blocks without names", &names)) return 1;
    // Stays at the failure value once a name fails; later successes do not reset it. The remaining
    // names are still listed.
    int status = 0;
    for (const std::string& name : names) {
        VFile::HVFILE file = nullptr;
        if (VFile::OpenFile(archive.handle(), name.c_str(), 0, &file) == 0) {
            status = Fail(StoredFileError(name));
            continue;
        }
        uint32_t size = VFile::GetFileSize(file, nullptr);
        uint32_t stored = VFile::GetFileStoredSize(file, nullptr);
        std::printf("%10" PRIu32 " %10" PRIu32 "  %s\n", size, stored, name.c_str());
        VFile::CloseFile(file);
    }
    return status;
}

namespace {

// The bytes of the named files that the archive holds, for the progress line's total.
uint64_t StoredBytes(const OpenedArchive& archive, const std::vector<std::string>& names) {
    // Sums the same GetFileSize values that RunExtract counts down while reading, so the progress
    // line can reach its total. The sum is 64 bits wide because several 32-bit sizes together can
    // pass 4 GiB.
    uint64_t total = 0;
    for (const std::string& name : names) {
        VFile::HVFILE stored = nullptr;
        // Skipped without a message, since RunExtract opens the name again and reports the failure
        // there.
        if (VFile::OpenFile(archive.handle(), name.c_str(), 0, &stored) == 0) continue;
        total += VFile::GetFileSize(stored, nullptr);
        VFile::CloseFile(stored);
    }
    return total;
}

}  // namespace

int RunExtract(const std::string& path, const std::vector<std::string>& given, const std::string& folder) {
    OpenedArchive archive(path);
    if (archive.handle() == nullptr) return Fail(LibraryError(path));
    std::vector<std::string> names = given;
    // Names given by the caller are used as they are and the list is not consulted, so an archive
    // without one can still be extracted by name.
    if (given.empty() && !NamesToRead(path, archive.handle(), "name the files to extract", &names)) return 1;
    int status = 0;
    std::vector<uint8_t> pieceBuffer(1u << 20);
    Progress progress("extracting " + path, names.size(), "files", 0);
    // The byte total costs an extra open of each name, so it is worked out only when the progress
    // line is visible.
    if (progress.Shown()) progress.Phase(progress.What(), names.size(), "files", StoredBytes(archive, names));
    uint64_t done = 0;
    for (size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        // Only this copy gets '/' separators. The lookup in the archive and the messages keep
        // using name as it is stored.
        std::string relative = name;
        for (char& c : relative)
            if (c == '\\') c = '/';
        fs::path target = fs::path(relative).lexically_normal();
        // Checked before anything is opened or created, so a refused name leaves no trace on the
        // disk. "..\a.txt" has become "../a.txt" here and is refused; "x\..\a.txt" has become
        // "a.txt" and passes.
        if (!SafeRelative(target)) {
            std::fprintf(stderr, "tvx: %s: refused, it would leave the target folder\n", name.c_str());
            status = 1;
            continue;
        }
        VFile::HVFILE stored = nullptr;
        if (VFile::OpenFile(archive.handle(), name.c_str(), 0, &stored) == 0) {
            status = Fail(StoredFileError(name));
            continue;
        }
        fs::path out = fs::path(folder.empty() ? "." : folder) / target;
        std::error_code ec;
        // The result in ec is not looked at: without its folder the stream below fails to open,
        // which skips the copy loop and ends as a write failure.
        fs::create_directories(out.parent_path(), ec);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        // In pieces, so that a file of any size passes through one buffer.
        bool read = true;
        // Ends when nothing remains, or at the first failed read or write. A file of 2,500,000
        // bytes passes as pieces of 1,048,576, 1,048,576 and 402,848; an empty one skips the loop
        // and leaves an empty file.
        for (uint32_t remaining = VFile::GetFileSize(stored, nullptr); remaining > 0 && read && file;) {
            const uint32_t piece = std::min<uint32_t>(remaining, static_cast<uint32_t>(pieceBuffer.size()));
            uint32_t got = 0;
            // A piece is never larger than what remains, so getting fewer bytes than asked for is
            // a failure, not the end of the file.
            read = VFile::ReadFileData(stored, pieceBuffer.data(), piece, &got, nullptr) != 0 && got == piece;
            if (read) file.write(reinterpret_cast<const char*>(pieceBuffer.data()), piece);
            remaining -= read ? piece : 0;
            done += read ? piece : 0;
            progress.Update(index, done);
        }
        // The error is put into words before CloseFile, which could otherwise replace the last
        // error.
        if (!read) status = Fail(StoredFileError(name));
        VFile::CloseFile(stored);
        // Closing writes out what the stream still buffers, so a full disk may show only now. The
        // stream is therefore tested after it. A failed read has had its message already and gets
        // no second one.
        file.close();
        if (read && !file) {
            std::fprintf(stderr, "tvx: %s: write failed\n", out.string().c_str());
            status = 1;
        }
        // What was written of a file that failed is no file of the archive.
        if (!read || !file) fs::remove(out, ec);
    }
    return status;
}

int RunInfo(const std::string& path) {
    OpenedArchive archive(path);
    if (archive.handle() == nullptr) return Fail(LibraryError(path));
    // A missing list is no failure here: the blocks are shown all the same, with "?" for their
    // names.
    std::vector<std::string> names = ListedNames(archive.handle());
    // These fixed names are added by hand so that their blocks can be named even when the list
    // does not mention them.
    names.push_back(VFile::kListfileName);
    names.push_back(VFile::kAttributesName);
    names.push_back(VFile::kSignatureName);

    // The header: the same scan as the library's (512-byte steps), on the file itself.
    std::ifstream in(path, std::ios::binary);
    uint64_t start = 0;
    VFile::ArchiveHeader header{};
    // Tries offsets 0, 512, 1024 and so on, which finds an archive appended to another file. The
    // loop ends at the latest when a whole header no longer fits before the end of the file.
    for (;; start += 512) {
        uint8_t bytes[VFile::kHeaderReadSize];
        in.seekg(static_cast<std::streamoff>(start));
        if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
            std::fprintf(stderr, "tvx: %s: no header found\n", path.c_str());
            return 1;
        }
        if (VFile::IsHeaderCandidate(bytes)) {
            VFile::ParseHeader(bytes, &header);
            break;
        }
    }
    in.seekg(0, std::ios::end);
    // The bytes from the archive's start to the end of the file: with the header at 1,024 in a
    // file of 10,240 bytes, 9,216.
    uint64_t container = static_cast<uint64_t>(in.tellg()) - start;
    std::printf("archive start      0x%" PRIX64 "\n", start);
    std::printf("header size        %" PRIu32 "\n", header.headerSize);
    std::printf("archive size       %" PRIu32 "\n", header.archiveSize);
    std::printf("format version     %u\n", header.formatVersion);
    std::printf("sector size        %" PRIu32 " (shift %u)\n", VFile::SectorSize(header), header.sectorShift);
    std::printf("hash table         %" PRIu32 " entries at 0x%" PRIX32 "\n", header.hashEntries,
                header.hashTableOffset);
    std::printf("block table        %" PRIu32 " entries at 0x%" PRIX32 "\n", header.blockEntries,
                header.blockTableOffset);
    // The table reads below take their offsets and sizes from the header, so they must come after
    // this check. The header lines are already printed by then, and the status is 0.
    if (VFile::CheckHeader(header, container) != 0) return 0;  // the library opened it, so this is rare

    // Reads and deciphers one table of 16-byte entries. Offsets in the header count from the
    // archive's start, hence start + offset. count is widened before the multiplication, and
    // clear() drops any end-of-file state that would make the seek fail.
    auto readTable = [&](uint32_t offset, uint32_t count, uint32_t key) {
        std::vector<uint8_t> table(size_t{count} * 16);
        in.clear();
        in.seekg(static_cast<std::streamoff>(start + offset));
        in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()));
        VFile::DecipherBlock(table.data(), static_cast<uint32_t>(table.size()), key);
        return table;
    };
    std::vector<uint8_t> hashBytes =
        readTable(header.hashTableOffset, header.hashEntries, VFile::HashTableKey());
    std::vector<uint8_t> blockBytes =
        readTable(header.blockTableOffset, header.blockEntries, VFile::BlockTableKey());

    // Names by their two check hashes.
    std::map<std::pair<uint32_t, uint32_t>, std::string> known;
    // A hash entry holds hashes and not the name, so a name is found by hashing each known one the
    // same way. If two names share both hashes, the later one wins.
    for (const std::string& name : names)
        known[{VFile::HashName(name.c_str(), VFile::kHashCheckA),
               VFile::HashName(name.c_str(), VFile::kHashCheckB)}] = name;
    std::printf("\n%5s %10s %10s %10s %6s %4s  %-24s %s\n", "block", "offset", "stored", "size", "locale",
                "plat", "flags", "name");
    // One line per hash entry in use, in block order.
    std::vector<VFile::HashEntry> entries;
    for (uint32_t i = 0; i < header.hashEntries; ++i) {
        VFile::HashEntry entry;
        VFile::ParseHashEntry(hashBytes.data() + 16 * i, &entry);
        // An index beyond the block table points to no block, so the entry is not in use. The test
        // also keeps the later read from blockBytes within the table.
        if (entry.blockIndex < header.blockEntries) entries.push_back(entry);
    }
    // Stable, so that entries sharing a block stay in the order of the hash table; each of them
    // gets its own line.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const VFile::HashEntry& a, const VFile::HashEntry& b) { return a.blockIndex < b.blockIndex; });
    for (const VFile::HashEntry& entry : entries) {
        VFile::BlockEntry block;
        VFile::ParseBlockEntry(blockBytes.data() + 16 * entry.blockIndex, &block);
        auto name = known.find({entry.checkA, entry.checkB});
        std::printf("%5" PRIu32 " %10" PRIu32 " %10" PRIu32 " %10" PRIu32 " %6u %4u  %-24s %s\n",
                    entry.blockIndex, block.dataOffset, block.storedSize, block.fileSize, entry.locale,
                    entry.platform, FlagNames(block.flags).c_str(),
                    name == known.end() ? "?" : name->second.c_str());
    }
    return 0;
}

}  // namespace Tvx
