// tvx's reader of a runner program's resources: small PE and ELF files, sound and damaged,
// and the native runner of this build against the .res it was built from.
#include "tools/tvx/program_resources.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/shell.h"
#include "program_images.h"
#include "vexil/os/posix/resource_res.h"

#ifndef VEXIL_NATIVE_RUNNER
#error "the build gives the path of the native runner and of its .res"
#endif

namespace {

using program_images::Bytes;
using program_images::ElfFile;
using program_images::MakeElf;
using program_images::MakePe;
using program_images::MakeRes;
using program_images::PeFile;
using program_images::Put16;
using program_images::Put32;
using program_images::Put64;
using program_images::Resource;
using program_images::Text;
using Tvx::FindProgramResource;
using Tvx::ProgramKind;
using Tvx::ResourceLookup;

// All that one call of FindProgramResource hands back, gathered so that a test can check the
// result, the bytes, the kind and the message together.
struct Lookup {
    ResourceLookup result;
    Bytes data;
    ProgramKind kind;
    std::string error;
};

// Runs one lookup on an image held in memory. Type and name take the "#number" form for numbers;
// other text is a name.
Lookup Find(const Bytes& file, const char* type, const char* name) {
    // The outputs start with values that no expected outcome has: three stray bytes and the error
    // "unset". Check can therefore tell whether the lookup cleared the data on failure and the
    // error on success, which empty starting values would hide.
    Lookup lookup{ResourceLookup::kFound, Bytes{1, 2, 3}, ProgramKind::kUnknown, "unset"};
    lookup.result =
        FindProgramResource(file.data(), file.size(), type, name, &lookup.data, &lookup.kind, &lookup.error);
    return lookup;
}

// What a case expects: found with data, or another result with an error that says so.
struct Expect {
    // Picks which half of Check applies, and with it the meaning of dataOrError.
    ResourceLookup result;
    std::string dataOrError;  // the data when found, else a part of the error
};

// Compares a lookup with what a case expects. A found resource must match byte for byte and leave
// no error. Any other result must leave no data, and its message need only contain the expected
// text, so a case can give just the telling part, such as "no resource", which fits both the
// missing type and the missing name message.
void Check(const Lookup& got, const Expect& expect) {
    EXPECT_EQ(got.result, expect.result) << got.error;
    if (expect.result == ResourceLookup::kFound) {
        EXPECT_EQ(std::string(got.data.begin(), got.data.end()), expect.dataOrError);
        EXPECT_EQ(got.error, "");
    } else {
        // Find put three bytes here beforehand, so this holds only if the failed lookup emptied
        // the vector.
        EXPECT_TRUE(got.data.empty());
        EXPECT_NE(got.error.find(expect.dataOrError), std::string::npos) << got.error;
    }
}

// The one set of resources behind nearly all the images here. The order within type #20 matters:
// for name #1 English comes last, so a reader that simply took the first language would return
// "german" and fail. Name #3 has neither English nor neutral, so there the first entry, 0x407, has
// to win over 0x40C.
const std::vector<Resource> kResources = {
    {"#10", "#1", 0x409, Text("ten-one")},
    {"#10", "#2", 0, Text("ten-two")},
    {"Trust", "Keys", 0x409, Text("named")},
    {"#10", "Policy", 0, Text("named name")},
    {"Numbers", "#7", 0, Text("named type")},
    // Languages: US English over neutral over others; else the first.
    {"#20", "#1", 0x407, Text("german")},
    {"#20", "#1", 0, Text("neutral")},
    {"#20", "#1", 0x409, Text("english")},
    {"#20", "#2", 0x407, Text("german")},
    {"#20", "#2", 0, Text("neutral")},
    {"#20", "#3", 0x407, Text("german")},
    {"#20", "#3", 0x40C, Text("french")},
};

// One lookup in kResources. The expectation does not depend on the file format, so the same row
// serves PE and ELF images.
struct LookupCase {
    const char* what;
    const char* type;
    const char* name;
    Expect expect;
};

// The rows that fail are near misses. 65546 is 65536 + 10, so a number cut to 16 bits would become
// 10 and wrongly find "ten-one". "KeysX" and "Key" differ from "Keys" by one character at the end,
// which catches a comparison that stops at the shorter or the longer length. "10" without # is a
// name, and no type has that name.
const LookupCase kLookups[] = {
    {"numeric type and name", "#10", "#1", {ResourceLookup::kFound, "ten-one"}},
    {"a second name of the type", "#10", "#2", {ResourceLookup::kFound, "ten-two"}},
    {"named type and name, without case", "TRUST", "keys", {ResourceLookup::kFound, "named"}},
    {"numeric type, named name", "#10", "policy", {ResourceLookup::kFound, "named name"}},
    {"named type, numeric name", "numbers", "#7", {ResourceLookup::kFound, "named type"}},
    {"US English first", "#20", "#1", {ResourceLookup::kFound, "english"}},
    {"then neutral", "#20", "#2", {ResourceLookup::kFound, "neutral"}},
    {"then the first other", "#20", "#3", {ResourceLookup::kFound, "german"}},
    {"no such type", "#11", "#1", {ResourceLookup::kNotFound, "no resources of that type"}},
    {"no such name", "#10", "#3", {ResourceLookup::kNotFound, "no resource of that type and name"}},
    {"a number never names a named entry", "#10", "#Policy", {ResourceLookup::kNotFound, "no resource"}},
    {"digits without # name no number", "10", "#1", {ResourceLookup::kNotFound, "no resources of that type"}},
    {"a longer name does not match a prefix", "Trust", "KeysX", {ResourceLookup::kNotFound, "no resource"}},
    {"a shorter name does not match", "Trust", "Key", {ResourceLookup::kNotFound, "no resource"}},
    {"a number beyond 16 bits", "#65546", "#1", {ResourceLookup::kNotFound, "no resources"}},
};

// Builds the same resources into four containers and expects the same answer from each, so that a
// caller need not care which format a program has.
TEST(ProgramResources, LooksUpWindowsAndNativeProgramsAlike) {
    // The ELF32 image puts a .text section ahead of vexil_rc, so the reader has to find the
    // section by its name and cannot rely on its position.
    const struct {
        const char* what;
        Bytes file;
        ProgramKind kind;
    } programs[] = {
        {"PE32", MakePe(kResources).bytes, ProgramKind::kWindows},
        {"PE32+", MakePe(kResources, true).bytes, ProgramKind::kWindows},
        {"ELF64", MakeElf({{"vexil_rc", program_images::kElfProgBits, MakeRes(kResources)}}).bytes,
         ProgramKind::kNative},
        {"ELF32",
         MakeElf({{".text", program_images::kElfProgBits, Text("code")},
                  {"vexil_rc", program_images::kElfProgBits, MakeRes(kResources)}},
                 false)
             .bytes,
         ProgramKind::kNative},
    };
    for (const auto& program : programs) {
        for (const LookupCase& c : kLookups) {
            SCOPED_TRACE(std::string(program.what) + ": " + c.what);
            Lookup got = Find(program.file, c.type, c.name);
            Check(got, c.expect);
            // The kind is checked for the failed lookups too: a program without the wanted
            // resource is still recognised as Windows or native.
            EXPECT_EQ(got.kind, program.kind);
        }
    }
}

// Success with no data must stay distinct from a resource that is missing, so the result is what
// tells them apart, not the size of the data.
TEST(ProgramResources, EmptyWindowsResourceIsFound) {
    // Windows finds a resource of no bytes. (The .res search skips empty entries, since the
    // first one only marks the format, so the native programs are not in this case.)
    Check(Find(MakePe({{"#30", "#1", 0, Text("")}}).bytes, "#30", "#1"), {ResourceLookup::kFound, ""});
}

// A sound program that has no resources gives kNotFound, not kDamaged. Each image below lacks them
// in a different way.
TEST(ProgramResources, ProgramsWithoutResources) {
    PeFile bare = MakePe({});
    Check(Find(bare.bytes, "#10", "#1"), {ResourceLookup::kNotFound, "carries no resources"});
    // Fewer data directories than the resource entry needs.
    PeFile few = MakePe(kResources);
    // The resource entry is number 2 in the data directories, counting from 0, and each entry has
    // 8 bytes. Going back 16 bytes reaches the start of the array, and 4 more the count in front
    // of it. A count of 2 leaves entries 0 and 1 only, so the resource entry no longer counts
    // although its bytes are still there.
    Put32(&few.bytes, few.resourceDirectory - 16 - 4, 2);
    Check(Find(few.bytes, "#10", "#1"), {ResourceLookup::kNotFound, "carries no resources"});
    // Section names that contain vexil_rc or begin like it. All three hold valid resources, so a
    // match by prefix or by part of the name would find "ten-one" and fail the test.
    ElfFile elf = MakeElf({{".vexil_rc", program_images::kElfProgBits, MakeRes(kResources)},
                           {"vexil_rc2", program_images::kElfProgBits, MakeRes(kResources)},
                           {"vexil", program_images::kElfProgBits, MakeRes(kResources)}});
    Check(Find(elf.bytes, "#10", "#1"), {ResourceLookup::kNotFound, "no section vexil_rc"});
    ElfFile noTable = MakeElf({{"vexil_rc", program_images::kElfProgBits, MakeRes(kResources)}});
    // An ELF file with a section table offset of 0 has no section table, which is allowed and so
    // is not damage. MakeElf builds a 64-bit image unless told otherwise, hence the 8-byte write.
    Put64(&noTable.bytes, noTable.tableField, 0);
    Check(Find(noTable.bytes, "#10", "#1"), {ResourceLookup::kNotFound, "no section table"});
}

// Files of another kind give kNotAProgram, kept apart from kDamaged, which is for files that are
// recognised as programs but do not hold together.
TEST(ProgramResources, OtherFilesAreNoPrograms) {
    Bytes dos(128, 0);
    dos[0] = 'M';
    dos[1] = 'Z';
    // The header offset at 0x3C points to byte 64, which lies inside the 128 bytes but holds zeros
    // instead of a PE signature. An offset past the end of the file is a different case and counts
    // as damage.
    Put32(&dos, 0x3C, 64);
    ElfFile bigEndian = MakeElf({{"vexil_rc", program_images::kElfProgBits, MakeRes(kResources)}});
    // Byte 5 of an ELF file gives its byte order, and 2 means big-endian. That is a valid value
    // for a program this reader does not take, while the value 0 in the damage cases below is no
    // byte order at all.
    bigEndian.bytes[5] = 2;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"text", Text("#!/bin/sh\necho not a program\n")},
        {"one byte of MZ", Text("M")},
        {"a DOS program", dos},
        {"a big-endian ELF", bigEndian.bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lookup got = Find(c.file, "#10", "#1");
        EXPECT_EQ(got.result, ResourceLookup::kNotAProgram) << got.error;
        EXPECT_EQ(got.kind, ProgramKind::kUnknown);
        EXPECT_FALSE(got.error.empty());
        EXPECT_TRUE(got.data.empty());
    }
}

