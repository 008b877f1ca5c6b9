// VReg on both targets: roots and paths, the load order over the two hives, conversions,
// saves, deletes that remove emptied parents, enumeration and counts, wide mode.
#include "vexil/core/vreg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/registry_sandbox.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

namespace {

// Gives each test a key name of its own, built from the test's name, plus a full path outside the
// two product roots. Tests write through VReg and check either through Load or by opening the key
// directly with KeyExists, which does not depend on VReg's own lookup.
class VRegTest : public RegistrySandbox {
  protected:
    VRegTest() : key_("Vexil Test " + test_), full_(Own("Software\\Vexil Tests")) {}
    void SetUp() override { RegistrySandbox::SetUp(); }
    void TearDown() override {
        // Wide mode outlives the test that sets it. Resetting it here covers a test that stops
        // early at a failed ASSERT, and it happens before the base class finishes its own
        // teardown.
        VSettings::Set(VSettings::kWideMode, 0);
        RegistrySandbox::TearDown();
    }
    // Names the keys the tests write: key_ below either root and the full path. A test that writes
    // anywhere else must have its key added here.
    std::vector<std::string> OwnedKeys() const override {
        return {std::string(VReg::kCompanyRoot) + key_, std::string(VReg::kOnlineServiceRoot) + key_,
                Own("Software\\Vexil Tests")};
    }
    // Folds the outcome into one string so that a single comparison checks either the text or the
    // error code: a missing value gives "<error 2>". The 300-byte buffer also limits what a test
    // can see of a long text.
    std::string Load(const std::string& key, const char* name, uint32_t flags) const {
        char text[300];
        if (!VReg::LoadString(key.c_str(), name, flags, text, sizeof(text)))
            return "<error " + std::to_string(VOs::GetLastError()) + ">";
        return text;
    }
    // Looks in exactly one hive, with no fallback to the other. A key that cannot be opened for
    // another reason also counts as absent.
    static bool KeyExists(uint32_t hive, const std::string& path) {
        VOs::RegKey key = nullptr;
        if (!VOs::RegistryOpen(hive, path.c_str(), VOs::kKeyRead, &key)) return false;
        VOs::RegistryClose(key);
        return true;
    }
    const std::string key_;   // below the company root
    const std::string full_;  // a full path of the test's own (flag 0x10)
};

TEST_F(VRegTest, RootsAndKeyPaths) {
    char buffer[VOs::kPathCapacity];
    // The root ends in a backslash, so a key name is appended to it directly.
    ASSERT_TRUE(VReg::GetRootPath(0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Software\\Quorvane Entertainment\\");
    ASSERT_TRUE(VReg::GetRootPath(VReg::kOnlineRoot, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Software\\Vontaro\\");
    ASSERT_TRUE(VReg::BuildKeyPath("Internal", 0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Software\\Quorvane Entertainment\\Internal");
    // With kFullPath the key is taken as it stands, and the root flag beside it has no effect.
    ASSERT_TRUE(
        VReg::BuildKeyPath("Software\\Other", VReg::kFullPath | VReg::kOnlineRoot, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Software\\Other");

    EXPECT_FALSE(VReg::GetRootPath(0, nullptr, 10));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // A size of zero is a bad argument, while a size that is merely too small, as below, is
    // reported as an insufficient buffer.
    EXPECT_FALSE(VReg::GetRootPath(0, buffer, 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // A path that would be cut names another key: it is refused instead.
    EXPECT_FALSE(VReg::GetRootPath(0, buffer, 10));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInsufficientBuffer);
    // The company root has 32 characters and "Internal" 8, so the path needs 41 bytes with its
    // terminator.
    EXPECT_FALSE(VReg::BuildKeyPath("Internal", 0, buffer, 20));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInsufficientBuffer);
    // Root, key and terminator together fill kPathCapacity exactly. One more character gives a
    // different error from the short buffer above, because the path itself is too long whatever
    // room the caller has.
    std::string longest(VOs::kPathCapacity - 1 - strlen(VReg::kCompanyRoot), 'k');
    EXPECT_TRUE(VReg::BuildKeyPath(longest.c_str(), 0, buffer, sizeof(buffer)));
    EXPECT_FALSE(VReg::BuildKeyPath((longest + "k").c_str(), 0, buffer, sizeof(buffer)));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
    // A save builds the same path and so fails with the same code.
    EXPECT_FALSE(VReg::SaveString((longest + "k").c_str(), "Value", 0, "x"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFilenameExcedRange);
}

TEST_F(VRegTest, LoadsPreferTheUserUnlessTheFlagsSayOtherwise) {
    // Three values set up the cases: "Both" differs between the hives, which shows where a load
    // found it, and "MachineOnly" can be reached only by falling back from the user's hive.
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Both", 0, "user"));
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Both", VReg::kLocalMachine, "machine"));
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "MachineOnly", VReg::kLocalMachine, "only machine"));
    EXPECT_EQ(Load(key_, "Both", 0), "user");
    EXPECT_EQ(Load(key_, "Both", VReg::kLocalMachine), "machine");
    EXPECT_EQ(Load(key_, "Both", VReg::kUserOnly), "user");
    EXPECT_EQ(Load(key_, "MachineOnly", 0), "only machine");
    // kUserOnly switches the fallback off, so the machine's value is not found.
    EXPECT_EQ(Load(key_, "MachineOnly", VReg::kUserOnly), "<error 2>");
    EXPECT_EQ(Load(key_, "Nowhere", 0), "<error 2>");
    // Each of the two flags rules out the other's hive, so none is left to try. The result is the
    // cannot-open error, not file-not-found.
    EXPECT_EQ(Load(key_, "Both", VReg::kUserOnly | VReg::kLocalMachine), "<error 1011>");

    // The user's value gone, the machine's shows through.
    ASSERT_TRUE(VReg::DeleteValue(key_.c_str(), "Both", VReg::kUserOnly));
    EXPECT_EQ(Load(key_, "Both", 0), "machine");
}

TEST_F(VRegTest, LoadDataReportsItsSizeAndRefusesASmallBuffer) {
    const unsigned char blob[] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(VReg::SaveData(key_.c_str(), "Blob", 0, blob, sizeof(blob)));
    unsigned char buffer[6] = {};
    // 99 is a marker: it shows that the call wrote the size, including the zero written on failure
    // further down.
    uint32_t bytes = 99;
    ASSERT_TRUE(VReg::LoadData(key_.c_str(), "Blob", 0, buffer, sizeof(buffer), &bytes));
    EXPECT_EQ(bytes, sizeof(blob));
    EXPECT_EQ(memcmp(buffer, blob, sizeof(blob)), 0);
    // The size output is optional.
    EXPECT_TRUE(VReg::LoadData(key_.c_str(), "Blob", 0, buffer, sizeof(buffer), nullptr));

    bytes = 99;
    // Five bytes cannot take the six stored. kUserOnly matters here: with both hives the search
    // would go on to the machine and report its missing value instead.
    EXPECT_FALSE(VReg::LoadData(key_.c_str(), "Blob", VReg::kUserOnly, buffer, 5, &bytes));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);
    EXPECT_EQ(bytes, 0u);
    bytes = 99;
    EXPECT_FALSE(VReg::LoadData(key_.c_str(), "Missing", 0, buffer, sizeof(buffer), &bytes));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(VRegTest, NumbersAndStringsConvert) {
    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "Seven", 0, 7));
    // The largest value must print as unsigned, not as -1.
    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "Top", 0, 0xFFFFFFFFu));
    EXPECT_EQ(Load(key_, "Seven", 0), "7");
    EXPECT_EQ(Load(key_, "Top", 0), "4294967295");
    uint32_t value = 0;
    ASSERT_TRUE(VReg::LoadValue(key_.c_str(), "Seven", 0, &value));
    EXPECT_EQ(value, 7u);

    // Text is read as strtoul does with base 0: leading spaces and a sign are accepted, 0x means
    // hexadecimal and a leading 0 octal, and reading stops at the first character that does not
    // fit. So "010" is 8, "089" stops before the 8 and gives 0, and "-1" wraps to 0xFFFFFFFF.
    // Larger numbers stay at 0xFFFFFFFF and do not wrap, so "4294967296" is not 0.
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"0x10", 16},
        {"16", 16},
        {"010", 8},
        {"  42", 42},
        {"+9", 9},
        {"-1", 0xFFFFFFFF},
        {"0XfF", 255},
        {"12abc", 12},
        {"abc", 0},
        {"0x", 0},
        {"089", 0},
        {"", 0},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF},
        {"99999999999999999999", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Text", 0, c.text));
        // 12345 is not among the expected results, so a call that succeeds without writing would
        // be noticed.
        value = 12345;
        ASSERT_TRUE(VReg::LoadValue(key_.c_str(), "Text", 0, &value)) << c.text;
        EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    }

    // Other types succeed and leave the number alone.
    const unsigned char blob[] = {9, 9};
    ASSERT_TRUE(VReg::SaveData(key_.c_str(), "Blob", 0, blob, sizeof(blob)));
    value = 12345;
    ASSERT_TRUE(VReg::LoadValue(key_.c_str(), "Blob", 0, &value));
    EXPECT_EQ(value, 12345u);
    // A string longer than the number's 256-byte area does not fit it.
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Long", 0, std::string(300, '1').c_str()));
    // 300 digits exceed the 256 bytes. The flag keeps the user's error from being replaced by that
    // of the second hive.
    EXPECT_FALSE(VReg::LoadValue(key_.c_str(), "Long", VReg::kUserOnly, &value));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);
    // With both hives the last one tried speaks: the machine has no such value.
    EXPECT_FALSE(VReg::LoadValue(key_.c_str(), "Long", 0, &value));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

TEST_F(VRegTest, LoadStringAlwaysTerminates) {
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Text", 0, "abcdef"));
    // Seven bytes are exactly the six letters and the terminator.
    char buffer[7];
    // Filled with a visible character, so that a missing terminator cannot pass by luck.
    memset(buffer, 'x', sizeof(buffer));
    ASSERT_TRUE(VReg::LoadString(key_.c_str(), "Text", 0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "abcdef");
    // Six bytes would hold the letters but not the terminator. Stored text is then refused, not
    // cut.
    EXPECT_FALSE(VReg::LoadString(key_.c_str(), "Text", VReg::kUserOnly, buffer, 6));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);

    // Data without a terminator: binary data is left as read, with a zero after it.
    const char raw[] = {'r', 'a', 'w'};
    ASSERT_TRUE(VReg::SaveData(key_.c_str(), "Raw", 0, raw, sizeof(raw)));
    memset(buffer, 'x', sizeof(buffer));
    ASSERT_TRUE(VReg::LoadString(key_.c_str(), "Raw", 0, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "raw");
    memset(buffer, 'x', sizeof(buffer));
    // Unlike stored text, binary data that fills the buffer still succeeds: the last byte gives
    // way to the terminator, so three bytes of room yield "ra".
    ASSERT_TRUE(VReg::LoadString(key_.c_str(), "Raw", 0, buffer, 3));
    EXPECT_STREQ(buffer, "ra");
}

TEST_F(VRegTest, SavesGoToOneHiveBelowTheChosenRoot) {
    ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Where", VReg::kOnlineRoot, "online"));
    // Spelling the path out and reading it back with kFullPath checks the root that the save chose
    // without using the root flag again.
    std::string online = std::string("Software\\Vontaro\\") + key_;
    EXPECT_TRUE(KeyExists(VOs::kHiveCurrentUser, online));
    EXPECT_FALSE(KeyExists(VOs::kHiveLocalMachine, online));
    EXPECT_EQ(Load(online, "Where", VReg::kFullPath), "online");
    // The same key name below the company root is a different key, and it has no such value.
    EXPECT_EQ(Load(key_, "Where", 0), "<error 2>");

    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "Flushed", VReg::kLocalMachine | VReg::kFlush, 3));
    // Neither the machine save nor the failed load above has created the key in the user's hive.
    EXPECT_FALSE(KeyExists(VOs::kHiveCurrentUser, std::string(VReg::kCompanyRoot) + key_));
    EXPECT_TRUE(KeyExists(VOs::kHiveLocalMachine, std::string(VReg::kCompanyRoot) + key_));

    // Binary by default, multi-string with 0x80; null data is the empty text.
    const char multi[] = "a\0b\0";
    // The literal has four characters and an implicit terminator, so five bytes are saved.
    ASSERT_TRUE(VReg::SaveData(full_.c_str(), "Multi", VReg::kFullPath | VReg::kSaveMultiString, multi,
                               sizeof(multi)));
    ASSERT_TRUE(VReg::SaveData(full_.c_str(), "Binary", VReg::kFullPath, multi, sizeof(multi)));
    ASSERT_TRUE(VReg::SaveData(full_.c_str(), "Nothing", VReg::kFullPath, nullptr, 0));
    // Null data is accepted with size 0 or 1, the one byte being the terminator of the empty text.
    // A larger size would claim bytes that do not exist and is refused below.
    ASSERT_TRUE(VReg::SaveData(full_.c_str(), "Zero", VReg::kFullPath, nullptr, 1));
    EXPECT_FALSE(VReg::SaveData(full_.c_str(), "Overrun", VReg::kFullPath, nullptr, 8));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    VOs::RegKey key = nullptr;
    // The registry is queried directly because the VReg loads do not report a value's type.
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, full_.c_str(), VOs::kKeyRead, &key));
    struct Expected {
        const char* name;
        uint32_t type;
        uint32_t size;
    } expected[] = {{"Multi", VOs::kRegMultiSz, sizeof(multi)},
                    {"Binary", VOs::kRegBinary, sizeof(multi)},
                    {"Nothing", VOs::kRegBinary, 0},
                    {"Zero", VOs::kRegBinary, 1}};
    for (const Expected& e : expected) {
        uint32_t type = 0;
        uint32_t size = 0;
        // A null data pointer asks for the type and size alone.
        EXPECT_TRUE(VOs::RegistryQueryValue(key, e.name, &type, nullptr, &size)) << e.name;
        EXPECT_EQ(type, e.type) << e.name;
        EXPECT_EQ(size, e.size) << e.name;
    }
    // Reached after failed EXPECTs as well, since those do not leave the function.
    VOs::RegistryClose(key);
}

