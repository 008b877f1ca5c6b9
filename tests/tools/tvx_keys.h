// The development keys for the tests that sign with tvx, whether this build carries their
// public halves (a build configured with other keys skips what needs them), the runners of
// this build whose keys and signature policy tvx reads, and the key lines that tvx prints.
#pragma once
#include <openssl/evp.h>

#include <string>

#include "common/shell.h"

#if !defined(VEXIL_TVX_PATH) || !defined(VEXIL_DEV_KEYS) || !defined(VEXIL_BUILD_STRONG_PUBLIC_KEY)
#error "the build gives the path of the tvx tool, of the development keys and of this build's keys"
#endif
#if !defined(VEXIL_NATIVE_RUNNER) || !defined(VEXIL_OTHER_POLICY_RUNNER) || !defined(DASKELL_ACCEPT_WEAK_ONLY)
#error "the build gives the paths of its two native runners and the policy of the first"
#endif

namespace tvx_keys {

inline std::string DevKey(const std::string& name) {
    return std::string(VEXIL_DEV_KEYS) + "/" + name;
}

inline bool BuildHasDevKeys() {
    return test_shell::ReadAll(VEXIL_BUILD_STRONG_PUBLIC_KEY) ==
               test_shell::ReadAll(DevKey("strong-public.bin")) &&
           test_shell::ReadAll(VEXIL_BUILD_WEAK_PUBLIC_KEY) ==
               test_shell::ReadAll(DevKey("weak-public.blob"));
}

// The runner of this build that requires the strong signature, and the one that also runs
// payloads that only the weak signature vouches for: the shipped runner is one of them,
// daskell_other_policy the other.
inline std::string StrictRunner() {
    return DASKELL_ACCEPT_WEAK_ONLY ? VEXIL_OTHER_POLICY_RUNNER : VEXIL_NATIVE_RUNNER;
}
inline std::string LenientRunner() {
    return DASKELL_ACCEPT_WEAK_ONLY ? VEXIL_NATIVE_RUNNER : VEXIL_OTHER_POLICY_RUNNER;
}

inline constexpr char kStrictPolicy[] = "runs only payloads whose strong signature verifies";
inline constexpr char kLenientPolicy[] = "runs payloads that either signature vouches for";

// The SHA-256 of a file in lower-case hex, computed here rather than by tvx.
inline std::string Fingerprint(const std::string& path) {
    const std::vector<uint8_t> bytes = test_shell::ReadAll(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (bytes.empty() || EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return "(no such key file " + path + ")";
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// The two lines that name the keys a command used: the public files given and where tvx
// says they came from.
inline std::string KeyLines(const std::string& strongFile, const std::string& weakFile,
                            const std::string& source) {
    return "strong key: SHA-256 " + Fingerprint(strongFile) + " (" + source + ")\nweak key: SHA-256 " +
           Fingerprint(weakFile) + " (" + source + ")\n";
}

// The lines for this build's keys, which both its runners carry.
inline std::string BuildKeyLines(const std::string& source) {
    return KeyLines(VEXIL_BUILD_STRONG_PUBLIC_KEY, VEXIL_BUILD_WEAK_PUBLIC_KEY, source);
}

// What tvx append and check print first for a runner of this build (a copy of the strict or
// of the lenient one) at the path given.
inline std::string RunnerLines(const std::string& runner, bool strict) {
    return "runner: " + runner + " " + (strict ? kStrictPolicy : kLenientPolicy) + "\n" +
           BuildKeyLines("the runner's");
}

// The warning of tvx append for a runner that trusts the development keys.
inline std::string DevKeysWarning(const std::string& runner) {
    return "tvx: " + runner + ": warning: the runner trusts the development keys";
}

}  // namespace tvx_keys
