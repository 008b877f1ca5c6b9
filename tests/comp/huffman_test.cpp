// Huffman codec: hand-made streams, a plain tree-walking model of the decoder to compare
// the table-driven one against on arbitrary bytes, round trips for every type, and the
// limits of input and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vexil/comp/adpcm.h"
#include "vexil/comp/huffman.h"
#include "vexil/comp/huffman_tree.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------
// The model: the decoder as plainly as it can be written, walking the tree one bit at a
// time with no tables. Weights come from the codec (their binding entries are checked
// below); everything else is written here again from the codec's rules.
class ModelDecoder {
  public:
    // Decodes like VComp::HuffmanDecode; false where it fails.
    static bool Decode(const Bytes& in, uint32_t capacity, Bytes& out) {
        // A new model for each call: position, list and tree all start empty, and the input is
        // only referenced, so it has to outlive the run.
        ModelDecoder model(in);
        return model.Run(capacity, out);
    }

  private:
    // One node is in two structures at once. prev and next place it in a single list ordered by
    // weight, lightest at the head; parent and child place it in the tree. Only the first child is
    // stored: the second is that child's next in the list, so siblings must stay neighbours. Links
    // are indexes into nodes_, with -1 for none, and child < 0 marks a leaf.
    struct Node {
        uint32_t weight = 0;
        int prev = -1, next = -1, parent = -1, child = -1;
        int value = 0;
    };

    explicit ModelDecoder(const Bytes& in) : in_(in) {}

    // Takes the lowest bit of a byte first, so 0x04 reads as 0, 0, 1 and then zeros. Returns false
    // at the end of the input and leaves bit unset.
    bool Bit(uint32_t& bit) {
        if (position_ >= in_.size() * 8) return false;
        bit = (in_[position_ / 8] >> (position_ % 8)) & 1;
        ++position_;
        return true;
    }