// Damage done to a sound image, and the part of the error that must name it.
struct PeDamage {
    const char* what;
    // Changes the image in place. It gets the whole PeFile, not just the bytes, because the
    // offsets recorded there say where each field lies in that image.
    std::function<void(PeFile*)> damage;
    const char* error;
};

// Breaks one field at a time and expects kDamaged, no data and a message that names the broken
// part, so a case cannot pass because some other check happened to fail first.
TEST(ProgramResources, DamagedWindowsProgramsAreReportedNotRead) {
    // In a directory entry the top bit of the second field says that it leads to another
    // directory, and the other bits are an offset from the start of the resources. So 0x80000000
    // leads back to the root, 0x10 without the bit claims to be data, and 0xFFFFFFF0 is a
    // directory far past the end. A data entry holds the address first and the size 4 bytes later;
    // a size of 0xFFFFFFFF would wrap round if added to an offset in 32 bits.
    const PeDamage cases[] = {
        {"cut inside the DOS header", [](PeFile* pe) { pe->bytes.resize(0x30); },
         "DOS header runs past the end"},
        {"PE header offset past the end", [](PeFile* pe) { Put32(&pe->bytes, 0x3C, 0xFFFFFFF0u); },
         "PE header runs past the end of the file"},
        {"cut inside the optional header", [](PeFile* pe) { pe->bytes.resize(pe->optionalHeader + 50); },
         "optional header runs past the end"},
        {"optional header of unknown magic", [](PeFile* pe) { Put16(&pe->bytes, pe->optionalHeader, 0x107); },
         "neither PE32 nor PE32+ (magic 0x107)"},
        {"optional header too short for its directories",
         [](PeFile* pe) { Put16(&pe->bytes, pe->peHeader + 20, 64); }, "ends before its data directories"},
        {"more data directories than the optional header holds",
         [](PeFile* pe) { Put32(&pe->bytes, pe->resourceDirectory - 16 - 4, 0x10000000); },
         "data directories run past"},
        {"section table past the end", [](PeFile* pe) { Put16(&pe->bytes, pe->peHeader + 6, 0xFFFF); },
         "section table runs past the end of the file"},
        {"resource directory outside every section",
         [](PeFile* pe) { Put32(&pe->bytes, pe->resourceDirectory, 0x9000); },
         "resource directory lies outside every section"},
        {"resource section's raw data past the end",
         [](PeFile* pe) { Put32(&pe->bytes, pe->sectionTable + 20, 0x7FFFFFFF); },
         "resource directory lies past the end of the file"},
        {"resource section cut short by the file", [](PeFile* pe) { pe->bytes.resize(pe->resources + 8); },
         "resource directory runs past the end of the file"},
        {"more entries than the directory holds",
         [](PeFile* pe) { Put16(&pe->bytes, pe->resources + 14, 0xFFFF); },
         "entry table of the resource directory runs past the end"},
        {"a type entry that loops to the root",
         [](PeFile* pe) { Put32(&pe->bytes, pe->typeEntry + 4, 0x80000000u); }, "points back at a directory"},
        {"a name entry that loops to the root",
         [](PeFile* pe) { Put32(&pe->bytes, pe->nameEntry + 4, 0x80000000u); }, "points back at a directory"},
        {"a name entry that loops to its own directory",
         [](PeFile* pe) {
             // The value read from the type entry already has the directory bit set, so it can be
             // copied unchanged into the name entry, which then leads to the directory that
             // contains it.
             uint32_t typeDirectory = program_images::Get32(pe->bytes, pe->typeEntry + 4);
             Put32(&pe->bytes, pe->nameEntry + 4, typeDirectory);
         },
         "points back at a directory"},
        {"a type entry pointing at data", [](PeFile* pe) { Put32(&pe->bytes, pe->typeEntry + 4, 0x10); },
         "points at data where a directory belongs"},
        {"a language entry pointing at a directory",
         [](PeFile* pe) { Put32(&pe->bytes, pe->languageEntry + 4, 0x80000000u); },
         "points at a directory where data belongs"},
        {"a subdirectory past the end", [](PeFile* pe) { Put32(&pe->bytes, pe->nameEntry + 4, 0xFFFFFFF0u); },
         "resource name directory runs past the end"},
        {"a data entry past the end",
         [](PeFile* pe) { Put32(&pe->bytes, pe->languageEntry + 4, 0x7FFFFFFF); },
         "data entry runs past the end"},
        {"data outside every section", [](PeFile* pe) { Put32(&pe->bytes, pe->dataEntry, 0x40000); },
         "data lies outside every section"},
        {"data running past its section",
         [](PeFile* pe) { Put32(&pe->bytes, pe->dataEntry + 4, 0x7FFFFFFF); }, "data runs past the end"},
        {"data past its section but not the file",
         [](PeFile* pe) {
             // The added 0x400 bytes make room in the file for the size of 0x300 set next. Only
             // the check against the section's own end can then refuse the data; without the added
             // bytes the end of the file might do it instead.
             pe->bytes.resize(pe->bytes.size() + 0x400);
             Put32(&pe->bytes, pe->dataEntry + 4, 0x300);
         },
         "data runs past the end of its section"},
        {"data of the largest size", [](PeFile* pe) { Put32(&pe->bytes, pe->dataEntry + 4, 0xFFFFFFFFu); },
         "data runs past the end"},
    };
    // PE32 and PE32+ have optional headers of different lengths, so the directories and the
    // section table lie elsewhere. Each damage is tried on both.
    for (bool plus : {false, true}) {
        for (const PeDamage& c : cases) {
            SCOPED_TRACE(std::string(plus ? "PE32+: " : "PE32: ") + c.what);
            // Every case gets a new image, since the damage changes it in place and would
            // otherwise add up from case to case.
            PeFile pe = MakePe(kResources, plus);
            // The first type, name and language lead to "Trust"/"Keys".
            ASSERT_EQ(Find(pe.bytes, "Trust", "Keys").result, ResourceLookup::kFound);
            c.damage(&pe);
            Lookup got = Find(pe.bytes, "Trust", "Keys");
            Check(got, {ResourceLookup::kDamaged, c.error});
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the message begins with the prefix.
            EXPECT_EQ(got.error.rfind("damaged Windows program: ", 0), 0u) << got.error;
        }
    }
}

