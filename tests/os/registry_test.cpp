// The layer's registry calls, on both targets: the system's rules that VReg relies on.
#include "vexil/os/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/registry_sandbox.h"
#include "vexil/os/errors.h"

namespace {

// Every test works under one path, root_, and appends its own child names to it. The handles that
// Create gives out belong to the test, which closes them itself.
class OsRegistry : public RegistrySandbox {
  protected:
    void SetUp() override {
        // The base is set up before its Own is asked for the path.
        RegistrySandbox::SetUp();
        root_ = Own("Software\\Vexil Tests");
    }
    // A failure is recorded with EXPECT because the ASSERT macros return without a value and so
    // cannot stand in a function that gives one back. The handle starts as null, which is why the
    // callers follow up with ASSERT_NE before they use it.
    VOs::RegKey Create(const std::string& path, uint32_t hive = VOs::kHiveCurrentUser) {
        VOs::RegKey key = nullptr;
        EXPECT_TRUE(VOs::RegistryCreate(hive, path.c_str(), &key))
            << path << " error " << VOs::GetLastError();
        return key;
    }
    // The size counts the terminator, so "0123456789" is stored as 11 bytes. A failed ASSERT here
    // leaves only this helper; the test that called it goes on.
    static void SetString(VOs::RegKey key, const char* name, const std::string& text) {
        ASSERT_TRUE(VOs::RegistrySetValue(key, name, VOs::kRegSz, text.c_str(),
                                          static_cast<uint32_t>(text.size() + 1)));
    }
    // Holds no hive name, so the same path can be used under either hive.
    std::string root_;
};

// All five values are written before the first is read back, so a write that disturbed a neighbour
// would show. Each one is then queried twice, once for its type and size and once for its bytes.
TEST_F(OsRegistry, ValuesOfEveryTypeRoundTrip) {
    VOs::RegKey key = Create(root_ + "\\Types");
    ASSERT_NE(key, nullptr);
    const uint32_t number = 0x12345678;
    const unsigned char binary[] = {0, 1, 0xFE, 0xFF};
    // The literal spells out 8 characters and the compiler adds one more zero, so sizeof gives 9:
    // the two strings with their terminators, and the zero that ends the list.
    const char multi[] = "one\0two\0";
    struct Case {
        const char* name;
        uint32_t type;
        const void* data;
        uint32_t size;
    } cases[] = {
        {"String", VOs::kRegSz, "text", 5},
        {"Number", VOs::kRegDword, &number, 4},
        {"Binary", VOs::kRegBinary, binary, sizeof(binary)},
        {"Multi", VOs::kRegMultiSz, multi, sizeof(multi)},
        {"Empty", VOs::kRegBinary, nullptr, 0},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(VOs::RegistrySetValue(key, c.name, c.type, c.data, c.size)) << c.name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t type = 0;
        uint32_t size = 0;
        // Without a buffer only the size comes back.
        ASSERT_TRUE(VOs::RegistryQueryValue(key, c.name, &type, nullptr, &size));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        // The buffer is larger than any case, and size goes in as 64. It has to come back as the
        // value's own size, for example 5 for "text" with its terminator.
        std::vector<unsigned char> data(64, 0xAA);
        size = static_cast<uint32_t>(data.size());
        ASSERT_TRUE(VOs::RegistryQueryValue(key, c.name, &type, data.data(), &size));
        ASSERT_EQ(size, c.size);
        // The empty case has a null data pointer, which memcmp must not be given even for zero
        // bytes.
        if (c.size != 0) {
            EXPECT_EQ(memcmp(data.data(), c.data, c.size), 0);
        }
    }
    // Starts at 9 because the expected count is 0: a call that never wrote its result would fail
    // the check below.
    uint32_t subKeys = 9;
    uint32_t values = 0;
    ASSERT_TRUE(VOs::RegistryQueryCounts(key, &subKeys, &values));
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 5u);
    EXPECT_TRUE(VOs::RegistryFlush(key));
    EXPECT_TRUE(VOs::RegistryClose(key));
}

