// Game data for the benchmarks that run whole programs on a folder of files: content of three
// kinds, each about as compressible as its real kind, made fast enough that thousands of files
// take seconds, and the folder of such files that the benchmarks archive or extract.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// The folders below Data that the files are spread over.
constexpr int kGameFolders = 20;
// A big file repeats a block of game data: past the deflate window, so it compresses as its
// kind does, but it is made in a moment.
constexpr size_t kGameBigBlock = 8u << 20;

inline uint32_t GameRandom(std::mt19937& random, uint32_t below) {
    return static_cast<uint32_t>(random() % below);
}

// Content of a kind: 0, text from a small vocabulary whose words come with skewed
// frequencies; 1, binary records whose fields change a little from one record to the next;
// 2, a noisy smooth 8-bit field.
inline std::string GameContent(int kind, size_t size, std::mt19937& random) {
    std::string data;
    data.reserve(size + 64);
    if (kind == 0) {
        static const std::vector<std::string> words = [] {
            std::vector<std::string> list;
            std::mt19937 wordRandom(7);
            for (int i = 0; i < 400; ++i) {
                std::string word;
                for (uint32_t n = 2 + GameRandom(wordRandom, 8); n > 0; --n)
                    word += static_cast<char>('a' + GameRandom(wordRandom, 26));
                list.push_back(word);
            }
            return list;
        }();
        std::geometric_distribution<int> pick(0.02);
        int line = 0;
        while (data.size() < size) {
            data += "line " + std::to_string(line++) + ":";
            for (uint32_t n = 4 + GameRandom(random, 10); n > 0; --n)
                data += " " + words[static_cast<size_t>(std::min(pick(random), 399))];
            data += "\r\n";
        }
    } else if (kind == 1) {
        uint32_t id = GameRandom(random, 1000), x = GameRandom(random, 4096), y = GameRandom(random, 4096);
        while (data.size() < size) {
            id += 1 + GameRandom(random, 3);
            x += GameRandom(random, 17) - 8;  // unsigned: a step back wraps as it should
            y += GameRandom(random, 17) - 8;
            uint32_t fields[4] = {id, x, y, GameRandom(random, 4) << 8};
            for (uint32_t field : fields)
                for (int b = 0; b < 4; ++b)
                    data += static_cast<char>(field >> (8 * b));
        }
    } else {
        std::normal_distribution<double> noise(0.0, 3.0);
        double phase = GameRandom(random, 100);
        for (size_t i = 0; data.size() < size; ++i) {
            double level = 128 + 90 * std::sin(phase + static_cast<double>(i) / 300.0) + noise(random);
            data += static_cast<char>(std::clamp(static_cast<int>(level), 0, 255));
        }
    }
    data.resize(size);
    return data;
}

// Writes files of game data below source: Data/set<i % 20>/item<i>, ".txt" for every third
// and ".dat" for the others, each of fileSize bytes of the kinds in turn; with big, each file
// repeats one block of binary records. With distinct (a multiple of 3, so that a copy keeps the
// kind of its name) only that many files are made and the others copy them in turn, which is
// much faster for many files and, copies lying megabytes apart, compresses the same. Gives the
// files' paths relative to source, with '/'.
inline std::vector<std::string> WriteGameFolder(const std::filesystem::path& source, int files,
                                                uint64_t fileSize, bool big, std::mt19937& random,
                                                int distinct = 0) {
    for (int folder = 0; folder < std::min(kGameFolders, files); ++folder)
        std::filesystem::create_directories(source / "Data" / ("set" + std::to_string(folder)));
    const std::string block = big ? GameContent(1, kGameBigBlock, random) : std::string();
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back("Data/set" + std::to_string(i % kGameFolders) + "/item" + std::to_string(i) +
                        (i % 3 == 0 ? ".txt" : ".dat"));
        if (distinct > 0 && i >= distinct) {
            std::filesystem::copy_file(source / names[static_cast<size_t>(i % distinct)],
                                       source / names.back());
            continue;
        }
        std::ofstream out(source / names.back(), std::ios::binary);
        if (big) {
            for (uint64_t done = 0; done < fileSize; done += block.size())
                out.write(block.data(),
                          static_cast<std::streamsize>(std::min<uint64_t>(block.size(), fileSize - done)));
        } else {
            const std::string data = GameContent(i % 3, fileSize, random);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
    }
    return names;
}
