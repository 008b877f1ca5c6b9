// The cipher table, name hashing and deciphering.
#include "vexil/archive/vhash.h"

#include "vexil/archive/format.h"
#include "vexil/core/vmem.h"
#include "vexil/os/sync.h"

namespace VFile {

namespace {

// Turns stored names into hashes and cipher keys and deciphers blocks, all from one table of
// generated words. HashName and DecipherBlock both fetch that table through EnsureCipherTable, so
// callers need no set-up call. The table keys and FileKey are type-3 hashes meant as keys for
// DecipherBlock.
VOs::Once gTableOnce;
uint32_t* gTable = nullptr;

}  // namespace

void BuildCipherTable(uint32_t* table, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&state]() {
        state = (state * kGeneratorMultiplier + kGeneratorAddend) % kGeneratorModulus;
        return state;
    };
    // The groups are filled side by side with two draws per word, so word i of group 0 takes draws
    // 10i+1 and 10i+2 and group 4 takes 10i+9 and 10i+10. Swapping the loops would give another
    // table, and with it other hashes and keys.
    for (uint32_t i = 0; i < kCipherGroupSize; ++i) {
        for (uint32_t group = 0; group < 5; ++group) {
            uint32_t a = next();
            uint32_t b = next();
            table[group * kCipherGroupSize + i] = (a & 0xFFFFu) << 16 | (b & 0xFFFFu);
        }
    }
}

const uint32_t* EnsureCipherTable() {
    VOs::CallOnce(&gTableOnce, [] {
        gTable = static_cast<uint32_t*>(VMem::Alloc(kCipherTableWords * sizeof(uint32_t), "VFile", __LINE__));
        BuildCipherTable(gTable, kCipherSeed);
    });
    return gTable;
}

void FreeCipherTable() {
    VOs::ResetOnce(&gTableOnce, [] {
        VMem::Free(gTable, "VFile", __LINE__);
        gTable = nullptr;
    });
}

uint32_t HashName(const char* name, uint32_t type) {
    const uint32_t* group = EnsureCipherTable() + (type & 3u) * kCipherGroupSize;
    uint32_t a = kHashStartA;
    uint32_t b = kHashStartB;
    if (name == nullptr) return a;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        uint32_t c = *p;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c == '/') c = '\\';
        a = (a + b) ^ group[c];
        // This mixes in the folded character and the new value of a, so both the folding and the
        // order of these two lines shape the hash.
        b = c + a + b * kMixMultiplier + kMixAddend;
    }
    return a;
}

void DecipherBlock(void* buffer, uint32_t length, uint32_t key) {
    const uint32_t* group = EnsureCipherTable() + kCipherGroup * kCipherGroupSize;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t state = kHashStartB;
    for (uint32_t words = length / 4; words != 0; --words, bytes += 4) {
        state += group[key & 0xFFu];
        uint32_t plain = LoadLE32(bytes) ^ (key + state);
        StoreLE32(bytes, plain);
        key = NextCipherKey(key);
        // The state takes in the deciphered word, so words must be handled in order from the start
        // of the block.
        state = state * kMixMultiplier + plain + kMixAddend;
    }
}

uint32_t HashTableKey() {
    return HashName(kHashTableKeyName, kHashKey);
}

uint32_t BlockTableKey() {
    return HashName(kBlockTableKeyName, kHashKey);
}

const char* KeyBaseName(const char* name) {
    if (name == nullptr) return "";
    const char* base = name;
    for (const char* p = name; *p != 0; ++p)
        if (*p == ':') base = p + 1;
    // The search starts after the colon: "x:dir\a.wav" gives "a.wav". "dir/a.wav" stays whole,
    // although HashName later folds its slash.
    const char* cut = base;
    for (const char* p = base; *p != 0; ++p)
        if (*p == '\\') cut = p + 1;
    return cut;
}

uint32_t FileKey(const char* name, bool positionKeyed, uint32_t dataOffset, uint32_t fileSize) {
    uint32_t key = HashName(KeyBaseName(name), kHashKey);
    if (positionKeyed) key = (key + dataOffset) ^ fileSize;
    return key;
}

}  // namespace VFile
