// Reads one resource out of a program file. All arithmetic on the file's numbers is done in
// 64 bits, where sums of 32-bit fields cannot overflow, and every read goes through View,
// which checks it against the bytes that the structure may occupy.
#include "tools/tvx/program_resources.h"

#include <cstdio>
#include <cstring>

// The POSIX layer's .res search: the native runner's section is searched exactly as the
// runner searches its own resources.
#include "vexil/os/posix/resource_res.h"

namespace Tvx {

namespace {

constexpr uint16_t kLanguageUsEnglish = 0x0409;
constexpr uint16_t kLanguageNeutral = 0;

// Bytes [begin, end) of the file that one structure may occupy, with the name of what they
// are for the error when a read runs past them.
struct View {
    // Points at the start of the file, not of the view; the Read functions add begin to each
    // offset.
    const uint8_t* file;
    uint64_t fileSize;
    // Fits subtracts begin from end, so begin must not be greater than end. MapRva and
    // FindElfImage check their numbers before they make a view.
    uint64_t begin;
    uint64_t end;
    const char* region;  // "the file", "the resource section", ...
};

// Whether length bytes at offset (relative to the view's start) lie inside it; otherwise error
// says that what runs past the end of the file or of the view's region.
bool Fits(const View& view, uint64_t offset, uint64_t length, const char* what, std::string* error) {
    // Compared by subtraction, because offset plus length could wrap around in 64 bits. In a view
    // of 100 bytes, offset 90 with length 20 fails since only 10 remain; offset 100 with length 0
    // fits.
    uint64_t available = view.end - view.begin;
    if (offset <= available && length <= available - offset) return true;
    // The region is cut at the end of the file; say which of the two ends was crossed.
    bool pastFile = view.end == view.fileSize || view.begin + offset + length > view.fileSize;
    *error = std::string(what) + " runs past the end of " + (pastFile ? "the file" : view.region);
    return false;
}

// The Read functions do no checking, so the caller must have passed the same bytes through Fits
// first. Building the value byte by byte works at any alignment and on any host: bytes 34 12 give
// 0x1234.
uint16_t Read16(const View& view, uint64_t offset) {
    const uint8_t* p = view.file + view.begin + offset;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Read32(const View& view, uint64_t offset) {
    const uint8_t* p = view.file + view.begin + offset;
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Read64(const View& view, uint64_t offset) {
    return static_cast<uint64_t>(Read32(view, offset)) | static_cast<uint64_t>(Read32(view, offset + 4))
                                                             << 32;
}

// A resource type or name as asked for: the numeric id of "#n" (n up to 0xFFFF), else a name.
// "#" followed by anything but such a number names nothing, as in the library.
struct Wanted {
    // When set, id holds what is wanted and text stays null; otherwise text and length do, and id
    // is unused.
    bool numeric = false;
    bool valid = true;
    uint32_t id = 0;
    // Points into the caller's string without copying it, so that string must outlive this struct.
    const char* text = nullptr;
    size_t length = 0;
};

// "#10" becomes the id 10, and so does "#0010". "#", "#1a" and "#70000" become numeric but
// invalid, which EntryMatches lets match no entry.
Wanted ParseWanted(const char* text) {
    Wanted wanted;
    if (text[0] != '#') {
        wanted.text = text;
        wanted.length = std::strlen(text);
        return wanted;
    }
    wanted.numeric = true;
    wanted.valid = text[1] != '\0';
    // The loop stops at the first fault, so id is at most 0xFFFF before each multiplication and
    // cannot overflow.
    for (const char* p = text + 1; *p != '\0' && wanted.valid; ++p) {
        if (*p < '0' || *p > '9') wanted.valid = false;
        wanted.id = wanted.id * 10 + static_cast<uint32_t>(*p - '0');
        if (wanted.id > 0xFFFF) wanted.valid = false;
    }
    return wanted;
}

// Raises only a to z, whatever the locale. A value above 0xFF would lose its upper bits in the
// cast, so EntryMatches turns away units from 0x80 on before it calls this.
char FoldAscii(uint32_t c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// ---- Windows: the resource directory of a PE image ----

struct PeSection {
    uint32_t virtualAddress;
    uint32_t mappedSize;  // the part of the section that the file holds
    uint32_t rawOffset;
};

struct PeImage {
    View file;
    std::vector<PeSection> sections;
};

// The file bytes from rva to the end of the part of its section that the file holds; false
// (error set) when no section holds rva.
bool MapRva(const PeImage& image, uint32_t rva, const char* what, View* view, std::string* error) {
    // The first section that holds rva decides. With a section at address 0x3000 of mapped size
    // 0x800 and raw offset 0x1200, rva 0x3010 gives the file bytes from 0x1210 to 0x1A00.
    for (const PeSection& section : image.sections) {
        // The distance into the section is compared, not its end address, whose 32-bit sum could
        // wrap around.
        if (rva < section.virtualAddress || rva - section.virtualAddress >= section.mappedSize) continue;
        uint64_t begin = static_cast<uint64_t>(section.rawOffset) + (rva - section.virtualAddress);
        uint64_t end = static_cast<uint64_t>(section.rawOffset) + section.mappedSize;
        // A begin exactly at the end of the file passes and gives an empty view, in which Fits
        // then refuses any read of a byte. Beyond it, the view's end would lie before its begin.
        if (begin > image.file.fileSize) {
            *error = std::string(what) + " lies past the end of the file";
            return false;
        }
        // A section that the file cuts short ends where the file does.
        *view = View{image.file.file, image.file.fileSize, begin,
                     end < image.file.fileSize ? end : image.file.fileSize, "its section"};
        return true;
    }
    *error = std::string(what) + " lies outside every section";
    return false;
}

// Reads the DOS header, the PE headers and the section table. kFound with image filled in
// and resourceRva set, or kNotFound for an image without resources.
ResourceLookup ReadPeHeaders(const View& file, PeImage* image, uint32_t* resourceRva, std::string* error) {
    // These 64 bytes include the field at 0x3C, which says where the PE header starts.
    if (!Fits(file, 0, 64, "the DOS header", error)) return ResourceLookup::kDamaged;
    uint32_t peOffset = Read32(file, 0x3C);
    // The 4-byte signature and the 20-byte file header, which the reads at offsets 6 and 20 below
    // rely on.
    if (!Fits(file, peOffset, 24, "the PE header", error)) return ResourceLookup::kDamaged;
    if (std::memcmp(file.file + peOffset, "PE\0\0", 4) != 0) {
        *error = "a DOS program without a PE header";
        return ResourceLookup::kNotAProgram;
    }
    uint16_t sectionCount = Read16(file, peOffset + 6);
    uint16_t optionalSize = Read16(file, peOffset + 20);
    uint64_t optional = static_cast<uint64_t>(peOffset) + 24;
    if (!Fits(file, optional, optionalSize, "the optional header", error)) return ResourceLookup::kDamaged;
    if (optionalSize < 2) {
        *error = "the optional header is too short to say its kind";
        return ResourceLookup::kDamaged;
    }
    uint16_t magic = Read16(file, optional);
    // Where the optional header keeps its number of data directories; it lies further on in PE32+,
    // where several fields before it are 8 bytes wide.
    uint32_t countField = 0;
    if (magic == 0x10B) {
        countField = 92;
    } else if (magic == 0x20B) {
        countField = 108;
    } else {
        char text[80];
        std::snprintf(text, sizeof text, "the optional header is neither PE32 nor PE32+ (magic 0x%X)", magic);
        *error = text;
        return ResourceLookup::kDamaged;
    }
    // The directories follow their 4-byte count, so they start at 96 in PE32 and at 112 in PE32+.
    uint32_t directories = countField + 4;
    if (optionalSize < directories) {
        *error = "the optional header ends before its data directories";
        return ResourceLookup::kDamaged;
    }
    uint32_t directoryCount = Read32(file, optional + countField);
    // Each directory takes 8 bytes: 16 of them in PE32 need 96 + 128 = 224 bytes. The sum is made
    // in 64 bits, since the count may be any 32-bit number.
    if (static_cast<uint64_t>(directories) + static_cast<uint64_t>(directoryCount) * 8 > optionalSize) {
        *error = "the data directories run past the end of the optional header";
        return ResourceLookup::kDamaged;
    }
    // Entry 2 is the resource directory.
    if (directoryCount < 3) return ResourceLookup::kNotFound;
    *resourceRva = Read32(file, optional + directories + 16);
    // Entry 2 starts 16 bytes into the directories, with the address in its first 4 bytes and the
    // size in the next 4.
    uint32_t resourceSize = Read32(file, optional + directories + 20);
    if (*resourceRva == 0 || resourceSize == 0) return ResourceLookup::kNotFound;

    // The section table starts where the stated size of the optional header ends, which may be
    // beyond its last directory.
    uint64_t table = optional + optionalSize;
    if (!Fits(file, table, static_cast<uint64_t>(sectionCount) * 40, "the section table", error))
        return ResourceLookup::kDamaged;
    // Filled in only once the whole section table is known to lie in the file, so the reads in the
    // loop need no checks of their own.
    image->file = file;
    image->sections.clear();
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint64_t at = table + static_cast<uint64_t>(i) * 40;
        // In a 40-byte section header the virtual size is at 8, the address at 12, the raw size at
        // 16 and the raw offset at 20. With virtual size 0x7A4 and raw size 0x800, 0x7A4 bytes
        // count. A larger virtual size is cut to the raw size, since the file does not hold the
        // rest.
        uint32_t virtualSize = Read32(file, at + 8);
        uint32_t rawSize = Read32(file, at + 16);
        // Raw data is padded to the file alignment; the padding is not part of the image.
        uint32_t mapped = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
        image->sections.push_back(PeSection{Read32(file, at + 12), mapped, Read32(file, at + 20)});
    }
    return ResourceLookup::kFound;
}

// Whether the id or name of a directory entry is the one wanted. Named entries point at a
// 16-bit length and that many UTF-16 units in the resource section.
bool EntryMatches(const View& resources, uint32_t nameField, const Wanted& wanted, bool* matches,
                  std::string* error) {
    *matches = false;
    // The top bit tells a name's offset from a numeric id. The return value says only whether the
    // entry could be read; whether it is the one wanted goes into matches.
    bool named = (nameField & 0x80000000u) != 0;
    // An invalid request matches nothing, and an entry of the other kind is passed over before its
    // name is read.
    if (!wanted.valid || named != !wanted.numeric) return true;
    if (!named) {
        *matches = nameField == wanted.id;
        return true;
    }
    // The offset counts from the start of the resource directory, where the view begins.
    uint32_t at = nameField & 0x7FFFFFFFu;
    if (!Fits(resources, at, 2, "a resource name", error)) return false;
    uint16_t length = Read16(resources, at);
    if (!Fits(resources, static_cast<uint64_t>(at) + 2, static_cast<uint64_t>(length) * 2, "a resource name",
              error))
        return false;
    // Besides saving work, this keeps the index into wanted.text in the loop below within the
    // string.
    if (length != wanted.length) return true;
    for (uint32_t i = 0; i < length; ++i) {
        uint16_t unit = Read16(resources, static_cast<uint64_t>(at) + 2 + 2 * static_cast<uint64_t>(i));
        // Letters match in either case, but only within ASCII: a stored name with any unit from
        // 0x80 on never matches, whatever was asked for.
        if (unit >= 0x80 || FoldAscii(unit) != FoldAscii(static_cast<unsigned char>(wanted.text[i])))
            return true;
    }
    *matches = true;
    return true;
}

struct Directory {
    uint32_t offset;  // from the start of the resource directory
    uint32_t entryCount;
};

// Once this succeeds, the whole entry table lies in the view, and EntryName and EntryTarget may
// read any entry below entryCount unchecked.
bool ReadDirectory(const View& resources, uint32_t offset, const char* what, Directory* directory,
                   std::string* error) {
    if (!Fits(resources, offset, 16, what, error)) return false;
    // The header counts named entries at 12 and numeric ones at 14, and both kinds share one
    // table. With 2 named and 3 numeric, 5 entries take 40 bytes after the 16 of the header. Two
    // 16-bit counts cannot overflow the sum.
    uint32_t count = static_cast<uint32_t>(Read16(resources, offset + 12)) + Read16(resources, offset + 14);
    if (!Fits(resources, static_cast<uint64_t>(offset) + 16, static_cast<uint64_t>(count) * 8,
              (std::string("the entry table of ") + what).c_str(), error))
        return false;
    *directory = Directory{offset, count};
    return true;
}

uint32_t EntryName(const View& resources, const Directory& directory, uint32_t i) {
    return Read32(resources, static_cast<uint64_t>(directory.offset) + 16 + 8 * static_cast<uint64_t>(i));
}
// An entry is 8 bytes, name or id first and target second, hence 20 here against 16 in EntryName.
uint32_t EntryTarget(const View& resources, const Directory& directory, uint32_t i) {
    return Read32(resources, static_cast<uint64_t>(directory.offset) + 20 + 8 * static_cast<uint64_t>(i));
}

// The subdirectory that the entry of the given level matching wanted points at. kNotFound
// when no entry matches.
ResourceLookup FindSubdirectory(const View& resources, const Directory& parent, const Wanted& wanted,
                                const char* level, const uint32_t* ancestors, uint32_t ancestorCount,
                                Directory* child, std::string* error) {
    // The first entry that matches settles the result, even if what it points at is damaged; later
    // entries are not tried.
    for (uint32_t i = 0; i < parent.entryCount; ++i) {
        bool matches = false;
        if (!EntryMatches(resources, EntryName(resources, parent, i), wanted, &matches, error))
            return ResourceLookup::kDamaged;
        if (!matches) continue;
        uint32_t target = EntryTarget(resources, parent, i);
        // In a target the top bit marks a directory. It is required at the type and name levels
        // and refused at the language level.
        if ((target & 0x80000000u) == 0) {
            *error = std::string("a resource ") + level + " entry points at data where a directory belongs";
            return ResourceLookup::kDamaged;
        }
        target &= 0x7FFFFFFFu;
        // A target equal to a directory above would have that directory's entries read as those of
        // the wrong level.
        for (uint32_t a = 0; a < ancestorCount; ++a) {
            if (ancestors[a] == target) {
                *error = std::string("a resource ") + level + " entry points back at a directory above it";
                return ResourceLookup::kDamaged;
            }
        }
        std::string what = std::string("the resource ") + level + " directory";
        if (!ReadDirectory(resources, target, what.c_str(), child, error)) return ResourceLookup::kDamaged;
        return ResourceLookup::kFound;
    }
    return ResourceLookup::kNotFound;
}

// Goes down the three levels of the tree, type, name and language, and then to the bytes. data may
// be null to learn only whether the resource is there.
ResourceLookup FindPeResource(const View& file, const Wanted& type, const Wanted& name,
                              std::vector<uint8_t>* data, std::string* error) {
    PeImage image;
    uint32_t resourceRva = 0;
    ResourceLookup headers = ReadPeHeaders(file, &image, &resourceRva, error);
    if (headers == ResourceLookup::kNotFound) *error = "the program carries no resources";
    if (headers != ResourceLookup::kFound) return headers;
    View resources{};
    // The view begins at the root directory, not at the start of the section, because the offsets
    // inside the tree count from there.
    if (!MapRva(image, resourceRva, "the resource directory", &resources, error))
        return ResourceLookup::kDamaged;
    resources.region = "the resource section";

    Directory root{}, types{}, names{};
    if (!ReadDirectory(resources, 0, "the resource directory", &root, error)) return ResourceLookup::kDamaged;
    // The first element is the root, at offset 0. The type level is checked against it alone, the
    // name level against the root and the type directory.
    uint32_t ancestors[3] = {0, 0, 0};
    ResourceLookup found = FindSubdirectory(resources, root, type, "type", ancestors, 1, &types, error);
    if (found == ResourceLookup::kNotFound) *error = "the program has no resources of that type";
    if (found != ResourceLookup::kFound) return found;
    ancestors[1] = types.offset;
    found = FindSubdirectory(resources, types, name, "name", ancestors, 2, &names, error);
    if (found == ResourceLookup::kNotFound) *error = "the program has no resource of that type and name";
    if (found != ResourceLookup::kFound) return found;

    // The language level: entries point at data entries.
    uint32_t best = 0;
    int bestRank = 0;  // 3 US English, 2 neutral, 1 any other language
    // Goes on until US English turns up or the entries end. With entries 0x0407, 0 and 0x0409 in
    // this order the choice moves from the first to the second to the third. Among entries of
    // equal rank the first stays.
    for (uint32_t i = 0; i < names.entryCount && bestRank < 3; ++i) {
        uint32_t target = EntryTarget(resources, names, i);
        // Checked for each entry that is looked at, so a bad one fails the search even if another
        // language would have been chosen.
        if ((target & 0x80000000u) != 0) {
            *error = "a resource language entry points at a directory where data belongs";
            return ResourceLookup::kDamaged;
        }
        uint32_t language = EntryName(resources, names, i);
        int rank = language == kLanguageUsEnglish ? 3 : language == kLanguageNeutral ? 2 : 1;
        if (rank > bestRank) {
            best = target;
            bestRank = rank;
        }
    }
    // Only a language directory without entries leaves the rank at 0.
    if (bestRank == 0) {
        *error = "the program has no resource of that type and name";
        return ResourceLookup::kNotFound;
    }
    // Unlike the offsets in the tree, the address in a data entry is an address in the loaded
    // image. It therefore goes through MapRva again and may lie in another section.
    if (!Fits(resources, best, 16, "a resource data entry", error)) return ResourceLookup::kDamaged;
    uint32_t dataRva = Read32(resources, best);
    uint32_t dataSize = Read32(resources, best + 4);
    // No bytes to read: where they would be does not matter (it may be the section's end).
    if (dataSize == 0) {
        if (data != nullptr) data->clear();
        return ResourceLookup::kFound;
    }
    View bytes{};
    if (!MapRva(image, dataRva, "a resource's data", &bytes, error)) return ResourceLookup::kDamaged;
    // MapRva checks only where the data begins; this makes sure that all of it lies in the same
    // section and in the file.
    if (!Fits(bytes, 0, dataSize, "a resource's data", error)) return ResourceLookup::kDamaged;
    if (data != nullptr) data->assign(file.file + bytes.begin, file.file + bytes.begin + dataSize);
    return ResourceLookup::kFound;
}

// ---- Native: the section vexil_rc of an ELF file ----

constexpr uint32_t kSectionTypeProgBits = 1;
constexpr uint32_t kSectionTypeNoBits = 8;
// Read as the index of the names' section, this value means that the real index is in the link
// field of section header 0.
constexpr uint16_t kSectionIndexExtended = 0xFFFF;
constexpr char kSectionWhat[] = "the section vexil_rc";

// Holds the fields of both classes; the 32-bit ones are widened, so the code after ReadElfSection
// need not know the class.
struct ElfSection {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

struct ElfLayout {
    bool is64;
    uint64_t tableOffset;
    uint64_t entrySize;
};

// Does no checking: the header at index must already be known to lie in the file. The stride is
// the entry size that the file states, so headers longer than the known fields are read correctly.
ElfSection ReadElfSection(const View& file, const ElfLayout& layout, uint64_t index) {
    uint64_t at = layout.tableOffset + index * layout.entrySize;
    if (layout.is64)
        return ElfSection{Read32(file, at), Read32(file, at + 4), Read64(file, at + 24),
                          Read64(file, at + 32), Read32(file, at + 40)};
    return ElfSection{Read32(file, at), Read32(file, at + 4), Read32(file, at + 16), Read32(file, at + 20),
                      Read32(file, at + 24)};
}

ResourceLookup FindElfImage(const View& file, View* image, std::string* error) {
    // Six bytes reach the class at 4 and the byte order at 5, which decide how long the rest of
    // the header must be.
    if (!Fits(file, 0, 6, "the ELF header", error)) return ResourceLookup::kDamaged;
    uint8_t elfClass = file.file[4];
    uint8_t encoding = file.file[5];
    // The Read functions assemble little-endian numbers, so nothing beyond this byte could be read
    // from a file of the other order.
    if (encoding != 1) {
        *error =
            encoding == 2 ? "a big-endian ELF file, which no runner is" : "an ELF file of unknown byte order";
        return encoding == 2 ? ResourceLookup::kNotAProgram : ResourceLookup::kDamaged;
    }
    if (elfClass != 1 && elfClass != 2) {
        *error = "an ELF file of unknown class";
        return ResourceLookup::kDamaged;
    }
    ElfLayout layout{elfClass == 2, 0, 0};
    if (!Fits(file, 0, layout.is64 ? 64 : 52, "the ELF header", error)) return ResourceLookup::kDamaged;
    // The header fields lie at different offsets in the two classes, because addresses and offsets
    // take 8 bytes in the 64-bit one and 4 in the other.
    layout.tableOffset = layout.is64 ? Read64(file, 0x28) : Read32(file, 0x20);
    layout.entrySize = Read16(file, layout.is64 ? 0x3A : 0x2E);
    uint64_t count = Read16(file, layout.is64 ? 0x3C : 0x30);
    uint32_t namesIndex = Read16(file, layout.is64 ? 0x3E : 0x32);
    uint64_t minimumEntry = layout.is64 ? 64 : 40;
    if (layout.tableOffset == 0) {
        *error = "the program has no section table";
        return ResourceLookup::kNotFound;
    }
    // A smaller entry would let ReadElfSection read past the entry that was checked. A larger one
    // is accepted.
    if (layout.entrySize < minimumEntry) {
        *error = "the section headers are smaller than the format's";
        return ResourceLookup::kDamaged;
    }
    // Only the first header is checked here, since the real number of sections may have to be read
    // from it.
    if (!Fits(file, layout.tableOffset, layout.entrySize, "the section table", error))
        return ResourceLookup::kDamaged;
    // Past 0xFF00 sections the counts live in the first section header.
    ElfSection first = ReadElfSection(file, layout, 0);
    if (count == 0) count = first.size;
    if (namesIndex == kSectionIndexExtended) namesIndex = first.link;
    // The count is checked first so that the product cannot overflow.
    if (count > file.fileSize / layout.entrySize) {
        *error = "the section table runs past the end of the file";
        return ResourceLookup::kDamaged;
    }
    // Checks the whole table now that the count is final; the reads by index below depend on it.
    if (!Fits(file, layout.tableOffset, count * layout.entrySize, "the section table", error))
        return ResourceLookup::kDamaged;
    // Index 0 is the reserved empty section, so it means that there are no section names.
    if (namesIndex == 0 || namesIndex >= count) {
        *error = "the section names' string table is not a section of the file";
        return ResourceLookup::kDamaged;
    }
    ElfSection names = ReadElfSection(file, layout, namesIndex);
    // A section of this type takes up no file bytes, so its offset and size say nothing about the
    // contents of the file.
    if (names.type == kSectionTypeNoBits) {
        *error = "the section names' string table holds no bytes in the file";
        return ResourceLookup::kDamaged;
    }
    if (!Fits(file, names.offset, names.size, "the section names' string table", error))
        return ResourceLookup::kDamaged;

    const size_t wantedLength = sizeof kNativeResourceSection;  // with its terminating zero
    // Starts at 1, since header 0 describes no real section. The first section of the right name
    // is taken.
    for (uint64_t i = 1; i < count; ++i) {
        ElfSection section = ReadElfSection(file, layout, i);
        if (section.name >= names.size) {
            *error = "a section's name lies past the end of the section names";
            return ResourceLookup::kDamaged;
        }
        const uint8_t* text = file.file + names.offset + section.name;
        uint64_t room = names.size - section.name;
        // The search for the ending zero stays within the string table, so a name without one is
        // damage and not a read past the table.
        if (std::memchr(text, 0, room) == nullptr) {
            *error = "a section's name runs past the end of the section names";
            return ResourceLookup::kDamaged;
        }
        // The terminating zero is compared too, so a longer name with the same beginning does not
        // match. The test of room keeps memcmp inside the table.
        if (room < wantedLength || std::memcmp(text, kNativeResourceSection, wantedLength) != 0) continue;
        if (section.type != kSectionTypeProgBits) {
            *error = std::string("the section ") + kNativeResourceSection + " holds no data of the program";
            return ResourceLookup::kDamaged;
        }
        if (!Fits(file, section.offset, section.size, kSectionWhat, error)) return ResourceLookup::kDamaged;
        *image = View{file.file, file.fileSize, section.offset, section.offset + section.size, kSectionWhat};
        return ResourceLookup::kFound;
    }
    *error = std::string("the program has no section ") + kNativeResourceSection;
    return ResourceLookup::kNotFound;
}

// Looks only at the first bytes, and the size is tested before each look. A file that passes may
// still turn out to be no program when its headers are read.
ProgramKind KindOf(const uint8_t* file, size_t size) {
    if (size >= 2 && file[0] == 'M' && file[1] == 'Z') return ProgramKind::kWindows;
    if (size >= 4 && std::memcmp(file,
                                 "\x7F"
                                 "ELF",
                                 4) == 0)
        return ProgramKind::kNative;
    return ProgramKind::kUnknown;
}

}  // namespace

// On success image points into the caller's file and nothing is copied, so it is valid only as
// long as those bytes are. On any other result it is null with size 0.
ResourceLookup FindNativeResourceImage(const uint8_t* file, size_t size, const uint8_t** image,
                                       size_t* imageSize, std::string* error) {
    std::string message;
    *image = nullptr;
    *imageSize = 0;
    ResourceLookup result = ResourceLookup::kNotAProgram;
    if (file == nullptr || KindOf(file, size) != ProgramKind::kNative) {
        message = "not an ELF file";
    } else {
        View whole{file, size, 0, size, "the file"};
        View section{};
        result = FindElfImage(whole, &section, &message);
        if (result == ResourceLookup::kFound) {
            *image = file + section.begin;
            *imageSize = static_cast<size_t>(section.end - section.begin);
        }
    }
    if (error != nullptr) *error = result == ResourceLookup::kFound ? std::string() : message;
    return result;
}

// Picks the search by the kind of file and brings both kinds to the same results and messages.
// data, kind and error may each be null when the caller does not need them.
ResourceLookup FindProgramResource(const uint8_t* file, size_t size, const char* type, const char* name,
                                   std::vector<uint8_t>* data, ProgramKind* kind, std::string* error) {
    std::string message;
    std::vector<uint8_t> found;
    // Recognised before the type and name are tested, so kind is still reported when one of those
    // is missing.
    ProgramKind recognised = file == nullptr ? ProgramKind::kUnknown : KindOf(file, size);
    ResourceLookup result = ResourceLookup::kNotAProgram;
    if (type == nullptr || name == nullptr) {
        message = "no resource type or name given";
        result = ResourceLookup::kNotFound;
    } else if (recognised == ProgramKind::kWindows) {
        View whole{file, size, 0, size, "the file"};
        // Only the PE search needs the parsed forms; for a native program ResFind gets the type
        // and name as they were given.
        result = FindPeResource(whole, ParseWanted(type), ParseWanted(name), &found, &message);
    } else if (recognised == ProgramKind::kNative) {
        const uint8_t* image = nullptr;
        size_t imageSize = 0;
        result = FindNativeResourceImage(file, size, &image, &imageSize, &message);
        if (result == ResourceLookup::kFound) {
            const void* resource = nullptr;
            uint32_t resourceSize = 0;
            bool typeFound = false;
            // ResFind takes a 32-bit size. A larger section is refused here, since the cast would
            // silently shorten it.
            if (imageSize > UINT32_MAX) {
                message = std::string("the section ") + kNativeResourceSection + " is too large for a .res";
                result = ResourceLookup::kDamaged;
            } else if (VOs::ResFind(image, static_cast<uint32_t>(imageSize), type, name, &resource,
                                    &resourceSize, &typeFound)) {
                const uint8_t* bytes = static_cast<const uint8_t*>(resource);
                // Copied, so that the result no longer depends on the caller's file bytes.
                found.assign(bytes, bytes + resourceSize);
            } else {
                message = typeFound ? "the program has no resource of that type and name"
                                    : "the program has no resources of that type";
                result = ResourceLookup::kNotFound;
            }
        }
    } else {
        message = "neither a Windows nor a native program";
    }
    if (result == ResourceLookup::kDamaged && recognised == ProgramKind::kWindows)
        message = "damaged Windows program: " + message;
    if (result == ResourceLookup::kDamaged && recognised == ProgramKind::kNative)
        message = "damaged native program: " + message;
    // A file that only began like a program is none.
    if (result == ResourceLookup::kNotAProgram) recognised = ProgramKind::kUnknown;
    if (data != nullptr) {
        // The search fills a vector of its own and only a full success hands it over, so the
        // caller never sees bytes of a failed search or from an earlier call.
        if (result == ResourceLookup::kFound)
            data->swap(found);
        else
            data->clear();
    }
    if (kind != nullptr) *kind = recognised;
    if (error != nullptr) *error = result == ResourceLookup::kFound ? std::string() : message;
    return result;
}

}  // namespace Tvx
