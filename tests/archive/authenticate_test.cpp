// Authentication of archives that need no signing key of the build: the strong check with
// the tests' own key, and every weak-signature case that is decided before a signature is
// verified.
#include "vexil/archive/signature/authenticate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "forged_block.h"
#include "signature_key.h"
#include "vexil/archive/signature/signature.h"
#include "vexil/comp/vcomp.h"
#include "vfile_fixture.h"

namespace {

using namespace vfile_test;
using VFile::HVARCHIVE;

// The last error after AuthenticateArchive refuses an archive, the same for each of the refusal
// codes in the weak cases.
constexpr uint32_t kNotAuthenticated = 1244;

// One file without a codec and one with zlib, so that the signed range holds plain and compressed
// data.
std::vector<File> TwoFiles() {
    File text;
    text.name = "readme.txt";
    text.data.assign(70, 'r');
    File data;
    data.name = "data\\blob.bin";
    data.data = Pattern(9000, 4);
    data.codecs = VComp::kMaskZlib;
    return {text, data};
}

// The archive with a strong block of the tests' key after it, made over the archive and the
// tag (or over the archive alone, which must not pass).
std::vector<uint8_t> StrongSigned(const std::vector<uint8_t>& archive, bool withTag = true) {
    using namespace signature_test;
    std::vector<uint8_t> stream = archive;
    // The tag goes into the signed stream only. It is not stored in the file, so the check has to
    // add it by itself.
    if (withTag) stream.insert(stream.end(), VSignature::kArchiveTag, VSignature::kArchiveTag + 7);
    // Taken before the stream grows, so that it counts only the bytes to be signed and not the
    // room made for the block.
    uint32_t length = static_cast<uint32_t>(stream.size());
    stream.resize(stream.size() + kSize + 4);
    EXPECT_TRUE(VSignature::SignBuffer(stream.data(), &length, kModulus, kSize, kPrivate, sizeof kPrivate,
                                       kPublic, sizeof kPublic));
    std::vector<uint8_t> out = archive;
    // Only the last kSize + 4 bytes, the block, are copied over. This leaves the tag out and puts
    // the block directly behind the archive, where the check looks for it.
    out.insert(out.end(), stream.end() - (kSize + 4), stream.end());
    return out;
}

// Runs the strong check alone with the tests' own key, so the result does not depend on the keys
// of the build. It also checks that the return value is true exactly for AUTH_AUTHENTIC.
uint32_t StrongCode(HVARCHIVE archive) {
    using namespace signature_test;
    uint32_t code = 77;
    int ok = VFile::CheckStrongSignature(archive, &code, kModulus, kSize, kPublic, sizeof kPublic);
    EXPECT_EQ(ok != 0, code == VFile::AUTH_AUTHENTIC);
    return code;
}

class Authenticate : public VFileTest {};

TEST_F(Authenticate, StrongBlockCoversTheArchiveAndTheTag) {
    std::vector<uint8_t> archive = Build(TwoFiles());
    std::vector<uint8_t> prefix(1024, 0x90);  // an executable in front
    std::vector<uint8_t> exe = prefix;
    std::vector<uint8_t> signedArchive = StrongSigned(archive);
    exe.insert(exe.end(), signedArchive.begin(), signedArchive.end());
    std::vector<uint8_t> trailing = signedArchive;
    trailing.insert(trailing.end(), 300, 0x41);
    std::vector<uint8_t> changed = signedArchive;
    // Half the archive's size, not the signed file's, so the changed byte is in the signed range
    // and the block stays whole.
    changed[archive.size() / 2] ^= 0x80;
    std::vector<uint8_t> cut(signedArchive.begin(), signedArchive.end() - 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
    } cases[] = {
        {"signed", signedArchive, VFile::AUTH_AUTHENTIC},
        {"behind an executable", exe, VFile::AUTH_AUTHENTIC},
        {"bytes after the block", trailing, VFile::AUTH_AUTHENTIC},
        {"a byte changed", changed, VFile::AUTH_NO_SIGNATURE},
        {"block cut short", cut, VFile::AUTH_NO_SIGNATURE},
        {"no block", archive, VFile::AUTH_NO_SIGNATURE},
        {"signed without the tag", StrongSigned(archive, false), VFile::AUTH_NO_SIGNATURE},
    };
    for (const Case& c : cases) {
        HVARCHIVE handle = Open(c.bytes);
        ASSERT_NE(handle, nullptr) << c.what;
        // A marker value: a check that succeeds must leave the last error as it was. After a
        // failure it is not compared.
        VOs::SetLastError(123);
        EXPECT_EQ(StrongCode(handle), c.code) << c.what;
        if (c.code == VFile::AUTH_AUTHENTIC) {
            EXPECT_EQ(VOs::GetLastError(), 123u) << c.what;
        }
    }
}

TEST_F(Authenticate, StrongCheckReadsThroughACipherStack) {
    const uint8_t key[] = {'k', 'e', 'y'};
    // The archive is signed first and encrypted afterwards, block included, so the signature holds
    // only for the decrypted bytes.
    WriteKeyed("keyed.tvx", StrongSigned(Build(TwoFiles())), key, sizeof key);
    HVARCHIVE archive = nullptr;
    ASSERT_TRUE(VFile::OpenArchiveEx((folder_ / "keyed.tvx").string().c_str(), 0, VFile::kOpenKeyed, &archive,
                                     key, sizeof key));
    opened_.push_back(archive);
    EXPECT_EQ(StrongCode(archive), VFile::AUTH_AUTHENTIC);
}

TEST_F(Authenticate, HandlesThatAreNoOpenArchive) {
    HVARCHIVE closed = Open(Build(TwoFiles()));
    ASSERT_NE(closed, nullptr);
    // The handle value is kept after the close, to show that a stale handle is recognised and
    // reported as invalid.
    Close(closed);
    uint32_t code = 77;
    EXPECT_FALSE(VFile::AuthenticateArchive(closed, &code));
    EXPECT_EQ(code, VFile::AUTH_NOT_VERIFIED);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
    code = 77;
    EXPECT_FALSE(VFile::CheckStrongSignature(closed, &code, nullptr, 0, nullptr, 0));
    EXPECT_EQ(code, VFile::AUTH_NOT_VERIFIED);
    VOs::SetLastError(123);
    // A null handle is refused too, but unlike a closed one it leaves the last error alone. The
    // next call shows that the code pointer may be null as well.
    EXPECT_FALSE(VFile::AuthenticateArchive(nullptr, &code));
    EXPECT_EQ(VOs::GetLastError(), 123u);
    EXPECT_FALSE(VFile::AuthenticateArchive(nullptr, nullptr));
    // A group is no archive of its own for the strong check.
    HVARCHIVE group = nullptr;
    ASSERT_TRUE(VFile::AddArchiveToGroup(&group, Open(Build(TwoFiles()))));
    // AuthenticateArchive goes through the members of a group, but the strong check refuses the
    // group handle itself, even with a single member.
    EXPECT_FALSE(VFile::CheckStrongSignature(group, &code, nullptr, 0, nullptr, 0));
    EXPECT_EQ(code, VFile::AUTH_NOT_VERIFIED);
    opened_.push_back(group);
}

TEST_F(Authenticate, StrongBlockWithTheRightDigestButAChangedFillerOrEndByteFails) {
    using namespace signature_test;
    const std::vector<uint8_t> archive = Build(TwoFiles());
    std::vector<uint8_t> stream = archive;
    // The stream that the digest covers, archive and then tag, as in StrongSigned.
    stream.insert(stream.end(), VSignature::kArchiveTag,
                  VSignature::kArchiveTag + VSignature::kArchiveTagSize);
    for (uint32_t at : kForgedAt) {
        std::vector<uint8_t> bytes = archive;
        // Each block carries the digest of the same stream and differs at most in the byte at this
        // place. The kUnchanged round must pass, which shows that the forged block is otherwise
        // valid and that the other rounds fail because of that one byte.
        const std::vector<uint8_t> block = ForgedBlock(stream, at);
        bytes.insert(bytes.end(), block.begin(), block.end());
        EXPECT_EQ(StrongCode(Open(bytes)),
                  at == kUnchanged ? VFile::AUTH_AUTHENTIC : VFile::AUTH_NO_SIGNATURE)
            << "block byte " << at;
    }
}

// A "(signature)" file as the writer stores it, with its bytes and flags chosen per case.
std::vector<uint8_t> WithSignatureFile(std::vector<uint8_t> content, uint8_t codecs = 0) {
    std::vector<File> files = TwoFiles();
    File signature;
    signature.name = VFile::kSignatureName;
    signature.data = std::move(content);
    signature.codecs = codecs;
    // Added last, so its block entry is the last in the table. The test of signatures reaching
    // outside the file relies on this when it edits blocks.back().
    files.push_back(signature);
    return Build(files);
}

// The key index followed by filler that is no real signature. The size must be at least 4, because
// the index is written without a check.
std::vector<uint8_t> SignatureBytes(uint32_t keyIndex, uint32_t size) {
    std::vector<uint8_t> bytes(size, 0x33);
    VFile::StoreLE32(bytes.data(), keyIndex);
    return bytes;
}

TEST_F(Authenticate, WeakCasesDecidedBeforeVerification) {
    // Zero bytes shrink under zlib, so the file really is stored compressed. They also read as key
    // index 0, so the refusal is not for an unknown key.
    std::vector<uint8_t> compressible(72, 0);
    // The sizes 8 and 9 sit at the edge: after the first 8 bytes of the file, one leaves nothing
    // for a signature and the other a single byte. The filler is wrong in the key index cases too,
    // yet they give AUTH_UNKNOWN_KEY, so the index is judged before the signature.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
    } cases[] = {
        {"no signature at all", Build(TwoFiles()), VFile::AUTH_NO_SIGNATURE},
        {"key index 1", WithSignatureFile(SignatureBytes(1, 72)), VFile::AUTH_UNKNOWN_KEY},
        {"key index 0xFFFFFFFF", WithSignatureFile(SignatureBytes(0xFFFFFFFF, 72)), VFile::AUTH_UNKNOWN_KEY},
        {"8 bytes", WithSignatureFile(SignatureBytes(0, 8)), VFile::AUTH_BAD_SIGNATURE},
        {"9 bytes", WithSignatureFile(SignatureBytes(0, 9)), VFile::AUTH_BAD_SIGNATURE},
        {"compressed", WithSignatureFile(compressible, VComp::kMaskZlib), VFile::AUTH_BAD_SIGNATURE},
        {"a signature that does not verify", WithSignatureFile(SignatureBytes(0, 72)),
         VFile::AUTH_BAD_SIGNATURE},
    };
    for (const Case& c : cases) {
        HVARCHIVE handle = Open(c.bytes);
        ASSERT_NE(handle, nullptr) << c.what;
        uint32_t code = 77;
        EXPECT_FALSE(VFile::AuthenticateArchive(handle, &code)) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(VOs::GetLastError(), kNotAuthenticated) << c.what;
    }
}

