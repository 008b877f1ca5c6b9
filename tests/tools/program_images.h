// Small program files for the tests of tvx's resource reader: a PE image with nothing but a
// resource section, an ELF file with nothing but sections, and the .res form that a native
// program carries. Each records where its fields are, so that a test can damage one.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace program_images {

using Bytes = std::vector<uint8_t>;

// Builds PE, .res and ELF files in memory from lists of resources or sections, byte by byte and
// little-endian. The Put functions overwrite bytes that must already exist, so the builders first
// grow a buffer and then fill in its fields. MakePe and MakeRes take the same Resource list, which
// lets a test compare the two carriers of the same content. MakePe and MakeElf return the offsets
// of their fields beside the bytes, and a test can pass such an offset back to a Put function to
// damage that one field.
inline void Put16(Bytes* bytes, size_t at, uint32_t value) {
    (*bytes)[at] = static_cast<uint8_t>(value);
    (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}
// The low half goes first: 0x80000058 becomes 58 00 00 80.
inline void Put32(Bytes* bytes, size_t at, uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}
inline void Put64(Bytes* bytes, size_t at, uint64_t value) {
    Put32(bytes, at, static_cast<uint32_t>(value));
    Put32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}
// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
inline uint32_t Get32(const Bytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// One resource: type and name as "#n" for a number or a name (ASCII), a language, data.
struct Resource {
    std::string type;
    std::string name;
    uint32_t language;
    Bytes data;
};

// An empty string is not a number, so it is written as a name of length 0.
inline bool IsNumber(const std::string& id) {
    return !id.empty() && id[0] == '#';
}
// Call only when IsNumber holds: "#24" gives 24, while stoul throws if no digits follow the '#'.
inline uint32_t Number(const std::string& id) {
    return static_cast<uint32_t>(std::stoul(id.substr(1)));
}

// ---- PE ----

struct PeFile {
    Bytes bytes;
    size_t peHeader = 0;  // "PE\0\0"
    size_t optionalHeader = 0;
    size_t resourceDirectory = 0;  // data directory 2: RVA, size
    size_t sectionTable = 0;       // the one section, .rsrc
    size_t resources = 0;          // file offset of the resource directory's root
    // File offsets of the first entry at each level (of the first type and name) and of the
    // first data entry, each 8 (16) bytes: name or id, then the offset.
    size_t typeEntry = 0;
    size_t nameEntry = 0;
    size_t languageEntry = 0;
    size_t dataEntry = 0;
};

// Data entries hold addresses in the loaded image, not file offsets. An address a lies in the file
// at a - 0x1000 + 0x200, so 0x1058 is at 0x258.
constexpr uint32_t kPeSectionRva = 0x1000;
constexpr size_t kPeRawOffset = 0x200;

// A PE32 (or PE32+) image whose only section holds the resource tree of resources. Types,
// names and languages keep their first order, named entries before numbered ones as the
// format has them.
inline PeFile MakePe(const std::vector<Resource>& resources, bool plus = false) {
    struct Language {
        uint32_t id;
        Bytes data;
    };
    struct Name {
        std::string id;
        std::vector<Language> languages;
    };
    struct Type {
        std::string id;
        std::vector<Name> names;
    };
    std::vector<Type> types;
    // Resources of one type and name share their directories, wherever they stand in the list.
    // Languages are not compared, so a repeated one gives a second entry.
    for (const Resource& r : resources) {
        Type* type = nullptr;
        for (Type& t : types)
            if (t.id == r.type) type = &t;
        if (type == nullptr) type = &types.emplace_back(Type{r.type, {}});
        Name* name = nullptr;
        for (Name& n : type->names)
            if (n.id == r.name) name = &n;
        if (name == nullptr) name = &type->names.emplace_back(Name{r.name, {}});
        name->languages.push_back(Language{r.language, r.data});
    }
    // A stable partition moves names before numbers without changing the order inside either
    // group.
    auto namedFirst = [](auto& list) {
        std::stable_partition(list.begin(), list.end(), [](const auto& item) { return !IsNumber(item.id); });
    };
    namedFirst(types);
    for (Type& t : types)
        namedFirst(t.names);

    // Sizes: directories, then data entries, then name strings, then data.
    size_t directories = 16 + 8 * types.size();
    size_t leaves = 0;
    for (const Type& t : types) {
        directories += 16 + 8 * t.names.size();
        for (const Name& n : t.names) {
            directories += 16 + 8 * n.languages.size();
            leaves += n.languages.size();
        }
    }
    Bytes tree(directories + 16 * leaves);
    size_t dirAt = 0;
    size_t leafAt = directories;
    PeFile pe;
    // Fills in the two counts of a directory header, named entries at 12 and numbered ones at 14.
    // A reader tells the groups apart by these counts, so they must match the order made above.
    auto directory = [&](size_t at, const std::vector<std::string>& ids) {
        uint32_t named = 0;
        for (const std::string& id : ids)
            named += IsNumber(id) ? 0 : 1;
        Put16(&tree, at + 12, named);
        Put16(&tree, at + 14, static_cast<uint32_t>(ids.size()) - named);
    };
    // A number is stored as it is. A name is appended to the tree as a 16-bit length and 16-bit
    // characters without a terminator, and its offset is returned with the high bit set: "AB" at
    // offset 88 takes 6 bytes and gives 0x80000058.
    auto nameField = [&](const std::string& id) -> uint32_t {
        if (IsNumber(id)) return Number(id);
        uint32_t at = static_cast<uint32_t>(tree.size());
        tree.resize(tree.size() + 2 + 2 * id.size());
        Put16(&tree, at, static_cast<uint32_t>(id.size()));
        for (size_t i = 0; i < id.size(); ++i)
            Put16(&tree, at + 2 + 2 * i, static_cast<unsigned char>(id[i]));
        return at | 0x80000000u;
    };
    // Data is placed only after the last name string has been appended. The pointers stay valid
    // because types does not change from here on.
    std::vector<std::pair<size_t, const Bytes*>> pending;  // data entry, data
    size_t root = dirAt;
    std::vector<std::string> typeIds;
    for (const Type& t : types)
        typeIds.push_back(t.id);
    directory(root, typeIds);
    // dirAt is the next free directory place. It moves on before the children are laid out, so a
    // type's name directories follow it directly, ahead of the next type.
    dirAt += 16 + 8 * types.size();
    for (size_t ti = 0; ti < types.size(); ++ti) {
        const Type& t = types[ti];
        size_t typeDir = dirAt;
        // The tree is passed by address and indexed inside Put32, after nameField may have grown
        // and moved its bytes.
        Put32(&tree, root + 16 + 8 * ti, nameField(t.id));
        // The high bit says that the offset leads to another directory; a language entry leaves it
        // clear because it leads to a data entry.
        Put32(&tree, root + 20 + 8 * ti, static_cast<uint32_t>(typeDir) | 0x80000000u);
        std::vector<std::string> nameIds;
        for (const Name& n : t.names)
            nameIds.push_back(n.id);
        directory(typeDir, nameIds);
        dirAt += 16 + 8 * t.names.size();
        for (size_t ni = 0; ni < t.names.size(); ++ni) {
            const Name& n = t.names[ni];
            size_t nameDir = dirAt;
            Put32(&tree, typeDir + 16 + 8 * ni, nameField(n.id));
            Put32(&tree, typeDir + 20 + 8 * ni, static_cast<uint32_t>(nameDir) | 0x80000000u);
            // Languages are numbers, so only the count of numbered entries is set.
            Put16(&tree, nameDir + 14, static_cast<uint32_t>(n.languages.size()));
            dirAt += 16 + 8 * n.languages.size();
            for (size_t li = 0; li < n.languages.size(); ++li) {
                Put32(&tree, nameDir + 16 + 8 * li, n.languages[li].id);
                Put32(&tree, nameDir + 20 + 8 * li, static_cast<uint32_t>(leafAt));
                // The first leaf in the sorted tree, which need not be the first resource given: a
                // named type moves ahead of a numbered one.
                if (ti == 0 && ni == 0 && li == 0) {
                    pe.typeEntry = root + 16;
                    pe.nameEntry = typeDir + 16;
                    pe.languageEntry = nameDir + 16;
                    pe.dataEntry = leafAt;
                }
                pending.emplace_back(leafAt, &n.languages[li].data);
                leafAt += 16;
            }
        }
    }
    for (const auto& [entry, data] : pending) {
        // Rounds up to a multiple of 4: data that ends at 93 is followed by data at 96.
        tree.resize((tree.size() + 3) & ~size_t{3});
        // This field alone is an image address; the offsets inside the tree count from its root.
        Put32(&tree, entry, kPeSectionRva + static_cast<uint32_t>(tree.size()));
        Put32(&tree, entry + 4, static_cast<uint32_t>(data->size()));
        tree.insert(tree.end(), data->begin(), data->end());
    }
    if (types.empty()) tree.resize(16);

    // The fixed part is 96 bytes, or 112 for PE32+, followed by 16 directories of 8 bytes: 224 or
    // 240 in all.
    const size_t optionalSize = (plus ? 112 : 96) + 16 * 8;
    pe.peHeader = 0x40;
    // Skips the 4-byte signature and the 20-byte file header.
    pe.optionalHeader = pe.peHeader + 24;
    pe.sectionTable = pe.optionalHeader + optionalSize;
    size_t directoriesAt = pe.optionalHeader + (plus ? 112 : 96);
    pe.resourceDirectory = directoriesAt + 16;
    // The headers fit before the raw data: in the larger form the section table starts at 328 and
    // its one 40-byte entry ends at 368, below 0x200.
    pe.bytes.assign(kPeRawOffset + tree.size(), 0);
    Bytes& b = pe.bytes;
    b[0] = 'M';
    b[1] = 'Z';
    Put32(&b, 0x3C, static_cast<uint32_t>(pe.peHeader));
    std::memcpy(b.data() + pe.peHeader, "PE\0\0", 4);
    Put16(&b, pe.peHeader + 4, plus ? 0x8664 : 0x14C);
    Put16(&b, pe.peHeader + 6, 1);
    Put16(&b, pe.peHeader + 20, static_cast<uint32_t>(optionalSize));
    Put16(&b, pe.optionalHeader, plus ? 0x20B : 0x10B);
    // The number of directories stands right before the first one in both forms.
    Put32(&b, directoriesAt - 4, 16);
    // Without resources the directory entry stays zero, though the section and its empty root are
    // still there.
    if (!resources.empty()) {
        Put32(&b, pe.resourceDirectory, kPeSectionRva);
        Put32(&b, pe.resourceDirectory + 4, static_cast<uint32_t>(tree.size()));
    }
    std::memcpy(b.data() + pe.sectionTable, ".rsrc", 5);
    Put32(&b, pe.sectionTable + 8, static_cast<uint32_t>(tree.size()));
    Put32(&b, pe.sectionTable + 12, kPeSectionRva);
    Put32(&b, pe.sectionTable + 16, static_cast<uint32_t>(tree.size()));
    Put32(&b, pe.sectionTable + 20, static_cast<uint32_t>(kPeRawOffset));
    std::copy(tree.begin(), tree.end(), b.begin() + kPeRawOffset);
    pe.resources = kPeRawOffset;
    // Up to here the offsets counted from the root of the tree; now they count from the start of
    // the file.
    pe.typeEntry += kPeRawOffset;
    pe.nameEntry += kPeRawOffset;
    pe.languageEntry += kPeRawOffset;
    pe.dataEntry += kPeRawOffset;
    return pe;
}

// ---- .res ----

// The resource compiler's .res form: the empty entry that marks it, then each resource.
inline Bytes MakeRes(const std::vector<Resource>& resources) {
    // The marker is a header of 32 bytes with no data, whose type and name are both the number 0,
    // written FF FF 00 00.
    Bytes res(32, 0);
    Put32(&res, 4, 32);
    Put32(&res, 8, 0xFFFF);
    Put32(&res, 12, 0xFFFF);
    // A number becomes 0xFFFF and its value, 4 bytes. A name becomes 16-bit characters and a zero
    // that resize supplies, so "AB" takes 6 bytes; unlike in the PE tree there is no length in
    // front.
    auto field = [](Bytes* header, const std::string& id) {
        size_t at = header->size();
        if (IsNumber(id)) {
            header->resize(at + 4);
            Put16(header, at, 0xFFFF);
            Put16(header, at + 2, Number(id));
            return;
        }
        header->resize(at + 2 * id.size() + 2);
        for (size_t i = 0; i < id.size(); ++i)
            Put16(header, at + 2 * i, static_cast<unsigned char>(id[i]));
    };
    for (const Resource& r : resources) {
        Bytes header(8, 0);
        field(&header, r.type);
        field(&header, r.name);
        // The fixed fields start on a multiple of 4. With type "#10" and name "AB" the header
        // reaches 8 + 4 + 6 = 18, is padded to 20 and ends at 36.
        header.resize((header.size() + 3) & ~size_t{3});
        size_t fixed = header.size();
        header.resize(fixed + 16);
        Put16(&header, fixed + 6, r.language);
        Put32(&header, 0, static_cast<uint32_t>(r.data.size()));
        // Known only now that type and name have been added; it counts the whole header, these
        // first 8 bytes included.
        Put32(&header, 4, static_cast<uint32_t>(header.size()));
        res.insert(res.end(), header.begin(), header.end());
        res.insert(res.end(), r.data.begin(), r.data.end());
        // The padding is not part of the data size written above, so a reader has to round up to
        // find the next header.
        res.resize((res.size() + 3) & ~size_t{3});
    }
    return res;
}

// ---- ELF ----

constexpr uint32_t kElfProgBits = 1;
// Such a section has a size but takes no bytes in the file.
constexpr uint32_t kElfNoBits = 8;

struct ElfSection {
    std::string name;
    uint32_t type;
    Bytes data;
};

struct ElfFile {
    Bytes bytes;
    bool is64 = true;
    size_t table = 0;  // the section header table; section 0 is the null one
    size_t entrySize = 0;
    size_t names = 0;  // index of the section names' string table (the last section)
    // Field offsets in the file header.
    size_t tableField = 0;
    size_t entrySizeField = 0;
    size_t countField = 0;
    size_t namesField = 0;

    // Index 0 is the null section, so the first section given to MakeElf is at 1.
    size_t Section(size_t index) const { return table + index * entrySize; }
    // Offsets of fields in section header index.
    size_t NameField(size_t index) const { return Section(index); }
    size_t TypeField(size_t index) const { return Section(index) + 4; }
    // In the 64-bit form the flags and address before this field are 8 bytes each instead of 4,
    // which moves it from 16 to 24.
    size_t OffsetField(size_t index) const { return Section(index) + (is64 ? 24 : 16); }
    size_t SizeField(size_t index) const { return Section(index) + (is64 ? 32 : 20); }
};

// A little-endian ELF file with the given sections (numbered from 1) and a string table of
// their names after them; data, then the names, then the section table.
inline ElfFile MakeElf(const std::vector<ElfSection>& sections, bool is64 = true) {
    ElfFile elf;
    elf.is64 = is64;
    elf.entrySize = is64 ? 64 : 40;
    size_t headerSize = is64 ? 64 : 52;
    Bytes& b = elf.bytes;
    b.assign(headerSize, 0);
    std::memcpy(b.data(),
                "\x7F"
                "ELF",
                4);
    b[4] = is64 ? 2 : 1;
    b[5] = 1;
    b[6] = 1;
    Put16(&b, 16, 2);                   // an executable
    Put16(&b, 18, is64 ? 0x3E : 0x03);  // x86-64, i386
    struct Placed {
        uint32_t name;
        uint32_t type;
        size_t offset;
        size_t size;
    };
    std::vector<Placed> placed;
    // Starts with a zero byte, so that name offset 0, which the null section has, reads as an
    // empty name.
    Bytes strings(1, 0);
    auto addName = [&](const std::string& name) {
        uint32_t at = static_cast<uint32_t>(strings.size());
        strings.insert(strings.end(), name.begin(), name.end());
        strings.push_back(0);
        return at;
    };
    for (const ElfSection& s : sections) {
        b.resize((b.size() + 7) & ~size_t{7});
        // The size is recorded for each type, so a kElfNoBits section shows the size of its data
        // although the next line writes none of it.
        placed.push_back(Placed{addName(s.name), s.type, b.size(), s.data.size()});
        if (s.type != kElfNoBits) b.insert(b.end(), s.data.begin(), s.data.end());
    }
    // The table also holds its own name, so this must come before its size is taken. With one
    // section ".a" the names are at 1 and 4 and the table is 14 bytes long.
    uint32_t namesName = addName(".shstrtab");
    placed.push_back(Placed{namesName, 3, b.size(), strings.size()});
    b.insert(b.end(), strings.begin(), strings.end());
    b.resize((b.size() + 7) & ~size_t{7});
    elf.table = b.size();
    // Sections count from 1, so the size of placed is also the index of its last element: one
    // given section puts the names at 2, with 3 headers in all.
    elf.names = placed.size();
    // One header more than placed has, for the null section, which stays zero.
    b.resize(b.size() + elf.entrySize * (placed.size() + 1), 0);
    for (size_t i = 0; i < placed.size(); ++i) {
        size_t at = elf.Section(i + 1);
        Put32(&b, at, placed[i].name);
        Put32(&b, at + 4, placed[i].type);
        if (is64) {
            Put64(&b, at + 24, placed[i].offset);
            Put64(&b, at + 32, placed[i].size);
        } else {
            Put32(&b, at + 16, static_cast<uint32_t>(placed[i].offset));
            Put32(&b, at + 20, static_cast<uint32_t>(placed[i].size));
        }
    }
    // The table's offset is 8 bytes wide in the 64-bit form and 4 in the other; entry size, count
    // and names index are 16 bits in both.
    elf.tableField = is64 ? 0x28 : 0x20;
    elf.entrySizeField = is64 ? 0x3A : 0x2E;
    elf.countField = is64 ? 0x3C : 0x30;
    elf.namesField = is64 ? 0x3E : 0x32;
    if (is64)
        Put64(&b, elf.tableField, elf.table);
    else
        Put32(&b, elf.tableField, static_cast<uint32_t>(elf.table));
    Put16(&b, elf.entrySizeField, static_cast<uint32_t>(elf.entrySize));
    Put16(&b, elf.countField, static_cast<uint32_t>(placed.size() + 1));
    Put16(&b, elf.namesField, static_cast<uint32_t>(elf.names));
    return elf;
}

}  // namespace program_images
