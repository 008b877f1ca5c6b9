// Implode: the coder of the implode format. Matches come from hash chains over the
// dictionary window, with one step of lazy evaluation; a match is taken only where its
// code is shorter than the literals it replaces.
#include <cstring>

#include "vexil/comp/implode.h"
#include "vexil/comp/implode_internal.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace VComp {

namespace {

using namespace ImplodeFormat;

// Turns a byte buffer into an implode stream: two header bytes, then flagged literals and matches,
// then an end code. Implode drives three helpers: Matcher proposes a match for a position, Coder
// prices it against literals and encodes the choice, and BitWriter packs the bits and remembers
// whether the output ran out. The main loop must enter the positions before pos into the Matcher
// before asking it about pos, and none from pos on, or distances would not be positive.
constexpr uint32_t kHashBits = 12;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kChainSlots = kMaxHistory;  // positions further back are out of reach
constexpr uint32_t kMaxChain = 128;            // candidates tried per position
constexpr uint32_t kShortMatchReach = kDistanceSymbols << kShortMatchBits;  // 256

struct LengthSymbols {
    uint8_t symbol[kEndLength + 1];
};

// Lengths 0 and 1 have no symbol and keep the value 0, which is the symbol of length 3, so they
// must not be looked up. Length 20 maps to symbol 10, whose base 16 and 3 extra bits cover 16 to
// 23.
constexpr LengthSymbols MakeLengthSymbols() {
    LengthSymbols table{};
    for (uint32_t s = 0; s < kLengthSymbols; ++s) {
        for (uint32_t extra = 0; extra < (1u << kLengthExtra[s]); ++extra)
            table.symbol[kLengthBase[s] + extra] = static_cast<uint8_t>(s);
    }
    return table;
}
constexpr LengthSymbols kLengthSymbolOf = MakeLengthSymbols();

struct Match {
    uint32_t length;
    uint32_t distance;
};

class BitWriter {
  public:
    BitWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

