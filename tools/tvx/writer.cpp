// The archive writer. Layout: header (44 bytes, zero extension), each file's stored data in
// the order given, then "(listfile)", "(signature)" and "(attributes)" when asked for, the
// hash table and the block table. Nothing depends on the clock or on memory contents, so the same inputs
// give the same bytes. Files are read, coded and written a sector (or a chunk of plain
// bytes) at a time; what the layout puts first but the writer learns last (a file's sector
// offset table, the header) is written as zeros and filled in afterwards. With several
// threads the sectors read ahead are coded on workers, a bounded number at a time, and
// written in the order read, so that the archive is the same whatever the count.
#include "tools/tvx/writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>

#include "tools/tvx/worker_pool.h"
#include "vexil/archive/format.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/archive/vhash.h"
#include "vexil/comp/implode.h"
#include "vexil/comp/vcomp.h"
#include "vexil/os/errors.h"

namespace Tvx {

namespace {

using Bytes = std::vector<uint8_t>;

struct Codec {
    const char* name;
    uint8_t mask;
};
constexpr Codec kCodecs[] = {
    {"huffman", VComp::kMaskHuffman},    {"zlib", VComp::kMaskZlib},     {"implode", VComp::kMaskImplode},
    {"bzip2", VComp::kMaskBzip2},        {"sparse", VComp::kMaskSparse}, {"adpcm1", VComp::kMaskAdpcmMono},
    {"adpcm2", VComp::kMaskAdpcmStereo},
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The writer's cipher state between pieces of one enciphered run: a single unit is
// enciphered as one block, however many pieces it is read in.
struct CipherState {
    uint32_t key;
    uint32_t state;
};

// Enciphers length bytes (whole words; a tail of fewer than 4 bytes stays plain) and
// carries the state on, so that pieces whose lengths are multiples of 4 give the bytes of
// one call over them all.
void EncipherWords(CipherState* cipher, uint8_t* bytes, uint32_t length) {
    const uint32_t* group = VFile::EnsureCipherTable() + VFile::kCipherGroup * VFile::kCipherGroupSize;
    uint32_t key = cipher->key;
    uint32_t state = cipher->state;
    for (uint32_t words = length / 4; words != 0; --words, bytes += 4) {
        state += group[key & 0xFFu];
        uint32_t plain = VFile::LoadLE32(bytes);
        VFile::StoreLE32(bytes, plain ^ (key + state));
        key = VFile::NextCipherKey(key);
        state = state * VFile::kMixMultiplier + plain + VFile::kMixAddend;
    }
    cipher->key = key;
    cipher->state = state;
}

// Plain data is copied in chunks of this size (rounded up to whole sectors).
constexpr uint32_t kPlainChunk = 1u << 20;

// The archive as written so far: the sink and the offset of its end.
struct Output {
    const ArchiveSink* sink;
    uint64_t end = 0;
};

bool Append(Output* out, const uint8_t* data, size_t size, std::string* error) {
    if (size == 0) return true;
    if (!(*out->sink)(out->end, data, size, error)) return false;
    out->end += size;
    return true;
}

// One file's contents, read in order from memory or from its source, with the checksums
// that "(attributes)" records taken on the way (only those it records).
struct Contents {
    const FileEntry* file = nullptr;
    std::ifstream stream;
    uint64_t position = 0;
    bool takeCrc = false;
    bool takeMd5 = false;
    uint32_t crc = 0;
    VMd5::MD5CONTEXT md5{};
};

bool OpenContents(const FileEntry& file, uint32_t attributes, Contents* contents, std::string* error) {
    contents->file = &file;
    contents->takeCrc = (attributes & kAttrCrc) != 0;
    contents->takeMd5 = (attributes & kAttrMd5) != 0;
    VMd5::Init(&contents->md5);
    if (file.source.empty()) return true;
    contents->stream.open(file.source, std::ios::binary);
    if (!contents->stream) {
        *error = file.source + ": cannot open";
        return false;
    }
    const std::streamoff size = contents->stream.seekg(0, std::ios::end).tellg();
    contents->stream.seekg(0, std::ios::beg);
    if (size < 0 || static_cast<uint64_t>(size) != file.sourceSize) {
        *error = file.source + ": changed size while the archive was built";
        return false;
    }
    return true;
}

// The next size bytes of the contents.
bool ReadContents(Contents* contents, uint8_t* out, uint32_t size, std::string* error) {
    if (size == 0) return true;
    const FileEntry& file = *contents->file;
    if (file.source.empty()) {
        std::memcpy(out, file.data.data() + contents->position, size);
    } else if (!contents->stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)) ||
               contents->stream.gcount() != static_cast<std::streamsize>(size)) {
        *error = file.source + ": read failed";
        return false;
    }
    if (contents->takeCrc) contents->crc = static_cast<uint32_t>(crc32(contents->crc, out, size));
    if (contents->takeMd5) VMd5::Update(&contents->md5, out, size);
    contents->position += size;
    return true;
}

// Codes one unit of a compressed file in place: data becomes the coded bytes when they are
// shorter than the input, else stays as it is. False (with *error) when a coder fails
// outright. Runs on any thread: it touches nothing but its arguments.
bool CodeUnit(const FileEntry& file, int32_t zlibLevel, Bytes* data, std::string* error) {
    const uint32_t size = static_cast<uint32_t>(data->size());
    if (size == 0) return true;
    if (file.imploded) {
        // Both literal modes; the shorter stream wins, and only when it beats the input.
        Bytes coded, best;
        for (uint32_t mode : {VComp::kImplodeBinary, VComp::kImplodeAscii}) {
            coded.assign(size, 0);
            uint32_t codedSize = size - 1;
            if (size > 1 && VComp::Implode(coded.data(), &codedSize, data->data(), size, mode, 4096) != 0 &&
                (best.empty() || codedSize < best.size())) {
                coded.resize(codedSize);
                best.swap(coded);
            }
        }
        if (!best.empty()) data->swap(best);
        return true;
    }
    // The dispatcher codes over its own input, so that a unit keeps one buffer of one size
    // from its read to its write, and the heap sees the same blocks come and go.
    uint32_t codedSize = size;
    VComp::CompressOptions options;
    options.zlibLevel = zlibLevel;
    if (VComp::Compress(data->data(), &codedSize, data->data(), size, file.codecMask, options) == 0) {
        *error = "codec mask " + Hex(file.codecMask) + " failed on \"" + file.storedName + "\" (error " +
                 Hex(VOs::GetLastError()) + ")";
        return false;
    }
    data->resize(codedSize);
    return true;
}

// How a file's data is stored: in sectors with an offset table, as one coded unit, or as
// plain bytes (sector by sector enciphered, or one enciphered run).
enum class Layout { kSectors, kCodedUnit, kPlain };

Layout LayoutOf(const FileEntry& file) {
    const bool compressed = file.imploded || file.codecMask != 0;
    if (!compressed) return Layout::kPlain;
    return file.singleUnit ? Layout::kCodedUnit : Layout::kSectors;
}

// A piece of a file on its way into the archive: a sector, a coded single unit or a chunk of
// plain bytes. Units are read in the archive's order, coded (on the workers, when there are
// any) and written in the same order, so that the bytes do not depend on the threads.
struct Unit {
    uint32_t block = 0;  // the file's block index
    uint32_t index = 0;  // the sector's number, or the first byte of a plain chunk
    bool first = false;  // the file's stored data begins with this unit
    bool last = false;   // and ends with it; a file without bytes has one empty unit
    uint64_t charge = 0;
    Bytes data;  // as read; once coded, as stored
    bool failed = false;
    std::string error;
    PoolJob job;
};

constexpr size_t kSpareUnits = 4;

// The writer between the files' sources and the sink: the units read but not yet written,
// within a bound of units and bytes, and the file whose units are being written.
struct Writer {
    Writer(const ArchiveOptions& archiveOptions, const std::vector<const FileEntry*>& blockFiles,
           const ArchiveSink* sink, std::vector<VFile::BlockEntry>* blockEntries, uint64_t tables)
        : options(archiveOptions),
          files(blockFiles),
          sectorSize(VFile::kBaseSectorSize << archiveOptions.sectorShift),
          out{sink},
          blocks(blockEntries),
          tablesSize(tables),
          pool(archiveOptions.threads != 0 ? archiveOptions.threads : DefaultThreads(sectorSize)) {
        // A few units beyond one a worker keep every worker busy while the writer reads and
        // writes; more would only hold memory.
        maxUnits = pool.Threads() == 1 ? 1 : size_t{pool.Threads()} + kSpareUnits;
        byteBudget = maxUnits * uint64_t{sectorSize};
    }

