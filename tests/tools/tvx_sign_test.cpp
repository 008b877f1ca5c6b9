// tvx keygen, sign and verify, run as processes: the reserved "(signature)", weak, strong and
// both signatures, an archive behind a program, re-signing in place, new key pairs, the keys
// each check names, the check as a runner of this build decides, and the refusals that leave
// the file as it was. The weak signature is also checked against
// OpenSSL directly, so that the library and the tool cannot agree on a wrong digest or byte
// order.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tvx_keys.h"
#include "tvx_peak_memory.h"
#include "tvx_run.h"
#include "vexil/archive/format.h"
#include "vexil/archive/signature/md5.h"
#include "vexil/archive/vfile.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test_shell::Quote;
using test_shell::ReadAll;
using test_shell::WriteAll;
using tvx_keys::BuildHasDevKeys;
using tvx_keys::DevKey;
using tvx_keys::KeyLines;

constexpr uint32_t kSignatureSize = 72;
constexpr uint32_t kBlockSize = 260;

// Where an archive and its "(signature)" lie in a file, read through the library.
struct Placement {
    uint32_t archiveSize = 0;
    uint32_t signatureOffset = 0;  // in the file; 0 without one
};

Placement Locate(const std::string& path, uint64_t start) {
    Placement p;
    Bytes bytes = ReadAll(path);
    if (bytes.size() >= start + 12) p.archiveSize = VFile::LoadLE32(bytes.data() + start + 8);
    VFile::HVARCHIVE archive = nullptr;
    if (VFile::OpenArchive(path.c_str(), 0, VFile::kOpenNoLooseFiles, &archive) == 0) return p;
    VFile::HVFILE file = nullptr;
    if (VFile::OpenFile(archive, VFile::kSignatureName, 0, &file) != 0) {
        p.signatureOffset = VFile::GetFileDataOffset(file);
        VFile::CloseFile(file);
    }
    VFile::CloseArchive(archive);
    return p;
}

// The weak signature checked with OpenSSL: PKCS #1 v1.5 over the MD5 of the archive with
// the signature file as zeros, the signature stored least significant byte first.
bool OpenSslAcceptsWeakSignature(const Bytes& file, uint64_t start, const Placement& p) {
    Bytes archive(file.begin() + static_cast<long>(start),
                  file.begin() + static_cast<long>(start + p.archiveSize));
    const uint64_t at = p.signatureOffset - start;
    Bytes signature(archive.begin() + static_cast<long>(at + 8),
                    archive.begin() + static_cast<long>(at + kSignatureSize));
    std::reverse(signature.begin(), signature.end());
    std::fill(archive.begin() + static_cast<long>(at),
              archive.begin() + static_cast<long>(at + kSignatureSize), 0);
    uint8_t digest[16];
    VMd5::Digest(archive.data(), archive.size(), digest);
    std::FILE* pem = std::fopen(DevKey("weak-private.pem").c_str(), "r");
    if (pem == nullptr) return false;
    EVP_PKEY* key = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
    std::fclose(pem);
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_md5()) == 1 &&
              EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest, sizeof digest) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

class TvxSign : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_shell::FreshFolder("tvx_sign_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string text = "Signed archive.\n";
        WriteAll(folder_ / "readme.txt", Bytes(text.begin(), text.end()));
        std::mt19937 gen(11);
        Bytes data(10000);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(gen() % 7);
        WriteAll(folder_ / "data.bin", data);
    }
    void TearDown() override { fs::remove_all(folder_); }

    int Tvx(const std::vector<std::string>& args) { return tvx_run::Run(folder_, args, &out_, &err_); }

    // The two sample files, with a reserved signature when asked.
    std::string Build(const std::string& name, bool reserve) {
        std::vector<std::string> args = {"build", "-o", Path(name), "--attributes", "crc,md5"};
        if (reserve) args.push_back("--reserve-signature");
        args.push_back(Path("readme.txt") + "=readme.txt");
        args.push_back(Path("data.bin") + "=data.bin");
        EXPECT_EQ(0, Tvx(args)) << err_;
        return Path(name);
    }

    // verify with the development keys, which need not be this build's; the keys it names
    // come first.
    int VerifyWithDevKeys(const std::string& path) {
        const int status = Tvx({"verify", path, "--public", DevKey("strong-public.bin"), "--public",
                                DevKey("weak-public.blob")});
        const std::string keys = DevKeyLines();
        EXPECT_EQ(0u, out_.rfind(keys, 0)) << out_;
        if (out_.rfind(keys, 0) == 0) out_.erase(0, keys.size());
        return status;
    }

    static std::string DevKeyLines() {
        const std::string strong = DevKey("strong-public.bin"), weak = DevKey("weak-public.blob");
        return "strong key: SHA-256 " + tvx_keys::Fingerprint(strong) + " (" + strong +
               ")\nweak key: SHA-256 " + tvx_keys::Fingerprint(weak) + " (" + weak + ")\n";
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
    std::string out_, err_;
};

