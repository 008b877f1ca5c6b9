// Signing and verifying. The library opens the archive (the header scan, the tables) and
// tells where the archive starts and where its "(signature)" lies. Signing then reads the
// file in pieces: once for the weak signature's digest, once more to copy it beside itself
// with the signature laid in, hashing the archive for the strong block on the way.
#include "tools/tvx/sign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/tvx/inspect.h"
#include "tools/tvx/keys.h"
#include "tools/tvx/opened_archive.h"
#include "tools/tvx/output.h"
#include "tools/tvx/progress.h"
#include "tools/tvx/runner_trust.h"
#include "tools/tvx/writer.h"
#include "vexil/archive/format.h"
#include "vexil/archive/signature/authenticate.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/archive/signature/signature.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace Tvx {

namespace {

using Bytes = std::vector<uint8_t>;

// Signs an archive in place and reports whether an archive's signatures hold. RunSign goes through
// ReadLayout, OpenSource, SignWeak and WriteSigned in that order, and the Source they share
// carries one step's result to the next: SignWeak leaves the new signature in it as a patch, and
// ReadAt lays that patch over later reads, so the strong hash and the written copy both contain
// it. RunVerify settles on one key of each kind, from files, a runner or the built-in set, and
// then leaves the decision to the library or to the runner's policy.
constexpr uint32_t kStrongBlockSize = VSignature::kStrongModulusSize + sizeof VSignature::kBlockMagic;

// Where the archive lies in its file, and its weak signature file (offsets in the file).
struct Layout {
    // The archive is the half-open range from start to end: end is the offset of the first byte
    // after it, which is where a strong block begins.
    uint64_t start = 0;
    uint64_t end = 0;
    // False when there is no such entry and also when its flags lack the exists bit; the three
    // fields below count only when this is true.
    bool hasSignature = false;
    uint64_t signatureOffset = 0;
    uint32_t signatureSize = 0;
    uint32_t signatureFlags = 0;
};

// Finding no "(signature)" is not a failure here: hasSignature just stays false and SignWeak
// refuses it later, so an archive without the entry can still take a strong signature.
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
    // The 32-bit size is added to a 64-bit start, so the sum does not wrap when a long program
    // stands in front of the archive.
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

// The file being signed, read in pieces, with the new weak signature laid over its bytes.
struct Source {
    std::string path;
    std::ifstream stream;
    uint64_t size = 0;
    // Counted from the start of the file, not of the archive, like the offsets in Layout.
    uint64_t patchOffset = 0;
    Bytes patch;  // empty: the file as it is
};

constexpr size_t kPieceSize = 1u << 20;

bool OpenSource(const std::string& path, Source* source, std::string* error) {
    source->path = path;
    // Opening at the end lets tellg give the file's size; ReadAt seeks before it reads, so the
    // starting position does not matter.
    source->stream.open(path, std::ios::binary | std::ios::ate);
    if (!source->stream) {
        *error = path + ": cannot open";
        return false;
    }
    const std::streamoff size = source->stream.tellg();
    // tellg gives -1 on failure, which the cast below would turn into an enormous size.
    if (size < 0) {
        *error = path + ": read failed";
        return false;
    }
    source->size = static_cast<uint64_t>(size);
    return true;
}

// size bytes at offset, as the signed file will hold them.
bool ReadAt(Source* source, uint64_t offset, uint8_t* out, size_t size, std::string* error) {
    if (size == 0) return true;
    // A read that ran short leaves the stream's fail bit set, and seekg does nothing until it is
    // cleared. HasStrongBlock goes on after a failed read, so the next call must not inherit that
    // state.
    source->stream.clear();
    source->stream.seekg(static_cast<std::streamoff>(offset));
    if (!source->stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)) ||
        source->stream.gcount() != static_cast<std::streamsize>(size)) {
        *error = source->path + ": read failed";
        return false;
    }
    // Only the overlap of the read and the patch is replaced. A read of 50 bytes at 100 with a
    // patch at 140 gives from = 140 and to = 150, so the patch's first 10 bytes go to out + 40.
    // With no patch, patchEnd is 0 and the range is empty.
    const uint64_t patchEnd = source->patchOffset + source->patch.size();
    const uint64_t from = std::max(offset, source->patchOffset), to = std::min(offset + size, patchEnd);
    if (from < to)
        std::memcpy(out + (from - offset), source->patch.data() + (from - source->patchOffset),
                    static_cast<size_t>(to - from));
    return true;
}

