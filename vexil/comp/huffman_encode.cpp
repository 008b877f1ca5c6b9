// The Huffman coder: sends each byte with the code that the decoder's tree gives it at
// that moment, and changes its copy of the tree exactly as the decoder will.
#include <cmath>
#include <cstring>

#include "vexil/comp/huffman.h"
#include "vexil/comp/huffman_tree.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace VComp {
namespace {

using namespace HuffmanTree;

struct Writer {
    uint8_t* data;
    uint32_t capacity;
    uint32_t size;
    uint64_t bits;
    uint32_t count;
    bool full;

    // Appends the low n bits of value (n up to 32), first bit lowest.
    void Put(uint32_t value, uint32_t n) {
        bits |= uint64_t{value} << count;
        count += n;
        while (count >= 8) {
            if (size == capacity) {
                full = true;
                count = 0;
                return;
            }
            data[size++] = static_cast<uint8_t>(bits);
            bits >>= 8;
            count -= 8;
        }
    }

    void Flush() {
        if (count > 0) Put(0, 8 - count);
    }
};

// The code of a leaf, from the root down: bit 1 where the path takes a second child.
// Codes are kept per symbol until the tree's generation moves on.
struct Codes {
    static constexpr uint32_t kKeptBits = 64;
    struct Code {
        uint32_t generation;
        uint32_t length;
        uint64_t bits;  // first bit lowest, when length is at most kKeptBits
    };
    Code bySymbol[kSymbolCount];

    Codes() {
        for (Code& code : bySymbol) {
            code.generation = 0;
        }
    }

    // False for a structure that is not a tree (never with trees from this module).
    bool Send(const Tree& tree, uint16_t symbol, Writer& out) {
        Code& code = bySymbol[symbol];
        if (code.generation == tree.generation) {
            Put(code.bits, code.length, out);
            return true;
        }
        uint8_t path[kPoolSize];
        uint32_t length = 0;
        for (uint16_t at = tree.leaf[symbol]; tree.nodes[at].parent != kNone;) {
            if (length == kPoolSize) return false;
            uint16_t parent = tree.nodes[at].parent;
            path[length++] = tree.nodes[parent].child == at ? 0 : 1;
            at = parent;
        }
        if (length > kKeptBits) {
            // Deeper than any tree with weights of 32 bits; sent bit by bit.
            for (uint32_t i = length; i-- > 0;) {
                out.Put(path[i], 1);
            }
            return true;
        }
        uint64_t bits = 0;
        for (uint32_t i = 0; i < length; ++i) {
            bits |= uint64_t{path[length - 1 - i]} << i;
        }
        code = {tree.generation, length, bits};
        Put(bits, length, out);
        return true;
    }

    static void Put(uint64_t bits, uint32_t length, Writer& out) {
        if (length > 32) {
            out.Put(static_cast<uint32_t>(bits), 32);
            out.Put(static_cast<uint32_t>(bits >> 32), length - 32);
        } else {
            out.Put(static_cast<uint32_t>(bits), length);
        }
    }
};

}  // namespace

int HuffmanEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint8_t type) {
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0) || type >= kHuffmanTypeCount) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    Tree tree;
    memcpy(&tree, &Initial(type), sizeof tree);
    Codes codes;
    Writer writer = {static_cast<uint8_t*>(out), *outSize, 0, 0, 0, false};
    writer.Put(type, 8);
    const uint8_t* src = static_cast<const uint8_t*>(in);
    bool sound = true;
    for (uint32_t i = 0; i < inSize && sound && !writer.full; ++i) {
        const uint16_t value = src[i];
        if (tree.leaf[value] == kNone) {
            sound = codes.Send(tree, kEscapeSymbol, writer);
            writer.Put(value, 8);
            sound = sound && Add(tree, value);
            if (sound && !tree.adaptive) sound = Update(tree, tree.leaf[value]);
        } else {
            sound = codes.Send(tree, value, writer);
        }
        if (sound && tree.adaptive) sound = Update(tree, tree.leaf[value]);
    }
    if (sound) sound = codes.Send(tree, kEndSymbol, writer);
    writer.Flush();
    if (!sound) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    if (writer.full) {
        VErr::SetLastError(VOs::kErrorInsufficientBuffer);
        return 0;
    }
    *outSize = writer.size;
    return 1;
}

uint8_t HuffmanPickType(const void* in, uint32_t inSize) {
    uint32_t counts[256] = {};
    const uint8_t* src = static_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < inSize && src != nullptr; ++i) {
        ++counts[src[i]];
    }

    // Adaptive: close to the entropy of the bytes, plus an escape and 8 bits for each new
    // value, the escape's code growing as the tree does.
    double total = inSize;
    double best = 0;
    for (uint32_t value = 0; value < 256; ++value) {
        if (counts[value] == 0) continue;
        best += counts[value] * std::log2(total / counts[value]);
        if (value != 0 && value != 255) best += 8 + std::log2(total + 16);
    }
    uint8_t bestType = kHuffmanAdaptive;

    // Fixed types: the code lengths of their initial trees. A value that comes in by
    // escape costs escape and 8 bits once, then about as much as the longest code.
    for (uint8_t type = 1; type < kHuffmanTypeCount; ++type) {
        const Tree& tree = Initial(type);
        uint32_t depth[kSymbolCount];
        uint32_t longest = 0;
        for (uint32_t symbol = 0; symbol < kSymbolCount; ++symbol) {
            uint32_t length = 0;
            if (tree.leaf[symbol] != kNone) {
                for (uint16_t at = tree.leaf[symbol]; tree.nodes[at].parent != kNone;
                     at = tree.nodes[at].parent) {
                    ++length;
                }
            }
            depth[symbol] = length;
            if (length > longest) longest = length;
        }
        uint64_t cost = 0;
        for (uint32_t value = 0; value < 256; ++value) {
            if (counts[value] == 0) continue;
            if (tree.leaf[value] != kNone) {
                cost += uint64_t{counts[value]} * depth[value];
            } else {
                cost += depth[kEscapeSymbol] + 8 + uint64_t{counts[value] - 1} * (longest + 1);
            }
        }
        if (static_cast<double>(cost) < best) {
            best = static_cast<double>(cost);
            bestType = type;
        }
    }
    return bestType;
}

}  // namespace VComp