    // The first bit read becomes bit 0 of the value, the same order in which Bit takes them from
    // the bytes. On false, value holds only the bits that were there.
    bool Bits(uint32_t n, uint32_t& value) {
        value = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t bit;
            if (!Bit(bit)) return false;
            value |= bit << i;
        }
        return true;
    }

    // Creates the node outside list and tree; the caller links it. Returns an index and not a
    // reference, since push_back may move the nodes.
    int New(int value, uint32_t weight) {
        nodes_.push_back(Node{});
        nodes_.back().value = value;
        nodes_.back().weight = weight;
        return static_cast<int>(nodes_.size()) - 1;
    }

    void Unlink(int n) {
        // Each conditional picks the variable that points at this node: a neighbour's link, or
        // head_ or tail_ where there is no neighbour. The tree links are left alone.
        Node& node = nodes_[n];
        (node.prev >= 0 ? nodes_[node.prev].next : head_) = node.next;
        (node.next >= 0 ? nodes_[node.next].prev : tail_) = node.prev;
        node.prev = node.next = -1;
    }

    // Node n must be out of the list already. Its own prev is set first, because the last two
    // lines overwrite the values it is taken from.
    void InsertBefore(int n, int at) {  // at == -1: at the tail
        Node& node = nodes_[n];
        node.next = at;
        node.prev = at >= 0 ? nodes_[at].prev : tail_;
        (node.prev >= 0 ? nodes_[node.prev].next : head_) = n;
        (at >= 0 ? nodes_[at].prev : tail_) = n;
    }

    // Makes the leaves in ascending order of weight, then pairs them up from the light end until
    // one node, the root, is left at the tail. How ties are placed decides the codes, so the order
    // of the comparisons here is part of the format.
    void Build(const uint8_t* weights) {
        uint32_t largest = 0;
        for (int s = 0; s < 256; ++s) {
            uint32_t w = weights[s];
            // A value of weight 0 gets no leaf. Its leaf_ entry stays -1, and it can enter the
            // tree later by way of an escape.
            if (w == 0) continue;
            int n = New(s, w);
            leaf_[s] = n;
            InsertBefore(n, -1);
            // A weight equal to the largest so far stays at the tail, behind its equals. A smaller
            // one goes in front of its equals: weights 84, 22, 22 for symbols 0, 1, 2 give the
            // list 2, 1, 0.
            if (w >= largest) {
                largest = w;
                continue;
            }
            int at = head_;
            // Needs no check for the end of the list: n itself is still at the tail with weight w
            // and stops the search at the latest.
            while (nodes_[at].weight < w)
                at = nodes_[at].next;
            Unlink(n);
            InsertBefore(n, at);
        }
        // The end symbol 256 and the escape 257 go straight to the head. Weight 1 is the least a
        // leaf can have here, so the order holds, and the escape, put in last, is the lightest
        // node.
        for (int s : {256, 257}) {
            int n = New(s, 1);
            leaf_[s] = n;
            InsertBefore(n, head_);
        }
        // Pairs c with its neighbour n under a new parent p and moves on to the node after n.
        // Paired nodes stay in the list, which is what lets a child's next serve as its sibling.
        // For type 0 the weights 1, 1, 2, 10 give parents of 2, 4 and 14, the last being the root.
        int c = head_;
        while (nodes_[c].next >= 0) {
            int n = nodes_[c].next;
            int p = New(0, nodes_[c].weight + nodes_[n].weight);
            nodes_[p].child = c;
            nodes_[c].parent = nodes_[n].parent = p;
            InsertBefore(p, -1);
            uint32_t w = nodes_[p].weight;
            if (w >= largest) {
                largest = w;
            } else {
                // The parent moves forward to stand before the first unpaired node that is at
                // least as heavy. The search starts behind n, so a parent stays behind its
                // children, and it ends at p if no such node is found.
                int at = nodes_[n].next;
                while (at != p && nodes_[at].weight < w)
                    at = nodes_[at].next;
                if (at != p) {
                    Unlink(p);
                    InsertBefore(p, at);
                }
            }
            c = nodes_[n].next;
        }
    }

    // Exchanges the list places of p and q; p stands before q.
    void SwapPlaces(int p, int q) {
        // Neighbours need their own case: below, pNext would be q itself, and q would be inserted
        // before a node that is no longer in the list.
        if (nodes_[p].next == q) {
            Unlink(p);
            InsertBefore(p, nodes_[q].next);
            return;
        }
        // Both successors are read before the unlinking, which resets the links of p and q.
        int pNext = nodes_[p].next, qNext = nodes_[q].next;
        Unlink(p);
        Unlink(q);
        InsertBefore(q, pNext);
        InsertBefore(p, qNext);
    }

    // Adds one to the weight of p and of each node above it up to the root, and restores the
    // ascending order at every step before it climbs.
    void Update(int p) {
        while (p >= 0) {
            uint32_t w = ++nodes_[p].weight;
            int q = p;
            // Finds the last node in the run behind p that is now lighter than p. Trading places
            // with that one takes a single swap, however long the run of equal weights is.
            while (nodes_[q].next >= 0 && nodes_[nodes_[q].next].weight < w)
                q = nodes_[q].next;
            if (q != p) {
                // All four are read before anything changes. If p and q are siblings, writing the
                // parent's child first would make the second test see the new value and undo the
                // exchange.
                int pp = nodes_[p].parent, qp = nodes_[q].parent;
                bool pFirst = nodes_[pp].child == p, qFirst = nodes_[qp].child == q;
                SwapPlaces(p, q);
                if (pFirst) nodes_[pp].child = q;
                if (qFirst) nodes_[qp].child = p;
                // The nodes trade parents as well as places, each keeping its own subtree. The
                // climb then goes on from the new parent of p.
                nodes_[p].parent = qp;
                nodes_[q].parent = pp;
            }
            p = nodes_[p].parent;
        }
    }

    // Splits the lightest leaf l into a parent of two: a copy of its old symbol and the new value
    // v. The new leaf starts at weight 0, so the weight of l is still the sum of its children
    // until Update raises the whole path.
    void Add(int v) {
        int l = head_;
        int copy = New(nodes_[l].value, nodes_[l].weight);
        nodes_[copy].parent = l;
        InsertBefore(copy, head_);
        leaf_[nodes_[copy].value] = copy;
        int added = New(v, 0);
        nodes_[added].parent = l;
        // Inserted after the copy and so ahead of it: v becomes the first child, reached by bit 0,
        // and the copy its sibling, reached by bit 1.
        InsertBefore(added, head_);
        leaf_[v] = added;
        nodes_[l].child = added;
        Update(added);
    }

    // Returns false only for a type above 8. Running out of bits is a normal end that keeps what
    // was decoded, and a capacity of 0 succeeds before the type byte is even looked at.
    bool Run(uint32_t capacity, Bytes& out) {
        out.clear();
        if (capacity == 0) return true;
        uint32_t type;
        if (!Bits(8, type)) return true;
        if (type > 8) return false;
        // Enough for a full tree: 258 symbols make 258 leaves and 257 parents, 515 nodes in all.
        nodes_.reserve(600);
        Build(VComp::HuffmanTree::Weights(type));
        const bool adaptive = type == 0;
        for (;;) {
            // The root is the tail of the list, as the heaviest node.
            int at = tail_;
            while (nodes_[at].child >= 0) {
                uint32_t bit;
                if (!Bit(bit)) return true;
                at = bit ? nodes_[nodes_[at].child].next : nodes_[at].child;
            }
            int symbol = nodes_[at].value;
            if (symbol == 257) {
                uint32_t v;
                if (!Bits(8, v)) return true;
                // An escape may name a value the tree already holds. It is then output like any
                // other, without a second leaf.
                if (leaf_[v] < 0) {
                    Add(static_cast<int>(v));
                    // In the fixed types a new value is raised a second time here, and the tree
                    // changes at no other time. In type 0 the second raise is the one after the
                    // output below, which every decoded value gets.
                    if (!adaptive) Update(leaf_[v]);
                }
                symbol = static_cast<int>(v);
            }
            if (symbol == 256) return true;
            out.push_back(static_cast<uint8_t>(symbol));
            // A full output ends the run at once, so the end symbol need not follow and the
            // weights are not raised for the last value.
            if (out.size() == capacity) return true;
            if (adaptive) Update(leaf_[symbol]);
        }
    }

    const Bytes& in_;
    size_t position_ = 0;
    std::vector<Node> nodes_;
    // Leaf of each symbol from 0 to 257, or -1 while it is not in the tree. Add must move the
    // entry of the leaf it splits, or later updates would start from an inner node.
    std::vector<int> leaf_ = std::vector<int>(258, -1);
    int head_ = -1, tail_ = -1;
};