TEST(ProgramResources, DamagedNamesInTheResourceSection) {
    // A named entry's string is read only when a name is asked for; then it must fit.
    PeFile pe = MakePe(kResources);
    // The top bit marks the entry as named, and the remaining bits, 0x7FFFFF00, place its string
    // far beyond the resources.
    Put32(&pe.bytes, pe.typeEntry, 0x80000000u | 0x7FFFFF00u);
    Check(Find(pe.bytes, "Trust", "Keys"), {ResourceLookup::kDamaged, "resource name runs past the end"});
    // The type entry is still broken here, yet a lookup by number succeeds, because it passes over
    // named entries without reading their strings.
    Check(Find(pe.bytes, "#10", "#1"), {ResourceLookup::kFound, "ten-one"});
    // A string whose length runs past the section.
    uint32_t string = program_images::Get32(MakePe(kResources).bytes, pe.typeEntry) & 0x7FFFFFFFu;
    // Puts the sound offset back so that only the length written next is wrong. It had to come
    // from a second image, as the field in this one was overwritten; that works because both are
    // built from the same resources and so have the same layout.
    Put32(&pe.bytes, pe.typeEntry, 0x80000000u | string);
    // The string starts with its length in 16-bit characters, so 0xFFFF claims 131070 bytes, more
    // than the section has left.
    Put16(&pe.bytes, pe.resources + string, 0xFFFF);
    Check(Find(pe.bytes, "Trust", "Keys"), {ResourceLookup::kDamaged, "resource name runs past the end"});
}

