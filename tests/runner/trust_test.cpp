// The runner's rule on its payload's signatures and its trust record: which signed archives
// run under each policy, and with whose keys they are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/auth_fixtures.h"
#include "runner/trust.h"
#include "vexil/archive/format.h"
#include "vexil/archive/signature/signature.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/resource.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a record of two little-endian 32-bit fields, the version at 0 and the flags at 4.
// Record(1, 2) is 01 00 00 00 02 00 00 00.
Bytes Record(uint32_t version, uint32_t flags) {
    Bytes bytes(8);
    VFile::StoreLE32(bytes.data(), version);
    VFile::StoreLE32(bytes.data() + 4, flags);
    return bytes;
}

TEST(TrustRecord, Parse) {
    struct Case {
        const char* label;
        Bytes bytes;
        bool parses;
        bool acceptsWeakOnly;
        bool developmentKeys;
    };
    // Both are valid records but for their length, 9 and 7 bytes, so the size alone can be what
    // refuses them.
    Bytes longer = Record(1, 1);
    longer.push_back(0);
    Bytes shorter = Record(1, 1);
    shorter.pop_back();
    // Flag 1 accepts weak-only archives and flag 2 stands for development keys. Flags 5 is 1 + 4:
    // the unknown 4 voids the whole record, and the known 1 beside it doesn't count either.
    const Case cases[] = {
        {"strict", Record(1, 0), true, false, false},
        {"weak-only runs", Record(1, 1), true, true, false},
        {"development keys", Record(1, 2), true, false, true},
        {"both flags", Record(1, 3), true, true, true},
        // Anything else is no record of this build: the strong signature is required.
        {"unknown flag", Record(1, 5), false, false, false},
        {"newer version", Record(2, 1), false, false, false},
        {"version 0", Record(0, 1), false, false, false},
        {"short", shorter, false, false, false},
        {"long", longer, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both fields start as true, so a refused record passes only if the parser cleared them. A
        // caller that ignores the return value is then left with the strict policy.
        TrustRecord record{true, true};
        EXPECT_EQ(ParseTrustRecord(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &record), c.parses);
        EXPECT_EQ(record.acceptsWeakOnly, c.acceptsWeakOnly);
        EXPECT_EQ(record.developmentKeys, c.developmentKeys);
    }
    TrustRecord record{true, true};
    // The length is the right one here, so the null pointer is the reason for the refusal.
    EXPECT_FALSE(ParseTrustRecord(nullptr, 8, &record));
    EXPECT_FALSE(record.acceptsWeakOnly);
}

// Returns null if the resource can't be loaded. Otherwise the caller gives the pointer back with
// ResourceFree.
const void* OwnResource(const char* name, uint32_t* size) {
    const void* data = nullptr;
    if (!VOs::ResourceLoad(VOs::ProgramModule(), kTrustResourceType, name, &data, size)) return nullptr;
    return data;
}

// The test program carries the runner's resources: the record says what the build chose, and
// the key copies that tvx reads are the keys that the library checks with.
TEST(TrustRecord, OwnRecordAndKeysAreTheBuilds) {
    TrustRecord record{};
    ASSERT_TRUE(LoadOwnTrust(&record));
    // The build macros are numbers; comparing with 0 turns any non-zero value into true.
    EXPECT_EQ(record.acceptsWeakOnly, DASKELL_ACCEPT_WEAK_ONLY != 0);
    EXPECT_EQ(record.developmentKeys, VEXIL_BUILD_HAS_DEV_KEYS != 0);

    uint32_t size = 0;
    const void* strong = OwnResource(kStrongKeyResourceName, &size);
    ASSERT_NE(strong, nullptr);
    // The resource is the modulus followed directly by the exponent. The exact size is required
    // first, so that neither comparison below reads past its end.
    ASSERT_EQ(size, VSignature::kStrongModulusSize + VSignature::kStrongExponentSize);
    const auto* bytes = static_cast<const uint8_t*>(strong);
    EXPECT_EQ(std::memcmp(bytes, VSignature::kBuiltinModulus, VSignature::kStrongModulusSize), 0);
    EXPECT_EQ(std::memcmp(bytes + VSignature::kStrongModulusSize, VSignature::kBuiltinExponent,
                          VSignature::kStrongExponentSize),
              0);
    VOs::ResourceFree(strong);

    const void* weakCopy = OwnResource(kWeakKeyResourceName, &size);
    ASSERT_NE(weakCopy, nullptr);
    const void* weak = nullptr;
    uint32_t weakSize = 0;
    ASSERT_TRUE(VOs::ResourceLoad(VOs::ProgramModule(), VFile::kWeakKeyResourceType,
                                  VFile::kWeakKeyResourceName, &weak, &weakSize));
    // Equal sizes are required before the comparison, which reads size bytes from both.
    ASSERT_EQ(size, weakSize);
    EXPECT_EQ(std::memcmp(weakCopy, weak, size), 0);
    VOs::ResourceFree(weakCopy);
    VOs::ResourceFree(weak);
}

// Writes each archive to a folder of its own and runs CheckPayload on it through the real archive
// reader.
class Payload : public ::testing::Test {
  protected:
    void SetUp() override {
#if !VEXIL_BUILD_HAS_DEV_KEYS
        // The skip returns from SetUp at once, leaving folder_ empty. TearDown still runs, and
        // removing an empty path does nothing.
        GTEST_SKIP() << "the build's keys are not the development keys that signed the fixtures";
#endif
        // The test's name is part of the folder's, so the tests of this fixture don't share files.
        // What an interrupted run left there is removed first.
        folder_ = std::filesystem::temp_directory_path() /
                  ("trust_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        VSettings::Set(VSettings::kHideCorruptData, 1);
    }
    void TearDown() override {
        VFile::Shutdown();
        // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
        // fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The verdict on bytes (an archive at 0), and AuthenticateArchive's code with it.
    PayloadVerdict Verdict(const Bytes& bytes, const TrustRecord& record, uint32_t* code,
                           const VFile::AuthKeys& keys = VFile::AuthKeys{}) {
        // The counter gives each call a new file (archive1.tvx, archive2.tvx), so no archive is
        // written over an earlier one.
        const std::string path = (folder_ / ("archive" + std::to_string(++written_) + ".tvx")).string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // OpenArchive reads the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        VFile::HVARCHIVE archive = nullptr;
        EXPECT_TRUE(VFile::OpenArchive(path.c_str(), 0, 0, &archive));
        // Leaves code as the caller set it, so a preset of 77 shows that no check took place.
        if (archive == nullptr) return PayloadVerdict::kNotAuthentic;
        const PayloadVerdict verdict = CheckPayload(archive, keys, record, code);
        VFile::CloseArchive(archive);
        return verdict;
    }

    std::filesystem::path folder_;
    int written_ = 0;
};

Bytes Fixture(const unsigned char* data, unsigned size) {
    return Bytes(data, data + size);
}

// A byte of the strong block, which lies after the archive.
Bytes StrongBlockChanged(Bytes bytes) {
    VFile::ArchiveHeader header{};
    EXPECT_TRUE(VFile::ParseHeader(bytes.data(), &header));
    // Offsets count from the start of the file, where the archive begins: with an archiveSize of
    // 1000, byte 1040 changes. XOR with a non-zero mask is sure to alter the byte, and at() throws
    // if the file has no block that long.
    bytes.at(header.archiveSize + 40) ^= 0x10;
    return bytes;
}

// Drops everything after the archive and leaves the archive itself unchanged, so its weak
// signature still holds.
Bytes StrongBlockCut(Bytes bytes) {
    VFile::ArchiveHeader header{};
    EXPECT_TRUE(VFile::ParseHeader(bytes.data(), &header));
    bytes.resize(header.archiveSize);
    return bytes;
}

TEST_F(Payload, VerdictsUnderEachPolicy) {
    const TrustRecord strict = kStrictTrust;
    // Accepts weak-only archives; developmentKeys stays false.
    const TrustRecord lenient = {true, false};
    const Bytes both = Fixture(AuthFixture_both, AuthFixture_bothSize);
    const Bytes weak = Fixture(AuthFixture_weak, AuthFixture_weakSize);
    const Bytes strong = Fixture(AuthFixture_strong, AuthFixture_strongSize);
    struct Case {
        const char* label;
        Bytes bytes;
        PayloadVerdict strict;
        PayloadVerdict lenient;
        uint32_t code;  // AuthenticateArchive's, the same under both
    };
    // A strict runner tells a missing strong block (kNoStrongSignature) from one that doesn't
    // match (kStrongSignatureFails), while a lenient one accepts both if the weak signature holds.
    // With no valid signature left, both policies give kNotAuthentic, and the code tells a spoiled
    // strong-only archive from an unsigned one.
    const Case cases[] = {
        {"both signatures", both, PayloadVerdict::kAccepted, PayloadVerdict::kAccepted,
         VFile::AUTH_AUTHENTIC},
        {"strong only", strong, PayloadVerdict::kAccepted, PayloadVerdict::kAccepted, VFile::AUTH_AUTHENTIC},
        // The weak signature alone never runs on a strict runner, however valid it is.
        {"weak only", weak, PayloadVerdict::kNoStrongSignature, PayloadVerdict::kAccepted,
         VFile::AUTH_AUTHENTIC},
        {"both, strong block cut off", StrongBlockCut(both), PayloadVerdict::kNoStrongSignature,
         PayloadVerdict::kAccepted, VFile::AUTH_AUTHENTIC},
        {"both, strong block changed", StrongBlockChanged(both), PayloadVerdict::kStrongSignatureFails,
         PayloadVerdict::kAccepted, VFile::AUTH_AUTHENTIC},
        {"strong only, block changed", StrongBlockChanged(strong), PayloadVerdict::kNotAuthentic,
         PayloadVerdict::kNotAuthentic, VFile::AUTH_NO_SIGNATURE},
        {"unsigned", Fixture(AuthFixture_unsigned, AuthFixture_unsignedSize), PayloadVerdict::kNotAuthentic,
         PayloadVerdict::kNotAuthentic, VFile::AUTH_BAD_SIGNATURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint32_t code = 77;
        EXPECT_EQ(Verdict(c.bytes, strict, &code), c.strict);
        EXPECT_EQ(code, c.code);
        // Set again, or the code from the strict check would satisfy the lenient one.
        code = 77;
        EXPECT_EQ(Verdict(c.bytes, lenient, &code), c.lenient);
        EXPECT_EQ(code, c.code);
    }
}

// The keys are the caller's: a tool that checks with another runner's keys decides as that
// runner does, whatever keys it was built with itself.
TEST_F(Payload, ChecksWithTheKeysGiven) {
    const Bytes both = Fixture(AuthFixture_both, AuthFixture_bothSize);
    Bytes otherModulus(VSignature::kBuiltinModulus,
                       VSignature::kBuiltinModulus + VSignature::kStrongModulusSize);
    // One flipped bit gives a modulus of the right length that isn't the signer's.
    otherModulus[100] ^= 0x01;
    // The weak key fields stay zeroed, which selects the built-in weak key. The struct holds
    // pointers, so otherModulus has to outlive each check that uses it.
    VFile::AuthKeys otherStrong{};
    otherStrong.strongModulus = otherModulus.data();
    otherStrong.strongExponent = VSignature::kBuiltinExponent;
    uint32_t code = 77;
    // The weak signature still holds with the built-in weak key; a strict runner refuses.
    EXPECT_EQ(Verdict(both, kStrictTrust, &code, otherStrong), PayloadVerdict::kStrongSignatureFails);
    // The code is still authentic because the weak signature holds. The refusal comes from the
    // policy, so a caller has to go by the verdict and not by this code.
    EXPECT_EQ(code, VFile::AUTH_AUTHENTIC);
    EXPECT_EQ(Verdict(both, TrustRecord{true, false}, &code, otherStrong), PayloadVerdict::kAccepted);
    // The built-in key, given as a key, accepts as the built-in one does.
    VFile::AuthKeys sameStrong{};
    sameStrong.strongModulus = VSignature::kBuiltinModulus;
    sameStrong.strongExponent = VSignature::kBuiltinExponent;
    EXPECT_EQ(Verdict(both, kStrictTrust, &code, sameStrong), PayloadVerdict::kAccepted);
}

}  // namespace
