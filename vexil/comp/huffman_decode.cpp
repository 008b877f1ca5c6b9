// The Huffman decoder.
//
// Codes are looked up in tables indexed by the next bits of the stream. A fixed type
// starts from a tree that is the same for every stream of that type, so its table is built
// once per type and shared; once an escape changes the tree, and for the adaptive type
// from the start, a table private to the call is filled as codes are met and tagged with
// the tree's generation, so that a change of shape makes every entry stale without
// clearing it. Either way the symbols are exactly those of walking the tree bit by bit.
#include <cstring>

#include "vexil/comp/huffman.h"
#include "vexil/comp/huffman_bits.h"
#include "vexil/comp/huffman_tree.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"

namespace VComp {
namespace {

using HuffmanBits::Reader;
using namespace HuffmanTree;

// Table entry: the symbol (or, for a code longer than the table's index, the node reached
// after that many bits), the number of bits it takes, and two flags.
constexpr uint32_t kSpecial = 1u << 31;  // not a byte value: end, escape or a longer code
constexpr uint32_t kLonger = 1u << 30;   // the low bits are a node; walk on from there
constexpr uint32_t kLengthShift = 16;

constexpr uint32_t Entry(uint32_t value, uint32_t length, uint32_t flags) {
    return flags | length << kLengthShift | value;
}
constexpr uint32_t LengthOf(uint32_t entry) {
    return (entry >> kLengthShift) & 0xFF;
}

// Index bits of the shared tables of the fixed types and of the tables of a call.
constexpr uint32_t kSharedBits = 11;
constexpr uint32_t kFixedBits = 10;
constexpr uint32_t kAdaptiveBits = 7;

struct SharedTables {
    uint32_t byType[kHuffmanTypeCount][1u << kSharedBits];

    SharedTables() {
        for (uint32_t type = 0; type < kHuffmanTypeCount; ++type) {
            const Tree& tree = Initial(type);
            Fill(byType[type], tree, tree.tail, 0, 0);
        }
    }

    static void Fill(uint32_t* table, const Tree& tree, uint16_t at, uint32_t code, uint32_t depth) {
        const Node& node = tree.nodes[at];
        if (node.child == kNone) {
            uint32_t entry = Entry(node.value, depth, node.value >= 256 ? kSpecial : 0);
            for (uint32_t high = 0; high < 1u << (kSharedBits - depth); ++high) {
                table[code | high << depth] = entry;
            }
        } else if (depth == kSharedBits) {
            table[code] = Entry(at, depth, kSpecial | kLonger);
        } else {
            Fill(table, tree, node.child, code, depth + 1);
            Fill(table, tree, tree.nodes[node.child].next, code | 1u << depth, depth + 1);
        }
    }
};

const SharedTables& Shared() {
    static const SharedTables tables;
    return tables;
}

// Follows the stream from a node down to a leaf, one bit at a time, at most until `depth`
// reaches `limit`. Returns the node reached, kNone when the stream runs out first.
uint16_t Walk(const Node* nodes, uint16_t at, Reader& reader, uint32_t& depth, uint32_t limit) {
    while (depth < limit) {
        uint16_t child = nodes[at].child;
        if (child == kNone) break;
        if (reader.count == 0) {
            reader.Refill();
            if (reader.count == 0) return kNone;
        }
        at = (reader.bits & 1) ? nodes[child].next : child;
        reader.Consume(1);
        ++depth;
        if (at == kNone) return kNone;
    }
    return at;
}

uint16_t WalkToLeaf(const Node* nodes, uint16_t at, Reader& reader) {
    uint32_t depth = 0;
    return Walk(nodes, at, reader, depth, 0xFFFFFFFF);
}

// A table private to the call, for a tree that changes.
template <uint32_t Bits>
struct CallTable {
    struct Slot {
        uint32_t generation;
        uint32_t entry;
    };
    Slot slots[1u << Bits];

    CallTable() { memset(slots, 0, sizeof slots); }

