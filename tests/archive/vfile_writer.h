// A small archive writer for the VFile tests: plain, multi-codec, imploded, encrypted,
// position-keyed and single-unit files, locale and platform copies, deletion markers,
// "(attributes)" with CRC-32s, data before the header, and a hook that may damage the
// plain tables before they are enciphered.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vexil/archive/format.h"
#include "vexil/archive/vhash.h"
#include "vexil/comp/implode.h"
#include "vexil/comp/vcomp.h"

namespace vfile_test {

// For Build, imploded wins over codecs, and deletion makes it ignore the data and the storage
// flags. positionKeyed alters the stored bytes only together with encrypt. locale and platform go
// into the hash entry alone, so copies of one name can coexist.
struct File {
    std::string name;
    std::vector<uint8_t> data;
    uint8_t codecs = 0;  // multi-codec mask; 0 with imploded false: plain
    bool imploded = false;
    bool encrypt = false;
    bool positionKeyed = false;
    bool singleUnit = false;
    bool deletion = false;
    uint16_t locale = 0;
    uint8_t platform = 0;
};

struct Options {
    uint32_t sectorShift = 3;
    // Must be a power of two, because Build masks the name hash with this minus 1, and no smaller
    // than the number of blocks, "(attributes)" included, or the search for a free slot never
    // ends.
    uint32_t hashEntries = 16;
    bool attributes = false;       // "(attributes)" with CRC-32s
    uint32_t attributesExtra = 0;  // bytes appended to it (a wrong size)
    std::vector<uint8_t> prefix;   // bytes before the header (an executable)
    // Called with the plain tables before they are enciphered.
    std::function<void(std::vector<VFile::HashEntry>&, std::vector<VFile::BlockEntry>&)> tamper;
};

inline Options Geometry(uint32_t sectorShift, uint32_t hashEntries = 16, bool attributes = false) {
    Options options;
    options.sectorShift = sectorShift;
    options.hashEntries = hashEntries;
    options.attributes = attributes;
    return options;
}

// Works in place on little-endian 32-bit words. Each plain word feeds the state for the next, so a
// unit has to be enciphered from its start in one call. A tail of one to three bytes stays plain:
// of 50 bytes, 48 are enciphered.
inline void Encipher(void* buffer, uint32_t length, uint32_t key) {
    const uint32_t* table = VFile::EnsureCipherTable();
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t state = VFile::kHashStartB;
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        state += table[1024 + (key & 0xFF)];
        uint32_t plain = VFile::LoadLE32(p + i);
        VFile::StoreLE32(p + i, plain ^ (key + state));
        key = VFile::NextCipherKey(key);
        state = state * VFile::kMixMultiplier + plain + VFile::kMixAddend;
    }
}

// The same size and seed give the same bytes. Positions 0 to 6 are 'a', 7 to 34 vary from 'A' to
// 'P', and this layout repeats every 35 bytes.
inline std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of repeated bytes so that the codecs have something to win.
        data[i] = static_cast<uint8_t>((i / 7) % 5 == 0 ? 'a' : (x >> 24) % 16 + 'A');
    }
    return data;
}

// Codes one sector or a whole single unit. When coding fails or saves nothing, the input comes
// back unchanged; equal length is the sign of raw storage, so a coded result has to be strictly
// shorter. Empty input gives an empty result.
inline std::vector<uint8_t> CodeSector(const File& file, const uint8_t* in, uint32_t size) {
    std::vector<uint8_t> out(size + 64);
    uint32_t outSize = static_cast<uint32_t>(out.size());
    bool ok = false;
    if (file.imploded) {
        ok = VComp::Implode(out.data(), &outSize, in, size, VComp::kImplodeBinary, 4096) != 0;
    } else {
        outSize = size + 64;
        ok = VComp::Compress(out.data(), &outSize, in, size, file.codecs) != 0;
    }
    if (!ok || outSize >= size) return std::vector<uint8_t>(in, in + size);
    out.resize(outSize);
    return out;
}