    const ArchiveOptions& options;
    const std::vector<const FileEntry*>& files;
    const uint32_t sectorSize;
    Output out;
    std::vector<VFile::BlockEntry>* blocks;
    const uint64_t tablesSize;
    size_t maxUnits = 1;
    uint64_t byteBudget = 0;
    uint64_t windowBytes = 0;
    std::deque<std::unique_ptr<Unit>> window;

    // The file being written: where it starts, its flags and key, its sector offset table.
    struct Stored {
        Layout layout = Layout::kPlain;
        uint32_t dataOffset = 0;
        uint32_t size = 0;
        uint32_t flags = 0;
        uint32_t key = 0;
        CipherState unitCipher{};
        Bytes table;
        uint64_t tableOffset = 0;
        uint64_t body = 0;
    } stored;

    // Last, so that it is gone, and its workers with it, before the units they work on.
    WorkerPool pool;
};

void BeginStoredFile(Writer* w, const FileEntry& file) {
    Writer::Stored& s = w->stored;
    s.layout = LayoutOf(file);
    s.dataOffset = static_cast<uint32_t>(w->out.end);
    s.size = static_cast<uint32_t>(ContentSize(file));
    s.flags = VFile::kBlockExists;
    if (file.imploded) {
        s.flags |= VFile::kBlockImploded;
    } else if (file.codecMask != 0) {
        s.flags |= VFile::kBlockMultiCodec;
    }
    if (file.singleUnit) s.flags |= VFile::kBlockSingleUnit;
    s.key = 0;
    if (file.encrypt) {
        s.flags |= VFile::kBlockEncrypted;
        if (file.positionKeyed) s.flags |= VFile::kBlockPositionKeyed;
        s.key = VFile::FileKey(file.storedName.c_str(), file.positionKeyed, s.dataOffset, s.size);
    }
    s.unitCipher = CipherState{s.key, VFile::kHashStartB};
    s.body = 0;
    s.table.clear();
}

// Writes one unit at the archive's end: the file's offset table room before its first
// sector, and the table and the file's block entry after its last unit.
bool WriteUnit(Writer* w, Unit* unit, std::string* error) {
    const FileEntry& file = *w->files[unit->block];
    Writer::Stored& s = w->stored;
    const uint32_t sectorSize = w->sectorSize;
    if (unit->first) {
        BeginStoredFile(w, file);
        if (s.layout == Layout::kSectors) {
            // The sector offset table goes first but is known last: its room is written now
            // and filled in after the sectors.
            s.tableOffset = w->out.end;
            s.table.assign(static_cast<size_t>(VFile::SectorTableSize(s.size, sectorSize)), 0);
            if (!Append(&w->out, s.table.data(), s.table.size(), error)) return false;
        }
    }
    Bytes& data = unit->data;
    if (!data.empty()) {
        switch (s.layout) {
            case Layout::kSectors: {
                const uint64_t tableSize = s.table.size();
                VFile::StoreLE32(s.table.data() + 4 * size_t{unit->index},
                                 static_cast<uint32_t>(tableSize + s.body));
                if (file.encrypt)
                    EncipherBlock(data.data(), static_cast<uint32_t>(data.size()), s.key + unit->index);
                if (!Append(&w->out, data.data(), data.size(), error)) return false;
                s.body += data.size();
                if (tableSize + s.body > 0xFFFFFFFFu) {
                    *error = "\"" + file.storedName + "\" is too large";
                    return false;
                }
                break;
            }
            case Layout::kCodedUnit:
                if (file.encrypt) EncipherBlock(data.data(), static_cast<uint32_t>(data.size()), s.key);
                if (!Append(&w->out, data.data(), data.size(), error)) return false;
                break;
            case Layout::kPlain: {
                // Each sector enciphered with its own key, or a single unit as one run.
                const uint32_t length = static_cast<uint32_t>(data.size());
                if (file.encrypt && file.singleUnit) {
                    EncipherWords(&s.unitCipher, data.data(), length);
                } else if (file.encrypt) {
                    for (uint32_t at = 0; at < length; at += sectorSize) {
                        const uint32_t i = (unit->index + at) / sectorSize;
                        EncipherBlock(data.data() + at, VFile::SectorLength(s.size, sectorSize, i),
                                      s.key + i);
                    }
                }
                if (!Append(&w->out, data.data(), length, error)) return false;
                break;
            }
        }
    }
    if (!unit->last) return true;
    if (s.layout == Layout::kSectors) {
        const uint32_t sectors = VFile::SectorCount(s.size, sectorSize);
        const uint64_t tableSize = s.table.size();
        VFile::StoreLE32(s.table.data() + 4 * size_t{sectors}, static_cast<uint32_t>(tableSize + s.body));
        if (file.encrypt) EncipherBlock(s.table.data(), static_cast<uint32_t>(tableSize), s.key - 1);
        if (!(*w->out.sink)(s.tableOffset, s.table.data(), s.table.size(), error)) return false;
    }
    (*w->blocks)[unit->block] =
        VFile::BlockEntry{s.dataOffset, static_cast<uint32_t>(w->out.end - s.dataOffset), s.size, s.flags};
    if (w->out.end > 0xFFFFFFFFu - w->tablesSize) {
        *error = "the archive would pass 4 GiB";
        return false;
    }
    return true;
}

// Writes the oldest unit once it is coded. A coder's failure is reported here, in the
// archive's order, as a build on one thread meets it.
bool RetireOldest(Writer* w, std::string* error) {
    Unit* unit = w->window.front().get();
    w->pool.Wait(&unit->job);
    if (unit->failed) {
        *error = unit->error;
        return false;
    }
    if (!WriteUnit(w, unit, error)) return false;
    w->windowBytes -= unit->charge;
    w->window.pop_front();
    return true;
}

bool Drain(Writer* w, std::string* error) {
    while (!w->window.empty())
        if (!RetireOldest(w, error)) return false;
    return true;
}

// Makes room for a unit of size bytes: one larger than the whole budget (a big single
// unit, a plain chunk) waits until it is alone.
bool MakeRoom(Writer* w, uint64_t size, std::string* error) {
    while (!w->window.empty() && (w->window.size() >= w->maxUnits || w->windowBytes + size > w->byteBudget))
        if (!RetireOldest(w, error)) return false;
    return true;
}

// A failure while reading comes after every unit read before it: those are written first,
// and a failure among them is the one reported.
bool FailRead(Writer* w, const std::string& readError, std::string* error) {
    if (!Drain(w, error)) return false;
    *error = readError;
    return false;
}

// Reads the next unit of length bytes into the window and starts its coding when it needs
// any.
bool QueueUnit(Writer* w, Contents* contents, std::unique_ptr<Unit> unit, uint32_t length, bool code,
               std::string* error) {
    if (!MakeRoom(w, length, error)) return false;
    unit->data.resize(length);
    std::string readError;
    if (!ReadContents(contents, unit->data.data(), length, &readError)) return FailRead(w, readError, error);
    unit->charge = length;
    Unit* queued = unit.get();
    w->windowBytes += length;
    w->window.push_back(std::move(unit));
    if (code) {
        const FileEntry& file = *w->files[queued->block];
        const int32_t level = w->options.zlibLevel;
        queued->job.run = [queued, &file, level] {
            queued->failed = !CodeUnit(file, level, &queued->data, &queued->error);
        };
        w->pool.Start(&queued->job);
    } else {
        queued->job.done = true;
    }
    // On one thread each unit is written as soon as it is read, as without a window.
    return w->pool.Threads() > 1 || Drain(w, error);
}

std::unique_ptr<Unit> NewUnit(uint32_t block, uint32_t index, bool first, bool last) {
    auto unit = std::make_unique<Unit>();
    unit->block = block;
    unit->index = index;
    unit->first = first;
    unit->last = last;
    return unit;
}

// Reads the file of block b into units, in the order its stored data takes.
bool ReadFileUnits(Writer* w, uint32_t b, Contents* contents, std::string* error) {
    const FileEntry& file = *w->files[b];
    std::string openError;
    if (!OpenContents(file, w->options.attributes, contents, &openError))
        return FailRead(w, openError, error);
    const uint32_t size = static_cast<uint32_t>(ContentSize(file));
    const uint32_t sectorSize = w->sectorSize;
    const Layout layout = LayoutOf(file);
    if (layout == Layout::kCodedUnit) {
        // One coded unit: the coder takes the whole file at once.
        return QueueUnit(w, contents, NewUnit(b, 0, true, true), size, true, error);
    }
    const uint32_t piece = layout == Layout::kSectors  ? sectorSize
                           : sectorSize >= kPlainChunk ? sectorSize
                                                       : kPlainChunk / sectorSize * sectorSize;
    if (size == 0) return QueueUnit(w, contents, NewUnit(b, 0, true, true), 0, false, error);
    for (uint32_t start = 0; start < size;) {
        const uint32_t length = std::min(piece, size - start);
        const uint32_t index = layout == Layout::kSectors ? start / sectorSize : start;
        if (!QueueUnit(w, contents, NewUnit(b, index, start == 0, size - start == length), length,
                       layout == Layout::kSectors, error))
            return false;
        start += length;
    }
    return true;
}

// The checksums and times that "(attributes)" records, gathered while the files are
// written, and the file made of them.
struct AttributeRecords {
    std::vector<uint32_t> crcs;
    std::vector<uint8_t> md5s;  // 16 bytes a block
};

// unrecorded: the index of a block whose CRC and MD5 stay zero (the reserved signature,
// which signing changes afterwards), or SIZE_MAX for none.
Bytes AttributesFile(const std::vector<const FileEntry*>& files, const AttributeRecords& records,
                     uint32_t flags, size_t unrecorded) {
    const uint32_t n = static_cast<uint32_t>(files.size());
    Bytes out(static_cast<size_t>(VFile::AttributesSize(flags, n)));
    VFile::StoreLE32(out.data(), VFile::kAttributesVersion);
    VFile::StoreLE32(out.data() + 4, flags);
    uint8_t* p = out.data() + VFile::kAttributesHeaderSize;
    // The last entry is "(attributes)" itself, which gets zeros.
    if ((flags & kAttrCrc) != 0) {
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (!files[i]->deletionMarker && i != unrecorded) VFile::StoreLE32(p + 4 * i, records.crcs[i]);
        p += 4 * n;
    }
    if ((flags & kAttrTime) != 0) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            VFile::StoreLE32(p + 8 * i, static_cast<uint32_t>(files[i]->fileTime));
            VFile::StoreLE32(p + 8 * i + 4, static_cast<uint32_t>(files[i]->fileTime >> 32));
        }
        p += 8 * n;
    }
    if ((flags & kAttrMd5) != 0) {
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (!files[i]->deletionMarker && i != unrecorded)
                std::memcpy(p + 16 * i, records.md5s.data() + 16 * size_t{i}, 16);
    }
    return out;
}

}  // namespace

