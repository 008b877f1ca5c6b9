// Key files and private-key operations over OpenSSL 3. OpenSSL gives numbers most
// significant byte first; the archive's forms are all least significant byte first.
#include "tools/tvx/keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "vexil/archive/format.h"

namespace Tvx {

// Owns pkey but has no destructor, so a plain delete would leak it; FreePrivateKey releases both.
struct PrivateKey {
    EVP_PKEY* pkey;
};

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Used for new keys only. A loaded key may have another exponent, as long as it fits 32 bits.
constexpr uint32_t kPublicExponent = 65537;
// The public-key blob: type, version, reserved, algorithm (RSA signing), magic.
constexpr uint8_t kBlobHead[12] = {0x06, 0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 'R', 'S', 'A', '1'};

// These deleters let the unique_ptrs below release OpenSSL's objects on each early return.
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// The reason OpenSSL gives for its last failure, after what.
std::string OpenSslError(const std::string& what) {
    // Takes one entry from OpenSSL's error queue and drops the rest, so that old entries cannot
    // turn up in a later message. With an empty queue the text is what alone.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + " (" + text + ")";
}

// Keys are never read with a passphrase: an enciphered PEM fails instead of prompting.
int NoPassphrase(char*, int, int, void*) {
    // A negative length makes the PEM reader fail. With no callback at all, OpenSSL would ask at
    // the terminal.
    return -1;
}

// Starting from a null bn makes OpenSSL allocate the number, which then belongs to the caller.
// Null when the key has no such number.
BnPtr GetNumber(const EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return nullptr;
    return BnPtr(bn);
}

// Pads with zeros at the end, the most significant side: 65537 in 4 bytes becomes 01 00 01 00.
// False when the number needs more than size bytes.
bool LittleEndian(const BIGNUM* bn, uint32_t size, Bytes* out) {
    out->assign(size, 0);
    return BN_bn2lebinpad(bn, out->data(), static_cast<int>(size)) == static_cast<int>(size);
}

PkeyPtr Generate(uint32_t bits, std::string* error) {
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BnPtr e(BN_new());
    EVP_PKEY* pkey = nullptr;
    // The order matters: the context must be initialised for key generation before it accepts the
    // size and the exponent. The first failing step ends the chain.
    if (!ctx || !e || BN_set_word(e.get(), kPublicExponent) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 ||
        EVP_PKEY_generate(ctx.get(), &pkey) != 1) {
        *error = OpenSslError("generating a " + std::to_string(bits) + "-bit RSA key failed");
        return nullptr;
    }
    return PkeyPtr(pkey);
}

bool PemText(EVP_PKEY* pkey, Bytes* out, std::string* error) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // The null cipher leaves the PEM text unencrypted, the form that LoadPrivateKey accepts.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        *error = OpenSslError("writing a private key failed");
        return false;
    }
    char* data = nullptr;
    // data points into the BIO's own memory, so it is copied before bio goes out of scope.
    long size = BIO_get_mem_data(bio.get(), &data);
    out->assign(data, data + size);
    return true;
}

// A new file only: fails when path exists. Private keys are for the owner's eyes.
bool WriteNewFile(const fs::path& path, const Bytes& bytes, bool secret, std::string* error) {
    // The "x" makes creation itself fail on an existing file, so no other program can slip a file
    // in between a check and the opening.
    std::FILE* file = std::fopen(path.string().c_str(), "wbx");
    if (file == nullptr) {
        *error = path.string() + ": cannot create it (it may exist already)";
        return false;
    }
    std::error_code ec;
    // The rights are narrowed while the file is still empty, before any key byte is in it. If that
    // fails, nothing is written and the file is removed.
    if (secret) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    bool written = !ec && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a failed write. It also flushes, so its
    // result is part of the success.
    written = std::fclose(file) == 0 && written;
    if (!written) {
        *error = path.string() + ": write failed";
        fs::remove(path, ec);
    }
    return written;
}

}  // namespace

// Accepts only an RSA key of exactly bits bits. The caller owns the result and gives it back to
// FreePrivateKey.
PrivateKey* LoadPrivateKey(const std::string& path, uint32_t bits, std::string* error) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio) {
        *error = path + ": cannot open";
        // This message does not go through OpenSslError, so the queue is emptied here, or the
        // entry would show up in a later error.
        ERR_clear_error();
        return nullptr;
    }
    PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!pkey) {
        *error = OpenSslError(path + ": not an unencrypted PEM private key");
        return nullptr;
    }
    if (EVP_PKEY_is_a(pkey.get(), "RSA") != 1 || EVP_PKEY_get_bits(pkey.get()) != static_cast<int>(bits)) {
        *error = path + ": not a " + std::to_string(bits) + "-bit RSA key";
        return nullptr;
    }
    BnPtr e = GetNumber(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
    // GetRsaNumbers stores the exponent in 4 bytes, so a longer one is turned away at loading.
    if (!e || BN_num_bytes(e.get()) > 4) {
        *error = path + ": the public exponent must fit 32 bits";
        return nullptr;
    }
    return new PrivateKey{pkey.release()};
}

void FreePrivateKey(PrivateKey* key) {
    if (key == nullptr) return;
    EVP_PKEY_free(key->pkey);
    delete key;
}