// Pins down the error codes that callers have to tell apart: a buffer that is too small gives
// kErrorMoreData, while a value or key that does not exist gives kErrorFileNotFound.
TEST_F(OsRegistry, SmallBufferAndMissingValuesGiveTheSystemCodes) {
    VOs::RegKey key = Create(root_);
    ASSERT_NE(key, nullptr);
    SetString(key, "Long", "0123456789");
    char buffer[8];
    // Size works in both directions. It goes in as the capacity, 8, and comes back as 11, the ten
    // digits and the terminator, so a caller can allocate that much and ask again.
    uint32_t size = sizeof(buffer);
    EXPECT_FALSE(VOs::RegistryQueryValue(key, "Long", nullptr, buffer, &size));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);
    EXPECT_EQ(size, 11u);  // the size that would have been needed

    // The failed query left 11 here, more than the buffer holds, so the capacity has to be set
    // again before the next call.
    size = sizeof(buffer);
    EXPECT_FALSE(VOs::RegistryQueryValue(key, "Absent", nullptr, buffer, &size));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_FALSE(VOs::RegistryDeleteValue(key, "Absent"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    VOs::RegistryClose(key);

    VOs::RegKey missing = nullptr;
    // Opening does not create: the path is still missing afterwards, as the delete that follows
    // shows with the same code.
    EXPECT_FALSE(
        VOs::RegistryOpen(VOs::kHiveCurrentUser, (root_ + "\\Nowhere").c_str(), VOs::kKeyRead, &missing));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_FALSE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, (root_ + "\\Nowhere").c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

// Writes, opens and reads with four different spellings of the key and the value. Look-ups ignore
// case, but enumeration shows the spelling that was used first.
TEST_F(OsRegistry, NamesIgnoreAsciiCase) {
    VOs::RegKey key = Create(root_ + "\\Mixed Case");
    ASSERT_NE(key, nullptr);
    SetString(key, "Value Name", "first");
    VOs::RegistryClose(key);

    // Another spelling opens the same key and replaces the same value.
    key = Create(root_ + "\\MIXED case");
    ASSERT_NE(key, nullptr);
    SetString(key, "VALUE name", "second");
    // Had the second spelling made a value of its own, the count would be 2.
    uint32_t values = 0;
    ASSERT_TRUE(VOs::RegistryQueryCounts(key, nullptr, &values));
    EXPECT_EQ(values, 1u);
    VOs::RegistryClose(key);

    ASSERT_TRUE(
        VOs::RegistryOpen(VOs::kHiveCurrentUser, (root_ + "\\mixed CASE").c_str(), VOs::kKeyRead, &key));
    char text[16];
    uint32_t size = sizeof(text);
    ASSERT_TRUE(VOs::RegistryQueryValue(key, "value NAME", nullptr, text, &size));
    EXPECT_STREQ(text, "second");
    // The name keeps the spelling it was created with.
    char name[32];
    // Index 0 is the only value, as the count above showed. The last argument is the capacity of
    // the name buffer.
    ASSERT_TRUE(VOs::RegistryEnumValue(key, 0, name, sizeof(name)));
    EXPECT_STREQ(name, "Value Name");
    VOs::RegistryClose(key);

    // A key's own spelling is seen by enumerating its parent, so the root is opened here.
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, root_.c_str(), VOs::kKeyRead, &key));
    ASSERT_TRUE(VOs::RegistryEnumKey(key, 0, name, sizeof(name)));
    EXPECT_STREQ(name, "Mixed Case");
    VOs::RegistryClose(key);
}

// The children are created out of order and in mixed case. Sorting by plain byte values would give
// Alpha, GAMMA, beta, since capitals come before small letters in ASCII; the expected order
// ignores case.
TEST_F(OsRegistry, EnumerationIsSortedAndEndsWithNoMoreItems) {
    // Only the keys themselves are wanted, so each handle is closed as soon as it is made.
    for (const char* child : {"beta", "Alpha", "GAMMA"})
        VOs::RegistryClose(Create(root_ + "\\" + child));
    VOs::RegKey key = nullptr;
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, root_.c_str(), VOs::kKeyRead, &key));
    std::vector<std::string> names;
    char name[16];
    uint32_t index = 0;
    // The loop stops at any failure, so the code checked right after it is what tells the end of
    // the list from a real error. With three children the call at index 3 is the one that fails.
    while (VOs::RegistryEnumKey(key, index, name, sizeof(name))) {
        names.push_back(name);
        ++index;
    }
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorNoMoreItems);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));
    // A name that does not fit: 234, as the system says.
    char small[4];
    // "Alpha" needs 6 bytes with its terminator and the buffer has 4. The index is valid, so the
    // code differs from the one at the end of the list.
    EXPECT_FALSE(VOs::RegistryEnumKey(key, 0, small, sizeof(small)));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);
    uint32_t subKeys = 0;
    ASSERT_TRUE(VOs::RegistryQueryCounts(key, &subKeys, nullptr));
    EXPECT_EQ(subKeys, 3u);
    VOs::RegistryClose(key);
}

