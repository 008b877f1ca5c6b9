// The archive writer. Layout: header (44 bytes, zero extension), each file's stored data in
// the order given, then "(listfile)", "(signature)" and "(attributes)" when asked for, the
// hash table and the block table. Nothing depends on the clock or on memory contents, so the same inputs
// give the same bytes.
#include "tools/tvx/writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// One unit of a compressed file: the coded bytes when they are shorter than the input,
// else the input as it is. False (with *error) when a coder fails outright.
bool CodeUnit(const uint8_t* in, uint32_t size, const FileEntry& file, Bytes* unit, std::string* error) {
    unit->assign(in, in + size);
    if (size == 0) return true;
    if (file.imploded) {
        // Both literal modes; the shorter stream wins, and only when it beats the input.
        Bytes best;
        for (uint32_t mode : {VComp::kImplodeBinary, VComp::kImplodeAscii}) {
            Bytes coded(size);
            uint32_t codedSize = size - 1;
            if (size > 1 && VComp::Implode(coded.data(), &codedSize, in, size, mode, 4096) != 0 &&
                (best.empty() || codedSize < best.size())) {
                coded.resize(codedSize);
                best.swap(coded);
            }
        }
        if (!best.empty()) unit->swap(best);
        return true;
    }
    Bytes coded(size);
    uint32_t codedSize = size;
    if (VComp::Compress(coded.data(), &codedSize, in, size, file.codecMask) == 0) {
        *error = "codec mask " + Hex(file.codecMask) + " failed on \"" + file.storedName + "\" (error " +
                 Hex(VOs::GetLastError()) + ")";
        return false;
    }
    coded.resize(codedSize);
    unit->swap(coded);
    return true;
}

// The stored bytes of one file whose data starts at dataOffset (relative to archive start);
// sets *flags.
bool StoreFile(const FileEntry& file, uint32_t sectorSize, uint32_t dataOffset, Bytes* stored,
               uint32_t* flags, std::string* error) {
    const uint32_t size = static_cast<uint32_t>(file.data.size());
    const uint8_t* data = file.data.data();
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
    stored->clear();
    if (file.singleUnit) {
        f |= VFile::kBlockSingleUnit;
        if (compressed) {
            if (!CodeUnit(data, size, file, stored, error)) return false;
        } else {
            stored->assign(data, data + size);
        }
        if (file.encrypt) EncipherBlock(stored->data(), static_cast<uint32_t>(stored->size()), key);
    } else if (!compressed) {
        stored->assign(data, data + size);
        if (file.encrypt) {
            for (uint32_t i = 0, start = 0; start < size; ++i, start += sectorSize)
                EncipherBlock(stored->data() + start, VFile::SectorLength(size, sectorSize, i), key + i);
        }
    } else {
        const uint32_t sectors = VFile::SectorCount(size, sectorSize);
        std::vector<uint32_t> offsets(sectors + 1);
        Bytes body;
        const uint64_t tableSize = VFile::SectorTableSize(size, sectorSize);
        for (uint32_t i = 0; i < sectors; ++i) {
            offsets[i] = static_cast<uint32_t>(tableSize + body.size());
            Bytes unit;
            if (!CodeUnit(data + uint64_t{i} * sectorSize, VFile::SectorLength(size, sectorSize, i), file,
                          &unit, error))
                return false;
            if (file.encrypt) EncipherBlock(unit.data(), static_cast<uint32_t>(unit.size()), key + i);
            body.insert(body.end(), unit.begin(), unit.end());
            if (tableSize + body.size() > 0xFFFFFFFFu) {
                *error = "\"" + file.storedName + "\" is too large";
                return false;
            }
        }
        offsets[sectors] = static_cast<uint32_t>(tableSize + body.size());
        stored->resize(static_cast<size_t>(tableSize));
        for (uint32_t i = 0; i <= sectors; ++i)
            VFile::StoreLE32(stored->data() + 4 * i, offsets[i]);
        if (file.encrypt) EncipherBlock(stored->data(), static_cast<uint32_t>(tableSize), key - 1);
        stored->insert(stored->end(), body.begin(), body.end());
    }
    *flags = f;
    return true;
}

// unrecorded: the index of a block whose CRC and MD5 stay zero (the reserved signature,
// which signing changes afterwards), or SIZE_MAX for none.
Bytes AttributesFile(const std::vector<FileEntry>& files, uint32_t flags, size_t unrecorded) {
    const uint32_t n = static_cast<uint32_t>(files.size());
    Bytes out(static_cast<size_t>(VFile::AttributesSize(flags, n)));
    VFile::StoreLE32(out.data(), VFile::kAttributesVersion);
    VFile::StoreLE32(out.data() + 4, flags);
    uint8_t* p = out.data() + VFile::kAttributesHeaderSize;
    // The last entry is "(attributes)" itself, which gets zeros.
    if ((flags & kAttrCrc) != 0) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const Bytes& d = files[i].data;
            uLong crc = d.empty() ? 0 : crc32(0, d.data(), static_cast<uInt>(d.size()));
            if (!files[i].deletionMarker && i != unrecorded)
                VFile::StoreLE32(p + 4 * i, static_cast<uint32_t>(crc));
        }
        p += 4 * n;
    }
    if ((flags & kAttrTime) != 0) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            VFile::StoreLE32(p + 8 * i, static_cast<uint32_t>(files[i].fileTime));
            VFile::StoreLE32(p + 8 * i + 4, static_cast<uint32_t>(files[i].fileTime >> 32));
        }
        p += 8 * n;
    }
    if ((flags & kAttrMd5) != 0) {
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (!files[i].deletionMarker && i != unrecorded)
                VMd5::Digest(files[i].data.data(), files[i].data.size(), p + 16 * i);
    }
    return out;
}

}  // namespace