TEST_F(TvxSign, WeakStrongAndBothVerify) {
    struct Case {
        const char* name;
        bool weak, strong;
    } cases[] = {{"weak", true, false}, {"strong", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Build(std::string(c.name) + ".tvx", c.weak);
        Placement p = Locate(path, 0);
        ASSERT_EQ(c.weak, p.signatureOffset != 0);
        Bytes before = ReadAll(path);
        if (c.weak) {
            // The reservation: zeros, and no CRC or MD5 in "(attributes)" that signing would
            // make wrong. Bytes 4 to 7 are no business of the signer's.
            VFile::HVARCHIVE archive = nullptr;
            VFile::HVFILE file = nullptr;
            ASSERT_NE(0, VFile::OpenArchive(path.c_str(), 0, VFile::kOpenNoLooseFiles, &archive));
            ASSERT_NE(0, VFile::OpenFile(archive, VFile::kSignatureName, 0, &file));
            EXPECT_EQ(kSignatureSize, VFile::GetFileSize(file, nullptr));
            uint8_t md5[16];
            EXPECT_EQ(0u, VFile::GetFileCrc(file));
            EXPECT_EQ(0, VFile::GetFileMd5(file, md5));  // all zero
            VFile::CloseFile(file);
            ASSERT_NE(0, VFile::OpenFile(archive, "readme.txt", 0, &file));
            EXPECT_NE(0u, VFile::GetFileCrc(file));
            EXPECT_NE(0, VFile::GetFileMd5(file, md5));
            VFile::CloseFile(file);
            VFile::CloseArchive(archive);
            EXPECT_TRUE(std::all_of(before.begin() + p.signatureOffset,
                                    before.begin() + p.signatureOffset + kSignatureSize,
                                    [](uint8_t b) { return b == 0; }));
            std::memset(before.data() + p.signatureOffset + 4, 0xA5, 4);
            WriteAll(path, before);
        }
        std::vector<std::string> sign = {"sign", path};
        if (c.weak) sign.insert(sign.end(), {"--weak", DevKey("weak-private.pem")});
        if (c.strong) sign.insert(sign.end(), {"--strong", DevKey("strong-private.pem")});
        ASSERT_EQ(0, Tvx(sign)) << err_;
        // Signed without the strong signature, the archive is one that a runner built as by
        // default refuses: sign says so, and only then.
        EXPECT_EQ(!c.strong,
                  err_.find("tvx: " + path + ": warning: signed without --strong") != std::string::npos)
            << err_;
        if (c.strong) {
            EXPECT_EQ("", err_);
        }
        EXPECT_EQ(0, VerifyWithDevKeys(path)) << out_ << err_;
        EXPECT_EQ("AUTH_AUTHENTIC\n", out_);

        Bytes after = ReadAll(path);
        ASSERT_EQ(before.size() + (c.strong ? kBlockSize : 0), after.size());
        EXPECT_EQ(c.strong, after.size() >= p.archiveSize + 4 &&
                                std::memcmp(after.data() + p.archiveSize, "NGIS", 4) == 0);
        if (c.weak) {
            const uint8_t* sig = after.data() + p.signatureOffset;
            EXPECT_EQ(0u, VFile::LoadLE32(sig));
            EXPECT_EQ(0xA5A5A5A5u, VFile::LoadLE32(sig + 4));
            EXPECT_TRUE(OpenSslAcceptsWeakSignature(after, 0, p));
            // Outside "(signature)" the archive is as built.
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + p.signatureOffset, after.begin()));
        } else {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        }
    }
}