    // The next symbol, or -1 when the stream runs out.
    int32_t Decode(const Tree& tree, Reader& reader) {
        constexpr uint32_t mask = (1u << Bits) - 1;
        if (reader.count < Bits) reader.Refill();
        const uint32_t index = static_cast<uint32_t>(reader.bits) & mask;
        Slot& slot = slots[index];
        if (slot.generation == tree.generation) {
            const uint32_t length = LengthOf(slot.entry);
            if (length > reader.count) return -1;
            reader.Consume(length);
            if (!(slot.entry & kLonger)) return static_cast<int32_t>(slot.entry & 0xFFFF);
            uint16_t leaf = WalkToLeaf(tree.nodes, static_cast<uint16_t>(slot.entry & 0xFFFF), reader);
            return leaf == kNone ? -1 : tree.nodes[leaf].value;
        }
        // From the root, noting where the walk stands after Bits bits.
        uint32_t depth = 0;
        uint16_t at = Walk(tree.nodes, tree.tail, reader, depth, Bits);
        if (at == kNone) return -1;
        if (tree.nodes[at].child != kNone) {
            slot = {tree.generation, Entry(at, Bits, kSpecial | kLonger)};
            uint16_t leaf = WalkToLeaf(tree.nodes, at, reader);
            return leaf == kNone ? -1 : tree.nodes[leaf].value;
        }
        // A short code stands for every index whose low bits are the code.
        const uint32_t code = index & ((1u << depth) - 1);
        const Slot filled = {tree.generation, Entry(tree.nodes[at].value, depth, 0)};
        for (uint32_t high = 0; high < 1u << (Bits - depth); ++high) {
            slots[code | high << depth] = filled;
        }
        return tree.nodes[at].value;
    }
};

struct Output {
    uint8_t* data;
    uint32_t size;
    uint32_t capacity;
};

enum class Stop { kDone, kDamaged };

// Decodes with a tree that may change, from the state that the caller left: after an
// escape symbol when `escape` is set.
template <uint32_t Bits>
Stop DecodeChanging(Tree& tree, Reader& reader, Output& out, bool escape) {
    CallTable<Bits> table;
    for (;;) {
        int32_t symbol = kEscapeSymbol;
        if (!escape) {
            symbol = table.Decode(tree, reader);
            if (symbol < 0) return Stop::kDone;
        }
        escape = false;
        if (symbol == kEscapeSymbol) {
            if (reader.count < 8) reader.Refill();
            if (reader.count < 8) return Stop::kDone;
            const uint16_t value = static_cast<uint16_t>(reader.bits & 0xFF);
            reader.Consume(8);
            // A value that the tree holds already needs no new leaf; a sound coder never
            // sends one.
            if (tree.leaf[value] == kNone) {
                if (!Add(tree, value)) return Stop::kDamaged;
                if (!tree.adaptive && !Update(tree, tree.leaf[value])) return Stop::kDamaged;
            }
            symbol = value;
        }
        if (symbol == kEndSymbol) return Stop::kDone;
        out.data[out.size++] = static_cast<uint8_t>(symbol);
        if (out.size == out.capacity) return Stop::kDone;
        if (tree.adaptive && !Update(tree, tree.leaf[symbol])) return Stop::kDamaged;
    }
}

// Decodes a fixed type from its shared table for as long as no escape comes. Returns true
// when an escape symbol was read and decoding goes on with a changing tree.
bool DecodeFixed(uint32_t type, Reader& reader, Output& out) {
    constexpr uint32_t mask = (1u << kSharedBits) - 1;
    const uint32_t* table = Shared().byType[type];
    const Node* nodes = Initial(type).nodes;
    uint8_t* data = out.data;
    uint32_t size = out.size;
    const uint32_t capacity = out.capacity;
    bool escape = false;
    for (;;) {
        if (reader.count < kSharedBits) reader.Refill();
        const uint32_t entry = table[static_cast<uint32_t>(reader.bits) & mask];
        const uint32_t length = LengthOf(entry);
        if (length > reader.count) break;
        reader.Consume(length);
        uint32_t symbol = entry & 0xFFFF;
        if (entry & kSpecial) {
            if (entry & kLonger) {
                uint16_t leaf = WalkToLeaf(nodes, static_cast<uint16_t>(symbol), reader);
                if (leaf == kNone) break;
                symbol = nodes[leaf].value;
            }
            if (symbol == kEndSymbol) break;
            if (symbol == kEscapeSymbol) {
                escape = true;
                break;
            }
        }
        data[size++] = static_cast<uint8_t>(symbol);
        if (size == capacity) break;
    }
    out.size = size;
    return escape;
}

}  // namespace

int HuffmanDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    Output output = {static_cast<uint8_t*>(out), 0, *outSize};
    if (output.capacity == 0) {
        *outSize = 0;
        return 1;
    }
    Reader reader(static_cast<const uint8_t*>(in), inSize);
    reader.Refill();
    if (reader.count < 8) {
        *outSize = 0;
        return 1;
    }
    const uint32_t type = static_cast<uint32_t>(reader.bits & 0xFF);
    reader.Consume(8);
    if (type >= kHuffmanTypeCount) {
        VErr::SetLastError(VEXIL_ERROR_FILE_CORRUPT);
        return 0;
    }

    Stop stop = Stop::kDone;
    if (type == kHuffmanAdaptive) {
        Tree tree;
        memcpy(&tree, &Initial(type), sizeof tree);
        stop = DecodeChanging<kAdaptiveBits>(tree, reader, output, false);
    } else if (DecodeFixed(type, reader, output)) {
        Tree tree;
        memcpy(&tree, &Initial(type), sizeof tree);
        stop = DecodeChanging<kFixedBits>(tree, reader, output, true);
    }
    if (stop == Stop::kDamaged) {
        VErr::SetLastError(VEXIL_ERROR_FILE_CORRUPT);
        return 0;
    }
    *outSize = output.size;
    return 1;
}

}  // namespace VComp