// Hands the bytes from begin to end to take, a piece at a time.
template <typename Take>
bool ForEachPiece(Source* source, uint64_t begin, uint64_t end, Bytes* buffer, Take take,
                  std::string* error) {
    buffer->resize(kPieceSize);
    // An empty range hands over nothing and succeeds. A range of 2.5 MiB arrives as pieces of 1, 1
    // and 0.5 MiB, in file order, which the hashes and the copy depend on.
    for (uint64_t at = begin; at < end;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kPieceSize, end - at));
        // When take returns false the walk ends at once, and take must have set the error itself,
        // as the copying lambda in WriteSigned does through WriteOutputAt.
        if (!ReadAt(source, at, buffer->data(), length, error) || !take(buffer->data(), length)) return false;
        at += length;
    }
    return true;
}

// Looks for the magic at the archive's end, and only if a whole block fits in the file. The
// signature behind the magic is not checked, and a failed read counts as no block.
bool HasStrongBlock(Source* source, uint64_t end) {
    uint8_t magic[sizeof VSignature::kBlockMagic];
    std::string ignored;
    return source->size >= end + kStrongBlockSize && ReadAt(source, end, magic, sizeof magic, &ignored) &&
           std::memcmp(magic, VSignature::kBlockMagic, sizeof magic) == 0;
}

// Makes the weak signature, to be laid over the reserved "(signature)": key index 0, bytes
// 4 to 7 as they are, the signature of the archive's MD5 digest with the whole signature
// file counted as zeros.
bool SignWeak(Source* source, const Layout& layout, const PrivateKey* key, const std::string& path,
              std::string* error) {
    const uint64_t offset = layout.signatureOffset;
    const uint64_t size = layout.signatureSize;
    // The signature is laid over the file as raw bytes, so the entry must be stored plainly. Sizes
    // up to the header's are turned away because nothing would be left for the signature itself.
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
    // ForEachPiece takes a range whose begin lies past its end as empty, so an entry outside the
    // archive would yield a digest of the wrong bytes without any error.
    if (offset < layout.start || offset + size > layout.end) {
        *error = path + ": \"(signature)\" lies outside the archive";
        return false;
    }
    VMd5::MD5CONTEXT md5;
    VMd5::Init(&md5);
    // Hashing has no failure to report, so this returns true and a walk with it stops early only
    // when a read fails.
    const auto hash = [&md5](const uint8_t* data, size_t length) {
        VMd5::Update(&md5, data, length);
        return true;
    };
    Bytes buffer;
    // Three parts go into the digest in file order. With an archive from 0 to 5000 and a 72-byte
    // entry at 1000, they are bytes 0 to 999, 72 zeros and bytes 1072 to 4999. The zeros keep an
    // older signature in the entry from affecting the digest.
    if (!ForEachPiece(source, layout.start, offset, &buffer, hash, error)) return false;
    const Bytes zeros(size, 0);
    VMd5::Update(&md5, zeros.data(), size);
    if (!ForEachPiece(source, offset + size, layout.end, &buffer, hash, error)) return false;
    uint8_t digest[VMd5::kDigestSize];
    VMd5::Final(&md5, digest);
    Bytes signature;
    if (!SignMd5Digest(key, digest, &signature, error)) return false;
    // The length must fill the entry exactly: a longer signature would be copied past the end of
    // patch, a shorter one would leave old bytes behind it.
    if (signature.size() != size - kSignatureHeaderSize) {
        *error = "the weak key's signature has " + std::to_string(signature.size()) + " bytes";
        return false;
    }
    Bytes patch(size);
    // No patch is set yet, so this reads the entry as it is in the file. That is how bytes 4 to 7
    // survive: the next two lines replace only bytes 0 to 3 and those after the header.
    if (!ReadAt(source, offset, patch.data(), patch.size(), error)) return false;
    VFile::StoreLE32(patch.data(), 0);
    std::memcpy(patch.data() + kSignatureHeaderSize, signature.data(), signature.size());
    // Set last, once nothing can fail any more. From here on ReadAt returns the signed bytes, so
    // the digest above has to be finished first.
    source->patchOffset = offset;
    source->patch.swap(patch);
    return true;
}