// A parent is refused while it has a child, and goes once the child is gone. Values do not stand
// in the way: Child still holds one when it is deleted.
TEST_F(OsRegistry, OnlyKeysWithoutSubKeysCanBeDeleted) {
    // One call makes both levels; Parent did not exist before.
    VOs::RegKey key = Create(root_ + "\\Parent\\Child");
    ASSERT_NE(key, nullptr);
    SetString(key, "Gone", "with the key");
    VOs::RegistryClose(key);
    std::string parent = root_ + "\\Parent";
    EXPECT_FALSE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, parent.c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    EXPECT_TRUE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, (parent + "\\Child").c_str()));
    EXPECT_TRUE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, parent.c_str()));

    // Its values went with it.
    key = Create(root_ + "\\Parent\\Child");
    // The path is the same but the key is new, so a value that had outlived the deletion would be
    // counted here.
    ASSERT_NE(key, nullptr);
    uint32_t values = 9;
    ASSERT_TRUE(VOs::RegistryQueryCounts(key, nullptr, &values));
    EXPECT_EQ(values, 0u);
    VOs::RegistryClose(key);
}

// The same value is written through two handles to the same key. Only the access asked for at
// opening differs, so that alone explains why the first write is refused.
TEST_F(OsRegistry, ReadAccessDoesNotWrite) {
    // The key has to exist before it can be opened, because RegistryOpen does not make it.
    VOs::RegistryClose(Create(root_));
    VOs::RegKey key = nullptr;
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveCurrentUser, root_.c_str(), VOs::kKeyRead, &key));
    const char text[] = "x";
    EXPECT_FALSE(VOs::RegistrySetValue(key, "Value", VOs::kRegSz, text, sizeof(text)));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    VOs::RegistryClose(key);
    ASSERT_TRUE(
        VOs::RegistryOpen(VOs::kHiveCurrentUser, root_.c_str(), VOs::kKeyRead | VOs::kKeyWrite, &key));
    EXPECT_TRUE(VOs::RegistrySetValue(key, "Value", VOs::kRegSz, text, sizeof(text)));
    VOs::RegistryClose(key);
}

// The key is made under the machine hive only. Looking up the same path under the user hive must
// fail, and under the machine hive succeed.
TEST_F(OsRegistry, HivesAreSeparate) {
    VOs::RegKey key = Create(root_, VOs::kHiveLocalMachine);
    ASSERT_NE(key, nullptr);
    SetString(key, "Where", "machine");
    VOs::RegistryClose(key);
    EXPECT_FALSE(VOs::RegistryOpen(VOs::kHiveCurrentUser, root_.c_str(), VOs::kKeyRead, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    ASSERT_TRUE(VOs::RegistryOpen(VOs::kHiveLocalMachine, root_.c_str(), VOs::kKeyRead, &key));
    VOs::RegistryClose(key);
    // A hive number that is not accepted gives an invalid parameter, not the code for a missing
    // key, although the path itself exists in one of the hives.
    EXPECT_FALSE(VOs::RegistryOpen(7, root_.c_str(), VOs::kKeyRead, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
}

// An ASCII text, then the given UTF-16 units, terminated.
std::vector<uint16_t> Wide(const std::string& ascii, std::initializer_list<uint16_t> tail = {}) {
    // Each char is widened by itself, which is right for ASCII only. Other characters have to come
    // in through the tail, already as UTF-16 units.
    std::vector<uint16_t> units(ascii.begin(), ascii.end());
    units.insert(units.end(), tail);
    units.push_back(0);
    return units;
}

TEST_F(OsRegistry, WideCallsSeeTheSameKeysAndStrings) {
    // "Grüße", and a value with a character outside the basic plane.
    std::vector<uint16_t> path = Wide(root_ + "\\Gr", {0xFC, 0xDF, 'e'});
    // Two characters outside Latin, so the value's name has to survive as well as its text.
    const uint16_t name[] = {0x540D, 0x524D, 0};
    // 0xD83D and 0xDE00 are a surrogate pair, one character in two units. The array is five units
    // long, so sizeof passes 10 bytes with the terminator.
    const uint16_t text[] = {'A', 0x00E9, 0xD83D, 0xDE00, 0};
    VOs::RegKey key = nullptr;
    ASSERT_TRUE(VOs::RegistryCreateW(VOs::kHiveCurrentUser, path.data(), &key));
    ASSERT_TRUE(VOs::RegistrySetValueW(key, name, VOs::kRegSz, text, sizeof(text)));
    VOs::RegistryClose(key);

    ASSERT_TRUE(VOs::RegistryOpenW(VOs::kHiveCurrentUser, path.data(), VOs::kKeyRead, &key));
    uint16_t back[8] = {};
    // Value sizes are in bytes, here 16, even in the wide calls. RegistryEnumKeyW below takes its
    // capacity in units, 8 for an array of the same length.
    uint32_t size = sizeof(back);
    uint32_t type = 0;
    ASSERT_TRUE(VOs::RegistryQueryValueW(key, name, &type, back, &size));
    EXPECT_EQ(type, VOs::kRegSz);
    ASSERT_EQ(size, sizeof(text));
    EXPECT_EQ(memcmp(back, text, sizeof(text)), 0);
    VOs::RegistryClose(key);

    // The temporary vector lives until the end of the full expression, so its data stays valid for
    // the whole call.
    ASSERT_TRUE(VOs::RegistryOpenW(VOs::kHiveCurrentUser, Wide(root_).data(), VOs::kKeyRead, &key));
    uint16_t found[8] = {};
    ASSERT_TRUE(VOs::RegistryEnumKeyW(key, 0, found, 8));
    const uint16_t expected[] = {'G', 'r', 0xFC, 0xDF, 'e', 0};
    EXPECT_EQ(memcmp(found, expected, sizeof(expected)), 0);
    // The name has five units and needs a sixth for the terminator, so a capacity of 5 is just one
    // too small.
    EXPECT_FALSE(VOs::RegistryEnumKeyW(key, 0, found, 5));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMoreData);
    VOs::RegistryClose(key);

    // The earlier handles were opened for reading; deleting a value needs write access.
    ASSERT_TRUE(VOs::RegistryOpenW(VOs::kHiveCurrentUser, path.data(), VOs::kKeyRead | VOs::kKeyWrite, &key));
    EXPECT_TRUE(VOs::RegistryDeleteValueW(key, name));
    VOs::RegistryClose(key);
    EXPECT_TRUE(VOs::RegistryDeleteKeyW(VOs::kHiveCurrentUser, path.data()));
    EXPECT_FALSE(VOs::RegistryOpenW(VOs::kHiveCurrentUser, path.data(), VOs::kKeyRead, &key));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
}

// A handle may outlive its key. Writing through it fails with a code of its own, kErrorKeyDeleted,
// instead of bringing the key back, and the handle is still closed as usual.
TEST_F(OsRegistry, HandleOfADeletedKey) {
    VOs::RegKey key = Create(root_ + "\\Doomed");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, (root_ + "\\Doomed").c_str()));
    const char text[] = "late";
    EXPECT_FALSE(VOs::RegistrySetValue(key, "Value", VOs::kRegSz, text, sizeof(text)));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorKeyDeleted);
    VOs::RegistryClose(key);
    // Null is refused with an error code, so closing twice through a cleared handle would be
    // reported, not ignored.
    EXPECT_FALSE(VOs::RegistryClose(nullptr));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
}