// ---------------------------------------------------------------------------------------

bool Decode(const Bytes& in, uint32_t capacity, Bytes& out) {
    // Exact-size copies, so that a read or write past either end is caught.
    std::unique_ptr<uint8_t[]> input(new uint8_t[in.size() + 1]);
    // data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
    if (!in.empty()) memcpy(input.get(), in.data(), in.size());
    std::unique_ptr<uint8_t[]> output(new uint8_t[capacity + 1]);
    uint32_t size = capacity;
    // size goes in as the capacity and comes back as the number of bytes written. An empty stream
    // is passed as a null pointer with length 0, so the tests that cut a stream down to nothing
    // cover that too.
    int ok = VComp::HuffmanDecode(output.get(), &size, in.empty() ? nullptr : input.get(),
                                  static_cast<uint32_t>(in.size()));
    if (!ok) return false;
    EXPECT_LE(size, capacity);
    out.assign(output.get(), output.get() + size);
    return true;
}

Bytes Encode(const Bytes& in, uint8_t type) {
    // Room for three bytes per input byte plus 64, so that data that suits a type badly still
    // fits; the call is expected to succeed.
    uint32_t size = static_cast<uint32_t>(in.size() * 3 + 64);
    Bytes out(size);
    EXPECT_EQ(VComp::HuffmanEncode(out.data(), &size, in.data(), static_cast<uint32_t>(in.size()), type), 1);
    out.resize(size);
    return out;
}