// The strong block from the signed stream's SHA-1 (the archive and the tag), made by the
// library's own arithmetic so that the signature is the one it verifies: "NGIS" and the
// signature.
bool MakeStrongBlock(VSha1::SHA1CONTEXT* sha1, const RsaNumbers& numbers, Bytes* block, std::string* error) {
    const uint32_t k = VSignature::kStrongModulusSize;
    // SignDigest writes through a bare pointer, so the block gets its full size, signature and
    // magic, before the call.
    block->assign(k + sizeof VSignature::kBlockMagic, 0);
    // The size test comes first and short-circuits, so SignDigest is not told to read k bytes from
    // a modulus of another length.
    if (numbers.modulus.size() != k ||
        !VSignature::SignDigest(
            sha1, block->data(), numbers.modulus.data(), k, numbers.privateExponent.data(),
            static_cast<uint32_t>(numbers.privateExponent.size()), numbers.publicExponent.data(),
            static_cast<uint32_t>(numbers.publicExponent.size()))) {
        // SignDigest did not run in this case, so the error code is set by hand before
        // LibraryError words the failure.
        if (numbers.modulus.size() != k) VErr::SetLastError(VOs::kErrorInvalidParameter);
        *error = LibraryError("signing with the strong key");
        return false;
    }
    return true;
}

// Writes the signed file beside the original and moves it into place: the file with the
// weak signature laid over it, and with a strong key the new block right after the archive,
// in place of an old one; whatever else followed the archive stays after it.
bool WriteSigned(Source* source, const Layout& layout, const RsaNumbers* numbers, const std::string& path,
                 std::string* error) {
    OutputFile out;
    if (!BeginOutput(path, &out, error)) return false;
    uint64_t written = 0;
    // Appends to the output: written is both the count so far and the offset of the next piece, so
    // the calls below must come in the order of the finished file.
    const auto copy = [&](const uint8_t* data, size_t length) {
        if (!WriteOutputAt(&out, written, data, length, error)) return false;
        written += length;
        return true;
    };
    Bytes buffer;
    // With only the weak key the file keeps its length and its layout, and whatever follows the
    // archive is copied along, an old strong block included.
    if (numbers == nullptr)
        return ForEachPiece(source, 0, source->size, &buffer, copy, error) && FinishOutput(&out, error);

    // The stream that the strong signature covers is the archive plus the tag. Together with the
    // block it has to fit in 32 bits, which an archive near the 4 GiB limit of its size field can
    // exceed.
    const uint64_t streamSize = layout.end - layout.start + VSignature::kArchiveTagSize;
    if (streamSize + kStrongBlockSize > 0xFFFFFFFFu) {
        *error = "the archive is too large to sign";
        return false;
    }
    VSha1::SHA1CONTEXT sha1;
    VSha1::Init(&sha1);
    const auto copyAndHash = [&](const uint8_t* data, size_t length) {
        VSha1::Update(&sha1, data, length);
        return copy(data, length);
    };
    Bytes block;
    // A program in front of the archive is copied but not hashed, so the strong signature covers
    // the same bytes whether or not the archive has been appended to something.
    if (!ForEachPiece(source, 0, layout.start, &buffer, copy, error) ||
        !ForEachPiece(source, layout.start, layout.end, &buffer, copyAndHash, error))
        return false;
    // The tag is hashed and not written: it enters the signature without taking up room in the
    // file.
    VSha1::Update(&sha1, VSignature::kArchiveTag, VSignature::kArchiveTagSize);
    if (!MakeStrongBlock(&sha1, *numbers, &block, error)) return false;
    // A signer that takes a "NGIS" in the stream's last k + 4 bytes for a block to replace
    // would sign less than the stream; in an archive's bytes that is a coincidence, refused.
    if (streamSize >= kStrongBlockSize) {
        uint8_t magic[sizeof VSignature::kBlockMagic];
        // Offsets in the stream and in the file differ by layout.start. The read sees the new weak
        // signature too, since the patch is in place. Refusing this late does no harm to the
        // original, because FinishOutput has not been reached.
        if (!ReadAt(source, layout.start + streamSize - kStrongBlockSize, magic, sizeof magic, error))
            return false;
        if (std::memcmp(magic, VSignature::kBlockMagic, sizeof magic) == 0) {
            *error = "the archive's last bytes read as a signature block; it cannot be signed as it is";
            return false;
        }
    }
    // An old block is stepped over, not copied. If the archive ends at 5000 and a 260-byte block
    // follows, copying resumes at 5260; without a block it resumes at 5000.
    const uint64_t rest = HasStrongBlock(source, layout.end) ? layout.end + kStrongBlockSize : layout.end;
    return copy(block.data(), block.size()) &&
           ForEachPiece(source, rest, source->size, &buffer, copy, error) && FinishOutput(&out, error);
}

