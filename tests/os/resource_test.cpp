// Program resources: the key resource that every executable carries, and the look-up's
// failures.
#include "vexil/os/resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/message.h"

namespace {

// Binary mode keeps the bytes as they are, without newline translation on Windows. A file that
// cannot be opened gives an empty string, which the caller's size check catches.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads the resource through each pairing of two spellings and two module handles, four loads in
// all, and compares each with the key file byte for byte.
TEST(OsResource, KeyResourceIsTheConfiguredKeyFile) {
    std::string expected = ReadFile(VEXIL_WEAK_PUBLIC_KEY_PATH);
    ASSERT_EQ(expected.size(), 84u);
    // Names compare without case; null is the program's own module as well.
    const char* names[] = {"QUORVANEKEY", "QuorvaneKey"};
    VOs::ModuleHandle modules[] = {VOs::ProgramModule(), nullptr};
    for (const char* name : names) {
        for (VOs::ModuleHandle module : modules) {
            SCOPED_TRACE(name);
            const void* data = nullptr;
            uint32_t size = 0;
            ASSERT_TRUE(VOs::ResourceLoad(module, "#256", name, &data, &size)) << VOs::GetLastError();
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::string(static_cast<const char*>(data), size), expected);
            // Each successful load is matched by one free, after the bytes have been copied into
            // the string for comparison.
            VOs::ResourceFree(data);
        }
    }
}

// A missing type and a missing name have different codes. The "#" marks a number, so "256" without
// it is looked up as a name and its type is not found.
TEST(OsResource, MissingTypeOrName) {
    struct Case {
        const char* type;
        const char* name;
        uint32_t error;
    };
    const Case cases[] = {
        {"#256", "NOSUCHKEY", VOs::kErrorResourceNameNotFound},
        {"#257", "QUORVANEKEY", VOs::kErrorResourceTypeNotFound},
        {"256", "QUORVANEKEY", VOs::kErrorResourceTypeNotFound},  // a type named "256", not the number
        {"#256", "#1", VOs::kErrorResourceNameNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        // Both outputs start with something other than null and zero, so the checks below prove
        // that a failed load clears them.
        const void* data = reinterpret_cast<const void*>(1);
        uint32_t size = 1;
        VOs::SetLastError(0);
        EXPECT_FALSE(VOs::ResourceLoad(VOs::ProgramModule(), c.type, c.name, &data, &size));
        EXPECT_EQ(VOs::GetLastError(), c.error);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

}  // namespace