// On both targets the calls inside a group behave as they would alone, and its changes are
// there after its end; only POSIX defers writing them (registry_changes_posix_test.cpp).
TEST_F(OsRegistry, ChangesInAGroupBehaveAsAlone) {
    VOs::RegKey key = Create(root_ + "\\Grouped");
    ASSERT_NE(key, nullptr);
    // Stored before the group begins, so that the group has an older value to delete as well as
    // new ones to add.
    SetString(key, "Old", "old");
    VOs::RegistryClose(key);
    // A group belongs to one hive, and the end call further down names the same one.
    ASSERT_TRUE(VOs::RegistryBeginChanges(VOs::kHiveCurrentUser));
    key = Create(root_ + "\\Grouped\\Inner");
    ASSERT_NE(key, nullptr);
    SetString(key, "New", "new");
    EXPECT_FALSE(VOs::RegistryDeleteValue(key, "Missing"));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    // Inner was made inside the group and already counts as a sub-key, so the refusal shows that a
    // group's own changes are visible to later calls before it ends.
    EXPECT_FALSE(VOs::RegistryDeleteKey(VOs::kHiveCurrentUser, (root_ + "\\Grouped").c_str()));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAccessDenied);
    VOs::RegistryClose(key);
    VOs::RegKey outer = nullptr;
    ASSERT_TRUE(
        VOs::RegistryOpen(VOs::kHiveCurrentUser, (root_ + "\\Grouped").c_str(), VOs::kKeyWrite, &outer));
    EXPECT_TRUE(VOs::RegistryDeleteValue(outer, "Old"));
    ASSERT_TRUE(VOs::RegistryEndChanges(VOs::kHiveCurrentUser));

    char text[16] = {};
    uint32_t size = sizeof(text);
    EXPECT_FALSE(VOs::RegistryQueryValue(outer, "Old", nullptr, text, &size));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    VOs::RegistryClose(outer);
    // A fresh open after the end finds the key that was created inside the group.
    ASSERT_TRUE(
        VOs::RegistryOpen(VOs::kHiveCurrentUser, (root_ + "\\Grouped\\Inner").c_str(), VOs::kKeyRead, &key));
    size = sizeof(text);
    ASSERT_TRUE(VOs::RegistryQueryValue(key, "New", nullptr, text, &size));
    EXPECT_STREQ(text, "new");
    VOs::RegistryClose(key);
}

}  // namespace