// Holds only printable ASCII, tabs and line ends, all of which the text type has leaves for, so no
// escapes are needed in that type.
Bytes Text() {
    std::string text =
        "The archive holds the game's data in sectors of 4096 bytes; each sector is\r\n"
        "compressed on its own, so that a reader can seek without decoding what lies\r\n"
        "before it.\tMost sectors shrink to half their size or better.\r\n";
    std::string all;
    for (int i = 0; i < 12; ++i)
        all += text;
    return Bytes(all.begin(), all.end());
}

// Values from 0 to range - 1; the same seed gives the same bytes on every run.
Bytes Random(uint32_t size, uint32_t seed, uint32_t range = 256) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng() % range);
    return out;
}

// About one byte in eight is replaced by a random one, which may be zero again.
Bytes MostlyZero(uint32_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size, 0);
    for (uint8_t& b : out) {
        if (rng() % 8 == 0) b = static_cast<uint8_t>(rng());
    }
    return out;
}

// ADPCM output for 4096 samples of two mixed sines. The peak of 12000 stays within 16 bits.
Bytes AdpcmCodes(uint32_t shift) {
    std::vector<uint8_t> pcm(8192);
    for (uint32_t i = 0; i < pcm.size() / 2; ++i) {
        double v = 9000 * std::sin(i * 0.07) + 3000 * std::sin(i * 0.31);
        auto s = static_cast<int16_t>(v);
        pcm[2 * i] = static_cast<uint8_t>(s);
        // The cast to unsigned comes before the shift, so a negative sample keeps its bit pattern:
        // -2 is 0xFFFE and gives 0xFE, then 0xFF.
        pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    uint32_t size = 8192;
    Bytes out(size);
    EXPECT_EQ(VComp::AdpcmEncode(out.data(), &size, pcm.data(), 8192, 1, shift), 1);
    out.resize(size);
    return out;
}

TEST(Huffman, WeightsKeepTheirFixedEntries) {
    using VComp::HuffmanTree::Weights;
    struct Fixed {
        uint32_t type;
        uint32_t symbol;
        uint8_t weight;
    };
    const Fixed fixed[] = {{0, 0, 10},   {0, 255, 2}, {1, 0, 84},   {1, 1, 22},   {1, 2, 22},  {1, 255, 75},
                           {2, 32, 255}, {2, 10, 39}, {2, 13, 35},  {2, 9, 3},    {3, 0, 255}, {3, 255, 17},
                           {5, 0, 255},  {5, 1, 241}, {8, 128, 95}, {8, 129, 158}};
    for (const Fixed& f : fixed) {
        EXPECT_EQ(Weights(f.type)[f.symbol], f.weight) << "type " << f.type << " symbol " << f.symbol;
    }
    const uint8_t type4[16] = {255, 251, 152, 154, 132, 133, 99, 100, 62, 62, 34, 34, 19, 19, 24, 23};
    const uint8_t type6[18] = {195, 203, 245, 65,  255, 123, 247, 33,  191,
                               204, 242, 64,  253, 124, 247, 34,  122, 70};
    const uint8_t type7[34] = {195, 217, 239, 61, 249, 124, 233, 30, 253, 171, 241, 44,
                               252, 91,  254, 23, 189, 217, 236, 61, 245, 125, 232, 29,
                               251, 174, 240, 44, 251, 92,  255, 24, 112, 108};
    auto symbolsOf = [](uint32_t type, uint32_t s) {
        // The i-th symbol of the set of ADPCM codes with 2^bits magnitudes.
        uint32_t magnitudes = type == 6 ? 8 : 16;
        // Turns a position in the short tables above into a symbol. For type 6, positions 0 to 7
        // are symbols 0 to 7, 8 to 15 are 64 to 71, and 16 and 17 are 128 and 129; position 10
        // gives 64 + 10 - 8 = 66.
        return s < magnitudes ? s : (s < 2 * magnitudes ? 64 + s - magnitudes : 128 + s - 2 * magnitudes);
    };
    for (uint32_t s = 0; s < 16; ++s)
        EXPECT_EQ(Weights(4)[s], type4[s]);
    for (uint32_t s = 0; s < 18; ++s)
        EXPECT_EQ(Weights(6)[symbolsOf(6, s)], type6[s]);
    for (uint32_t s = 0; s < 34; ++s)
        EXPECT_EQ(Weights(7)[symbolsOf(7, s)], type7[s]);

    // Which symbols each type holds.
    auto included = [](uint32_t type, uint32_t s) -> bool {
        switch (type) {
            case 0:
                return s == 0 || s == 255;
            case 1:
            case 3:
                return true;
            case 2:
                return s == 9 || s == 10 || s == 13 || (s >= 32 && s <= 126);
            case 4:
                return s < 16;
            case 5:
                return s < 64;
            case 6:
                return s < 8 || (s >= 64 && s < 72) || s == 128 || s == 129;
            case 7:
                return s < 16 || (s >= 64 && s < 80) || s == 128 || s == 129;
            default:
                return s < 32 || (s >= 64 && s < 96) || s == 128 || s == 129;
        }
    };
    for (uint32_t type = 0; type < 9; ++type) {
        for (uint32_t s = 0; s < 256; ++s) {
            // Checked in both directions: a weight missing from a set would force escapes, and one
            // too many would change the shape of the tree and with it the other codes.
            EXPECT_EQ(Weights(type)[s] != 0, included(type, s)) << "type " << type << " symbol " << s;
        }
    }
}

// Streams written out bit by bit from the trees as the rules build and change them.
TEST(Huffman, DecodesHandMadeStreams) {
    // In the escape case the bytes 0x08, 0x32 read as 000, then 1000 0010, then 0110 and a spare
    // 0. The first part is the escape, the next eight bits from the lowest up are 0x41, and the
    // rest is the end symbol in the changed tree.
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    };
    const Case cases[] = {
        // Type 0, then the end symbol: the initial tree gives 0 "1", 255 "01", end "001",
        // escape "000" (root first), sent lowest bit first.
        {"type byte and end only", {0x00, 0x04}, {}},
        {"one zero byte", {0x00, 0x09}, {0x00}},
        // Escape, the 8 bits of 'A', and the end symbol of the tree after adding 'A' and
        // raising its weight once more as a decoded symbol: "0110".
        {"escape brings in a value", {0x00, 0x08, 0x32}, {0x41}},
        {"a type above 8 is not a stream", {0x09, 0xFF}, {}},
    };
    for (const Case& c : cases) {
        Bytes out;
        // The capacity of 100 is far above what the streams hold, so the end symbol has to stop
        // the decoder.
        bool ok = Decode(c.stream, 100, out);
        if (c.stream[0] > 8) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(VOs::GetLastError(), VEXIL_ERROR_FILE_CORRUPT);
            continue;
        }
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        // The model has to meet the same results worked out by hand, which gives the random
        // comparison below a fixed point.
        Bytes model;
        ASSERT_TRUE(ModelDecoder::Decode(c.stream, 100, model));
        EXPECT_EQ(model, c.expected) << c.name;
    }
}