// Frees the key on each way out of RunSign, including the early returns after a failure. The
// pointer starts null because a run may load just one of the two keys.
struct KeyHolder {
    PrivateKey* key = nullptr;
    ~KeyHolder() { FreePrivateKey(key); }
};

}  // namespace

bool HasUnsignedReserve(VFile::HVARCHIVE archive) {
    void* buffer = nullptr;
    uint32_t size = 0;
    // A result of 0 means nothing was loaded, so there is no buffer to unload on this path.
    if (VFile::LoadFile(archive, VFile::kSignatureName, &buffer, &size, 0, 0, nullptr) == 0) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // The size is compared first, so that the range after the header exists before it is scanned.
    // The header bytes themselves are left out of the test.
    const bool blank =
        size == kSignatureReserveSize &&
        std::all_of(bytes + kSignatureHeaderSize, bytes + size, [](uint8_t b) { return b == 0; });
    // blank is worked out before this call because it reads the buffer.
    VFile::UnloadFile(buffer);
    return blank;
}

// The entry is looked at only when the code is a bad signature; other refusals keep the wording of
// VerdictReason.
std::string RefusalReason(VFile::HVARCHIVE archive, PayloadVerdict verdict, uint32_t authCode) {
    if (verdict == PayloadVerdict::kNotAuthentic && authCode == VFile::AUTH_BAD_SIGNATURE &&
        HasUnsignedReserve(archive))
        return std::string(VFile::AuthResultName(authCode)) + ": " + kUnsignedReserveText;
    return VerdictReason(verdict, authCode);
}

