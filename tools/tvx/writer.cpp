// The archive writer. Layout: header (44 bytes, zero extension), each file's stored data in
// the order given, then "(listfile)", "(signature)" and "(attributes)" when asked for, the
// hash table and the block table. Nothing depends on the clock or on memory contents, so the same inputs
// give the same bytes. Files are read, coded and written a sector (or a chunk of plain
// bytes) at a time; what the layout puts first but the writer learns last (a file's sector
// offset table, the header) is written as zeros and filled in afterwards.
#include "tools/tvx/writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

// Buffers reused from file to file: a sector (or chunk) read, the coder's output and the
// stored unit.
struct Scratch {
    Bytes input;
    Bytes coded;
    Bytes best;
    Bytes unit;
};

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

uint64_t ContentSize(const FileEntry& file) {
    return file.source.empty() ? file.data.size() : file.sourceSize;
}

// One file's contents, read in order from memory or from its source, with the checksums
// that "(attributes)" records taken on the way.
struct Contents {
    const FileEntry* file = nullptr;
    std::ifstream stream;
    uint64_t position = 0;
    uint32_t crc = 0;
    VMd5::MD5CONTEXT md5{};
};

bool OpenContents(const FileEntry& file, Contents* contents, std::string* error) {
    contents->file = &file;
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
    contents->crc = static_cast<uint32_t>(crc32(contents->crc, out, size));
    VMd5::Update(&contents->md5, out, size);
    contents->position += size;
    return true;
}

// One unit of a compressed file into scratch->unit: the coded bytes when they are shorter
// than the input, else the input as it is. False (with *error) when a coder fails outright.
bool CodeUnit(const uint8_t* in, uint32_t size, const FileEntry& file, Scratch* scratch, std::string* error) {
    Bytes& unit = scratch->unit;
    Bytes& coded = scratch->coded;
    unit.assign(in, in + size);
    if (size == 0) return true;
    if (file.imploded) {
        // Both literal modes; the shorter stream wins, and only when it beats the input.
        Bytes& best = scratch->best;
        best.clear();
        for (uint32_t mode : {VComp::kImplodeBinary, VComp::kImplodeAscii}) {
            coded.assign(size, 0);
            uint32_t codedSize = size - 1;
            if (size > 1 && VComp::Implode(coded.data(), &codedSize, in, size, mode, 4096) != 0 &&
                (best.empty() || codedSize < best.size())) {
                coded.resize(codedSize);
                best.swap(coded);
            }
        }
        if (!best.empty()) unit.swap(best);
        return true;
    }
    coded.assign(size, 0);
    uint32_t codedSize = size;
    if (VComp::Compress(coded.data(), &codedSize, in, size, file.codecMask) == 0) {
        *error = "codec mask " + Hex(file.codecMask) + " failed on \"" + file.storedName + "\" (error " +
                 Hex(VOs::GetLastError()) + ")";
        return false;
    }
    coded.resize(codedSize);
    unit.swap(coded);
    return true;
}