TEST_F(Authenticate, SignatureOrArchiveReachingOutsideTheFile) {
    std::vector<uint8_t> base = WithSignatureFile(SignatureBytes(0, 72));
    VFile::ArchiveHeader header{};
    ASSERT_TRUE(VFile::ParseHeader(base.data(), &header));
    // The signature's data moved to end past the archive's end (inside the file, where bytes
    // follow the archive, so that the archive still opens).
    std::vector<uint8_t> pastArchive = base;
    EditTables(pastArchive, [&](auto&, std::vector<VFile::BlockEntry>& blocks) {
        // One byte too far: a 72-byte signature placed at archiveSize - 71 ends at archiveSize +
        // 1.
        blocks.back().dataOffset = header.archiveSize - blocks.back().fileSize + 1;
    });
    pastArchive.resize(pastArchive.size() + 4096, 0);
    // An archive size that claims 1 MiB more than the file holds: hashing up to the archive's
    // end would read past the mapping.
    std::vector<uint8_t> pastFile = base;
    // Byte 8 of the header holds the archive size. The signature stays where it was, so only the
    // claimed end is wrong.
    VFile::StoreLE32(pastFile.data() + 8, header.archiveSize + 1048576);
    // Behind a 4096-byte program, a data offset that wraps round to 2048 in the file: the
    // signature's data would start before the archive, and the hash of the bytes between
    // would run 4 GiB on.
    std::vector<uint8_t> beforeArchive(4096, 0x90);
    {
        std::vector<uint8_t> wrapped = base;
        EditTables(wrapped, [](auto&, std::vector<VFile::BlockEntry>& blocks) {
            // In 32 bits this is -2048, so 4096 + 0xFFFFF800 gives 0x100000800, which is cut to
            // 0x800, or 2048.
            blocks.back().dataOffset = 0xFFFFF800;
        });
        // The tables are edited while the archive still starts at 0 of its vector; the program
        // goes in front afterwards.
        beforeArchive.insert(beforeArchive.end(), wrapped.begin(), wrapped.end());
    }
    for (const auto& bytes : {pastArchive, pastFile, beforeArchive}) {
        HVARCHIVE handle = Open(bytes);
        ASSERT_NE(handle, nullptr);
        uint32_t code = 77;
        EXPECT_FALSE(VFile::AuthenticateArchive(handle, &code));
        EXPECT_EQ(code, VFile::AUTH_BAD_SIGNATURE);
    }
}

