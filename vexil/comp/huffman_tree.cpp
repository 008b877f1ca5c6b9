// The tree operations that the Huffman decoder and coder share.
#include "vexil/comp/huffman_tree.h"

#include <initializer_list>

namespace VComp::HuffmanTree {
namespace {

uint16_t NewNode(Tree& tree, uint16_t value, uint32_t weight) {
    uint16_t index = tree.used++;
    Node& node = tree.nodes[index];
    node.weight = weight;
    node.prev = kNone;
    node.next = kNone;
    node.parent = kNone;
    node.child = kNone;
    node.value = value;
    node.unused = 0;
    return index;
}

void PushHead(Tree& tree, uint16_t index) {
    Node& node = tree.nodes[index];
    node.prev = kNone;
    node.next = tree.head;
    if (tree.head != kNone) {
        tree.nodes[tree.head].prev = index;
    } else {
        tree.tail = index;
    }
    tree.head = index;
}

void AppendTail(Tree& tree, uint16_t index) {
    Node& node = tree.nodes[index];
    node.next = kNone;
    node.prev = tree.tail;
    if (tree.tail != kNone) {
        tree.nodes[tree.tail].next = index;
    } else {
        tree.head = index;
    }
    tree.tail = index;
}

void Unlink(Tree& tree, uint16_t index) {
    Node& node = tree.nodes[index];
    if (node.prev != kNone) {
        tree.nodes[node.prev].next = node.next;
    } else {
        tree.head = node.next;
    }
    if (node.next != kNone) {
        tree.nodes[node.next].prev = node.prev;
    } else {
        tree.tail = node.prev;
    }
}

void InsertBefore(Tree& tree, uint16_t index, uint16_t before) {
    Node& node = tree.nodes[index];
    Node& other = tree.nodes[before];
    node.next = before;
    node.prev = other.prev;
    if (other.prev != kNone) {
        tree.nodes[other.prev].next = index;
    } else {
        tree.head = index;
    }
    other.prev = index;
}

// Moves the node at the tail to just before the first node from `from` on whose weight is
// at least its own; it stays at the tail when there is none.
void SinkTail(Tree& tree, uint16_t index, uint16_t from) {
    uint32_t weight = tree.nodes[index].weight;
    uint16_t at = from;
    while (at != index && tree.nodes[at].weight < weight) {
        at = tree.nodes[at].next;
    }
    if (at != index) {
        Unlink(tree, index);
        InsertBefore(tree, index, at);
    }
}

// Exchanges the places of a and b in the list; a stands before b.
void SwapPlaces(Tree& tree, uint16_t a, uint16_t b) {
    Node& na = tree.nodes[a];
    Node& nb = tree.nodes[b];
    if (na.next == b) {
        Unlink(tree, a);
        // a goes right after b.
        na.prev = b;
        na.next = nb.next;
        if (nb.next != kNone) {
            tree.nodes[nb.next].prev = a;
        } else {
            tree.tail = a;
        }
        nb.next = a;
        return;
    }
    uint16_t aPrev = na.prev;
    uint16_t aNext = na.next;
    uint16_t bPrev = nb.prev;
    uint16_t bNext = nb.next;
    nb.prev = aPrev;
    nb.next = aNext;
    na.prev = bPrev;
    na.next = bNext;
    if (aPrev != kNone) {
        tree.nodes[aPrev].next = b;
    } else {
        tree.head = b;
    }
    tree.nodes[aNext].prev = b;
    tree.nodes[bPrev].next = a;
    if (bNext != kNone) {
        tree.nodes[bNext].prev = a;
    } else {
        tree.tail = a;
    }
}

}  // namespace

void Build(Tree& tree, uint32_t type) {
    tree.used = 0;
    tree.head = kNone;
    tree.tail = kNone;
    tree.adaptive = type == 0 ? 1 : 0;
    tree.type = static_cast<uint8_t>(type);
    tree.generation = 1;
    for (uint16_t& entry : tree.leaf) {
        entry = kNone;
    }
    for (uint16_t& entry : tree.lastOfWeight) {
        entry = kNone;
    }

    // Leaves in ascending order of symbol, sorted in by weight as they come: one that ties
    // with the heaviest so far goes after its equals, a lighter one before its equals.
    const uint8_t* weights = Weights(type);
    uint32_t largest = 0;
    for (uint16_t symbol = 0; symbol < 256; ++symbol) {
        uint32_t weight = weights[symbol];
        if (weight == 0) continue;
        uint16_t index = NewNode(tree, symbol, weight);
        tree.leaf[symbol] = index;
        AppendTail(tree, index);
        if (weight >= largest) {
            largest = weight;
        } else {
            SinkTail(tree, index, tree.head);
        }
    }
    for (uint16_t symbol : {kEndSymbol, kEscapeSymbol}) {
        uint16_t index = NewNode(tree, symbol, 1);
        tree.leaf[symbol] = index;
        PushHead(tree, index);
    }

    // Pair the two lightest unpaired nodes from the head on; each parent is sorted in
    // behind the second of its children.
    uint16_t first = tree.head;
    while (tree.nodes[first].next != kNone) {
        uint16_t second = tree.nodes[first].next;
        uint16_t parent = NewNode(tree, 0, tree.nodes[first].weight + tree.nodes[second].weight);
        tree.nodes[parent].child = first;
        tree.nodes[first].parent = parent;
        tree.nodes[second].parent = parent;
        AppendTail(tree, parent);
        uint32_t weight = tree.nodes[parent].weight;
        if (weight >= largest) {
            largest = weight;
        } else {
            SinkTail(tree, parent, tree.nodes[second].next);
        }
        first = tree.nodes[second].next;
    }
}

// The last node of the list whose weight is that of `from`, a node at or before it. The
// list is in ascending order of weight, so that is where the equal weights end.
uint16_t LastOfWeight(Tree& tree, uint16_t from) {
    const uint32_t weight = tree.nodes[from].weight;
    const uint16_t after = tree.nodes[from].next;
    // Mostly the next node weighs more already.
    if (after == kNone || tree.nodes[after].weight != weight) return from;
    if (weight < kTrackedWeights) {
        const uint16_t guess = tree.lastOfWeight[weight];
        if (guess < tree.used && tree.nodes[guess].weight == weight) {
            const uint16_t next = tree.nodes[guess].next;
            if (next == kNone || tree.nodes[next].weight != weight) return guess;
        }
    }
    uint16_t last = after;
    for (uint16_t next = tree.nodes[after].next; next != kNone && tree.nodes[next].weight == weight;
         next = tree.nodes[next].next) {
        last = next;
    }
    if (weight < kTrackedWeights) tree.lastOfWeight[weight] = last;
    return last;
}

bool Update(Tree& tree, uint16_t leaf) {
    uint16_t at = leaf;
    // A sound tree is at most kPoolSize nodes deep; the count only guards the loop.
    for (uint32_t steps = 0; at != kNone; ++steps) {
        if (steps >= kPoolSize) return false;
        Node& node = tree.nodes[at];
        // The node is raised past the nodes that follow it and weigh less than its new
        // weight: those of its present weight.
        const uint16_t last = LastOfWeight(tree, at);
        const uint32_t weight = node.weight++;
        if (last != at) {
            Node& other = tree.nodes[last];
            // Compare before rewriting: the two may be siblings.
            uint16_t parent = node.parent;
            uint16_t otherParent = other.parent;
            bool firstChild = parent != kNone && tree.nodes[parent].child == at;
            bool otherFirstChild = otherParent != kNone && tree.nodes[otherParent].child == last;
            if (parent == kNone || otherParent == kNone || parent == last) return false;
            SwapPlaces(tree, at, last);
            if (firstChild) tree.nodes[parent].child = last;
            if (otherFirstChild) tree.nodes[otherParent].child = at;
            node.parent = otherParent;
            other.parent = parent;
            ++tree.generation;
        }
        // The node before it now ends the block of its old weight, if any is left.
        if (weight < kTrackedWeights && node.prev != kNone && tree.nodes[node.prev].weight == weight) {
            tree.lastOfWeight[weight] = node.prev;
        }
        at = node.parent;
    }
    return true;
}

bool Add(Tree& tree, uint16_t value) {
    uint16_t lightest = tree.head;
    if (value >= 256 || tree.leaf[value] != kNone || lightest == kNone) return false;
    if (tree.nodes[lightest].child != kNone || tree.used + 2u > kPoolSize) return false;

    uint16_t copy = NewNode(tree, tree.nodes[lightest].value, tree.nodes[lightest].weight);
    tree.nodes[copy].parent = lightest;
    PushHead(tree, copy);
    tree.leaf[tree.nodes[copy].value] = copy;

    uint16_t added = NewNode(tree, value, 0);
    tree.nodes[added].parent = lightest;
    PushHead(tree, added);
    tree.leaf[value] = added;

    tree.nodes[lightest].child = added;
    ++tree.generation;
    return Update(tree, added);
}

const Tree& Initial(uint32_t type) {
    struct Trees {
        Tree byType[9];
        Trees() {
            for (uint32_t type = 0; type < 9; ++type) {
                Build(byType[type], type);
            }
        }
    };
    static const Trees trees;
    return trees.byType[type];
}

}  // namespace VComp::HuffmanTree
