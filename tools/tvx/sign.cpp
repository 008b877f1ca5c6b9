// Signing and verifying. The library opens the archive (the header scan, the tables) and
// tells where the archive starts and where its "(signature)" lies. Signing then works on the file's bytes in
// memory and writes them back in one piece.
#include "tools/tvx/sign.h"

#include <cstdio>
#include <cstring>

#include "tools/tvx/inspect.h"
#include "tools/tvx/keys.h"
#include "tools/tvx/opened_archive.h"
#include "tools/tvx/output.h"
#include "tools/tvx/runner_trust.h"
#include "tools/tvx/writer.h"
#include "vexil/archive/format.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/archive/signature/signature.h"
#include "vexil/archive/vfile.h"

namespace Tvx {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kStrongBlockSize = VSignature::kStrongModulusSize + sizeof VSignature::kBlockMagic;

int Fail(const std::string& message) {
    std::fprintf(stderr, "tvx: %s\n", message.c_str());
    return 1;
}

// Where the archive lies in its file, and its weak signature file (offsets in the file).
struct Layout {
    uint64_t start = 0;
    uint64_t end = 0;
    bool hasSignature = false;
    uint64_t signatureOffset = 0;
    uint32_t signatureSize = 0;
    uint32_t signatureFlags = 0;
};

bool ReadLayout(const std::string& path, Layout* layout, std::string* error) {
    OpenedArchive opened(path);
    if (opened.handle() == nullptr) {
        *error = LibraryError(path);
        return false;
    }
    uint32_t size = 0;
    if (!VFile::GetArchiveExtent(opened.handle(), &layout->start, &size)) {
        *error = LibraryError(path);
        return false;
    }
    layout->end = layout->start + size;
    // The name as the weak check looks it up: locale 0, platform 0.
    uint32_t flags = 0;
    if (VFile::GetStoredEntry(opened.handle(), VFile::kSignatureName, 0, 0, &layout->signatureOffset,
                              &layout->signatureSize, &flags)) {
        layout->hasSignature = (flags & VFile::kBlockExists) != 0;
        layout->signatureFlags = flags;
    }
    return true;
}

bool HasStrongBlock(const Bytes& bytes, uint64_t end) {
    return bytes.size() >= end + kStrongBlockSize &&
           std::memcmp(bytes.data() + end, VSignature::kBlockMagic, sizeof VSignature::kBlockMagic) == 0;
}

// Fills the reserved "(signature)": key index 0, bytes 4 to 7 as they are, the signature of
// the archive's MD5 digest with the whole signature file counted as zeros.
bool SignWeak(Bytes* bytes, const Layout& layout, const PrivateKey* key, const std::string& path,
              std::string* error) {
    const uint64_t offset = layout.signatureOffset;
    const uint64_t size = layout.signatureSize;
    if (!layout.hasSignature || (layout.signatureFlags & VFile::kBlockNotPlainMask) != 0 || offset == 0 ||
        size <= kSignatureHeaderSize) {
        *error = path +
                 ": no plain \"(signature)\" of at least 9 bytes to sign into; build the archive with " +
                 "--reserve-signature";
        return false;
    }
    if (size != kSignatureReserveSize) {
        *error = path + ": \"(signature)\" holds " + std::to_string(size) + " bytes; the " +
                 std::to_string(kWeakKeyBits) + "-bit key's signature needs " +
                 std::to_string(kSignatureReserveSize);
        return false;
    }
    if (offset < layout.start || offset + size > layout.end) {
        *error = path + ": \"(signature)\" lies outside the archive";
        return false;
    }
    VMd5::MD5CONTEXT md5;
    VMd5::Init(&md5);
    VMd5::Update(&md5, bytes->data() + layout.start, offset - layout.start);
    const Bytes zeros(size, 0);
    VMd5::Update(&md5, zeros.data(), size);
    VMd5::Update(&md5, bytes->data() + offset + size, layout.end - offset - size);
    uint8_t digest[VMd5::kDigestSize];
    VMd5::Final(&md5, digest);
    Bytes signature;
    if (!SignMd5Digest(key, digest, &signature, error)) return false;
    if (signature.size() != size - kSignatureHeaderSize) {
        *error = "the weak key's signature has " + std::to_string(signature.size()) + " bytes";
        return false;
    }
    VFile::StoreLE32(bytes->data() + offset, 0);
    std::memcpy(bytes->data() + offset + kSignatureHeaderSize, signature.data(), signature.size());
    return true;
}

// The strong block for the archive's bytes: the signed stream is the archive and the tag.
bool SignStrong(const Bytes& bytes, const Layout& layout, const PrivateKey* key, Bytes* block,
                std::string* error) {
    RsaNumbers numbers;
    if (!GetRsaNumbers(key, &numbers, error)) return false;
    const uint64_t size = layout.end - layout.start;
    const uint64_t streamSize = size + VSignature::kArchiveTagSize;
    if (streamSize + kStrongBlockSize > 0xFFFFFFFFu) {
        *error = "the archive is too large to sign";
        return false;
    }
    Bytes buffer(bytes.begin() + static_cast<std::ptrdiff_t>(layout.start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(layout.end));
    buffer.insert(buffer.end(), VSignature::kArchiveTag,
                  VSignature::kArchiveTag + VSignature::kArchiveTagSize);
    buffer.resize(streamSize + kStrongBlockSize);
    uint32_t length = static_cast<uint32_t>(streamSize);
    if (!VSignature::SignBuffer(buffer.data(), &length, numbers.modulus.data(),
                                VSignature::kStrongModulusSize, numbers.privateExponent.data(),
                                static_cast<uint32_t>(numbers.privateExponent.size()),
                                numbers.publicExponent.data(), VSignature::kStrongExponentSize)) {
        *error = LibraryError("signing with the strong key");
        return false;
    }
    // SignBuffer takes a "NGIS" in the stream's last k + 4 bytes for a block to replace; in
    // an archive's bytes that is a coincidence, and a signature of less than the stream.
    if (length != streamSize + kStrongBlockSize) {
        *error = "the archive's last bytes read as a signature block; it cannot be signed as it is";
        return false;
    }
    block->assign(buffer.begin() + static_cast<std::ptrdiff_t>(streamSize), buffer.end());
    return true;
}

struct KeyHolder {
    PrivateKey* key = nullptr;
    ~KeyHolder() { FreePrivateKey(key); }
};

}  // namespace

int RunSign(const std::string& path, const std::string& weakKey, const std::string& strongKey) {
    std::string error;
    if (weakKey.empty() && strongKey.empty()) {
        Fail("sign: give --weak, --strong or both");
        return 2;
    }
    KeyHolder weak, strong;
    if (!weakKey.empty() && (weak.key = LoadPrivateKey(weakKey, kWeakKeyBits, &error)) == nullptr)
        return Fail(error);
    if (!strongKey.empty() && (strong.key = LoadPrivateKey(strongKey, kStrongKeyBits, &error)) == nullptr)
        return Fail(error);

    Layout layout;
    if (!ReadLayout(path, &layout, &error)) return Fail(error);
    Bytes bytes;
    if (!ReadWholeFile(path, &bytes, &error)) return Fail(error);
    if (layout.end > bytes.size())
        return Fail(path + ": the archive's size reaches past the end of the file");

    if (weak.key != nullptr && !SignWeak(&bytes, layout, weak.key, path, &error)) return Fail(error);
    if (strong.key != nullptr) {
        Bytes block;
        if (!SignStrong(bytes, layout, strong.key, &block, &error)) return Fail(error);
        // The new block goes right after the archive, in place of an old one; whatever else
        // followed the archive stays after it.
        const uint64_t rest = HasStrongBlock(bytes, layout.end) ? layout.end + kStrongBlockSize : layout.end;
        Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.end));
        out.insert(out.end(), block.begin(), block.end());
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(rest), bytes.end());
        bytes.swap(out);
    } else if (HasStrongBlock(bytes, layout.end)) {
        std::fprintf(stderr,
                     "tvx: %s: warning: the strong signature after the archive no longer matches it; "
                     "sign with --strong as well\n",
                     path.c_str());
    }
    if (!WriteOutput(path, bytes, &error)) return Fail(error);
    if (strong.key == nullptr)
        std::fprintf(
            stderr,
            "tvx: %s: warning: signed without --strong: a runner built as by default runs only payloads "
            "whose strong signature verifies, and refuses this one (docs/authoring.md, Keys and "
            "signatures)\n",
            path.c_str());
    return 0;
}