TEST_F(TvxSign, UnsignedArchivesDoNotVerify) {
    EXPECT_EQ(1, VerifyWithDevKeys(Build("plain.tvx", false)));
    EXPECT_EQ("AUTH_NO_SIGNATURE\n", out_);
    EXPECT_EQ(1, VerifyWithDevKeys(Build("reserved.tvx", true)));
    EXPECT_EQ("AUTH_BAD_SIGNATURE\n", out_);
}

TEST_F(TvxSign, BuiltInKeysAreTheDevelopmentKeys) {
    if (ReadAll(VEXIL_BUILD_STRONG_PUBLIC_KEY) != ReadAll(DevKey("strong-public.bin")) ||
        ReadAll(VEXIL_BUILD_WEAK_PUBLIC_KEY) != ReadAll(DevKey("weak-public.blob")))
        GTEST_SKIP() << "this build has keys of its own";
    const std::string path = Build("a.tvx", true);
    ASSERT_EQ(0, Tvx({"sign", path, "--weak", DevKey("weak-private.pem")})) << err_;
    EXPECT_EQ(0, Tvx({"verify", path})) << out_;
    EXPECT_EQ(tvx_keys::BuildKeyLines("built into tvx") + "AUTH_AUTHENTIC\n", out_);
}

TEST_F(TvxSign, VerifyForARunnerDecidesAsItsPolicy) {
    if (!BuildHasDevKeys()) GTEST_SKIP() << "this build has keys of its own";
    const std::string weak = DevKey("weak-private.pem"), strong = DevKey("strong-private.pem");
    Build("weak.tvx", true);
    ASSERT_EQ(0, Tvx({"sign", Path("weak.tvx"), "--weak", weak})) << err_;
    Build("strong.tvx", false);
    ASSERT_EQ(0, Tvx({"sign", Path("strong.tvx"), "--strong", strong})) << err_;
    Build("both.tvx", true);
    ASSERT_EQ(0, Tvx({"sign", Path("both.tvx"), "--weak", weak, "--strong", strong})) << err_;
    Build("reserved.tvx", true);
    // A strong signature that does not verify (the block's last byte changed), the weak one
    // still good.
    Build("stale.tvx", true);
    ASSERT_EQ(0, Tvx({"sign", Path("stale.tvx"), "--weak", weak, "--strong", strong})) << err_;
    Bytes stale = ReadAll(Path("stale.tvx"));
    stale[stale.size() - 1] ^= 0x01;
    WriteAll(Path("stale.tvx"), stale);

    const char* noStrong = "refuses it: only the weak signature vouches for it";
    const char* badStrong = "refuses it: its strong signature does not verify with the runner's strong key";
    struct Case {
        const char* archive;
        bool strict;
        const char* verdict;  // the runner line after "runner: "
        const char* result;
    } cases[] = {
        {"both.tvx", true, "runs it (", "AUTH_AUTHENTIC"},
        {"both.tvx", false, "runs it (", "AUTH_AUTHENTIC"},
        {"strong.tvx", true, "runs it (", "AUTH_AUTHENTIC"},
        {"weak.tvx", true, noStrong, "AUTH_AUTHENTIC"},
        {"weak.tvx", false, "runs it (", "AUTH_AUTHENTIC"},
        {"stale.tvx", true, badStrong, "AUTH_AUTHENTIC"},
        {"stale.tvx", false, "runs it (", "AUTH_AUTHENTIC"},
        {"reserved.tvx", true, "refuses it: AUTH_BAD_SIGNATURE", "AUTH_BAD_SIGNATURE"},
        {"reserved.tvx", false, "refuses it: AUTH_BAD_SIGNATURE", "AUTH_BAD_SIGNATURE"},
    };
    for (const Case& c : cases) {
        const std::string runner = c.strict ? tvx_keys::StrictRunner() : tvx_keys::LenientRunner();
        SCOPED_TRACE(std::string(c.archive) + " " + runner);
        const bool runs = std::string(c.verdict).rfind("runs it", 0) == 0;
        EXPECT_EQ(runs ? 0 : 1, Tvx({"verify", Path(c.archive), "--runner", runner})) << err_;
        const std::string keys = tvx_keys::BuildKeyLines("the runner " + runner);
        EXPECT_EQ(0u, out_.rfind(keys + "runner: " + c.verdict, 0)) << out_;
        if (runs) {
            EXPECT_NE(
                std::string::npos,
                out_.find(std::string(c.strict ? tvx_keys::kStrictPolicy : tvx_keys::kLenientPolicy) + ")\n"))
                << out_;
        }
        // The result name comes last.
        EXPECT_EQ(out_.size() - std::strlen(c.result) - 1,
                  out_.rfind(std::string("\n") + c.result + "\n") + 1)
            << out_;
    }
    // --runner and --public are two ways to give the keys; a file without a runner's trust
    // gives none.
    EXPECT_EQ(2, Tvx({"verify", Path("both.tvx"), "--runner", tvx_keys::StrictRunner(), "--public",
                      DevKey("weak-public.blob")}));
    EXPECT_NE(std::string::npos, err_.find("not both")) << err_;
    EXPECT_EQ(1, Tvx({"verify", Path("both.tvx"), "--runner", VEXIL_TVX_PATH}));
    EXPECT_NE(std::string::npos, err_.find("carries no DASKELLTRUST resource")) << err_;
    EXPECT_EQ("", out_);
}