TEST_F(VRegTest, NamesIgnoreCase) {
    ASSERT_TRUE(VReg::SaveString((key_ + "\\Sub Key").c_str(), "Value", 0, "first"));
    ASSERT_TRUE(VReg::SaveString((key_ + "\\SUB KEY").c_str(), "VALUE", 0, "second"));
    EXPECT_EQ(Load(key_ + "\\sub key", "value", 0), "second");
    // A count of one shows that the second save replaced the first value and did not add another
    // beside it.
    uint32_t count = 0;
    ASSERT_TRUE(VReg::GetValueCount((key_ + "\\sUb kEy").c_str(), 0, &count));
    EXPECT_EQ(count, 1u);
}

TEST_F(VRegTest, DeleteValueRemovesTheKeysItEmpties) {
    std::string a = full_ + "\\A";
    // This value keeps the test's top key from being emptied, so the removal of parents has a
    // place to stop.
    ASSERT_TRUE(VReg::SaveString(full_.c_str(), "Stay", VReg::kFullPath, "content"));
    // The save creates the missing keys on the way, so A and B exist without values of their own.
    ASSERT_TRUE(VReg::SaveString((a + "\\B\\C").c_str(), "Only", VReg::kFullPath, "x"));
    ASSERT_TRUE(VReg::SaveString((a + "\\Other").c_str(), "Other", VReg::kFullPath, "y"));

    // C and B go; A keeps its other sub-key.
    ASSERT_TRUE(VReg::DeleteValue((a + "\\B\\C").c_str(), "Only", VReg::kFullPath));
    // Removing the only value emptied C, whose removal emptied B. The climb ends at A, which still
    // holds "Other".
    EXPECT_FALSE(KeyExists(VOs::kHiveCurrentUser, a + "\\B"));
    EXPECT_TRUE(KeyExists(VOs::kHiveCurrentUser, a));

    // Now A empties too and goes; its parent keeps its value.
    ASSERT_TRUE(VReg::DeleteValue((a + "\\Other").c_str(), "Other", VReg::kFullPath));
    EXPECT_FALSE(KeyExists(VOs::kHiveCurrentUser, a));
    EXPECT_TRUE(KeyExists(VOs::kHiveCurrentUser, full_));
    EXPECT_EQ(Load(full_, "Stay", VReg::kFullPath), "content");

    // A key that keeps other values stays.
    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "One", 0, 1));
    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "Two", 0, 2));
    // The key has no sub-keys here, so the second value alone must keep it.
    ASSERT_TRUE(VReg::DeleteValue(key_.c_str(), "One", 0));
    EXPECT_EQ(Load(key_, "Two", 0), "2");
}