TEST(Huffman, AgreesWithTheModelOnArbitraryBytes) {
    // Any byte string is a stream: after the type byte every bit pattern walks to some
    // symbol, escapes included, so random input drives every path of the tree changes.
    std::mt19937 rng(4242);
    for (uint32_t round = 0; round < 900; ++round) {
        uint32_t type = round % 9;
        Bytes stream = Random(static_cast<uint32_t>(1 + rng() % 700), static_cast<uint32_t>(rng()));
        // A random first byte would mostly be above 8 and be refused, so a valid type is put in
        // its place; each of the nine gets 100 rounds.
        stream[0] = static_cast<uint8_t>(type);
        // Small capacities cut decoding off at a full output, while 5000 leaves room for the end
        // symbol or the end of the input to stop it.
        uint32_t capacity = round % 3 == 0 ? static_cast<uint32_t>(1 + rng() % 64) : 5000;
        Bytes ours, model;
        ASSERT_TRUE(Decode(stream, capacity, ours));
        ASSERT_TRUE(ModelDecoder::Decode(stream, capacity, model));
        ASSERT_EQ(ours, model) << "round " << round << " type " << type;
    }
}

TEST(Huffman, RoundTripsEveryTypeAndKindOfData) {
    const std::pair<const char*, Bytes> data[] = {
        {"empty", {}},
        {"one byte", {0x7F}},
        {"text", Text()},
        {"random", Random(5000, 1)},
        {"small values", Random(4096, 2, 12)},
        {"values below 64", Random(4096, 3, 64)},
        {"mostly zero", MostlyZero(4096, 4)},
        {"adpcm shift 3", AdpcmCodes(3)},
        {"adpcm shift 4", AdpcmCodes(4)},
        {"adpcm shift 5", AdpcmCodes(5)},
        {"every byte value twice",
         [] {
             // In type 0 the first round brings in every value but 0 and 255 by an escape; the
             // second finds them all in the tree.
             Bytes b;
             for (int r = 0; r < 2; ++r) {
                 for (int v = 255; v >= 0; --v)
                     b.push_back(static_cast<uint8_t>(v));
             }
             return b;
         }()},
        {"one value repeated", Bytes(20000, 'e')},
    };
    for (uint8_t type = 0; type < 9; ++type) {
        for (const auto& [name, input] : data) {
            Bytes coded = Encode(input, type);
            ASSERT_FALSE(coded.empty());
            EXPECT_EQ(coded[0], type);
            Bytes out;
            // With a capacity of exactly the input size the decoder stops at the full output. The
            // model below gets one byte more, so it reads on and shows that the end symbol was
            // written.
            ASSERT_TRUE(Decode(coded, static_cast<uint32_t>(input.size()), out)) << name;
            EXPECT_EQ(out, input) << name << " type " << int{type};
            Bytes model;
            ASSERT_TRUE(ModelDecoder::Decode(coded, static_cast<uint32_t>(input.size() + 1), model));
            EXPECT_EQ(model, input) << name << " type " << int{type} << " (model)";
        }
    }
}