std::string AuthResultReason(uint32_t code) {
    switch (code) {
        case VFile::AUTH_AUTHENTIC:
            return "";
        case VFile::AUTH_NO_SIGNATURE:
            return "the archive has no \"(signature)\" and no valid strong signature; sign it with tvx sign";
        case VFile::AUTH_BAD_SIGNATURE:
            return "its signatures do not verify with the public keys it was checked with (signed with other "
                   "keys, changed after signing, or a \"(signature)\" that was never signed)";
        case VFile::AUTH_UNKNOWN_KEY:
            return "its \"(signature)\" selects a key that the program does not have";
        case VFile::AUTH_NOT_VERIFIED:
            return "the check could not be carried out";
        default:
            return "an unknown result";
    }
}

int RunVerify(const std::string& path, const std::vector<std::string>& keyFiles, const std::string& runner) {
    std::string error;
    if (!runner.empty() && !keyFiles.empty()) {
        Fail("verify: give --public or --runner, not both");
        return 2;
    }
    Bytes strongKey, weakKey;
    std::string strongSource = "built into tvx", weakSource = "built into tvx";
    for (const std::string& file : keyFiles) {
        Bytes key;
        if (!ReadWholeFile(file, &key, &error)) return Fail(error);
        Bytes* slot = nullptr;
        if (key.size() == kStrongPublicFileSize) {
            slot = &strongKey;
            strongSource = file;
        } else if (IsWeakPublicBlob(key)) {
            slot = &weakKey;
            weakSource = file;
        } else {
            return Fail(file + ": neither a strong public key (" + std::to_string(kStrongPublicFileSize) +
                        " bytes) nor a weak public-key blob (" + std::to_string(kWeakBlobSize) + " bytes)");
        }
        if (!slot->empty()) return Fail(file + ": a second key of the same kind");
        slot->swap(key);
    }
    RunnerTrust trust;
    if (!runner.empty()) {
        if (!ReadRunnerTrust(runner, UINT64_MAX, &trust, &error)) return Fail(error);
        strongKey = trust.strongKey;
        weakKey = trust.weakKey;
        strongSource = weakSource = "the runner " + runner;
    }
    // The keys that the check uses, named by their fingerprints: the built-in ones filled in.
    if (strongKey.empty()) {
        strongKey.assign(VSignature::kBuiltinModulus,
                         VSignature::kBuiltinModulus + VSignature::kStrongModulusSize);
        strongKey.insert(strongKey.end(), VSignature::kBuiltinExponent,
                         VSignature::kBuiltinExponent + VSignature::kStrongExponentSize);
    }
    if (weakKey.empty() && !BuiltinWeakKey(&weakKey, &error)) return Fail(error);
    VFile::AuthKeys keys{};
    keys.strongModulus = strongKey.data();
    keys.strongExponent = strongKey.data() + VSignature::kStrongModulusSize;
    keys.weakBlob = weakKey.data();
    keys.weakBlobSize = static_cast<uint32_t>(weakKey.size());
    OpenedArchive opened(path);
    if (opened.handle() == nullptr) return Fail(LibraryError(path));
    std::printf("strong key: SHA-256 %s (%s)\n", KeyFingerprint(strongKey).c_str(), strongSource.c_str());
    std::printf("weak key: SHA-256 %s (%s)\n", KeyFingerprint(weakKey).c_str(), weakSource.c_str());
    uint32_t code = VFile::AUTH_NOT_VERIFIED;
    if (runner.empty()) {
        VFile::AuthenticateArchiveWithKeys(opened.handle(), &code, keys);
        std::printf("%s\n", VFile::AuthResultName(code));
        return code == VFile::AUTH_AUTHENTIC ? 0 : 1;
    }
    // As that runner decides: its keys and its policy.
    const PayloadVerdict verdict = CheckPayload(opened.handle(), keys, trust.record, &code);
    if (verdict == PayloadVerdict::kAccepted) {
        std::printf("runner: runs it (%s)\n", PolicyText(trust.record));
    } else {
        std::printf("runner: refuses it: %s\n", VerdictReason(verdict, code).c_str());
    }
    std::printf("%s\n", VFile::AuthResultName(code));
    return verdict == PayloadVerdict::kAccepted ? 0 : 1;
}

}  // namespace Tvx