TEST_F(TvxSign, ProgramWithAppendedArchive) {
    Bytes program(1536);
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<uint8_t>(i * 31 + 7);
    program[0] = 'M';
    program[1] = 'Z';
    const std::string trailer = "bytes after the archive";
    const Bytes archive = ReadAll(Build("a.tvx", true));

    // A signed archive appended as it is, and the program signed afterwards, with whatever
    // follows the archive kept behind the block.
    ASSERT_EQ(0, Tvx({"sign", Path("a.tvx"), "--weak", DevKey("weak-private.pem"), "--strong",
                      DevKey("strong-private.pem")}))
        << err_;
    Bytes joined = program;
    Bytes signedArchive = ReadAll(Path("a.tvx"));
    joined.insert(joined.end(), signedArchive.begin(), signedArchive.end());
    WriteAll(Path("signed-then-appended.exe"), joined);
    EXPECT_EQ(0, VerifyWithDevKeys(Path("signed-then-appended.exe"))) << out_ << err_;

    joined = program;
    joined.insert(joined.end(), archive.begin(), archive.end());
    joined.insert(joined.end(), trailer.begin(), trailer.end());
    const std::string exe = Path("patch.exe");
    WriteAll(exe, joined);
    fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(1, VerifyWithDevKeys(exe));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, Tvx({"sign", exe, "--weak", DevKey("weak-private.pem"), "--strong",
                          DevKey("strong-private.pem")}))
            << err_;
        EXPECT_EQ(0, VerifyWithDevKeys(exe)) << out_ << err_;
        Bytes now = ReadAll(exe);
        // Signing again replaces the block: the same size, once "NGIS".
        ASSERT_EQ(program.size() + archive.size() + kBlockSize + trailer.size(), now.size());
        EXPECT_TRUE(std::equal(program.begin(), program.end(), now.begin()));
        EXPECT_EQ(0, std::memcmp(now.data() + program.size() + archive.size(), "NGIS", 4));
        EXPECT_EQ(trailer, std::string(now.end() - static_cast<long>(trailer.size()), now.end()));
        EXPECT_TRUE(OpenSslAcceptsWeakSignature(now, program.size(), Locate(exe, program.size())));
        EXPECT_NE(fs::perms::none, fs::status(exe).permissions() & fs::perms::owner_exec);
    }
}