// The private exponent is written at the modulus's width, with zeros filling the top: a 2048-bit
// key gives 256 bytes for each. The public exponent takes 4.
bool GetRsaNumbers(const PrivateKey* key, RsaNumbers* out, std::string* error) {
    const uint32_t size = static_cast<uint32_t>(EVP_PKEY_get_size(key->pkey));
    BnPtr n = GetNumber(key->pkey, OSSL_PKEY_PARAM_RSA_N);
    BnPtr d = GetNumber(key->pkey, OSSL_PKEY_PARAM_RSA_D);
    BnPtr e = GetNumber(key->pkey, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !d || !e || !LittleEndian(n.get(), size, &out->modulus) ||
        !LittleEndian(d.get(), size, &out->privateExponent) ||
        !LittleEndian(e.get(), 4, &out->publicExponent)) {
        *error = OpenSslError("reading the key's numbers failed");
        return false;
    }
    return true;
}

// digest is the finished MD5 value; nothing is hashed here. Naming MD5 to OpenSSL puts the
// algorithm's identifier into the PKCS #1 padding around it.
bool SignMd5Digest(const PrivateKey* key, const uint8_t digest[16], std::vector<uint8_t>* signature,
                   std::string* error) {
    CtxPtr ctx(EVP_PKEY_CTX_new(key->pkey, nullptr));
    // Goes into EVP_PKEY_sign as the room available and comes back as the length written.
    size_t size = static_cast<size_t>(EVP_PKEY_get_size(key->pkey));
    signature->assign(size, 0);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_md5()) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature->data(), &size, digest, 16) != 1) {
        *error = OpenSslError("signing the MD5 digest failed");
        return false;
    }
    // A signature is always the key's size; OpenSSL pads it at the top.
    signature->resize(size);
    std::reverse(signature->begin(), signature->end());
    return true;
}

bool GenerateKeys(const std::string& folder, std::string* error) {
    const fs::path dir(folder);
    const fs::path paths[4] = {dir / kStrongPrivateFile, dir / kStrongPublicFile, dir / kWeakPrivateFile,
                               dir / kWeakPublicFile};
    std::error_code ec;
    // Looks at all four paths before the slow key generation. A path that cannot be examined
    // counts as taken, and WriteNewFile still refuses a file that appears later.
    for (const fs::path& path : paths) {
        if (fs::exists(path, ec) || ec) {
            *error = path.string() + ": exists already; keygen overwrites no key file";
            return false;
        }
    }

    PkeyPtr strong = Generate(kStrongKeyBits, error);
    // Skipped when the strong key failed, so its message stays in *error and one test of weak
    // covers both.
    PkeyPtr weak = strong ? Generate(kWeakKeyBits, error) : nullptr;
    if (!weak) return false;
    // In the order of paths: strong private, strong public, weak private, weak public.
    Bytes contents[4];
    BnPtr sn = GetNumber(strong.get(), OSSL_PKEY_PARAM_RSA_N);
    BnPtr se = GetNumber(strong.get(), OSSL_PKEY_PARAM_RSA_E);
    BnPtr wn = GetNumber(weak.get(), OSSL_PKEY_PARAM_RSA_N);
    BnPtr we = GetNumber(weak.get(), OSSL_PKEY_PARAM_RSA_E);
    Bytes modulus, exponent;
    if (!sn || !se || !wn || !we || !PemText(strong.get(), &contents[0], error) ||
        !PemText(weak.get(), &contents[2], error)) {
        // PemText sets its own message but GetNumber does not, so this fills the gap. It relies on
        // *error being empty when the function is called.
        if (error->empty()) *error = OpenSslError("reading the new keys' numbers failed");
        return false;
    }
    // The strong public file is the modulus followed by the 4-byte exponent, with no header.
    LittleEndian(sn.get(), kStrongKeyBits / 8, &modulus);
    LittleEndian(se.get(), 4, &exponent);
    contents[1] = modulus;
    contents[1].insert(contents[1].end(), exponent.begin(), exponent.end());

    // The weak public file is a blob: the 12 fixed bytes, the key's bit count at 12, the exponent
    // at 16 and the modulus from 20 on.
    contents[3].assign(kBlobHead, kBlobHead + sizeof kBlobHead);
    contents[3].resize(kWeakBlobSize);
    VFile::StoreLE32(contents[3].data() + 12, kWeakKeyBits);
    LittleEndian(we.get(), 4, &exponent);
    LittleEndian(wn.get(), kWeakKeyBits / 8, &modulus);
    std::copy(exponent.begin(), exponent.end(), contents[3].begin() + 16);
    std::copy(modulus.begin(), modulus.end(), contents[3].begin() + 20);

    // Done only once all contents are ready in memory, so a failed generation leaves no new
    // folder.
    fs::create_directories(dir, ec);
    if (ec) {
        *error = folder + ": " + ec.message();
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        // Even positions hold the private files, which get the owner-only rights.
        if (!WriteNewFile(paths[i], contents[i], i % 2 == 0, error)) {
            // Half a pair set is no use: take back what this run wrote.
            for (int j = 0; j < i; ++j)
                fs::remove(paths[j], ec);
            return false;
        }
    }
    return true;
}

// The size is compared first, which keeps the later reads inside the blob. Only the fixed bytes
// and the bit count are checked, not the exponent or the modulus.
bool IsWeakPublicBlob(const std::vector<uint8_t>& blob) {
    return blob.size() == kWeakBlobSize &&
           std::equal(kBlobHead, kBlobHead + sizeof kBlobHead, blob.begin()) &&
           VFile::LoadLE32(blob.data() + 12) == kWeakKeyBits;
}

}  // namespace Tvx
