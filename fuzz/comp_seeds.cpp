// Writes the seed corpora of the compression fuzz targets: small valid blocks of every
// codec and combination, in the input layout of each target. Run as
// comp_seeds fuzz/corpus after a change of format; the files are kept in the repository.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vexil/comp/implode.h"
#include "vexil/comp/vcomp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Since 7i + 3 leaves 3 modulo 7, the choice varies only through 32-bit wrap-around: i runs 0, 3,
// 24, 171 and so on, giving "stone " and then "north\n" eleven times, until 988663371 * 7 + 3
// wraps to 2625676304 and picks "map ".
Bytes Text(uint32_t size) {
    const char* words[] = {"stone ", "gate ", "of the ", "river ", "north\n", "old ", "map "};
    Bytes text;
    for (uint32_t i = 0; text.size() < size; i = i * 7 + 3) {
        const char* word = words[i % 7];
        while (*word != 0)
            text.push_back(static_cast<uint8_t>(*word++));
    }
    // The loop adds whole words and can overshoot, so the end is cut to the exact size.
    text.resize(size);
    return text;
}

// Zeros with a low byte of the position at every 97th place: 0 at 0, 97 at 97, 194 at 194, then 35
// at 291.
Bytes Sparse(uint32_t size) {
    Bytes data(size, 0);
    for (uint32_t i = 0; i < size; i += 97)
        data[i] = static_cast<uint8_t>(i);
    return data;
}

// Interleaved 16-bit little-endian samples, where channel c has a sine of c + 1 times the base
// frequency. 256 bytes hold 128 mono samples or 64 stereo pairs.
Bytes Audio(uint32_t size, uint32_t channels) {
    Bytes data;
    for (uint32_t n = 0; data.size() < size; ++n) {
        for (uint32_t c = 0; c < channels; ++c) {
            const int16_t sample = static_cast<int16_t>(8000.0 * std::sin(0.07 * n * (c + 1)));
            data.push_back(static_cast<uint8_t>(sample & 0xFF));
            data.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
        }
    }
    data.resize(size);
    return data;
}

// Takes two digits per byte and drops an odd last digit. A pair that does not start with a hex
// digit makes stoul throw.
Bytes FromHex(const char* hex) {
    Bytes bytes;
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

Bytes Seed(std::initializer_list<uint8_t> head, const Bytes& body) {
    Bytes seed(head);
    seed.insert(seed.end(), body.begin(), body.end());
    return seed;
}

// The folder must exist already, as fopen does not create it. The result of fclose counts too,
// because buffered bytes may fail to reach the disk only then.
bool Write(const std::string& folder, int number, const Bytes& seed) {
    char name[32];
    snprintf(name, sizeof(name), "/seed-%02d", number);
    FILE* file = fopen((folder + name).c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: comp_seeds CORPUS-FOLDER (with vcomp/ and explode/ in it)\n");
        return 2;
    }
    const std::string root = argv[1];
    bool ok = true;

    // vcomp: [test][capacity, 16-bit little-endian][block or data].
    struct Sample {
        uint8_t mask;
        Bytes data;
    };
    const Sample samples[] = {
        {0x01, Text(300)},     {0x02, Text(300)},     {0x08, Text(300)},     {0x10, Text(300)},
        {0x20, Sparse(400)},   {0x22, Sparse(400)},   {0x40, Audio(256, 1)}, {0x80, Audio(256, 2)},
        {0x41, Audio(256, 1)}, {0x81, Audio(256, 2)}, {0x0B, Text(300)},     {0x31, Sparse(400)},
    };
    int number = 0;
    for (const Sample& sample : samples) {
        Bytes block(sample.data.size());
        uint32_t size = static_cast<uint32_t>(block.size());
        // On entry size is the room in block, as large as the data itself; afterwards it is the
        // length produced, to which block is cut.
        VComp::Compress(block.data(), &size, sample.data.data(), size, sample.mask);
        block.resize(size);
        // The capacity in the seed is the size of the original data, so the decoder has exactly
        // the room it needs: 300 becomes 0x2C, 0x01.
        const uint8_t lo = static_cast<uint8_t>(sample.data.size());
        const uint8_t hi = static_cast<uint8_t>(sample.data.size() >> 8);
        // Write stands before ok in the condition, so one failure does not stop the later seeds
        // from being written. The twelve samples give two seeds each, numbers 00 to 23.
        ok = Write(root + "/vcomp", number++, Seed({0, lo, hi}, block)) && ok;
        ok = Write(root + "/vcomp", number++, Seed({1, lo, hi}, block)) && ok;
    }
    ok = Write(root + "/vcomp", number++, Seed({0, 4, 0}, {0x02, 1, 2, 3})) && ok;   // stored
    ok = Write(root + "/vcomp", number++, Seed({0, 8, 0}, {0x00, 'a', 'b'})) && ok;  // mask 0
    // The top two bits choose the data: 0x43 and 0x83 get audio, the other three text.
    for (uint8_t test : {uint8_t{0x22}, uint8_t{0x43}, uint8_t{0x0A}, uint8_t{0x13}, uint8_t{0x83}})
        ok = Write(root + "/vcomp", number++, Seed({test, 0, 0}, test & 0xC0 ? Audio(200, 1) : Text(200))) &&
             ok;

    // explode: [test][capacity / 64 - 1][stream or data].
    number = 0;
    for (const char* hex : {"00048224258f807f", "01042062333507240100ff6f2fe01f",
                            "01050ac5f620932d0682676a3abce1693a787c9f98321c25e01f"}) {
        // A capacity byte of 3 stands for (3 + 1) * 64 = 256 bytes of output.
        ok = Write(root + "/explode", number++, Seed({0, 3}, FromHex(hex))) && ok;
        ok = Write(root + "/explode", number++, Seed({1, 3}, FromHex(hex))) && ok;
    }
    for (uint32_t mode : {VComp::kImplodeBinary, VComp::kImplodeAscii}) {
        for (uint32_t dictionary : {1024u, 2048u, 4096u}) {
            const Bytes text = Text(1500);
            Bytes coded(4096);
            uint32_t size = static_cast<uint32_t>(coded.size());
            VComp::Implode(coded.data(), &size, text.data(), 1500, mode, dictionary);
            coded.resize(size);
            // Here 31 gives 32 * 64 = 2048 bytes, enough for the 1500 bytes of text.
            ok = Write(root + "/explode", number++, Seed({7, 31}, coded)) && ok;
        }
    }
    // The bodies of these last two seeds are plain data, not imploded streams.
    ok = Write(root + "/explode", number++, Seed({0x80, 0}, Text(500))) && ok;
    ok = Write(root + "/explode", number++, Seed({0x85, 0}, Sparse(700))) && ok;
    if (!ok) fprintf(stderr, "comp_seeds: could not write every seed under %s\n", root.c_str());
    return ok ? 0 : 1;
}