    // Appends count bits, lowest first. Bits above count must be clear, since they would be ORed
    // into the codes that follow. Fewer than 8 bits stay pending between calls, so the 64-bit
    // buffer has ample room.
    void Put(uint32_t bits, uint32_t count) {
        buffer_ |= uint64_t{bits} << count_;
        count_ += count;
        while (count_ >= 8) {
            // Past the capacity, bytes are dropped and pos_ stands still, so Size() does not tell
            // how much room was needed.
            if (pos_ < capacity_)
                out_[pos_++] = static_cast<uint8_t>(buffer_);
            else
                overflow_ = true;
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    void Finish() {
        if (count_ != 0) Put(0, 8 - count_);
    }
    bool Overflow() const { return overflow_; }
    uint32_t Size() const { return pos_; }

  private:
    uint8_t* out_;
    uint32_t capacity_;
    uint32_t pos_ = 0;
    uint64_t buffer_ = 0;
    uint32_t count_ = 0;
    bool overflow_ = false;
};

class Matcher {
  public:
    // Only head_ needs a start value: a prev_ slot is read only for a position already entered,
    // and entering it wrote the slot.
    Matcher(const uint8_t* data, uint32_t size, uint32_t window) : data_(data), size_(size), window_(window) {
        for (int32_t& slot : head_)
            slot = -1;
    }

    // Enters every position below end into the chains.
    void InsertUpTo(uint32_t end) {
        for (; inserted_ < end; ++inserted_) {
            // The hash reads three bytes, so the last two positions are passed over but still
            // counted as entered.
            if (inserted_ + 2 >= size_) continue;
            const uint32_t hash = Hash(inserted_);
            prev_[inserted_ % kChainSlots] = head_[hash];
            head_[hash] = static_cast<int32_t>(inserted_);
        }
    }

    // The longest match for pos among the positions entered so far.
    Match Find(uint32_t pos) const {
        Match best{0, 0};
        if (pos + 2 >= size_) return best;
        const uint32_t maxLength = size_ - pos < kMaxMatch ? size_ - pos : kMaxMatch;
        const uint8_t* here = data_ + pos;
        int32_t candidate = head_[Hash(pos)];
        for (uint32_t tries = 0; candidate >= 0 && tries < kMaxChain; ++tries) {
            // Candidates come newest first, so distances only grow along the chain and the first
            // one outside the window ends the search.
            const uint32_t distance = pos - static_cast<uint32_t>(candidate);
            if (distance > window_) break;
            const uint8_t* there = data_ + candidate;
            // A candidate can only beat the best if it also agrees at this byte, which makes for a
            // cheap rejection. The index stays inside the input because a best of maxLength has
            // already left the loop.
            if (there[best.length] == here[best.length]) {
                uint32_t length = 0;
                while (length < maxLength && there[length] == here[length])
                    ++length;
                // Strictly longer, so among equal lengths the nearest match stays, and its
                // distance code is the cheapest or equal.
                if (length > best.length) {
                    best = {length, distance};
                    if (length == maxLength) break;
                }
            }
            const int32_t next = prev_[static_cast<uint32_t>(candidate) % kChainSlots];
            if (next >= candidate) break;  // the slot was reused by a later position
            candidate = next;
        }
        // Three equal bytes share a hash, so a best of 1 or 2 comes from a hash collision. Length
        // 2 has just two low distance bits: distance 257 would give (257 - 1) >> 2 = 64, one past
        // the last distance symbol.
        if (best.length < kMinMatch || (best.length == kMinMatch && best.distance > kShortMatchReach))
            best.length = 0;
        return best;
    }

  private:
    uint32_t Hash(uint32_t pos) const {
        const uint32_t key = uint32_t{data_[pos]} << 16 | uint32_t{data_[pos + 1]} << 8 | data_[pos + 2];
        return (key * 0x9E3779B1u) >> (32 - kHashBits);
    }

    const uint8_t* data_;
    uint32_t size_;
    uint32_t window_;
    uint32_t inserted_ = 0;
    int32_t head_[kHashSize];
    int32_t prev_[kChainSlots];
};

class Coder {
  public:
    Coder(BitWriter* writer, const uint8_t* data, uint32_t literalMode, uint32_t dictionaryBits)
        : writer_(writer),
          data_(data),
          ascii_(literalMode == kImplodeAscii),
          dictionaryBits_(dictionaryBits) {}

    uint32_t LiteralCost(uint8_t byte) const { return 1 + (ascii_ ? kLiteralCode.length[byte] : 8u); }

    // Must count the same bits that Emit writes. Length 3 at the far end of a 4096-byte window
    // costs 1 + 2 + 0 + 8 + 6 = 17 bits.
    uint32_t MatchCost(const Match& match) const {
        const uint32_t symbol = kLengthSymbolOf.symbol[match.length];
        const uint32_t lowBits = LowBits(match.length);
        return 1 + kLengthCode.length[symbol] + kLengthExtra[symbol] +
               kDistanceCode.length[(match.distance - 1) >> lowBits] + lowBits;
    }

    // Whether the match codes shorter than the literals it stands for.
    bool Worth(const Match& match, uint32_t pos) const {
        if (match.length == 0) return false;
        // The dearest match takes 1 + 7 + 8 + 8 + 6 = 30 bits, while seven literals take at least
        // 7 * 5 = 35. A change to the code tables can invalidate this bound.
        constexpr uint32_t kAlwaysWorth = 7;  // 7 of the shortest literals outweigh any match
        if (match.length >= kAlwaysWorth) return true;
        uint32_t literals = 0;
        for (uint32_t i = 0; i < match.length; ++i)
            literals += LiteralCost(data_[pos + i]);
        // In ASCII mode three spaces cost 15 bits, so the 17-bit match of length 3 loses to them;
        // in binary mode the literals cost 27 and it wins.
        return MatchCost(match) < literals;
    }

    void Literal(uint8_t byte) {
        writer_->Put(0, 1);
        if (ascii_)
            writer_->Put(kLiteralCode.bits[byte], kLiteralCode.length[byte]);
        else
            writer_->Put(byte, 8);
    }

    void Length(uint32_t length) {
        const uint32_t symbol = kLengthSymbolOf.symbol[length];
        writer_->Put(1, 1);
        writer_->Put(kLengthCode.bits[symbol], kLengthCode.length[symbol]);
        writer_->Put(length - kLengthBase[symbol], kLengthExtra[symbol]);
    }

    // The distance is stored less one, split into a coded high part and plain low bits. With 6 low
    // bits, distance 1000 becomes 999 = 15 * 64 + 39: symbol 15, then 39. The window limit in Find
    // keeps the symbol below 64.
    void Emit(const Match& match) {
        Length(match.length);
        const uint32_t lowBits = LowBits(match.length);
        const uint32_t distance = match.distance - 1;
        const uint32_t high = distance >> lowBits;
        writer_->Put(kDistanceCode.bits[high], kDistanceCode.length[high]);
        writer_->Put(distance & ((1u << lowBits) - 1), lowBits);
    }

    // Length 519 goes out as symbol 15 with extra bits 255 and no distance. Matches stop at 518,
    // so none can be taken for the end.
    void End() { Length(kEndLength); }

  private:
    uint32_t LowBits(uint32_t length) const {
        return length == kMinMatch ? kShortMatchBits : dictionaryBits_;
    }

    BitWriter* writer_;
    const uint8_t* data_;
    bool ascii_;
    uint32_t dictionaryBits_;
};

}  // namespace

int Implode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint32_t literalMode,
            uint32_t dictionarySize) {
    uint32_t dictionaryBits = 0;
    for (uint32_t bits = kMinDictionaryBits; bits <= kMaxDictionaryBits; ++bits) {
        // Accepts exactly 1024, 2048 and 4096, giving 4, 5 and 6; for other sizes dictionaryBits
        // stays 0 and the call is refused below.
        if (dictionarySize == kDistanceSymbols << bits) dictionaryBits = bits;
    }
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0) || dictionaryBits == 0 ||
        (literalMode != kImplodeBinary && literalMode != kImplodeAscii)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    const uint8_t* data = static_cast<const uint8_t*>(in);
    BitWriter writer(static_cast<uint8_t*>(out), *outSize);
    writer.Put(literalMode, 8);
    writer.Put(dictionaryBits, 8);
    Coder coder(&writer, data, literalMode, dictionaryBits);
    Matcher matcher(data, inSize, dictionarySize);