struct ElfDamage {
    const char* what;
    // Has to be a std::function and not a plain function pointer, because several cases capture
    // the put helper.
    std::function<void(ElfFile*)> damage;
    const char* error;
};

TEST(ProgramResources, DamagedNativeProgramsAreReportedNotRead) {
    // Writes a field whose width depends on the ELF class: 8 bytes in ELF64, 4 in ELF32. The value
    // is cut to the low 32 bits for ELF32, so a number near the 64-bit limit ends up near the
    // 32-bit one: ~0 - 8 becomes 0xFFFFFFF7. Name, type and count fields have the same width in
    // both classes and are written directly.
    auto put = [](ElfFile* elf, size_t at, uint64_t value) {
        if (elf->is64)
            Put64(&elf->bytes, at, value);
        else
            Put32(&elf->bytes, at, static_cast<uint32_t>(value));
    };
    // Section 1 is vexil_rc, as header 0 is the empty one that opens the table. A section table 10
    // bytes before the end has no room for even one header, which takes 40 bytes in ELF32 and 64
    // in ELF64. Giving vexil_rc the size of the whole file is too much only because the section
    // does not start at 0, so the check has to take offset and size together.
    const ElfDamage cases[] = {
        {"cut inside the header", [](ElfFile* elf) { elf->bytes.resize(20); },
         "ELF header runs past the end"},
        {"unknown class", [](ElfFile* elf) { elf->bytes[4] = 3; }, "unknown class"},
        {"unknown byte order", [](ElfFile* elf) { elf->bytes[5] = 0; }, "unknown byte order"},
        {"section table past the end",
         [put](ElfFile* elf) { put(elf, elf->tableField, elf->bytes.size() - 10); },
         "section table runs past the end of the file"},
        {"section table far past the end",
         [put](ElfFile* elf) { put(elf, elf->tableField, ~uint64_t{0} - 8); },
         "section table runs past the end of the file"},
        {"more sections than the file holds",
         [](ElfFile* elf) { Put16(&elf->bytes, elf->countField, 0xFF00); },
         "section table runs past the end of the file"},
        {"a count in the first header beyond the file",
         [put](ElfFile* elf) {
             // With a count of 0 in the ELF header, the real count is taken from the size field of
             // section header 0. The value put there for ELF64 is so large that multiplying it by
             // 64 bytes a header overflows 64 bits, so a plain product could look small enough to
             // fit.
             Put16(&elf->bytes, elf->countField, 0);
             put(elf, elf->SizeField(0), ~uint64_t{0} / 2);
         },
         "section table runs past the end of the file"},
        {"section headers too small", [](ElfFile* elf) { Put16(&elf->bytes, elf->entrySizeField, 16); },
         "smaller than the format's"},
        {"names table index out of range", [](ElfFile* elf) { Put16(&elf->bytes, elf->namesField, 40); },
         "string table is not a section"},
        {"names table past the end",
         [put](ElfFile* elf) { put(elf, elf->OffsetField(elf->names), elf->bytes.size() + 100); },
         "string table runs past the end of the file"},
        {"names table without bytes",
         [](ElfFile* elf) { Put32(&elf->bytes, elf->TypeField(elf->names), program_images::kElfNoBits); },
         "holds no bytes in the file"},
        {"a name offset past the names table",
         [](ElfFile* elf) { Put32(&elf->bytes, elf->NameField(1), 0x10000); },
         "name lies past the end of the section names"},
        {"a name that runs off the end of the names table",
         [put](ElfFile* elf) {
             // Cut the table just inside the first name, "vexil_rc".
             put(elf, elf->SizeField(elf->names), 4);
         },
         "name runs past the end of the section names"},
        {"the resource section holds no bytes",
         [](ElfFile* elf) { Put32(&elf->bytes, elf->TypeField(1), program_images::kElfNoBits); },
         "holds no data of the program"},
        {"the resource section past the end",
         [put](ElfFile* elf) { put(elf, elf->SizeField(1), elf->bytes.size()); },
         "section vexil_rc runs past the end of the file"},
        {"the resource section at a huge offset",
         [put](ElfFile* elf) { put(elf, elf->OffsetField(1), elf->is64 ? ~uint64_t{0} - 4 : 0xFFFFFFFFu); },
         "section vexil_rc runs past the end of the file"},
    };
    for (bool is64 : {true, false}) {
        for (const ElfDamage& c : cases) {
            SCOPED_TRACE(std::string(is64 ? "ELF64: " : "ELF32: ") + c.what);
            ElfFile elf = MakeElf({{"vexil_rc", program_images::kElfProgBits, MakeRes(kResources)}}, is64);
            // Shows that the image was sound before the damage. A mistake in building it would
            // otherwise look like damage correctly reported.
            ASSERT_EQ(Find(elf.bytes, "#10", "#1").result, ResourceLookup::kFound);
            c.damage(&elf);
            Lookup got = Find(elf.bytes, "#10", "#1");
            Check(got, {ResourceLookup::kDamaged, c.error});
            EXPECT_EQ(got.error.rfind("damaged native program: ", 0), 0u) << got.error;
        }
    }
}

