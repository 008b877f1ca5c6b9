// Window icons from the program's icon resources: an icon group (type 14) lists its images
// (type 3), each a device-independent bitmap followed by its AND mask. They are converted
// here to RGBA for GTK, every read bounded by the resource's size.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/os/errors.h"
#include "vexil/os/posix/window_gtk.h"
#include "vexil/os/resource.h"

namespace VOs {

namespace {

// Bounds the images that are accepted and sizes the one buffer they are all decoded into: 256 *
// 256 * 4 = 262144 bytes.
constexpr uint32_t kMaxIconSide = 256;
constexpr uint32_t kGroupHeader = 6;
constexpr uint32_t kGroupEntry = 14;

// Puts the value together from single bytes, lowest first, so neither the data's alignment nor the
// host's byte order matters.
uint32_t Read32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Read16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool Invalid() {
    SetLastError(kErrorResourceDataNotFound);
    return false;
}

}  // namespace

// Writes rows top-down and without padding, cx * 4 bytes each. width and height are set only on
// success; after a failure rgba may already hold some pixels.
bool IconDecode(const unsigned char* data, uint32_t size, uint32_t maxSide, uint32_t* width, uint32_t* height,
                unsigned char* rgba, uint32_t rgbaCapacity) {
    // The fixed part of the header; the fields read below all lie within these 40 bytes.
    if (size < 40) return Invalid();
    uint32_t headerSize = Read32(data);
    int32_t w = static_cast<int32_t>(Read32(data + 4));
    int32_t doubled = static_cast<int32_t>(Read32(data + 8));
    uint16_t bits = Read16(data + 14);
    uint32_t compression = Read32(data + 16);
    uint32_t colorsUsed = Read32(data + 32);
    // Images stored as PNG, compressed bitmaps and bottom-up heights that are not doubled
    // are not read here.
    if (headerSize < 40 || headerSize > size || compression != 0) return Invalid();
    // The stored height counts the colour rows and the mask rows together: a 32 x 32 icon says 64.
    if (w <= 0 || doubled <= 0 || doubled % 2 != 0) return Invalid();
    uint32_t cx = static_cast<uint32_t>(w);
    uint32_t cy = static_cast<uint32_t>(doubled) / 2;
    if (cx > maxSide || cy > maxSide) return Invalid();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Invalid();
    uint64_t palette = 0;
    // Only depths up to 8 bits have a palette. A count of 0 means the full one, 256 entries at 8
    // bits.
    if (bits <= 8) {
        palette = colorsUsed == 0 ? (1u << bits) : colorsUsed;
        if (palette > (1u << bits)) return Invalid();
    }
    // Rows are padded to whole 32-bit units: 17 pixels at 4 bits are 68 bits, so (68 + 31) / 32 *
    // 4 = 12 bytes; the mask row of 17 bits takes 4.
    uint64_t stride = (static_cast<uint64_t>(cx) * bits + 31) / 32 * 4;
    uint64_t maskStride = (static_cast<uint64_t>(cx) + 31) / 32 * 4;
    uint64_t pixelsAt = headerSize + palette * 4;
    uint64_t maskAt = pixelsAt + stride * cy;
    // Header, palette, pixels and mask follow one another, so this one check on the mask's end
    // covers them all. The sums are 64-bit and cannot wrap before the comparison.
    if (maskAt + maskStride * cy > size) return Invalid();
    if (static_cast<uint64_t>(cx) * cy * 4 > rgbaCapacity) return Invalid();

    const unsigned char* colors = data + headerSize;
    bool anyAlpha = false;
    for (uint32_t y = 0; y < cy; ++y) {
        // Rows are stored bottom-up.
        const unsigned char* row = data + pixelsAt + stride * (cy - 1 - y);
        const unsigned char* mask = data + maskAt + maskStride * (cy - 1 - y);
        for (uint32_t x = 0; x < cx; ++x) {
            unsigned char* out = rgba + (static_cast<size_t>(y) * cx + x) * 4;
            const unsigned char* bgr = nullptr;
            unsigned char alpha = 0;
            if (bits == 32) {
                bgr = row + x * 4;
                alpha = bgr[3];
            } else if (bits == 24) {
                bgr = row + x * 3;
            } else {
                uint32_t bitAt = x * bits;
                // The leftmost pixel sits in a byte's highest bits. At 4 bits, x = 3 gives bitAt =
                // 12: byte 1, shifted by 8 - 4 - 4 = 0, its low half.
                uint32_t index = (row[bitAt / 8] >> (8 - bits - bitAt % 8)) & ((1u << bits) - 1);
                // A palette may be shorter than the depth allows; an index past it would take
                // pixel data for a colour.
                if (index >= palette) return Invalid();
                bgr = colors + index * 4;
            }
            bool transparent = (mask[x / 8] >> (7 - x % 8) & 1) != 0;
            // The bitmap stores blue, green, red; the output wants red first.
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
            // A 32-bit image keeps its own alpha for now; for the other depths the mask bit
            // decides, 1 being transparent.
            out[3] = bits == 32 ? alpha : transparent ? 0 : 255;
            anyAlpha = anyAlpha || alpha != 0;
        }
    }
    // If every alpha byte was 0 the whole icon would be invisible, so the alpha written above is
    // replaced from the mask.
    if (bits == 32 && !anyAlpha) {
        // An image without an alpha channel: the AND mask says what is transparent.
        for (uint32_t y = 0; y < cy; ++y) {
            const unsigned char* mask = data + maskAt + maskStride * (cy - 1 - y);
            for (uint32_t x = 0; x < cx; ++x) {
                bool transparent = (mask[x / 8] >> (7 - x % 8) & 1) != 0;
                rgba[(static_cast<size_t>(y) * cx + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    *width = cx;
    *height = cy;
    return true;
}

// Builds a list with one pixbuf for each image of the group that can be decoded, in the group's
// order. The list holds the reference that each gdk_pixbuf_new returned, so list and pixbufs are
// the caller's to release.
Gtk::Ptr GtkLoadIconList(const Gtk::Api& gtk, uint32_t iconId) {
    char name[16];
    snprintf(name, sizeof name, "#%u", iconId);
    const void* groupData = nullptr;
    uint32_t groupSize = 0;
    if (!ResourceLoad(nullptr, "#14", name, &groupData, &groupSize)) return nullptr;
    const unsigned char* group = static_cast<const unsigned char*>(groupData);
    if (groupSize < kGroupHeader || Read16(group + 2) != 1) {
        SetLastError(kErrorResourceDataNotFound);
        return nullptr;
    }
    uint32_t count = Read16(group + 4);
    // The stated count is cut to the entries that are really there: 34 bytes hold (34 - 6) / 14 =
    // 2, whatever the header says.
    if (count > (groupSize - kGroupHeader) / kGroupEntry) count = (groupSize - kGroupHeader) / kGroupEntry;
    unsigned char* rgba = static_cast<unsigned char*>(malloc(kMaxIconSide * kMaxIconSide * 4));
    if (rgba == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    Gtk::Ptr list = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = group + kGroupHeader + i * kGroupEntry;
        char imageName[16];
        // The last two bytes of an entry are the id under which the image itself is stored.
        snprintf(imageName, sizeof imageName, "#%u", Read16(entry + 12));
        const void* image = nullptr;
        uint32_t imageSize = 0;
        uint32_t w = 0;
        uint32_t h = 0;
        // An image that is missing or in a form not read here is passed over, so the others still
        // make a usable list.
        if (!ResourceLoad(nullptr, "#3", imageName, &image, &imageSize)) continue;
        if (!IconDecode(static_cast<const unsigned char*>(image), imageSize, kMaxIconSide, &w, &h, rgba,
                        kMaxIconSide * kMaxIconSide * 4)) {
            continue;
        }
        Gtk::Ptr pixbuf =
            gtk.gdk_pixbuf_new(Gtk::kColorspaceRgb, 1, 8, static_cast<int>(w), static_cast<int>(h));
        if (pixbuf == nullptr) continue;
        unsigned char* pixels = gtk.gdk_pixbuf_get_pixels(pixbuf);
        size_t rowstride = static_cast<size_t>(gtk.gdk_pixbuf_get_rowstride(pixbuf));
        // Copied row by row because the pixbuf's rows may be longer than w * 4 bytes.
        for (uint32_t y = 0; y < h; ++y)
            memcpy(pixels + y * rowstride, rgba + static_cast<size_t>(y) * w * 4, w * 4);
        // The append returns the list's head, which is new when the list was empty, so it has to
        // be stored back.
        list = gtk.g_list_append(list, pixbuf);
    }
    free(rgba);
    // Not one image was usable; this replaces whatever error the last one left.
    if (list == nullptr) SetLastError(kErrorResourceDataNotFound);
    return list;
}

}  // namespace VOs