    uint32_t pos = 0;
    Match current = matcher.Find(0);
    while (pos < inSize && !writer.Overflow()) {
        const bool useCurrent = coder.Worth(current, pos);
        if (useCurrent && current.length < kMaxMatch && pos + 1 < inSize) {
            // Lazy step: a longer match one byte on is worth a literal first.
            matcher.InsertUpTo(pos + 1);
            const Match next = matcher.Find(pos + 1);
            if (next.length > current.length && coder.Worth(next, pos + 1)) {
                coder.Literal(data[pos]);
                ++pos;
                current = next;
                // The chains already stand at the new pos and current is its match, so the steps
                // at the loop's end are skipped. The match may be put off again if the following
                // byte offers a longer one.
                continue;
            }
        }
        if (useCurrent) {
            coder.Emit(current);
            pos += current.length;
        } else {
            coder.Literal(data[pos]);
            ++pos;
        }
        // Positions inside an emitted match are entered too, so later data can refer to them.
        matcher.InsertUpTo(pos);
        current = matcher.Find(pos);
    }
    coder.End();
    writer.Finish();
    // Checked after the end code and padding, as these can also run out of room. On failure
    // *outSize keeps its value, though out may hold part of the stream.
    if (writer.Overflow()) {
        VErr::SetLastError(VOs::kErrorInsufficientBuffer);
        return 0;
    }
    *outSize = writer.Size();
    return 1;
}

}  // namespace VComp
