// Windows keeps key containers: acquiring creates the named one when it is missing, and
// releasing deletes it again, which the system itself shows.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "vexil/os/crypto.h"

namespace {

constexpr const char* kContainer = "VexilOsCryptWin32Test";

// Whether the container exists: opening it without creating it succeeds.
bool ContainerExists() {
    HCRYPTPROV context = 0;
    if (!CryptAcquireContextA(&context, kContainer, MS_DEF_PROV_A, PROV_RSA_FULL, 0)) {
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
        return false;
    }
    CryptReleaseContext(context, 0);
    return true;
}

TEST(OsCryptWin32, AcquireCreatesTheContainerAndReleaseDeletesIt) {
    VOs::CryptService* service = nullptr;
    ASSERT_TRUE(VOs::CryptLoad(&service));
    ASSERT_FALSE(ContainerExists());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        VOs::CryptContext context = 0;
        ASSERT_TRUE(VOs::CryptAcquire(service, kContainer, &context)) << std::hex << ::GetLastError();
        EXPECT_TRUE(ContainerExists());
        VOs::CryptRelease(service, context, kContainer);
        EXPECT_FALSE(ContainerExists());
    }
    VOs::CryptUnload(service);
}

}  // namespace