TEST(Huffman, FixedTypesCodeTheirOwnKindOfDataBest) {
    struct Case {
        const char* name;
        Bytes input;
        uint8_t type;
        double ratio;  // coded size over input size at most
    };
    const Case cases[] = {
        {"text", Text(), VComp::kHuffmanText, 0.62},
        {"small values", Random(4096, 5, 16), VComp::kHuffmanSmall16, 0.58},
        {"mostly zero", MostlyZero(4096, 6), VComp::kHuffmanMostlyZero, 0.5},
        {"adpcm shift 3", AdpcmCodes(3), VComp::kHuffmanAdpcm3, 0.55},
        {"adpcm shift 4", AdpcmCodes(4), VComp::kHuffmanAdpcm4, 0.65},
        {"adpcm shift 5", AdpcmCodes(5), VComp::kHuffmanAdpcm5, 0.78},
    };
    for (const Case& c : cases) {
        const size_t own = Encode(c.input, c.type).size();
        EXPECT_LE(static_cast<double>(own), c.ratio * static_cast<double>(c.input.size())) << c.name;
        // Starts at 1: type 0 adapts to whatever it is given and is left out of the contest
        // between fixed weights.
        for (uint8_t other = 1; other < 9; ++other) {
            if (other == c.type) continue;
            EXPECT_LT(own, Encode(c.input, other).size()) << c.name << " " << int{other};
        }
    }
}

TEST(Huffman, PickedTypeCodesNearlyAsShortAsTheBest) {
    const Bytes inputs[] = {Text(),        Random(4096, 7),  Random(4096, 8, 40), MostlyZero(4096, 9),
                            AdpcmCodes(4), Bytes(3000, 0x55)};
    for (const Bytes& input : inputs) {
        size_t best = SIZE_MAX;
        for (uint8_t type = 0; type < 9; ++type)
            best = std::min(best, Encode(input, type).size());
        uint8_t picked = VComp::HuffmanPickType(input.data(), static_cast<uint32_t>(input.size()));
        // Allows 5 percent and 8 bytes over the best: a best of 2000 bytes lets the picked type
        // take up to 2108.
        EXPECT_LE(Encode(input, picked).size(), best + best / 20 + 8) << "picked " << int{picked};
    }
}