// Writes one file's stored data at the end of out, reading its contents on the way; sets
// the block's offset, stored size and flags.
bool StoreFile(const FileEntry& file, uint32_t sectorSize, Output* out, Contents* contents, Scratch* scratch,
               VFile::BlockEntry* block, std::string* error) {
    const uint32_t dataOffset = static_cast<uint32_t>(out->end);
    const uint32_t size = static_cast<uint32_t>(ContentSize(file));
    uint32_t f = VFile::kBlockExists;
    if (file.imploded) {
        f |= VFile::kBlockImploded;
    } else if (file.codecMask != 0) {
        f |= VFile::kBlockMultiCodec;
    }
    const bool compressed = (f & VFile::kBlockCompressionMask) != 0;
    uint32_t key = 0;
    if (file.encrypt) {
        f |= VFile::kBlockEncrypted;
        if (file.positionKeyed) f |= VFile::kBlockPositionKeyed;
        key = VFile::FileKey(file.storedName.c_str(), file.positionKeyed, dataOffset, size);
    }
    if (!OpenContents(file, contents, error)) return false;
    Bytes& input = scratch->input;
    if (file.singleUnit && compressed) {
        // One coded unit: the coder takes the whole file at once.
        f |= VFile::kBlockSingleUnit;
        input.resize(size);
        if (!ReadContents(contents, input.data(), size, error) ||
            !CodeUnit(input.data(), size, file, scratch, error))
            return false;
        if (file.encrypt)
            EncipherBlock(scratch->unit.data(), static_cast<uint32_t>(scratch->unit.size()), key);
        if (!Append(out, scratch->unit.data(), scratch->unit.size(), error)) return false;
    } else if (!compressed) {
        // Plain bytes in chunks of whole sectors: each sector enciphered with its own key, or
        // a single unit as one enciphered run.
        if (file.singleUnit) f |= VFile::kBlockSingleUnit;
        const uint32_t chunk = sectorSize >= kPlainChunk ? sectorSize : kPlainChunk / sectorSize * sectorSize;
        input.resize(std::min(chunk, size));
        CipherState unitCipher{key, VFile::kHashStartB};
        for (uint32_t start = 0; start < size;) {
            const uint32_t length = std::min(chunk, size - start);
            if (!ReadContents(contents, input.data(), length, error)) return false;
            if (file.encrypt && file.singleUnit) {
                EncipherWords(&unitCipher, input.data(), length);
            } else if (file.encrypt) {
                for (uint32_t at = 0; at < length; at += sectorSize) {
                    const uint32_t i = (start + at) / sectorSize;
                    EncipherBlock(input.data() + at, VFile::SectorLength(size, sectorSize, i), key + i);
                }
            }
            if (!Append(out, input.data(), length, error)) return false;
            start += length;
        }
    } else {
        // The sector offset table goes first but is known last: its room is written now and
        // filled in after the sectors.
        const uint32_t sectors = VFile::SectorCount(size, sectorSize);
        const uint64_t tableSize = VFile::SectorTableSize(size, sectorSize);
        const uint64_t tableOffset = out->end;
        Bytes table(static_cast<size_t>(tableSize), 0);
        if (!Append(out, table.data(), table.size(), error)) return false;
        input.resize(std::min(sectorSize, size));
        uint64_t body = 0;
        for (uint32_t i = 0; i < sectors; ++i) {
            VFile::StoreLE32(table.data() + 4 * i, static_cast<uint32_t>(tableSize + body));
            const uint32_t length = VFile::SectorLength(size, sectorSize, i);
            if (!ReadContents(contents, input.data(), length, error) ||
                !CodeUnit(input.data(), length, file, scratch, error))
                return false;
            Bytes& unit = scratch->unit;
            if (file.encrypt) EncipherBlock(unit.data(), static_cast<uint32_t>(unit.size()), key + i);
            if (!Append(out, unit.data(), unit.size(), error)) return false;
            body += unit.size();
            if (tableSize + body > 0xFFFFFFFFu) {
                *error = "\"" + file.storedName + "\" is too large";
                return false;
            }
        }
        VFile::StoreLE32(table.data() + 4 * sectors, static_cast<uint32_t>(tableSize + body));
        if (file.encrypt) EncipherBlock(table.data(), static_cast<uint32_t>(tableSize), key - 1);
        if (!(*out->sink)(tableOffset, table.data(), table.size(), error)) return false;
    }
    *block = VFile::BlockEntry{dataOffset, static_cast<uint32_t>(out->end - dataOffset), size, f};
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
    const uint32_t sectorSize = VFile::kBaseSectorSize << options.sectorShift;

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
    Output out{&sink};
    Bytes header(VFile::kHeaderExtendedSize, 0);
    if (!Append(&out, header.data(), header.size(), error)) return false;
    const uint64_t tablesSize = uint64_t{hashCount + blockCount} * 16;
    AttributeRecords records;
    if (options.attributes != 0) {
        records.crcs.assign(blockCount, 0);
        records.md5s.assign(size_t{blockCount} * 16, 0);
    }
    Scratch scratch;
    std::vector<VFile::BlockEntry> blocks(blockCount);
    for (uint32_t b = 0; b < blockCount; ++b) {
        const FileEntry& file = *files[b];
        if (file.deletionMarker) {
            blocks[b] = VFile::BlockEntry{0, 0, 0, VFile::kBlockExists | VFile::kBlockDeletionMarker};
            continue;
        }
        if (files[b] == &attributes)
            attributes.data = AttributesFile(files, records, options.attributes, reserved);
        Contents contents;
        if (!StoreFile(file, sectorSize, &out, &contents, &scratch, &blocks[b], error)) return false;
        if (out.end > 0xFFFFFFFFu - tablesSize) {
            *error = "the archive would pass 4 GiB";
            return false;
        }
        if (options.attributes != 0) {
            records.crcs[b] = contents.crc;
            VMd5::Final(&contents.md5, records.md5s.data() + 16 * size_t{b});
        }
    }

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
