// Icon images as the POSIX layer converts them for its windows: 32-bit images with their
// alpha channel or their AND mask, 24-bit and palette images, and images that are damaged.
#include <gtest/gtest.h>

#include <vector>

#include "vexil/os/posix/window_gtk.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A 2 by 2 image: the header, the palette, the rows (bottom-up, padded to 4 bytes) and the
// AND mask (bottom-up, 4 bytes a row). pixel(x, y) gives a pixel's stored bytes.
Bytes Image(uint16_t bits, const std::vector<uint32_t>& palette, const std::vector<Bytes>& rowsBottomUp,
            const std::vector<unsigned char>& maskBottomUp) {
    Bytes out;
    Put(out, 40, 4);
    Put(out, 2, 4);
    Put(out, 4, 4);  // both bitmaps
    Put(out, 1, 2);
    Put(out, bits, 2);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, static_cast<uint32_t>(palette.size()), 4);
    Put(out, 0, 4);
    for (uint32_t color : palette)
        Put(out, color, 4);
    for (const Bytes& row : rowsBottomUp) {
        out.insert(out.end(), row.begin(), row.end());
        while ((out.size() - 40 - palette.size() * 4) % 4 != 0)
            out.push_back(0);
    }
    for (unsigned char mask : maskBottomUp)
        Put(out, mask, 4);
    return out;
}

struct Decoded {
    bool ok;
    std::vector<uint32_t> pixels;  // 0xRRGGBBAA, top row first
};

Decoded Decode(const Bytes& image) {
    std::vector<unsigned char> copy(image);
    std::vector<unsigned char> rgba(2 * 2 * 4);
    uint32_t width = 0;
    uint32_t height = 0;
    Decoded result{VOs::IconDecode(copy.data(), static_cast<uint32_t>(copy.size()), 16, &width, &height,
                                   rgba.data(), static_cast<uint32_t>(rgba.size())),
                   {}};
    if (!result.ok) return result;
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 2u);
    for (size_t i = 0; i < 4; ++i) {
        result.pixels.push_back(static_cast<uint32_t>(rgba[i * 4]) << 24 | rgba[i * 4 + 1] << 16 |
                                rgba[i * 4 + 2] << 8 | rgba[i * 4 + 3]);
    }
    return result;
}

TEST(OsWindowIcon, Kinds) {
    // 32 bits with alpha: bottom row blue (opaque) and half-transparent red; top row green
    // and white.
    Bytes withAlpha = Image(
        32, {}, {{0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0x80}, {0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {0, 0});
    EXPECT_EQ(Decode(withAlpha).pixels,
              (std::vector<uint32_t>{0x00FF00FF, 0xFFFFFFFF, 0x0000FFFF, 0xFF000080}));
    // 32 bits whose alpha is all 0: the mask decides (its first bit: the left pixel).
    Bytes noAlpha = Image(32, {}, {{1, 2, 3, 0, 4, 5, 6, 0}, {7, 8, 9, 0, 10, 11, 12, 0}}, {0x80, 0x40});
    EXPECT_EQ(Decode(noAlpha).pixels,
              (std::vector<uint32_t>{0x090807FF, 0x0C0B0A00, 0x03020100, 0x060504FF}));
    // 24 bits and the mask.
    Bytes rgb = Image(24, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, {0x00, 0xC0});
    EXPECT_EQ(Decode(rgb).pixels, (std::vector<uint32_t>{0x09080700, 0x0C0B0A00, 0x030201FF, 0x060504FF}));
    // 4 bits with a palette of two colours (stored as 0x00RRGGBB).
    Bytes palette = Image(4, {0x00112233, 0x00445566}, {{0x01}, {0x10}}, {0, 0});
    EXPECT_EQ(Decode(palette).pixels,
              (std::vector<uint32_t>{0x445566FF, 0x112233FF, 0x112233FF, 0x445566FF}));
}

TEST(OsWindowIcon, DamagedImages) {
    Bytes good = Image(32, {}, {{0, 0, 0, 0xFF, 0, 0, 0, 0xFF}, {0, 0, 0, 0xFF, 0, 0, 0, 0xFF}}, {0, 0});
    ASSERT_TRUE(Decode(good).ok);
    for (size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(Decode(Bytes(good.begin(), good.begin() + static_cast<long>(length))).ok);
    }
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        int bytes;
    };
    const Case cases[] = {
        {"header size past the end", 0, 0x10000, 4},
        {"no width", 4, 0, 4},
        {"wider than allowed", 4, 17, 4},
        {"negative width", 4, 0xFFFFFFFE, 4},
        {"odd doubled height", 8, 3, 4},
        {"compressed", 16, 1, 4},
        {"16 bits", 14, 16, 2},
        {"a PNG image", 0, 0x474E5089, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        for (int i = 0; i < c.bytes; ++i)
            bad[c.at + i] = static_cast<unsigned char>(c.value >> (8 * i));
        EXPECT_FALSE(Decode(bad).ok);
    }
    // A palette index beyond the palette's colours.
    EXPECT_FALSE(Decode(Image(4, {0x00112233, 0x00445566}, {{0x02}, {0x00}}, {0, 0})).ok);
    EXPECT_FALSE(Decode(Image(8, {1, 2, 3, 4}, {{0x00, 0x01}, {0x02, 0x04}}, {0, 0})).ok);
}

}  // namespace
