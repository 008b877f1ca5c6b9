// The cipher table, name hashing and deciphering.
#include "vexil/archive/vhash.h"

#include <atomic>
#include <thread>

#include "vexil/archive/format.h"
#include "vexil/core/vmem.h"

namespace VFile {

namespace {

// 0: no table; 1: one thread is building it; 2: built. The pointer is published before the
// state turns 2, so a thread that sees 2 (acquire) sees the whole table.
std::atomic<int> g_tableState{0};
uint32_t* g_table = nullptr;

}  // namespace

void BuildCipherTable(uint32_t* table, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&state]() {
        state = (state * kGeneratorMultiplier + kGeneratorAddend) % kGeneratorModulus;
        return state;
    };
    for (uint32_t i = 0; i < kCipherGroupSize; ++i) {
        for (uint32_t group = 0; group < 5; ++group) {
            uint32_t a = next();
            uint32_t b = next();
            table[group * kCipherGroupSize + i] = (a & 0xFFFFu) << 16 | (b & 0xFFFFu);
        }
    }
}

const uint32_t* EnsureCipherTable() {
    for (;;) {
        int state = g_tableState.load(std::memory_order_acquire);
        if (state == 2) return g_table;
        if (state == 0 && g_tableState.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
            auto* table =
                static_cast<uint32_t*>(VMem::Alloc(kCipherTableWords * sizeof(uint32_t), "VFile", __LINE__));
            BuildCipherTable(table, kCipherSeed);
            g_table = table;
            g_tableState.store(2, std::memory_order_release);
            return table;
        }
        // Another thread builds it: a few thousand steps, so waiting briefly is enough.
        std::this_thread::yield();
    }
}

void FreeCipherTable() {
    int built = 2;
    if (!g_tableState.compare_exchange_strong(built, 1, std::memory_order_acquire)) return;
    VMem::Free(g_table, "VFile", __LINE__);
    g_table = nullptr;
    g_tableState.store(0, std::memory_order_release);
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