// Signing reads the file in pieces: an archive of many pieces, its "(signature)" far from
// the first, signs in bounded memory and verifies, and signing it again changes nothing.
TEST_F(TvxSign, LargeArchiveSignsInPieces) {
    std::mt19937 gen(5);
    Bytes data(48u << 20);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(gen());
    WriteAll(Path("large.bin"), data);
    data.clear();
    data.shrink_to_fit();
    ASSERT_EQ(
        0, Tvx({"build", "-o", Path("large.tvx"), "--reserve-signature", Path("large.bin") + "=large.bin"}))
        << err_;
    const std::vector<std::string> sign = {"sign",     Path("large.tvx"),
                                           "--weak",   DevKey("weak-private.pem"),
                                           "--strong", DevKey("strong-private.pem")};
    // Measured against signing a small archive, so that a sanitizer's own memory does not count.
    long smallKib = 0, peakKib = 0;
    std::vector<std::string> small = sign;
    small[1] = Build("small.tvx", true);
    ASSERT_EQ(0, tvx_peak_memory::Run(small, Path("err.txt"), &smallKib));
    ASSERT_EQ(0, tvx_peak_memory::Run(sign, Path("err.txt"), &peakKib));
    EXPECT_LT(peakKib - smallKib, 16 * 1024) << smallKib << " KiB for a small archive";
    EXPECT_EQ(0, VerifyWithDevKeys(Path("large.tvx"))) << out_ << err_;
    EXPECT_EQ("AUTH_AUTHENTIC\n", out_);
    const Bytes once = ReadAll(Path("large.tvx"));
    EXPECT_TRUE(OpenSslAcceptsWeakSignature(once, 0, Locate(Path("large.tvx"), 0)));
    ASSERT_EQ(0, Tvx(sign)) << err_;
    EXPECT_TRUE(once == ReadAll(Path("large.tvx")));
}

