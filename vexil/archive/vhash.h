// Name hashing and the table cipher of TVX archives. Both rest on one table of 1280 words
// (five groups of 256), filled once from a small linear congruential generator: groups 0 to
// 3 serve HashName, one per hash type; group 4 serves the cipher.
//
// The reader only deciphers. The writer (tools/tvx) enciphers with the same table and the
// same constants, which is why they are public here.
#pragma once
#include <cstdint>

namespace VFile {

// The cipher table's shape.
inline constexpr uint32_t kCipherGroupSize = 256;
inline constexpr uint32_t kCipherTableWords = 5 * kCipherGroupSize;  // 0x500
inline constexpr uint32_t kCipherGroup = 4;                          // the cipher's group

// Hash types: the second argument of HashName.
inline constexpr uint32_t kHashSlot = 0;    // home slot, masked with the entry count minus 1
inline constexpr uint32_t kHashCheckA = 1;  // compared with a hash entry's first word
inline constexpr uint32_t kHashCheckB = 2;  // compared with a hash entry's second word
inline constexpr uint32_t kHashKey = 3;     // cipher keys of the tables and of each file

// Our constants. The generator's products stay below 2^32: (modulus - 1) * multiplier +
// addend fits in 32 bits.
inline constexpr uint32_t kCipherSeed = 0x0051A7E3;
inline constexpr uint32_t kGeneratorMultiplier = 61;
inline constexpr uint32_t kGeneratorAddend = 0x2F1;
inline constexpr uint32_t kGeneratorModulus = 0x03FFFFFB;
inline constexpr uint32_t kHashStartA = 0x4D2A91C7;  // HashName's accumulator A
inline constexpr uint32_t kHashStartB = 0xE58B3F16;  // HashName's accumulator B, the cipher's state
inline constexpr uint32_t kMixMultiplier = 0x0019A4C5;
inline constexpr uint32_t kMixAddend = 0x5F3A2B11;
inline constexpr uint32_t kKeyStepAddend = 0x2E5D1C93;
inline constexpr uint32_t kKeyShiftLeft = 19;   // applied to NOT key
inline constexpr uint32_t kKeyShiftRight = 13;  // applied to key; the two add up to 32
static_assert(kKeyShiftLeft + kKeyShiftRight == 32);
static_assert(uint64_t{kGeneratorModulus - 1} * kGeneratorMultiplier + kGeneratorAddend <= 0xFFFFFFFFu);

// Names whose type-3 hashes key the two tables.
inline constexpr const char kHashTableKeyName[] = "(name slots)";
inline constexpr const char kBlockTableKeyName[] = "(block list)";

// Fills table (kCipherTableWords words) from the generator started at seed.
void BuildCipherTable(uint32_t* table, uint32_t seed);

// Builds the module's table if it does not exist yet and returns it; never null. Safe on
// several threads at once: exactly one table is built and nobody sees it half filled.
const uint32_t* EnsureCipherTable();

// Frees the module's table (module shut-down; no other thread may use it then). A later
// EnsureCipherTable builds it again.
void FreeCipherTable();

// Hash of a zero-terminated name for a hash type (0 to 3; higher types use type & 3).
// ASCII letters are folded to upper case and '/' to '\'; other bytes count as they are. A
// null name hashes like the empty one. Builds the table if needed.
uint32_t HashName(const char* name, uint32_t type);

// Deciphers length / 4 little-endian words of buffer in place; the last 1 to 3 bytes of a
// length that is not a multiple of 4 stay as they are. Builds the table if needed.
void DecipherBlock(void* buffer, uint32_t length, uint32_t key);

// One step of the key between words, shared by both directions.
inline uint32_t NextCipherKey(uint32_t key) {
    return ((~key << kKeyShiftLeft) + kKeyStepAddend) | (key >> kKeyShiftRight);
}

// The table keys.
uint32_t HashTableKey();
uint32_t BlockTableKey();

// The part of a stored name that keys its file: cut after the last ':', then after the
// last '\'. '/' is no separator here. Returns a pointer into name (null gives "").
const char* KeyBaseName(const char* name);

// The file key of a stored name as given to the open call. Position-keyed files mix in
// the data offset relative to archive start and the file size.
uint32_t FileKey(const char* name, bool positionKeyed, uint32_t dataOffset, uint32_t fileSize);

}  // namespace VFile
