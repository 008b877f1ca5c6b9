// The VFile tests' archives, built by tvx's writer (tools/tvx/writer.h). On top of what the
// writer makes on purpose the tests may put bytes before the header (an executable), give
// "(attributes)" a wrong size, and damage the plain tables: those are done to the writer's
// output afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/tvx/writer.h"
#include "vexil/archive/format.h"
#include "vexil/archive/vhash.h"

namespace vfile_test {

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
    uint32_t hashEntries = 16;
    bool attributes = false;       // "(attributes)" with CRC-32s
    uint32_t attributesExtra = 0;  // bytes appended to it (a wrong size)
    std::vector<uint8_t> prefix;   // bytes before the header (an executable)
    // Called with the plain tables, which are enciphered again afterwards.
    std::function<void(std::vector<VFile::HashEntry>&, std::vector<VFile::BlockEntry>&)> tamper;
};

inline Options Geometry(uint32_t sectorShift, uint32_t hashEntries = 16, bool attributes = false) {
    Options options;
    options.sectorShift = sectorShift;
    options.hashEntries = hashEntries;
    options.attributes = attributes;
    return options;
}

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

// Deciphers the tables of an archive that starts at bytes[0], hands them to edit and
// enciphers them again in place.
inline void EditTables(
    std::vector<uint8_t>& bytes,
    const std::function<void(std::vector<VFile::HashEntry>&, std::vector<VFile::BlockEntry>&)>& edit) {
    VFile::ArchiveHeader header{};
    ASSERT_TRUE(VFile::ParseHeader(bytes.data(), &header));
    uint8_t* hashBytes = bytes.data() + header.hashTableOffset;
    uint8_t* blockBytes = bytes.data() + header.blockTableOffset;
    ASSERT_LE(header.blockTableOffset + uint64_t{header.blockEntries} * 16, bytes.size());
    VFile::DecipherBlock(hashBytes, header.hashEntries * 16, VFile::HashTableKey());
    VFile::DecipherBlock(blockBytes, header.blockEntries * 16, VFile::BlockTableKey());
    std::vector<VFile::HashEntry> hash(header.hashEntries);
    std::vector<VFile::BlockEntry> blocks(header.blockEntries);
    for (uint32_t i = 0; i < header.hashEntries; ++i)
        VFile::ParseHashEntry(hashBytes + 16 * i, &hash[i]);
    for (uint32_t i = 0; i < header.blockEntries; ++i)
        VFile::ParseBlockEntry(blockBytes + 16 * i, &blocks[i]);
    edit(hash, blocks);
    for (uint32_t i = 0; i < header.hashEntries; ++i)
        VFile::WriteHashEntry(hashBytes + 16 * i, hash[i]);
    for (uint32_t i = 0; i < header.blockEntries; ++i)
        VFile::WriteBlockEntry(blockBytes + 16 * i, blocks[i]);
    Tvx::EncipherBlock(hashBytes, header.hashEntries * 16, VFile::HashTableKey());
    Tvx::EncipherBlock(blockBytes, header.blockEntries * 16, VFile::BlockTableKey());
}

inline std::vector<uint8_t> Build(const std::vector<File>& files, const Options& options = {}) {
    std::vector<Tvx::FileEntry> entries;
    for (const File& file : files) {
        Tvx::FileEntry entry;
        entry.storedName = file.name;
        entry.data = file.data;
        entry.codecMask = file.codecs;
        entry.imploded = file.imploded;
        entry.encrypt = file.encrypt;
        entry.positionKeyed = file.positionKeyed;
        entry.singleUnit = file.singleUnit;
        entry.deletionMarker = file.deletion;
        entry.locale = file.locale;
        entry.platform = file.platform;
        entries.push_back(entry);
    }
    Tvx::ArchiveOptions archive;
    archive.sectorShift = options.sectorShift;
    archive.hashEntries = options.hashEntries;
    archive.attributes = options.attributes ? Tvx::kAttrCrc : 0;
    std::vector<uint8_t> out;
    std::string error;
    if (!Tvx::BuildArchive(archive, entries, &out, &error)) {
        ADD_FAILURE() << "the writer failed: " << error;
        return {};
    }
    if (options.attributes && options.attributesExtra != 0) {
        // The same "(attributes)" (the last block, stored plain) with bytes appended, given
        // to the writer as an ordinary file.
        std::vector<VFile::BlockEntry> blocks;
        EditTables(out, [&](auto&, auto& plainBlocks) { blocks = plainBlocks; });
        const VFile::BlockEntry& last = blocks.back();
        Tvx::FileEntry attributes;
        attributes.storedName = VFile::kAttributesName;
        attributes.data.assign(out.begin() + last.dataOffset,
                               out.begin() + last.dataOffset + last.storedSize);
        attributes.data.resize(attributes.data.size() + options.attributesExtra, 0);
        entries.push_back(attributes);
        archive.attributes = 0;
        if (!Tvx::BuildArchive(archive, entries, &out, &error)) {
            ADD_FAILURE() << "the writer failed: " << error;
            return {};
        }
    }
    if (options.tamper) EditTables(out, options.tamper);
    out.insert(out.begin(), options.prefix.begin(), options.prefix.end());
    return out;
}

}  // namespace vfile_test
