// tvx's archive writer: lays out the files, codes and enciphers their sectors, builds and
// enciphers the hash and block tables. The library only reads archives; the enciphering
// direction and table building live here, over the library's constants and cipher table.
// Files named by a source path are read a piece at a time while the archive is written, so
// that a build holds a sector (or a chunk of plain data) and the tables, never the files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tvx {

// Attribute arrays of "(attributes)" (the format's bits).
inline constexpr uint32_t kAttrCrc = 0x1;
inline constexpr uint32_t kAttrTime = 0x2;
inline constexpr uint32_t kAttrMd5 = 0x4;

struct FileEntry {
    std::string storedName;     // as a reader will open it ('\' separators)
    std::vector<uint8_t> data;  // the contents, when source is empty
    // A regular file read while the archive is written, and its size when it was named: a
    // file that has another size by then fails the build rather than be stored cut short.
    std::string source;
    uint64_t sourceSize = 0;
    uint8_t codecMask = 0;  // non-zero: multi-codec sectors with this mask
    bool imploded = false;  // implode-kind sectors instead
    bool encrypt = false;
    bool positionKeyed = false;  // only with encrypt
    bool singleUnit = false;
    bool deletionMarker = false;  // no data: the name is deleted by this archive
    uint16_t locale = 0;
    uint8_t platform = 0;
    uint64_t fileTime = 0;  // FILETIME, for the attribute array
};

// The bytes that the entry stores before coding: its data, or its source file's size.
uint64_t ContentSize(const FileEntry& file);

struct ArchiveOptions {
    uint32_t sectorShift = 3;  // 4096-byte sectors
    uint32_t hashEntries = 0;  // 0: the smallest power of two of at least twice the names
    uint32_t attributes = 0;   // kAttr* bits; 0 writes no "(attributes)"
    bool listfile = false;
    // Stores "(signature)" as kSignatureReserveSize zero bytes, plain and contiguous, so
    // that tvx sign later writes the weak signature in place without moving any data.
    bool reserveSignature = false;
    int32_t zlibLevel = 9;  // the zlib codec's level, 1 to 9 (VComp::CompressOptions)
    // Units coded at once on worker threads; 1 codes on the caller's thread, 0 takes
    // DefaultThreads. The archive's bytes are the same for every count; the memory that the
    // coders hold grows with it.
    uint32_t threads = 1;
    // Called after each file has been read, with the files and their bytes read so far (a
    // progress line); none by default.
    std::function<void(uint64_t files, uint64_t bytes)> progress;
};

// The coders' memory that a default build may hold: each thread holds a codec's state
// (bzip2 keeps about 8 bytes for each byte of a block, the strongest deflate level several
// MiB) and a few units, so that large sectors get fewer threads.
inline constexpr uint64_t kCoderMemoryBudget = 32ull << 20;
inline constexpr uint64_t kCoderMemoryPerThread = 2ull << 20;
inline constexpr uint64_t kCoderMemoryPerSectorByte = 16;

// The machine's processors, but no more than keep the coders of sectors of sectorSize
// bytes within kCoderMemoryBudget; at least 1.
uint32_t DefaultThreads(uint32_t sectorSize);

// What tvx build writes when it is not told otherwise: sectors of 256 KiB (sectors of 4 KiB
// each start a fresh dictionary and code table and hold the archive back in size and speed),
// a zlib level that codes several times faster than the strongest for a few percent of size,
// and DefaultThreads.
inline constexpr uint32_t kBuildSectorShift = 9;
inline constexpr int32_t kBuildZlibLevel = 6;
ArchiveOptions BuildDefaults();

// The reserved "(signature)": a 4-byte key index, 4 unread bytes and the 64-byte signature
// of the 512-bit weak key.
inline constexpr uint32_t kSignatureHeaderSize = 8;
inline constexpr uint32_t kWeakSignatureSize = 64;
inline constexpr uint32_t kSignatureReserveSize = kSignatureHeaderSize + kWeakSignatureSize;

// Where an archive goes: each call puts size bytes at offset. The writer goes from the
// archive's start to its end and comes back only to fill in what it learns later (a file's
// sector offset table after its sectors, the header last). False, with *error set, ends the
// build.
using ArchiveSink =
    std::function<bool(uint64_t offset, const uint8_t* data, size_t size, std::string* error)>;

// Writes the archive through sink. Returns false with a message in *error for options or
// entries it cannot write (a bad shift or table size, a name given twice with one locale
// and platform, a file too large, a codec that fails, a source that cannot be read or has
// changed size); the sink may then hold part of an archive.
bool WriteArchive(const ArchiveOptions& options, const std::vector<FileEntry>& files, const ArchiveSink& sink,
                  std::string* error);

// WriteArchive into memory: out holds the archive when it returns true.
bool BuildArchive(const ArchiveOptions& options, const std::vector<FileEntry>& files,
                  std::vector<uint8_t>* out, std::string* error);

// The writer's direction of the table cipher: the same key stream as the reader's
// decipher, with the state fed the plain word.
void EncipherBlock(void* buffer, uint32_t length, uint32_t key);

// Parses a codec list: "none", names joined with '+' (huffman, zlib, implode, bzip2,
// sparse, adpcm1, adpcm2) or a hex mask ("0x22"). Returns false for anything else, for the
// reserved bit 0x04 and for a mask above 0xFF.
bool ParseCodecs(const std::string& text, uint8_t* mask);

// Parses an attribute list: names joined with ',' (crc, time, md5), or "none".
bool ParseAttributes(const std::string& text, uint32_t* flags);

}  // namespace Tvx