TEST_F(Authenticate, WeakCheckNeedsTheFileUnderTheStack) {
    const uint8_t key[] = {'k', 'e', 'y'};
    // Opened plainly, this filler signature would give AUTH_BAD_SIGNATURE, as in the weak cases
    // above. Through the stack the check is not made at all, so the code is AUTH_NOT_VERIFIED.
    WriteKeyed("keyed.tvx", WithSignatureFile(SignatureBytes(0, 72)), key, sizeof key);
    HVARCHIVE archive = nullptr;
    ASSERT_TRUE(VFile::OpenArchiveEx((folder_ / "keyed.tvx").string().c_str(), 0, VFile::kOpenKeyed, &archive,
                                     key, sizeof key));
    opened_.push_back(archive);
    uint32_t code = 77;
    EXPECT_FALSE(VFile::AuthenticateArchive(archive, &code));
    EXPECT_EQ(code, VFile::AUTH_NOT_VERIFIED);
}

TEST_F(Authenticate, GroupsTakeTheSmallestCode) {
    HVARCHIVE empty = nullptr;
    HVARCHIVE seed = Open(Build(TwoFiles()));
    ASSERT_TRUE(VFile::AddArchiveToGroup(&empty, seed));
    opened_.push_back(empty);
    // A group whose only member has been closed has no members left to check.
    Close(seed);
    uint32_t code = 77;
    // The one case here where the call returns true without AUTH_AUTHENTIC: no member failed, but
    // none was checked either. A caller must therefore look at the code and not only at the return
    // value.
    EXPECT_TRUE(VFile::AuthenticateArchive(empty, &code));
    EXPECT_EQ(code, VFile::AUTH_NOT_VERIFIED);

    HVARCHIVE group = nullptr;
    ASSERT_TRUE(VFile::AddArchiveToGroup(&group, Open(WithSignatureFile(SignatureBytes(1, 72)))));
    // The members alone would give AUTH_UNKNOWN_KEY and AUTH_BAD_SIGNATURE. The group reports the
    // second, which is the smaller, so neither the first member nor the first failure decides.
    ASSERT_TRUE(VFile::AddArchiveToGroup(&group, Open(WithSignatureFile(SignatureBytes(0, 9)))));
    opened_.push_back(group);
    EXPECT_FALSE(VFile::AuthenticateArchive(group, &code));
    EXPECT_EQ(code, VFile::AUTH_BAD_SIGNATURE);
}

TEST(AuthResultName, NamesEveryCode) {
    EXPECT_STREQ(VFile::AuthResultName(VFile::AUTH_NOT_VERIFIED), "AUTH_NOT_VERIFIED");
    EXPECT_STREQ(VFile::AuthResultName(VFile::AUTH_NO_SIGNATURE), "AUTH_NO_SIGNATURE");
    EXPECT_STREQ(VFile::AuthResultName(VFile::AUTH_BAD_SIGNATURE), "AUTH_BAD_SIGNATURE");
    EXPECT_STREQ(VFile::AuthResultName(VFile::AUTH_UNKNOWN_KEY), "AUTH_UNKNOWN_KEY");
    EXPECT_STREQ(VFile::AuthResultName(VFile::AUTH_AUTHENTIC), "AUTH_AUTHENTIC");
    // 4 is none of the five codes above. Its text is the general AUTH_UNKNOWN, not to be confused
    // with AUTH_UNKNOWN_KEY.
    EXPECT_STREQ(VFile::AuthResultName(4), "AUTH_UNKNOWN");
}

}  // namespace