// Lays out the prefix, a 44-byte header, the file data in list order, the hash table and the block
// table. Offsets count from the header, not from the prefix. files is taken by value because
// "(attributes)" may be appended.
inline std::vector<uint8_t> Build(std::vector<File> files, const Options& options = {}) {
    using namespace VFile;
    const uint32_t sectorSize = 512u << options.sectorShift;
    if (options.attributes) {
        File attributes;
        attributes.name = "(attributes)";
        files.push_back(attributes);
    }
    const uint32_t blockCount = static_cast<uint32_t>(files.size());
    std::vector<uint8_t> out(options.prefix);
    const uint32_t start = static_cast<uint32_t>(out.size());
    out.resize(start + 44, 0);
    std::vector<BlockEntry> blocks(blockCount);
    // Stays 0 for a deletion marker and, when the values are written out, for "(attributes)"
    // itself.
    std::vector<uint32_t> crcs(blockCount, 0);

    // Appends one file's stored form to out and fills its block. The offset is the length of out
    // at that moment, so calls follow the order of the data.
    auto place = [&](uint32_t index) {
        const File& file = files[index];
        BlockEntry& block = blocks[index];
        block.flags = kBlockExists;
        if (file.deletion) {
            block = {0, 0, 0, kBlockExists | kBlockDeletionMarker};
            return;
        }
        const uint32_t size = static_cast<uint32_t>(file.data.size());
        // Taken of the original bytes, before coding and enciphering, so it matches what a reader
        // ends up with.
        crcs[index] = static_cast<uint32_t>(crc32(0, file.data.data(), size));
        const uint32_t relative = static_cast<uint32_t>(out.size()) - start;
        const bool compressed = file.codecs != 0 || file.imploded;
        if (compressed) block.flags |= file.imploded ? kBlockImploded : kBlockMultiCodec;
        if (file.encrypt) block.flags |= kBlockEncrypted;
        if (file.positionKeyed) block.flags |= kBlockPositionKeyed;
        if (file.singleUnit) block.flags |= kBlockSingleUnit;
        const uint32_t key = FileKey(file.name.c_str(), file.positionKeyed, relative, size);
        std::vector<uint8_t> stored;
        if (file.singleUnit) {
            stored = compressed ? CodeSector(file, file.data.data(), size) : file.data;
            if (file.encrypt) Encipher(stored.data(), static_cast<uint32_t>(stored.size()), key);
        } else if (!compressed) {
            stored = file.data;
            // Sector i uses key + i, so it can be deciphered without the ones before it. The last
            // may be short: 12289 bytes end in a sector of 1, which Encipher leaves plain.
            for (uint32_t i = 0; i * sectorSize < size; ++i) {
                uint32_t n = std::min(sectorSize, size - i * sectorSize);
                if (file.encrypt) Encipher(stored.data() + i * sectorSize, n, key + i);
            }
        } else {
            const uint32_t sectors = SectorCount(size, sectorSize);
            std::vector<uint32_t> table(sectors + 1);
            std::vector<uint8_t> body;
            for (uint32_t i = 0; i < sectors; ++i) {
                // Offsets count from the file's data and include the table: with 5 sectors the
                // first is 4 * 6 = 24. One extra value marks the end, so sector i is table[i + 1]
                // - table[i] bytes long.
                table[i] = 4 * (sectors + 1) + static_cast<uint32_t>(body.size());
                uint32_t n = std::min(sectorSize, size - i * sectorSize);
                std::vector<uint8_t> coded = CodeSector(file, file.data.data() + i * sectorSize, n);
                if (file.encrypt) Encipher(coded.data(), static_cast<uint32_t>(coded.size()), key + i);
                body.insert(body.end(), coded.begin(), coded.end());
            }
            table[sectors] = 4 * (sectors + 1) + static_cast<uint32_t>(body.size());
            stored.resize(4 * (sectors + 1));
            for (uint32_t i = 0; i <= sectors; ++i)
                StoreLE32(stored.data() + 4 * i, table[i]);
            // The table takes key - 1 because the sectors use key and upward. The body is appended
            // afterwards, already enciphered.
            if (file.encrypt) Encipher(stored.data(), 4 * (sectors + 1), key - 1);
            stored.insert(stored.end(), body.begin(), body.end());
        }
        block.dataOffset = stored.empty() && size == 0 ? relative : relative;
        block.storedSize = static_cast<uint32_t>(stored.size());
        block.fileSize = size;
        out.insert(out.end(), stored.begin(), stored.end());
    };

    for (uint32_t i = 0; i + (options.attributes ? 1 : 0) < blockCount; ++i)
        place(i);
    // Has to wait for the loop above, because place computes the CRC-32s written here. For 2
    // blocks without extra bytes the data are 8 + 4 * 2 = 16 bytes.
    if (options.attributes) {
        File& attributes = files.back();
        attributes.data.resize(8 + 4 * blockCount + options.attributesExtra, 0);
        StoreLE32(attributes.data.data(), 100);
        StoreLE32(attributes.data.data() + 4, kAttributeCrc32);
        for (uint32_t i = 0; i < blockCount; ++i)
            StoreLE32(attributes.data.data() + 8 + 4 * i, crcs[i]);
        place(blockCount - 1);
    }

    std::vector<HashEntry> hash(options.hashEntries, HashEntry{0, 0, 0, 0, 0, kHashEntryEmpty});
    for (uint32_t i = 0; i < blockCount; ++i) {
        const File& file = files[i];
        uint32_t slot = HashName(file.name.c_str(), kHashSlot) & (options.hashEntries - 1);
        // Copies of one name start at the same slot and take the next free ones in list order,
        // wrapping at the table's end.
        while (hash[slot].blockIndex != kHashEntryEmpty)
            slot = (slot + 1) & (options.hashEntries - 1);
        hash[slot] = {HashName(file.name.c_str(), kHashCheckA),
                      HashName(file.name.c_str(), kHashCheckB),
                      file.locale,
                      file.platform,
                      0,
                      i};
    }
    // The header takes its counts from these vectors afterwards, so a hook that adds or removes
    // entries changes the counts too.
    if (options.tamper) options.tamper(hash, blocks);

    ArchiveHeader header{};
    header.headerSize = 44;
    header.formatVersion = 1;
    header.sectorShift = static_cast<uint16_t>(options.sectorShift);
    header.hashEntries = static_cast<uint32_t>(hash.size());
    header.blockEntries = static_cast<uint32_t>(blocks.size());
    header.hashTableOffset = static_cast<uint32_t>(out.size()) - start;
    std::vector<uint8_t> raw(hash.size() * 16);
    for (size_t i = 0; i < hash.size(); ++i)
        WriteHashEntry(raw.data() + 16 * i, hash[i]);
    Encipher(raw.data(), static_cast<uint32_t>(raw.size()), HashTableKey());
    out.insert(out.end(), raw.begin(), raw.end());
    header.blockTableOffset = static_cast<uint32_t>(out.size()) - start;
    raw.assign(blocks.size() * 16, 0);
    for (size_t i = 0; i < blocks.size(); ++i)
        WriteBlockEntry(raw.data() + 16 * i, blocks[i]);
    Encipher(raw.data(), static_cast<uint32_t>(raw.size()), BlockTableKey());
    out.insert(out.end(), raw.begin(), raw.end());
    header.archiveSize = static_cast<uint32_t>(out.size()) - start;
    // Written last, into the space reserved at the start, because the table offsets and the total
    // size are known only now.
    WriteHeader(out.data() + start, header);
    return out;
}

}  // namespace vfile_test