// The other tests use images built by the test helpers; this one reads a real runner, so the
// reader is also held to what the build's own tools produce.
TEST(ProgramResources, ReadsTheNativeRunnerOfThisBuild) {
    Bytes runner = test_shell::ReadAll(VEXIL_NATIVE_RUNNER);
    Bytes res = test_shell::ReadAll(VEXIL_NATIVE_RUNNER_RES);
    ASSERT_FALSE(runner.empty());
    // The empty entry that opens a .res takes 32 bytes, so a larger file has something after it.
    ASSERT_GT(res.size(), 32u);
    // The section holds the .res and nothing else.
    const uint8_t* image = nullptr;
    size_t imageSize = 0;
    std::string error;
    ASSERT_EQ(Tvx::FindNativeResourceImage(runner.data(), runner.size(), &image, &imageSize, &error),
              ResourceLookup::kFound)
        << error;
    // Comparing the whole image shows that the section has neither padding nor a second .res after
    // the first, either of which would change its size.
    EXPECT_EQ(Bytes(image, image + imageSize), res);
    // The icon group and the error dialog, as the runner itself finds them.
    for (const auto& [type, name] : {std::pair{"#14", "#1"}, std::pair{"#5", "#113"}}) {
        SCOPED_TRACE(std::string(type) + " " + name);
        const void* expected = nullptr;
        uint32_t expectedSize = 0;
        bool typeFound = false;
        // Searches the .res directly, without the ELF file around it, and so gives the bytes to
        // expect independently of tvx's path through the section table.
        ASSERT_TRUE(VOs::ResFind(res.data(), static_cast<uint32_t>(res.size()), type, name, &expected,
                                 &expectedSize, &typeFound));
        Lookup got = Find(runner, type, name);
        ASSERT_EQ(got.result, ResourceLookup::kFound) << got.error;
        EXPECT_EQ(got.kind, ProgramKind::kNative);
        const uint8_t* bytes = static_cast<const uint8_t*>(expected);
        EXPECT_EQ(got.data, Bytes(bytes, bytes + expectedSize));
    }
    // Type #5 was found just above, so the message has to blame the name and not the type.
    Check(Find(runner, "#5", "#114"), {ResourceLookup::kNotFound, "no resource of that type and name"});
}

}  // namespace
