// The adaptive Huffman tree that the decoder and the coder of VComp's Huffman codec both
// maintain, step for step: any difference between the two would make a stream undecodable.
//
// Every node of the tree stands in one doubly linked list in ascending order of weight,
// children before their parent and the two children of a node next to each other (the
// second child is the node after the first), so the tail is the root. Nodes are indexes
// into a fixed pool; the tree never allocates.
#pragma once
#include <cstdint>

namespace VComp::HuffmanTree {

inline constexpr uint32_t kSymbolCount = 258;  // byte values, end symbol, escape
inline constexpr uint16_t kEndSymbol = 256;
inline constexpr uint16_t kEscapeSymbol = 257;
inline constexpr uint32_t kPoolSize = 2 * kSymbolCount - 1;
inline constexpr uint16_t kNone = 0xFFFF;
// Weights below this have their place in Tree::lastOfWeight.
inline constexpr uint32_t kTrackedWeights = 4096;

struct Node {
    uint32_t weight;
    uint16_t prev;
    uint16_t next;
    uint16_t parent;
    uint16_t child;  // first child; kNone for a leaf
    uint16_t value;  // symbol of a leaf
    uint16_t unused;
};

struct Tree {
    Node nodes[kPoolSize];
    uint16_t leaf[kSymbolCount];  // symbol -> leaf, kNone when not in the tree
    uint16_t head;
    uint16_t tail;  // the root
    uint16_t used;  // nodes taken from the pool
    uint8_t adaptive;
    uint8_t type;
    // Raised on every change of the tree's shape, so that tables of codes built from one
    // shape can tell that they are stale; 1 for the tree as built from the weights.
    uint32_t generation;
    // A guess, by weight, at the last node of that weight in the list: what a weight update
    // moves a node past. Checked before use (the node has the weight and the next one does
    // not), so a stale or unset entry only costs the walk along the list.
    uint16_t lastOfWeight[kTrackedWeights];
};

// The initial weights of a type, 0 to 8 (256 entries each; 0 leaves the symbol out).
const uint8_t* Weights(uint32_t type);

// The tree that a stream of the given type (0 to 8) starts with. Built once per type on
// first use and kept; callers copy it.
const Tree& Initial(uint32_t type);

// Builds the tree for a type from its weights (what Initial keeps a copy of).
void Build(Tree& tree, uint32_t type);

// Raises the weight of the leaf (and of each ancestor in turn) by one, moving each past the
// lighter nodes that follow it so that the list stays ordered. Returns false when the
// structure turns out damaged (never with a tree that only this module changed).
bool Update(Tree& tree, uint16_t leaf);

// Brings a byte value not yet in the tree in through the lightest leaf, which becomes the
// parent of the new leaf and of a copy of itself, then raises the new leaf's weight.
// Returns false, changing nothing, when the value is already in the tree or the lightest
// node is not a leaf.
bool Add(Tree& tree, uint16_t value);

}  // namespace VComp::HuffmanTree
