// Authentication with the keys of the build: archives signed by tvx with the development
// keys (tests/archive/fixtures/auth/make.sh), compiled into the test program so that the
// same archives give the same codes on every target.
#include <gtest/gtest.h>

#include <cstring>

#include "common/auth_fixtures.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/archive/signature/signature.h"
#include "vfile_fixture.h"

namespace {

using namespace vfile_test;
using VFile::HVARCHIVE;

std::vector<uint8_t> Bytes(const unsigned char* data, unsigned size) {
    return std::vector<uint8_t>(data, data + size);
}

// Holds the four signed or unsigned fixtures and the helpers that open changed copies of them. The
// tests work on copies, so the fixtures stay as tvx wrote them.
class BuiltinKeys : public VFileTest {
  protected:
    // The base set-up runs first. GTEST_SKIP returns from here and keeps the test body from
    // running, so without the development keys the vectors stay empty and are not used.
    void SetUp() override {
        VFileTest::SetUp();
#if !VEXIL_BUILD_HAS_DEV_KEYS
        GTEST_SKIP() << "the build's keys are not the development keys that signed the fixtures";
#endif
        both_ = Bytes(AuthFixture_both, AuthFixture_bothSize);
        weak_ = Bytes(AuthFixture_weak, AuthFixture_weakSize);
        strong_ = Bytes(AuthFixture_strong, AuthFixture_strongSize);
        unsigned_ = Bytes(AuthFixture_unsigned, AuthFixture_unsignedSize);
    }

    // Where the "(signature)" file's data starts in bytes (which hold an archive at 0).
    uint32_t SignatureOffset(const std::vector<uint8_t>& bytes) {
        // Opens the archive only to ask for the offset and closes both handles again. As the
        // archive starts at 0, the result can index the vector directly.
        HVARCHIVE archive = Open(bytes);
        EXPECT_NE(archive, nullptr);
        VFile::HVFILE file = nullptr;
        EXPECT_TRUE(VFile::OpenFile(archive, VFile::kSignatureName, 0, &file));
        uint32_t offset = VFile::GetFileDataOffset(file);
        VFile::CloseFile(file);
        Close(archive);
        return offset;
    }

    // Opens bytes as an archive and returns the code of the full check. The code starts at 77,
    // which no case expects, so a call that fails to write it is noticed. The return value must be
    // true exactly when the code is AUTH_AUTHENTIC.
    uint32_t Code(const std::vector<uint8_t>& bytes, bool* authentic = nullptr) {
        HVARCHIVE archive = Open(bytes);
        EXPECT_NE(archive, nullptr);
        uint32_t code = 77;
        int ok = VFile::AuthenticateArchive(archive, &code);
        if (authentic) *authentic = ok != 0;
        EXPECT_EQ(ok != 0, code == VFile::AUTH_AUTHENTIC);
        return code;
    }

    std::vector<uint8_t> both_, weak_, strong_, unsigned_;
};

// A byte of the first stored file's data, which follows the header.
size_t FirstDataByte(const std::vector<uint8_t>& bytes) {
    VFile::ArchiveHeader header{};
    EXPECT_TRUE(VFile::ParseHeader(bytes.data(), &header));
    // Ten bytes past the header, so that the change falls in stored file data and leaves the
    // header and its fields intact.
    return header.headerSize + 10;
}

// Takes the bytes by value, so the caller's fixture is not altered. A nonzero mask always gives a
// different byte; the default flips one bit.
std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t at, uint8_t mask = 0x01) {
    bytes[at] ^= mask;
    return bytes;
}

// The key index is the little-endian 32-bit number in the first four bytes of the signature file,
// so offset must come from SignatureOffset for the same archive.
std::vector<uint8_t> WithKeyIndex(std::vector<uint8_t> bytes, uint32_t offset, uint32_t index) {
    VFile::StoreLE32(bytes.data() + offset, index);
    return bytes;
}

