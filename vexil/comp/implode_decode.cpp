// Explode: the decoder of the implode format, with all its state in the caller's work
// buffer. Codes are looked up in tables indexed by the next stream bits; the few literal
// codes longer than a table index are found by a search over the long codes alone.
#include <cstring>
#include <new>

#include "vexil/comp/implode.h"
#include "vexil/comp/implode_internal.h"

namespace VComp {

namespace {

using namespace ImplodeFormat;

constexpr uint32_t kLiteralTableBits = 8;
constexpr uint32_t kLengthTableBits = 7;  // the longest length code
constexpr uint32_t kDistanceTableBits = 8;
static_assert(kLengthCode.maxLength == kLengthTableBits);
static_assert(kDistanceCode.maxLength == kDistanceTableBits);
static_assert(kLiteralCode.maxLength <= 24);  // fits the bit buffer after a refill

// The decoded bytes gather in the window behind the history that matches may reach; once
// kFlushAt bytes stand there, all but the last kMaxHistory go to the write function.
constexpr uint32_t kFlushAt = kMaxHistory + 2048;
constexpr uint32_t kWindowSize = kFlushAt + kMaxMatch;
constexpr uint32_t kInputSize = 2048;

struct ExplodeState {
    ExplodeRead read;
    ExplodeWrite write;
    void* param;
    uint32_t bitBuffer;  // unread bits, the next one lowest; zero above bitCount
    uint32_t bitCount;
    uint32_t inputPos;
    uint32_t inputEnd;
    bool inputDone;
    uint32_t windowPos;  // bytes in the window
    uint32_t written;    // of those, the ones already handed to write
    uint32_t longLiteralCount;
    // Table entries: symbol | code length << 8; 0 where the code is longer than the index.
    uint16_t literalTable[1u << kLiteralTableBits];
    uint16_t lengthTable[1u << kLengthTableBits];
    uint16_t distanceTable[1u << kDistanceTableBits];
    uint8_t longLiterals[kLiteralSymbols];
    uint8_t input[kInputSize];
    uint8_t window[kWindowSize];
};
static_assert(sizeof(ExplodeState) + alignof(ExplodeState) <= kExplodeWorkSize);

template <size_t Symbols, size_t Entries>
void FillTable(const Code<Symbols>& code, uint16_t (&table)[Entries]) {
    memset(table, 0, sizeof(table));
    for (uint32_t symbol = 0; symbol < Symbols; ++symbol) {
        const uint32_t length = code.length[symbol];
        if ((1u << length) > Entries) continue;
        for (uint32_t index = code.bits[symbol]; index < Entries; index += 1u << length)
            table[index] = static_cast<uint16_t>(symbol | length << 8);
    }
}

void Setup(ExplodeState* state) {
    FillTable(kLiteralCode, state->literalTable);
    FillTable(kLengthCode, state->lengthTable);
    FillTable(kDistanceCode, state->distanceTable);
    state->longLiteralCount = 0;
    for (uint32_t symbol = 0; symbol < kLiteralSymbols; ++symbol) {
        if (kLiteralCode.length[symbol] > kLiteralTableBits)
            state->longLiterals[state->longLiteralCount++] = static_cast<uint8_t>(symbol);
    }
}

bool NextByte(ExplodeState* state, uint32_t* byte) {
    if (state->inputPos == state->inputEnd) {
        if (state->inputDone) return false;
        uint32_t got = state->read(state->input, kInputSize, state->param);
        if (got == 0) {
            state->inputDone = true;
            return false;
        }
        state->inputPos = 0;
        state->inputEnd = got < kInputSize ? got : kInputSize;
    }
    *byte = state->input[state->inputPos++];
    return true;
}

// Loads bits until at least count stand in the buffer; false when the input ends first
// (the bits that did arrive stay).
bool Fill(ExplodeState* state, uint32_t count) {
    while (state->bitCount < count) {
        uint32_t byte;
        if (!NextByte(state, &byte)) return false;
        state->bitBuffer |= byte << state->bitCount;
        state->bitCount += 8;
    }
    return true;
}

void Drop(ExplodeState* state, uint32_t count) {
    state->bitBuffer >>= count;
    state->bitCount -= count;
}

bool Bits(ExplodeState* state, uint32_t count, uint32_t* value) {
    if (!Fill(state, count)) return false;
    *value = state->bitBuffer & ((1u << count) - 1);
    Drop(state, count);
    return true;
}

// Decodes a symbol through a table; false for a truncated stream. At the end of the input
// the missing bits read as zero, so an entry longer than the bits present is refused.
template <size_t Entries>
bool Decode(ExplodeState* state, const uint16_t (&table)[Entries], uint32_t tableBits, uint32_t* symbol) {
    Fill(state, tableBits);
    const uint32_t entry = table[state->bitBuffer & (Entries - 1)];
    const uint32_t length = entry >> 8;
    if (length == 0 || length > state->bitCount) return false;
    *symbol = entry & 0xFF;
    Drop(state, length);
    return true;
}

bool DecodeLiteral(ExplodeState* state, uint32_t* symbol) {
    Fill(state, kLiteralTableBits);
    const uint32_t entry = state->literalTable[state->bitBuffer & ((1u << kLiteralTableBits) - 1)];
    if (entry != 0) {
        const uint32_t length = entry >> 8;
        if (length > state->bitCount) return false;
        *symbol = entry & 0xFF;
        Drop(state, length);
        return true;
    }
    Fill(state, kLiteralCode.maxLength);
    for (uint32_t i = 0; i < state->longLiteralCount; ++i) {
        const uint32_t candidate = state->longLiterals[i];
        const uint32_t length = kLiteralCode.length[candidate];
        if (length <= state->bitCount &&
            (state->bitBuffer & ((1u << length) - 1)) == kLiteralCode.bits[candidate]) {
            *symbol = candidate;
            Drop(state, length);
            return true;
        }
    }
    return false;
}

void Flush(ExplodeState* state) {
    if (state->windowPos > state->written)
        state->write(state->window + state->written, state->windowPos - state->written, state->param);
    state->written = state->windowPos;
}

// Keeps the last kMaxHistory bytes, which every later match may still reach.
void Slide(ExplodeState* state) {
    Flush(state);
    memmove(state->window, state->window + state->windowPos - kMaxHistory, kMaxHistory);
    state->windowPos = kMaxHistory;
    state->written = kMaxHistory;
}

uint32_t Run(ExplodeState* state) {
    uint32_t literalMode;
    uint32_t dictionaryBits;
    if (!Bits(state, 8, &literalMode) || !Bits(state, 8, &dictionaryBits)) return kExplodeBadData;
    if (literalMode != kImplodeBinary && literalMode != kImplodeAscii) return kExplodeBadLiteralMode;
    if (dictionaryBits < kMinDictionaryBits || dictionaryBits > kMaxDictionaryBits)
        return kExplodeBadDictionary;

    for (;;) {
        uint32_t isMatch;
        if (!Bits(state, 1, &isMatch)) return kExplodeBadData;
        if (isMatch == 0) {
            uint32_t literal;
            const bool ok =
                literalMode == kImplodeBinary ? Bits(state, 8, &literal) : DecodeLiteral(state, &literal);
            if (!ok) return kExplodeBadData;
            state->window[state->windowPos++] = static_cast<uint8_t>(literal);
        } else {
            uint32_t lengthSymbol;
            uint32_t extra;
            if (!Decode(state, state->lengthTable, kLengthTableBits, &lengthSymbol) ||
                !Bits(state, kLengthExtra[lengthSymbol], &extra))
                return kExplodeBadData;
            const uint32_t length = kLengthBase[lengthSymbol] + extra;
            if (length == kEndLength) break;

            const uint32_t lowBits = length == kMinMatch ? kShortMatchBits : dictionaryBits;
            uint32_t high;
            uint32_t low;
            if (!Decode(state, state->distanceTable, kDistanceTableBits, &high) ||
                !Bits(state, lowBits, &low))
                return kExplodeBadData;
            const uint32_t distance = (high << lowBits) + low + 1;
            if (distance > state->windowPos) return kExplodeBadData;  // before the first byte

            // Byte by byte: a match may overlap the bytes it produces.
            uint8_t* to = state->window + state->windowPos;
            const uint8_t* from = to - distance;
            for (uint32_t i = 0; i < length; ++i)
                to[i] = from[i];
            state->windowPos += length;
        }
        if (state->windowPos >= kFlushAt) Slide(state);
    }
    Flush(state);
    return kExplodeOk;
}

struct BufferIo {
    const uint8_t* in;
    uint32_t inSize;
    uint32_t inPos;
    uint8_t* out;
    uint32_t capacity;
    uint32_t outPos;
};

uint32_t ReadBuffer(uint8_t* buffer, uint32_t size, void* param) {
    BufferIo* io = static_cast<BufferIo*>(param);
    uint32_t count = io->inSize - io->inPos;
    if (count > size) count = size;
    if (count == 0) return 0;
    memcpy(buffer, io->in + io->inPos, count);
    io->inPos += count;
    return count;
}

void WriteBuffer(const uint8_t* buffer, uint32_t size, void* param) {
    BufferIo* io = static_cast<BufferIo*>(param);
    uint32_t count = io->capacity - io->outPos;
    if (count > size) count = size;
    if (count == 0) return;
    memcpy(io->out + io->outPos, buffer, count);
    io->outPos += count;
}

}  // namespace

uint32_t Explode(ExplodeRead read, ExplodeWrite write, void* work, void* param) {
    if (read == nullptr || write == nullptr || work == nullptr) return kExplodeBadArgument;
    // The work buffer may come with any alignment: the state starts at the first aligned
    // address inside it.
    uintptr_t address = reinterpret_cast<uintptr_t>(work);
    address = (address + alignof(ExplodeState) - 1) & ~uintptr_t{alignof(ExplodeState) - 1};
    ExplodeState* state = new (reinterpret_cast<void*>(address)) ExplodeState;
    state->read = read;
    state->write = write;
    state->param = param;
    state->bitBuffer = 0;
    state->bitCount = 0;
    state->inputPos = 0;
    state->inputEnd = 0;
    state->inputDone = false;
    state->windowPos = 0;
    state->written = 0;
    Setup(state);
    return Run(state);
}

uint32_t ExplodeBuffer(void* out, uint32_t* outSize, const void* in, uint32_t inSize, void* work) {
    if (outSize == nullptr || (out == nullptr && *outSize != 0) || (in == nullptr && inSize != 0))
        return kExplodeBadArgument;
    BufferIo io{static_cast<const uint8_t*>(in), inSize, 0, static_cast<uint8_t*>(out), *outSize, 0};
    const uint32_t result = Explode(ReadBuffer, WriteBuffer, work, &io);
    *outSize = io.outPos;
    return result;
}

}  // namespace VComp