uint64_t ContentSize(const FileEntry& file) {
    return file.source.empty() ? file.data.size() : file.sourceSize;
}

ArchiveOptions BuildDefaults() {
    ArchiveOptions options;
    options.sectorShift = kBuildSectorShift;
    options.zlibLevel = kBuildZlibLevel;
    options.threads = 0;
    return options;
}

uint32_t DefaultThreads(uint32_t sectorSize) {
    const uint64_t perThread = kCoderMemoryPerThread + kCoderMemoryPerSectorByte * sectorSize;
    const uint64_t fit = kCoderMemoryBudget / perThread;
    return static_cast<uint32_t>(std::clamp<uint64_t>(fit, 1, MachineThreads()));
}

void EncipherBlock(void* buffer, uint32_t length, uint32_t key) {
    CipherState cipher{key, VFile::kHashStartB};
    EncipherWords(&cipher, static_cast<uint8_t*>(buffer), length);
}

bool ParseCodecs(const std::string& text, uint8_t* mask) {
    if (text == "none") {
        *mask = 0;
        return true;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 4) return false;
        char* end = nullptr;
        unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
        if (*end != 0 || (value & VComp::kMaskReserved) != 0) return false;
        *mask = static_cast<uint8_t>(value);
        return true;
    }
    uint8_t result = 0;
    for (const std::string& part : Split(text, '+')) {
        bool known = false;
        for (const Codec& codec : kCodecs) {
            if (part == codec.name) {
                result = static_cast<uint8_t>(result | codec.mask);
                known = true;
            }
        }
        if (!known) return false;
    }
    *mask = result;
    return true;
}