TEST_F(BuiltinKeys, EachSignatureAndEachChange) {
    // The offsets are taken from the unchanged fixtures and stay valid for the changed copies,
    // because those changes keep every byte in place.
    const uint32_t bothSig = SignatureOffset(both_);
    const uint32_t weakSig = SignatureOffset(weak_);
    const size_t inside = FirstDataByte(both_);
    // An executable of 1536 bytes in front.
    auto behind = [](const std::vector<uint8_t>& archive) {
        std::vector<uint8_t> bytes(1536 + archive.size(), 0xCC);
        std::copy(archive.begin(), archive.end(), bytes.begin() + 1536);
        return bytes;
    };
    auto trailing = [](std::vector<uint8_t> bytes) {
        // For both_ these bytes follow the strong block, for weak_ the archive itself, so a check
        // that hashed to the end of the file would fail.
        bytes.insert(bytes.end(), 100, 0x5A);
        return bytes;
    };
    auto cut = [](std::vector<uint8_t> bytes) {
        // One byte less makes the strong block incomplete, which counts as no strong block: both_
        // then passes on its weak signature, and strong_ has nothing left.
        bytes.pop_back();
        return bytes;
    };
    // When both signatures are present, a failed strong check does not settle the result; the weak
    // one still decides. Changing byte 4 of the signature file breaks only the strong signature,
    // so the archive stays authentic, while a changed data byte breaks both and gives the weak
    // check's code. With no weak signature, a failed strong check reads as no signature at all.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
    } cases[] = {
        {"both signatures", both_, VFile::AUTH_AUTHENTIC},
        {"weak only", weak_, VFile::AUTH_AUTHENTIC},
        {"strong only", strong_, VFile::AUTH_AUTHENTIC},
        {"reserved, never signed", unsigned_, VFile::AUTH_BAD_SIGNATURE},
        {"both, a data byte changed", Changed(both_, inside), VFile::AUTH_BAD_SIGNATURE},
        {"weak, a data byte changed", Changed(weak_, inside), VFile::AUTH_BAD_SIGNATURE},
        {"strong, a data byte changed", Changed(strong_, inside), VFile::AUTH_NO_SIGNATURE},
        {"both, a signature byte changed", Changed(both_, bothSig + 20), VFile::AUTH_BAD_SIGNATURE},
        // Only the strong signature covers bytes 4 to 7 of the signature file.
        {"both, byte 4 of the signature file", Changed(both_, bothSig + 4), VFile::AUTH_AUTHENTIC},
        {"weak, byte 7 of the signature file", Changed(weak_, weakSig + 7, 0xFF), VFile::AUTH_AUTHENTIC},
        {"weak, key index 1", WithKeyIndex(weak_, weakSig, 1), VFile::AUTH_UNKNOWN_KEY},
        {"both, key index 1", WithKeyIndex(both_, bothSig, 1), VFile::AUTH_UNKNOWN_KEY},
        // Bytes outside the archive are covered by neither.
        {"both behind an executable", behind(both_), VFile::AUTH_AUTHENTIC},
        {"weak behind an executable", behind(weak_), VFile::AUTH_AUTHENTIC},
        {"strong behind an executable", behind(strong_), VFile::AUTH_AUTHENTIC},
        {"both with bytes after the block", trailing(both_), VFile::AUTH_AUTHENTIC},
        {"weak with bytes after the archive", trailing(weak_), VFile::AUTH_AUTHENTIC},
        {"both, strong block cut short", cut(both_), VFile::AUTH_AUTHENTIC},
        {"strong, block cut short", cut(strong_), VFile::AUTH_NO_SIGNATURE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Code(c.bytes), c.code) << c.what;
    }
}

TEST_F(BuiltinKeys, StrongCheckAloneAndThroughACipherStack) {
    uint32_t code = 77;
    // With neither a modulus nor a public key given, the check uses the keys of the build.
    EXPECT_TRUE(VFile::CheckStrongSignature(Open(strong_), &code, nullptr, 0, nullptr, 0));
    EXPECT_EQ(code, VFile::AUTH_AUTHENTIC);
    EXPECT_FALSE(VFile::CheckStrongSignature(Open(weak_), &code, nullptr, 0, nullptr, 0));
    // The strong check does not look at the weak signature, so an archive that passes
    // AuthenticateArchive can still have no signature here.
    EXPECT_EQ(code, VFile::AUTH_NO_SIGNATURE);
    // Either key given without the other is refused.
    EXPECT_FALSE(
        VFile::CheckStrongSignature(Open(strong_), &code, VSignature::kBuiltinModulus, 256, nullptr, 4));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    const uint8_t key[] = {'p', 'a', 't', 'c', 'h'};
    // Through the cipher stack the weak signature cannot be checked, so weak_ ends as not
    // verified, though the same bytes pass when opened plainly. The strong check reads through the
    // stack and carries both_.
    for (auto [name, bytes, expected] : {std::tuple{"weak", weak_, VFile::AUTH_NOT_VERIFIED},
                                         std::tuple{"both", both_, VFile::AUTH_AUTHENTIC}}) {
        std::string path = WriteKeyed(std::string(name) + ".keyed", bytes, key, sizeof key);
        HVARCHIVE archive = nullptr;
        ASSERT_TRUE(VFile::OpenArchiveEx(path.c_str(), 0, VFile::kOpenKeyed, &archive, key, sizeof key));
        // The archive was opened directly and not with the fixture's Open, so its handle is put on
        // the fixture's list by hand.
        opened_.push_back(archive);
        code = 77;
        VFile::AuthenticateArchive(archive, &code);
        EXPECT_EQ(code, expected) << name;
    }
}

TEST_F(BuiltinKeys, GroupsAreAsAuthenticAsTheirWeakestMember) {
    HVARCHIVE good = nullptr;
    // The group handle starts as null; the first call creates the group and stores it there, and
    // the second adds to it.
    ASSERT_TRUE(VFile::AddArchiveToGroup(&good, Open(both_)));
    ASSERT_TRUE(VFile::AddArchiveToGroup(&good, Open(weak_)));
    opened_.push_back(good);
    uint32_t code = 77;
    EXPECT_TRUE(VFile::AuthenticateArchive(good, &code));
    EXPECT_EQ(code, VFile::AUTH_AUTHENTIC);

    HVARCHIVE mixed = nullptr;
    ASSERT_TRUE(VFile::AddArchiveToGroup(&mixed, Open(strong_)));
    ASSERT_TRUE(VFile::AddArchiveToGroup(&mixed, Open(unsigned_)));
    // The members are authentic, badly signed and without a valid signature, in that order. The
    // worst comes last, so a check that stopped at the first failure would report
    // AUTH_BAD_SIGNATURE instead.
    ASSERT_TRUE(VFile::AddArchiveToGroup(&mixed, Open(Changed(strong_, FirstDataByte(strong_)))));
    opened_.push_back(mixed);
    EXPECT_FALSE(VFile::AuthenticateArchive(mixed, &code));
    EXPECT_EQ(code, VFile::AUTH_NO_SIGNATURE);
}

}  // namespace