int RunSign(const std::string& path, const std::string& weakKey, const std::string& strongKey,
            std::FILE* report) {
    std::string error;
    if (weakKey.empty() && strongKey.empty()) {
        Fail("sign: give --weak, --strong or both");
        return 2;
    }
    KeyHolder weak, strong;
    // Both keys are loaded before the archive is opened, so a wrong path or key size ends the run
    // with nothing started.
    if (!weakKey.empty() && (weak.key = LoadPrivateKey(weakKey, kWeakKeyBits, &error)) == nullptr)
        return Fail(error);
    if (!strongKey.empty() && (strong.key = LoadPrivateKey(strongKey, kStrongKeyBits, &error)) == nullptr)
        return Fail(error);

    Layout layout;
    if (!ReadLayout(path, &layout, &error)) return Fail(error);
    Source source;
    if (!OpenSource(path, &source, &error)) return Fail(error);
    // The size comes from the archive, not from the file, so a truncated file can promise more
    // than it holds; this stops it before hashing begins.
    if (layout.end > source.size) return Fail(path + ": the archive's size reaches past the end of the file");

    // Must come before WriteSigned: the strong signature covers the "(signature)" entry, so
    // changing that entry afterwards would break it.
    if (weak.key != nullptr && !SignWeak(&source, layout, weak.key, path, &error)) return Fail(error);
    RsaNumbers numbers;
    if (strong.key != nullptr && !GetRsaNumbers(strong.key, &numbers, &error)) return Fail(error);
    // Without a strong key there is a weak one, by the test at the top, so the archive's bytes are
    // about to change while the old block is carried over unchanged.
    if (strong.key == nullptr && HasStrongBlock(&source, layout.end)) {
        std::fprintf(stderr,
                     "tvx: %s: warning: the strong signature after the archive no longer matches it; "
                     "sign with --strong as well\n",
                     path.c_str());
    }
    if (!WriteSigned(&source, layout, strong.key != nullptr ? &numbers : nullptr, path, &error))
        return Fail(error);
    std::fprintf(report, "signed %s: %s\n", path.c_str(),
                 weak.key != nullptr && strong.key != nullptr ? "the weak and the strong signature"
                 : weak.key != nullptr                        ? "the weak signature"
                                                              : "the strong signature");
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
        // A code outside the list still gets words, so that the empty string stands for
        // AUTH_AUTHENTIC alone.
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
        // The kind of key is told from the content, by its size or its blob form, so the files'
        // names and their order do not matter.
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
        // A filled slot means that an earlier file held this kind; refusing is better than letting
        // the last one win unnoticed.
        if (!slot->empty()) return Fail(file + ": a second key of the same kind");
        slot->swap(key);
    }
    RunnerTrust trust;
    if (!runner.empty()) {
        // The limit of UINT64_MAX lets the whole program file be read, as no payload offset is
        // known here.
        if (!ReadRunnerTrust(runner, UINT64_MAX, &trust, &error)) return Fail(error);
        strongKey = trust.strongKey;
        weakKey = trust.weakKey;
        strongSource = weakSource = "the runner " + runner;
    }
    // The keys that the check uses, named by their fingerprints: the built-in ones filled in.
    if (strongKey.empty()) {
        // Each kind is filled in separately, so giving only a weak key file leaves the strong key
        // built in. Modulus then exponent is the order of the public file form, so the fingerprint
        // can be compared with that of a key file.
        strongKey.assign(VSignature::kBuiltinModulus,
                         VSignature::kBuiltinModulus + VSignature::kStrongModulusSize);
        strongKey.insert(strongKey.end(), VSignature::kBuiltinExponent,
                         VSignature::kBuiltinExponent + VSignature::kStrongExponentSize);
    }
    if (weakKey.empty() && !BuiltinWeakKey(&weakKey, &error)) return Fail(error);
    // These are bare pointers into strongKey and weakKey, so neither vector may change from here
    // until the check is over.
    VFile::AuthKeys keys{};
    keys.strongModulus = strongKey.data();
    keys.strongExponent = strongKey.data() + VSignature::kStrongModulusSize;
    keys.weakBlob = weakKey.data();
    keys.weakBlobSize = static_cast<uint32_t>(weakKey.size());
    OpenedArchive opened(path);
    if (opened.handle() == nullptr) return Fail(LibraryError(path));
    std::printf("strong key: SHA-256 %s (%s)\n", KeyFingerprint(strongKey).c_str(), strongSource.c_str());
    std::printf("weak key: SHA-256 %s (%s)\n", KeyFingerprint(weakKey).c_str(), weakSource.c_str());
    // Pushes the key lines out before the long hashing, even when standard output is buffered into
    // a pipe or file.
    std::fflush(stdout);
    // A large archive takes a while to hash, once for each signature that is checked.
    Progress progress("", 0, "", 0);
    keys.progressContext = &progress;
    // Captures nothing and gets the progress line through progressContext. A new signature name
    // starts a new phase with its own total; otherwise only the count moves.
    keys.progress = [](const char* signature, uint64_t done, uint64_t total, void* context) {
        auto* line = static_cast<Progress*>(context);
        const std::string what = std::string("verifying the ") + signature + " signature";
        if (line->What() != what) line->Phase(what, 0, "", total);
        line->Update(0, done);
    };
    // Starts as not verified, so a check that ends without setting a code cannot be read as
    // authentic.
    uint32_t code = VFile::AUTH_NOT_VERIFIED;
    if (runner.empty()) {
        VFile::AuthenticateArchiveWithKeys(opened.handle(), &code, keys);
        progress.Finish();
        // Goes to standard error so that the last line on standard output remains the code's name.
        if (code == VFile::AUTH_BAD_SIGNATURE && HasUnsignedReserve(opened.handle()))
            std::fprintf(stderr, "tvx: %s: %s\n", path.c_str(), kUnsignedReserveText);
        std::printf("%s\n", VFile::AuthResultName(code));
        return code == VFile::AUTH_AUTHENTIC ? 0 : 1;
    }
    // As that runner decides: its keys and its policy.
    const PayloadVerdict verdict = CheckPayload(opened.handle(), keys, trust.record, &code);
    progress.Finish();
    if (verdict == PayloadVerdict::kAccepted) {
        std::printf("runner: runs it (%s)\n", PolicyText(trust.record));
    } else {
        std::printf("runner: refuses it: %s\n", RefusalReason(opened.handle(), verdict, code).c_str());
    }
    std::printf("%s\n", VFile::AuthResultName(code));
    return verdict == PayloadVerdict::kAccepted ? 0 : 1;
}

}  // namespace Tvx