void EncipherBlock(void* buffer, uint32_t length, uint32_t key) {
    const uint32_t* group = VFile::EnsureCipherTable() + VFile::kCipherGroup * VFile::kCipherGroupSize;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t state = VFile::kHashStartB;
    for (uint32_t words = length / 4; words != 0; --words, bytes += 4) {
        state += group[key & 0xFFu];
        uint32_t plain = VFile::LoadLE32(bytes);
        VFile::StoreLE32(bytes, plain ^ (key + state));
        key = VFile::NextCipherKey(key);
        state = state * VFile::kMixMultiplier + plain + VFile::kMixAddend;
    }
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

bool BuildArchive(const ArchiveOptions& options, const std::vector<FileEntry>& input, Bytes* out,
                  std::string* error) {
    if (options.sectorShift > VFile::kMaxSectorShift) {
        *error = "sector shift " + std::to_string(options.sectorShift) + " is above " +
                 std::to_string(VFile::kMaxSectorShift);
        return false;
    }
    const uint32_t sectorSize = VFile::kBaseSectorSize << options.sectorShift;

    std::vector<FileEntry> files = input;
    for (const FileEntry& file : files) {
        if (file.positionKeyed && !file.encrypt) {
            *error = "\"" + file.storedName + "\": a position key needs encryption";
            return false;
        }
        if (file.imploded && file.codecMask != 0) {
            *error = "\"" + file.storedName + "\": imploded files take no codec mask";
            return false;
        }
        if (file.data.size() > 0xFFFFFFFFu) {
            *error = "\"" + file.storedName + "\" is too large";
            return false;
        }
    }
    if (options.listfile) {
        FileEntry list;
        list.storedName = VFile::kListfileName;
        for (const FileEntry& file : input) {
            if (file.deletionMarker) continue;
            list.data.insert(list.data.end(), file.storedName.begin(), file.storedName.end());
            list.data.push_back('\r');
            list.data.push_back('\n');
        }
        files.push_back(list);
    }
    size_t reserved = SIZE_MAX;
    if (options.reserveSignature) {
        FileEntry signature;
        signature.storedName = VFile::kSignatureName;
        signature.data.assign(kSignatureReserveSize, 0);
        reserved = files.size();
        files.push_back(signature);
    }
    if (options.attributes != 0) {
        FileEntry attributes;
        attributes.storedName = VFile::kAttributesName;
        files.push_back(attributes);
        files.back().data = AttributesFile(files, options.attributes, reserved);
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
        const FileEntry& file = files[b];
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

    out->assign(VFile::kHeaderExtendedSize, 0);
    std::vector<VFile::BlockEntry> blocks(blockCount);
    for (uint32_t b = 0; b < blockCount; ++b) {
        const FileEntry& file = files[b];
        if (file.deletionMarker) {
            blocks[b] = VFile::BlockEntry{0, 0, 0, VFile::kBlockExists | VFile::kBlockDeletionMarker};
            continue;
        }
        const uint32_t offset = static_cast<uint32_t>(out->size());
        Bytes stored;
        uint32_t flags = 0;
        if (!StoreFile(file, sectorSize, offset, &stored, &flags, error)) return false;
        if (out->size() + stored.size() > 0xFFFFFFFFu - uint64_t{hashCount + blockCount} * 16) {
            *error = "the archive would pass 4 GiB";
            return false;
        }
        blocks[b] = VFile::BlockEntry{offset, static_cast<uint32_t>(stored.size()),
                                      static_cast<uint32_t>(file.data.size()), flags};
        out->insert(out->end(), stored.begin(), stored.end());
    }

    VFile::ArchiveHeader header{};
    header.headerSize = VFile::kHeaderExtendedSize;
    header.formatVersion = VFile::kFormatVersion;
    header.sectorShift = static_cast<uint16_t>(options.sectorShift);
    header.hashTableOffset = static_cast<uint32_t>(out->size());
    header.hashEntries = hashCount;
    Bytes table(size_t{hashCount} * VFile::kHashEntrySize);
    for (uint32_t i = 0; i < hashCount; ++i)
        VFile::WriteHashEntry(table.data() + 16 * i, hash[i]);
    EncipherBlock(table.data(), static_cast<uint32_t>(table.size()), VFile::HashTableKey());
    out->insert(out->end(), table.begin(), table.end());

    header.blockTableOffset = static_cast<uint32_t>(out->size());
    header.blockEntries = blockCount;
    table.assign(size_t{blockCount} * VFile::kBlockEntrySize, 0);
    for (uint32_t i = 0; i < blockCount; ++i)
        VFile::WriteBlockEntry(table.data() + 16 * i, blocks[i]);
    EncipherBlock(table.data(), static_cast<uint32_t>(table.size()), VFile::BlockTableKey());
    out->insert(out->end(), table.begin(), table.end());

    header.archiveSize = static_cast<uint32_t>(out->size());
    VFile::WriteHeader(out->data(), header);
    return true;
}

}  // namespace Tvx