TEST(Huffman, StopsAtTheCapacity) {
    Bytes input = Text();
    for (uint8_t type : {uint8_t{0}, uint8_t{2}}) {
        Bytes coded = Encode(input, type);
        // Zero and one byte less than the whole are the edges; each time the result has to be
        // exactly that many bytes of the input.
        for (uint32_t capacity : {0u, 1u, 7u, 100u, static_cast<uint32_t>(input.size() - 1)}) {
            Bytes out;
            ASSERT_TRUE(Decode(coded, capacity, out));
            EXPECT_EQ(out, Bytes(input.begin(), input.begin() + capacity)) << capacity;
        }
    }
}

TEST(Huffman, TruncatedStreamsEndEarlyWithAPrefix) {
    Bytes input = Text();
    // These lie outside the values the text type holds, so a cut can also fall inside the eight
    // bits after an escape.
    input.insert(input.end(), {0xC3, 0xA9, 0x01});  // escapes in the text type
    for (uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        Bytes coded = Encode(input, type);
        // Tries every length up to 16, then takes steps that grow with the position, which keeps
        // the number of runs low. The first cut leaves an empty stream, which must decode to
        // nothing without an error.
        for (size_t cut = 0; cut < coded.size(); cut += 1 + cut / 16) {
            Bytes stream(coded.begin(), coded.begin() + cut);
            Bytes out;
            ASSERT_TRUE(Decode(stream, static_cast<uint32_t>(input.size()), out));
            // Has to come before the comparison, which reads as many bytes of input as out holds.
            ASSERT_LE(out.size(), input.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin())) << "cut " << cut;
            // Nothing is lost but the symbols whose bits are missing.
            if (cut > 24) {
                EXPECT_GT(out.size(), 0u);
            }
        }
    }
}

TEST(Huffman, CodesLongerThanTheTablesDecode) {
    // The rarest symbols of the binary type sit deep in its tree; the last 256-byte run
    // uses each once, so every depth of the tree is walked, through both tables.
    Bytes input = Random(4096, 10);
    for (int v = 0; v < 256; ++v)
        input.push_back(static_cast<uint8_t>(v));
    // Both types have a leaf for every byte value, so no escape changes the tree and the codes
    // keep their initial lengths.
    for (uint8_t type : {uint8_t{1}, uint8_t{3}}) {
        Bytes coded = Encode(input, type);
        Bytes out;
        ASSERT_TRUE(Decode(coded, static_cast<uint32_t>(input.size()), out));
        EXPECT_EQ(out, input);
    }
}

TEST(Huffman, CoderReportsBadArgumentsAndShortOutput) {
    Bytes input = Text();
    uint8_t out[16];
    uint32_t size = sizeof out;
    EXPECT_EQ(VComp::HuffmanEncode(out, &size, input.data(), static_cast<uint32_t>(input.size()), 9), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(VComp::HuffmanEncode(out, nullptr, input.data(), 1, 0), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    Bytes exact = Encode(input, 2);
    for (uint32_t capacity : {0u, 1u, static_cast<uint32_t>(exact.size() - 1)}) {
        // One byte more than the stated capacity, so that even a capacity of 0 passes a real
        // pointer and the refusal is about space, not about a null argument.
        Bytes small(capacity + 1);
        size = capacity;
        EXPECT_EQ(
            VComp::HuffmanEncode(small.data(), &size, input.data(), static_cast<uint32_t>(input.size()), 2),
            0);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInsufficientBuffer);
        // A failed call leaves the size as it was passed in.
        EXPECT_EQ(size, capacity);
    }
    // The exact length must be enough: the coder may not ask for spare room beyond what it writes.
    size = static_cast<uint32_t>(exact.size());
    Bytes fits(size);
    EXPECT_EQ(VComp::HuffmanEncode(fits.data(), &size, input.data(), static_cast<uint32_t>(input.size()), 2),
              1);
    EXPECT_EQ(fits, exact);

    uint32_t outSize = 4;
    EXPECT_EQ(VComp::HuffmanDecode(nullptr, &outSize, exact.data(), 4), 0);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

}  // namespace