TEST_F(VRegTest, DeletesSucceedWhenEitherHiveHadIt) {
    // Three sub-keys cover the combinations: machine alone, user alone, and both.
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\Machine").c_str(), "V", VReg::kLocalMachine, 1));
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\User").c_str(), "V", 0, 1));
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\Both").c_str(), "V", 0, 1));
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\Both").c_str(), "V", VReg::kLocalMachine, 1));

    // Without a hive flag a delete tries both hives, and one success is enough even though the
    // other hive reports a missing key.
    EXPECT_TRUE(VReg::DeleteKey((key_ + "\\Machine").c_str(), 0));
    EXPECT_TRUE(VReg::DeleteKey((key_ + "\\User").c_str(), 0));
    EXPECT_TRUE(VReg::DeleteKey((key_ + "\\Both").c_str(), 0));
    std::string both = std::string(VReg::kCompanyRoot) + key_ + "\\Both";
    // Success in the user's hive did not end the work: the machine's copy is gone too.
    EXPECT_FALSE(KeyExists(VOs::kHiveCurrentUser, both));
    EXPECT_FALSE(KeyExists(VOs::kHiveLocalMachine, both));
    // With nothing left in either hive the delete fails.
    EXPECT_FALSE(VReg::DeleteKey((key_ + "\\Both").c_str(), 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);

    // Only keys without sub-keys; the user's error wins when that hive was tried.
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\Deep\\Er").c_str(), "V", 0, 1));
    // The user's hive refuses because "Er" lies below, and the machine's hive has no such key.
    // Access denied is reported, not the later file-not-found.
    EXPECT_FALSE(VReg::DeleteKey((key_ + "\\Deep").c_str(), 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    // Limited to the machine, the same call reports that hive's own error.
    EXPECT_FALSE(VReg::DeleteKey((key_ + "\\Deep").c_str(), VReg::kLocalMachine));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    // The two flags together leave no hive, as they do for loads.
    EXPECT_FALSE(VReg::DeleteKey((key_ + "\\Deep").c_str(), VReg::kUserOnly | VReg::kLocalMachine));
    EXPECT_EQ(VOs::GetLastError(), VReg::kErrorCantOpen);

    // DeleteValue follows the same rule: the machine's value is enough for success, and a second
    // attempt finds nothing.
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\Values").c_str(), "V", VReg::kLocalMachine, 1));
    EXPECT_TRUE(VReg::DeleteValue((key_ + "\\Values").c_str(), "V", 0));
    EXPECT_FALSE(VReg::DeleteValue((key_ + "\\Values").c_str(), "V", 0));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

TEST_F(VRegTest, EnumKeyWritesKeyBackslashName) {
    // "second" is saved before "First" but listed after it, so the expected order is that of the
    // names and not of creation.
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\second").c_str(), "V", 0, 1));
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\First").c_str(), "V", 0, 1));
    ASSERT_TRUE(VReg::SaveValue((key_ + "\\Machine").c_str(), "V", VReg::kLocalMachine, 1));
    char buffer[VOs::kPathCapacity];
    ASSERT_TRUE(VReg::EnumKey(key_.c_str(), 0, 0, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), key_ + "\\First");
    ASSERT_TRUE(VReg::EnumKey(key_.c_str(), 0, 1, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), key_ + "\\second");
    // The user's hive holds two sub-keys. The machine's key is not appended to the list, so index
    // 2 is past the end.
    EXPECT_FALSE(VReg::EnumKey(key_.c_str(), 0, 2, buffer, sizeof(buffer)));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNoMoreItems);
    // Indexes start at zero again in the chosen hive.
    ASSERT_TRUE(VReg::EnumKey(key_.c_str(), VReg::kLocalMachine, 0, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), key_ + "\\Machine");
    // A result that would be cut is refused.
    EXPECT_FALSE(VReg::EnumKey(key_.c_str(), 0, 0, buffer, static_cast<uint32_t>(key_.size() + 6)));
    // The result needs the key, a backslash, the five letters of "First" and a terminator, which
    // is the key's length plus 7. The buffer is one byte short.
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);
    // A missing key reports another error than the end of the list, so a caller that loops until
    // kErrorNoMoreItems can tell the two apart.
    EXPECT_FALSE(VReg::EnumKey((key_ + "\\Nowhere").c_str(), 0, 0, buffer, sizeof(buffer)));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

TEST_F(VRegTest, GetValueCountCountsOneHive) {
    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "A", 0, 1));
    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "B", 0, 1));
    ASSERT_TRUE(VReg::SaveValue(key_.c_str(), "C", VReg::kLocalMachine, 1));
    uint32_t count = 99;
    // Without flags the count covers the user's hive alone: "C" is not added, and there is no
    // fallback to the machine.
    ASSERT_TRUE(VReg::GetValueCount(key_.c_str(), 0, &count));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(VReg::GetValueCount(key_.c_str(), VReg::kLocalMachine, &count));
    EXPECT_EQ(count, 1u);
    // The marker shows that a failed call sets the count to zero and does not leave the old
    // number.
    count = 99;
    EXPECT_FALSE(VReg::GetValueCount((key_ + "\\Nowhere").c_str(), 0, &count));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_EQ(count, 0u);
}