bool ParseAttributes(const std::string& text, uint32_t* flags) {
    if (text == "none") {
        *flags = 0;
        return true;
    }
    uint32_t result = 0;
    for (const std::string& part : Split(text, ',')) {
        if (part == "crc") {
            result |= kAttrCrc;
        } else if (part == "time") {
            result |= kAttrTime;
        } else if (part == "md5") {
            result |= kAttrMd5;
        } else {
            return false;
        }
    }
    *flags = result;
    return true;
}

bool WriteArchive(const ArchiveOptions& options, const std::vector<FileEntry>& input, const ArchiveSink& sink,
                  std::string* error) {
    if (options.sectorShift > VFile::kMaxSectorShift) {
        *error = "sector shift " + std::to_string(options.sectorShift) + " is above " +
                 std::to_string(VFile::kMaxSectorShift);
        return false;
    }

    if (options.zlibLevel < 1 || options.zlibLevel > 9) {
        *error = "zlib level " + std::to_string(options.zlibLevel) + " is not 1 to 9";
        return false;
    }
    for (const FileEntry& file : input) {
        if (file.positionKeyed && !file.encrypt) {
            *error = "\"" + file.storedName + "\": a position key needs encryption";
            return false;
        }
        if (file.imploded && file.codecMask != 0) {
            *error = "\"" + file.storedName + "\": imploded files take no codec mask";
            return false;
        }
        if (ContentSize(file) > 0xFFFFFFFFu) {
            *error = "\"" + file.storedName + "\" is too large";
            return false;
        }
    }
    // The blocks in order: the given files, then the special files that were asked for.
    std::vector<const FileEntry*> files;
    files.reserve(input.size() + 3);
    for (const FileEntry& file : input)
        files.push_back(&file);
    FileEntry list;
    if (options.listfile) {
        list.storedName = VFile::kListfileName;
        for (const FileEntry& file : input) {
            if (file.deletionMarker) continue;
            list.data.insert(list.data.end(), file.storedName.begin(), file.storedName.end());
            list.data.push_back('\r');
            list.data.push_back('\n');
        }
        files.push_back(&list);
    }
    size_t reserved = SIZE_MAX;
    FileEntry signature;
    if (options.reserveSignature) {
        signature.storedName = VFile::kSignatureName;
        signature.data.assign(kSignatureReserveSize, 0);
        reserved = files.size();
        files.push_back(&signature);
    }
    // "(attributes)" is made when its turn comes, from what the files before it gave.
    FileEntry attributes;
    if (options.attributes != 0) {
        attributes.storedName = VFile::kAttributesName;
        files.push_back(&attributes);
    }
    if (files.size() > VFile::kMaxTableEntries) {
        *error = "more than " + std::to_string(VFile::kMaxTableEntries) + " files";
        return false;
    }
    const uint32_t blockCount = static_cast<uint32_t>(files.size());

    uint32_t hashCount = options.hashEntries;
    if (hashCount == 0) {
        hashCount = 4;
        while (hashCount < 2 * blockCount)
            hashCount *= 2;
    }
    if ((hashCount & (hashCount - 1)) != 0 || hashCount > VFile::kMaxTableEntries) {
        *error = "hash-table entries must be a power of two up to 65536, not " + std::to_string(hashCount);
        return false;
    }
    if (hashCount < blockCount) {
        *error =
            std::to_string(blockCount) + " names do not fit " + std::to_string(hashCount) + " hash entries";
        return false;
    }

    // Hash table: each name at its home slot or the next free one upwards.
    std::vector<VFile::HashEntry> hash(
        hashCount, VFile::HashEntry{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0xFF, VFile::kHashEntryEmpty});
    for (uint32_t b = 0; b < blockCount; ++b) {
        const FileEntry& file = *files[b];
        const char* name = file.storedName.c_str();
        VFile::HashEntry entry{VFile::HashName(name, VFile::kHashCheckA),
                               VFile::HashName(name, VFile::kHashCheckB),
                               file.locale,
                               file.platform,
                               0,
                               b};
        uint32_t slot = VFile::HashName(name, VFile::kHashSlot) & (hashCount - 1);
        while (hash[slot].blockIndex != VFile::kHashEntryEmpty) {
            const VFile::HashEntry& other = hash[slot];
            if (other.checkA == entry.checkA && other.checkB == entry.checkB &&
                other.locale == entry.locale && other.platform == entry.platform) {
                *error = "\"" + file.storedName + "\" is given twice for locale " +
                         std::to_string(file.locale) + " and platform " + std::to_string(file.platform);
                return false;
            }
            slot = (slot + 1) & (hashCount - 1);
        }
        hash[slot] = entry;
    }

    // The header's room first; it is written last, when the tables' places are known.
    std::vector<VFile::BlockEntry> blocks(blockCount);
    const uint64_t tablesSize = uint64_t{hashCount + blockCount} * 16;
    Writer writer(options, files, &sink, &blocks, tablesSize);
    Output& out = writer.out;
    Bytes header(VFile::kHeaderExtendedSize, 0);
    if (!Append(&out, header.data(), header.size(), error)) return false;
    AttributeRecords records;
    if (options.attributes != 0) {
        records.crcs.assign(blockCount, 0);
        records.md5s.assign(size_t{blockCount} * 16, 0);
    }
    uint64_t bytesRead = 0;
    for (uint32_t b = 0; b < blockCount; ++b) {
        const FileEntry& file = *files[b];
        if (options.progress && b <= input.size()) options.progress(b, bytesRead);
        if (file.deletionMarker) {
            blocks[b] = VFile::BlockEntry{0, 0, 0, VFile::kBlockExists | VFile::kBlockDeletionMarker};
            continue;
        }
        // Every file before it has been read by now, which is all that its records need.
        if (files[b] == &attributes)
            attributes.data = AttributesFile(files, records, options.attributes, reserved);
        Contents contents;
        if (!ReadFileUnits(&writer, b, &contents, error)) return false;
        bytesRead += ContentSize(file);
        if (options.attributes != 0) {
            records.crcs[b] = contents.crc;
            VMd5::Final(&contents.md5, records.md5s.data() + 16 * size_t{b});
        }
    }
    if (!Drain(&writer, error)) return false;

    VFile::ArchiveHeader fields{};
    fields.headerSize = VFile::kHeaderExtendedSize;
    fields.formatVersion = VFile::kFormatVersion;
    fields.sectorShift = static_cast<uint16_t>(options.sectorShift);
    fields.hashTableOffset = static_cast<uint32_t>(out.end);
    fields.hashEntries = hashCount;
    Bytes table(size_t{hashCount} * VFile::kHashEntrySize);
    for (uint32_t i = 0; i < hashCount; ++i)
        VFile::WriteHashEntry(table.data() + 16 * i, hash[i]);
    EncipherBlock(table.data(), static_cast<uint32_t>(table.size()), VFile::HashTableKey());
    if (!Append(&out, table.data(), table.size(), error)) return false;

    fields.blockTableOffset = static_cast<uint32_t>(out.end);
    fields.blockEntries = blockCount;
    table.assign(size_t{blockCount} * VFile::kBlockEntrySize, 0);
    for (uint32_t i = 0; i < blockCount; ++i)
        VFile::WriteBlockEntry(table.data() + 16 * i, blocks[i]);
    EncipherBlock(table.data(), static_cast<uint32_t>(table.size()), VFile::BlockTableKey());
    if (!Append(&out, table.data(), table.size(), error)) return false;

    fields.archiveSize = static_cast<uint32_t>(out.end);
    VFile::WriteHeader(header.data(), fields);
    return sink(0, header.data(), header.size(), error);
}

bool BuildArchive(const ArchiveOptions& options, const std::vector<FileEntry>& files, Bytes* out,
                  std::string* error) {
    out->clear();
    const ArchiveSink memory = [out](uint64_t offset, const uint8_t* data, size_t size, std::string*) {
        if (offset + size > out->size()) out->resize(static_cast<size_t>(offset + size));
        std::memcpy(out->data() + offset, data, size);
        return true;
    };
    return WriteArchive(options, files, memory, error);
}

}  // namespace Tvx