TEST_F(TvxSign, NewKeysVerifyOnlyWithTheirPublicFiles) {
    const std::string keys = Path("keys");
    ASSERT_EQ(0, Tvx({"keygen", "--out-dir", keys})) << err_;
    // The fingerprints that append, check and verify print for a runner built with them.
    EXPECT_EQ(KeyLines(keys + "/strong-public.bin", keys + "/weak-public.blob", keys) +
                  "wrote strong-private.pem, strong-public.bin, weak-private.pem and weak-public.blob to " +
                  keys + "; keep the two private files to yourself\n",
              out_);
    EXPECT_EQ(260u, fs::file_size(keys + "/strong-public.bin"));
    EXPECT_EQ(84u, fs::file_size(keys + "/weak-public.blob"));
    const Bytes blob = ReadAll(keys + "/weak-public.blob");
    const uint8_t head[20] = {6, 2, 0, 0, 0, 0x24, 0, 0, 'R', 'S', 'A', '1', 0, 2, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(head, blob.data(), sizeof head));
    EXPECT_EQ(0, std::memcmp("\x01\x00\x01\x00", ReadAll(keys + "/strong-public.bin").data() + 256, 4));
    for (const char* pem : {"/strong-private.pem", "/weak-private.pem"}) {
        Bytes text = ReadAll(keys + pem);
        EXPECT_EQ(0, std::string(text.begin(), text.end()).rfind("-----BEGIN PRIVATE KEY-----\n", 0)) << pem;
        EXPECT_EQ(fs::perms::none, fs::status(keys + pem).permissions() & fs::perms::others_read) << pem;
    }
    // A second run overwrites nothing.
    const Bytes strong = ReadAll(keys + "/strong-private.pem");
    EXPECT_EQ(1, Tvx({"keygen", "--out-dir", keys}));
    EXPECT_NE(std::string::npos, err_.find("exists"));
    EXPECT_EQ(strong, ReadAll(keys + "/strong-private.pem"));

    const std::string path = Build("a.tvx", true);
    ASSERT_EQ(0, Tvx({"sign", path, "--weak", keys + "/weak-private.pem", "--strong",
                      keys + "/strong-private.pem"}))
        << err_;
    struct Case {
        std::vector<std::string> keyFiles;
        int status;
        const char* result;
    } cases[] = {
        {{keys + "/strong-public.bin", keys + "/weak-public.blob"}, 0, "AUTH_AUTHENTIC\n"},
        {{keys + "/strong-public.bin"}, 0, "AUTH_AUTHENTIC\n"},
        {{keys + "/weak-public.blob"}, 0, "AUTH_AUTHENTIC\n"},  // the strong check fails first
        {{}, 1, "AUTH_BAD_SIGNATURE\n"},                        // this build's keys
        {{DevKey("strong-public.bin"), DevKey("weak-public.blob")}, 1, "AUTH_BAD_SIGNATURE\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"verify", path};
        for (const std::string& key : c.keyFiles)
            args.insert(args.end(), {"--public", key});
        EXPECT_EQ(c.status, Tvx(args)) << c.keyFiles.size() << err_;
        // Each key named by its fingerprint and its file, the built-in one where none is given.
        std::string strongFile = VEXIL_BUILD_STRONG_PUBLIC_KEY, strongSource = "built into tvx";
        std::string weakFile = VEXIL_BUILD_WEAK_PUBLIC_KEY, weakSource = "built into tvx";
        for (const std::string& key : c.keyFiles) {
            if (key.ends_with(".bin")) strongFile = strongSource = key;
            if (key.ends_with(".blob")) weakFile = weakSource = key;
        }
        EXPECT_EQ("strong key: SHA-256 " + tvx_keys::Fingerprint(strongFile) + " (" + strongSource +
                      ")\nweak key: SHA-256 " + tvx_keys::Fingerprint(weakFile) + " (" + weakSource + ")\n" +
                      c.result,
                  out_)
            << c.keyFiles.size();
    }
}

TEST_F(TvxSign, RefusalsLeaveTheFileAsItWas) {
    const std::string plain = Build("plain.tvx", false);
    const std::string reserved = Build("reserved.tvx", true);
    WriteAll(Path("short.bin"), Bytes(10, 1));
    const std::string weak = DevKey("weak-private.pem"), strong = DevKey("strong-private.pem");
    // "(signature)" given as an ordinary file: too short for the key, or compressed.
    const struct {
        const char* archive;
        const char* entry;
    } own[] = {{"nine.tvx", R"j({"name": "(signature)", "text": "123456789"})j"},
               {"zlib.tvx", R"j({"name": "(signature)", "source": "data.bin", "codec": "zlib"})j"}};
    for (const auto& o : own) {
        std::string manifest =
            std::string(R"({"files": [{"name": "readme.txt", "source": "readme.txt"}, )") + o.entry + "]}";
        WriteAll(Path("m.json"), Bytes(manifest.begin(), manifest.end()));
        ASSERT_EQ(0, Tvx({"build", "-o", Path(o.archive), "--manifest", Path("m.json")})) << err_;
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"sign", plain, "--weak", weak}, 1, "--reserve-signature"},
        {{"sign", plain, "--weak", weak, "--strong", strong}, 1, "--reserve-signature"},
        {{"sign", Path("zlib.tvx"), "--weak", weak}, 1, "--reserve-signature"},
        {{"sign", Path("nine.tvx"), "--weak", weak}, 1, "holds 9 bytes"},
        {{"sign", reserved, "--weak", strong}, 1, "512-bit"},
        {{"sign", reserved, "--strong", weak}, 1, "2048-bit"},
        {{"sign", reserved, "--weak", Path("missing.pem")}, 1, "cannot open"},
        {{"sign", reserved}, 2, "--weak"},
        {{"sign", Path("short.bin"), "--strong", strong}, 1, "short.bin"},
        {{"verify", reserved, "--public", Path("short.bin")}, 1, "neither"},
        {{"verify", reserved, "--public", DevKey("weak-public.blob"), "--public", DevKey("weak-public.blob")},
         1,
         "second key"},
        {{"verify", Path("short.bin")}, 1, "short.bin"},
    };
    const Bytes plainBytes = ReadAll(plain), reservedBytes = ReadAll(reserved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + (c.args.size() > 3 ? c.args[3] : ""));
        EXPECT_EQ(c.status, Tvx(c.args));
        EXPECT_NE(std::string::npos, err_.find(c.message)) << err_;
    }
    EXPECT_EQ(plainBytes, ReadAll(plain));
    EXPECT_EQ(reservedBytes, ReadAll(reserved));
    EXPECT_FALSE(fs::exists(plain + ".tmp"));
}

}  // namespace