TEST_F(VRegTest, BadArgumentsAreInvalidParameter) {
    char text[8];
    uint32_t value = 0;
    const char* k = key_.c_str();
    // Each case breaks one argument and leaves the others valid, so the error can come only from
    // that argument. The name is printed on failure because the calls themselves look alike.
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"LoadData null key", [&] { return VReg::LoadData(nullptr, "V", 0, text, sizeof(text), nullptr); }},
        {"LoadData empty name", [&] { return VReg::LoadData(k, "", 0, text, sizeof(text), nullptr); }},
        {"LoadData null buffer", [&] { return VReg::LoadData(k, "V", 0, nullptr, 8, nullptr); }},
        {"LoadString empty key", [&] { return VReg::LoadString("", "V", 0, text, sizeof(text)); }},
        {"LoadString size 0", [&] { return VReg::LoadString(k, "V", 0, text, 0); }},
        {"LoadValue null out", [&] { return VReg::LoadValue(k, "V", 0, nullptr); }},
        {"SaveData null name", [&] { return VReg::SaveData(k, nullptr, 0, text, 1); }},
        {"SaveString null text", [&] { return VReg::SaveString(k, "V", 0, nullptr); }},
        {"SaveValue empty key", [&] { return VReg::SaveValue("", "V", 0, 1); }},
        {"DeleteKey null key", [&] { return VReg::DeleteKey(nullptr, 0); }},
        {"DeleteValue empty name", [&] { return VReg::DeleteValue(k, "", 0); }},
        {"EnumKey null buffer", [&] { return VReg::EnumKey(k, 0, 0, nullptr, 8); }},
        {"EnumKey size 0", [&] { return VReg::EnumKey(k, 0, 0, text, 0); }},
        {"GetValueCount null out", [&] { return VReg::GetValueCount(k, 0, nullptr); }},
        {"GetValueCount null key", [&] { return VReg::GetValueCount(nullptr, 0, &value); }},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so that the code left by the previous case cannot satisfy the
        // check.
        VOs::SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter) << c.what;
    }
    // The refused saves must not have created the key before noticing the bad argument.
    EXPECT_FALSE(KeyExists(VOs::kHiveCurrentUser, std::string(VReg::kCompanyRoot) + key_));
}

