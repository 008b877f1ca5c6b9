// Reading a runner's trust out of its program file.
#include "tools/tvx/runner_trust.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>

#include "tools/tvx/inspect.h"
#include "tools/tvx/keys.h"
#include "tools/tvx/program_resources.h"
#include "tools/tvx/sign.h"
#include "vexil/archive/signature/signature.h"
#include "vexil/os/message.h"
#include "vexil/os/resource.h"

namespace Tvx {

namespace {

using Bytes = std::vector<uint8_t>;

// Reads at most limit bytes from the start of the file. A longer file is cut without an error:
// with a limit of 600, a file of 1000 bytes gives its first 600. An empty file succeeds with no
// bytes and is left for the resource lookup to judge.
bool ReadPrefix(const std::string& path, uint64_t limit, Bytes* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    // The stream was opened at its end, so the position is the file's size; the seek below goes
    // back to the start before reading.
    const auto end = static_cast<uint64_t>(in.tellg());
    const uint64_t size = std::min(end, limit);
    bytes->resize(static_cast<size_t>(size));
    in.seekg(0);
    // A read that gets fewer bytes than asked sets the stream's fail state, so a file that shrank
    // meanwhile is an error and not a buffer with a tail of zeros.
    if (!in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size))) {
        *error = path + ": read failed";
        return false;
    }
    return true;
}

// One resource of the trust; its size must be expected (0: any).
bool ReadPart(const Bytes& file, const std::string& path, const char* name, uint32_t expected, Bytes* data,
              std::string* error) {
    ProgramKind kind = ProgramKind::kUnknown;
    std::string why;
    switch (FindProgramResource(file.data(), file.size(), kTrustResourceType, name, data, &kind, &why)) {
        case ResourceLookup::kFound:
            break;
        case ResourceLookup::kNotAProgram:
            *error = path + ": not a runner program (neither a Windows program nor a native one)";
            return false;
        case ResourceLookup::kNotFound:
            *error =
                path + ": carries no " + name +
                " resource, so it is no runner of this build and tvx cannot tell which keys it checks with";
            return false;
        // Here the lookup's own text is passed on, since it says which structure is wrong; the
        // other cases have wording that fits a runner.
        case ResourceLookup::kDamaged:
            *error = path + ": " + why;
            return false;
    }
    if (expected != 0 && data->size() != expected) {
        *error = path + ": its " + name + " resource holds " + std::to_string(data->size()) +
                 " bytes, expected " + std::to_string(expected);
        return false;
    }
    return true;
}

}  // namespace

// The result points into strongKey and weakKey and copies nothing, so it holds only while this
// object lives and neither vector changes. strongKey must be filled already: the exponent is taken
// to start right after the kStrongModulusSize bytes of the modulus, a layout that rests on the
// size check in ReadRunnerTrust.
VFile::AuthKeys RunnerTrust::Keys() const {
    VFile::AuthKeys keys{};
    keys.strongModulus = strongKey.data();
    keys.strongExponent = strongKey.data() + VSignature::kStrongModulusSize;
    keys.weakBlob = weakKey.data();
    keys.weakBlobSize = static_cast<uint32_t>(weakKey.size());
    return keys;
}

// Reads the file once and takes the three resources from that one buffer, so they belong to the
// same program. On failure trust may be partly filled, and callers must not use it; source is set
// last, once the other parts have passed.
bool ReadRunnerTrust(const std::string& program, uint64_t limit, RunnerTrust* trust, std::string* error) {
    Bytes file;
    if (!ReadPrefix(program, limit, &file, error)) return false;
    Bytes record;
    // The record is read with an expected size of 0, because ParseTrustRecord below is given its
    // length and judges it. The || stops at the first failure, so error describes that resource
    // and is not overwritten by a later one.
    if (!ReadPart(file, program, kTrustRecordName, 0, &record, error) ||
        !ReadPart(file, program, kStrongKeyResourceName, kStrongPublicFileSize, &trust->strongKey, error) ||
        !ReadPart(file, program, kWeakKeyResourceName, kWeakBlobSize, &trust->weakKey, error))
        return false;
    if (!ParseTrustRecord(record.data(), static_cast<uint32_t>(record.size()), &trust->record)) {
        *error =
            program + ": its " + kTrustRecordName + " resource is not a trust record that this tvx reads";
        return false;
    }
    // The size was checked when the resource was read; this looks at the content, so that other
    // data of the same length is refused too.
    if (!IsWeakPublicBlob(trust->weakKey)) {
        *error = program + ": its " + kWeakKeyResourceName + " resource is not a weak public-key blob";
        return false;
    }
    trust->source = program;
    return true;
}

bool BuiltinWeakKey(std::vector<uint8_t>* key, std::string* error) {
    const void* data = nullptr;
    uint32_t size = 0;
    if (!VOs::ResourceLoad(VOs::ProgramModule(), VFile::kWeakKeyResourceType, VFile::kWeakKeyResourceName,
                           &data, &size)) {
        *error = "tvx carries no weak public key of its own";
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Copied before the resource is freed, so the caller's key doesn't depend on the loaded
    // memory.
    key->assign(bytes, bytes + size);
    VOs::ResourceFree(data);
    return true;
}

// Hashes the key's bytes exactly as stored, so two keys compare equal only in the same encoding. A
// failed digest gives a placeholder text instead of an error, which lets PrintKeys still print its
// line.
std::string KeyFingerprint(const std::vector<uint8_t>& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "(no digest)";
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, then the low: the byte 0x3a gives 3 and 10, written "3a". The 32 bytes
        // of SHA-256 become 64 characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

void PrintKeys(std::FILE* out, const std::vector<uint8_t>& strongKey, const std::vector<uint8_t>& weakKey,
               const std::string& source) {
    std::fprintf(out, "strong key: SHA-256 %s (%s)\n", KeyFingerprint(strongKey).c_str(), source.c_str());
    std::fprintf(out, "weak key: SHA-256 %s (%s)\n", KeyFingerprint(weakKey).c_str(), source.c_str());
}

const char* PolicyText(const TrustRecord& record) {
    return record.acceptsWeakOnly ? "runs payloads that either signature vouches for"
                                  : "runs only payloads whose strong signature verifies";
}

// authCode matters only for kNotAuthentic; the other verdicts ignore it. An empty result means
// there is nothing to explain.
std::string VerdictReason(PayloadVerdict verdict, uint32_t authCode) {
    switch (verdict) {
        case PayloadVerdict::kAccepted:
            return "";
        case PayloadVerdict::kNotAuthentic:
            return std::string(VFile::AuthResultName(authCode)) + ": " + AuthResultReason(authCode);
        case PayloadVerdict::kNoStrongSignature:
            return "only the weak signature vouches for it, and the runner requires the strong one; sign it "
                   "with "
                   "tvx sign --strong";
        case PayloadVerdict::kUnreadable:
            return LibraryError("the archive could not be read for its strong signature");
        case PayloadVerdict::kStrongSignatureFails:
            return "its strong signature does not verify with the runner's strong key, and the runner "
                   "requires it "
                   "(signed with another key, or changed after signing)";
    }
    // Reached only by a value outside the cases above. With no default in the switch, a compiler
    // can warn when a new verdict is added without its text.
    return "";
}

}  // namespace Tvx