TEST_F(VRegTest, WideModeRoundTripsUtf8) {
    // From here the fixture's TearDown has to switch the mode back, as the setting would otherwise
    // reach later tests.
    ASSERT_TRUE(VSettings::Set(VSettings::kWideMode, 1));
    // "Grüße\日本", a value name "名前", and a text with a character outside the basic plane.
    std::string key = key_ +
                      "\\Gr\xC3\xBC\xC3\x9F"
                      "e\\\xE6\x97\xA5\xE6\x9C\xAC";
    const char name[] = "\xE5\x90\x8D\xE5\x89\x8D";
    const char text[] =
        "\xC3\x9Cn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xF0\x9F\x98\x80";
    // Key, value name and text are all outside ASCII, so each of the three has to survive the
    // conversion in both directions.
    ASSERT_TRUE(VReg::SaveString(key.c_str(), name, 0, text));
    EXPECT_EQ(Load(key, name, 0), text);

    // The value is UTF-16 in the registry: LoadData gives the raw units.
    uint16_t units[32];
    uint32_t bytes = 0;
    ASSERT_TRUE(VReg::LoadData(key.c_str(), name, 0, units, sizeof(units), &bytes));
    // Eleven units, or 22 bytes. The last character takes the surrogate pair 0xD83D 0xDE00, and
    // the terminator is stored with the text.
    const uint16_t expected[] = {0xDC, 'n', 0xEF, 'c', 0xF6, 'd', 0xE9, ' ', 0xD83D, 0xDE00, 0};
    ASSERT_EQ(bytes, sizeof(expected));
    EXPECT_EQ(memcmp(units, expected, sizeof(expected)), 0);

    // A small buffer gets whole characters and a terminator.
    char small[4];
    ASSERT_TRUE(VReg::LoadString(key.c_str(), name, 0, small, sizeof(small)));
    // The first character takes two bytes and "n" one, which with the terminator fills the four.
    // In this mode a short buffer cuts the text and succeeds, whereas the narrow mode fails with
    // kErrorMoreData.
    EXPECT_STREQ(small, "\xC3\x9Cn");

    ASSERT_TRUE(VReg::SaveString(key.c_str(), "Number", 0, "0x10"));
    uint32_t value = 0;
    // The number is parsed from text stored as UTF-16, with the same prefix rules as in narrow
    // mode.
    ASSERT_TRUE(VReg::LoadValue(key.c_str(), "Number", 0, &value));
    EXPECT_EQ(value, 16u);
    ASSERT_TRUE(VReg::SaveValue(key.c_str(), "Seven", 0, 7));
    EXPECT_EQ(Load(key, "Seven", 0), "7");
    // Another type leaves the caller's buffer as it was.
    ASSERT_TRUE(VReg::SaveData(key.c_str(), "Blob", 0, "zz", 2));
    char keep[8] = "keep";
    // The call still reports success, so the result alone does not tell a caller that text was
    // delivered.
    ASSERT_TRUE(VReg::LoadString(key.c_str(), "Blob", 0, keep, sizeof(keep)));
    EXPECT_STREQ(keep, "keep");

    char listed[VOs::kPathCapacity];
    // The listed name is converted back to UTF-8 and joined to the caller's key, which gives the
    // very path that was saved.
    ASSERT_TRUE(VReg::EnumKey((key_ + "\\Gr\xC3\xBC\xC3\x9F"
                                      "e")
                                  .c_str(),
                              0, 0, listed, sizeof(listed)));
    EXPECT_EQ(std::string(listed), key);

    // Longer than a path: saved whole, not cut.
    std::string longText;
    // Two bytes per character make 600 bytes of text.
    for (int i = 0; i < 300; ++i)
        longText += "\xC3\xA9";
    ASSERT_TRUE(VReg::SaveString(key.c_str(), "Long", 0, longText.c_str()));
    // One of the 300 bytes is the terminator. The remaining 299 take 149 characters of two bytes,
    // and the odd byte stays unused.
    EXPECT_EQ(Load(key, "Long", 0).size(), 298u);  // the whole characters that fit 300 bytes
    // With 601 bytes the text and its terminator fit exactly, so the cut above came from the
    // buffer and not from the save.
    std::vector<char> whole(longText.size() + 1);
    ASSERT_TRUE(VReg::LoadString(key.c_str(), "Long", 0, whole.data(), static_cast<uint32_t>(whole.size())));
    EXPECT_EQ(std::string(whole.data()), longText);

    // These are the five values saved under the key. Deleting the last one empties it and then
    // both parents, so the test's key itself must be gone afterwards.
    for (const char* each : {name, "Number", "Seven", "Blob", "Long"})
        ASSERT_TRUE(VReg::DeleteValue(key.c_str(), each, 0)) << each;
    EXPECT_FALSE(KeyExists(VOs::kHiveCurrentUser, std::string(VReg::kCompanyRoot) + key_));
}

TEST_F(VRegTest, CallsLeaveNoBlocksBehind) {
    char text[32];
    // The first call may set up what stays for the process.
    VReg::SaveString(key_.c_str(), "Warm", 0, "up");
    VReg::LoadString(key_.c_str(), "Warm", 0, text, sizeof(text));
    // Taken after the warm-up, so blocks set up once and kept are not mistaken for a leak.
    uint32_t before = VMem::LiveBlockCount();
    // A block lost on each pass would add up over the rounds. The loop includes calls that fail,
    // because their early exits must release their buffers too.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(VReg::SaveString(key_.c_str(), "Value", 0, "text"));
        ASSERT_TRUE(VReg::LoadString(key_.c_str(), "Value", 0, text, sizeof(text)));
        // The key has a value but no sub-keys, so the first index is already past the end.
        EXPECT_FALSE(VReg::EnumKey(key_.c_str(), 0, 0, text, sizeof(text)));
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNoMoreItems);
        ASSERT_TRUE(VReg::DeleteValue(key_.c_str(), "Value", 0));
        EXPECT_FALSE(VReg::LoadString(key_.c_str(), "Value", 0, text, sizeof(text)));
    }
    EXPECT_EQ(VMem::LiveBlockCount(), before);
}

}  // namespace
