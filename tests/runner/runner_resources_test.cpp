// The runner's own resources as the program finds them: its error dialog, its icon and the
// texts of the critical-error display.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runner/error_dialog.h"
#include "vexil/os/errors.h"
#include "vexil/os/resource.h"
#include "vexil/os/shared/dialog_template.h"

namespace {

// Loads the program's string, dialog and icon resources through a null module handle and compares
// them with fixed values. Texts are looked up by number, the icon parts by a type and a name
// written as "#" and a decimal number. The icon group is read first, since its entries give the
// names of the images to load next. Failed lookups must also leave their reason in the last error.
TEST(RunnerResources, DisplayTexts) {
    struct Case {
        uint32_t id;
        const char* text;
    };
    const Case cases[] = {
        {0x5100, "ERROR #%u (0x%08x) %s"},
        {0x5101, "This application has encountered a critical error:\n\n%s\n"},
        {0x510F,
         "The instruction at \"0x%08X\" referenced memory at \"0x%08X\".\nThe memory could not be \"%s\"."},
        {0x5113, "Missing Debugging DLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        char buffer[256];
        EXPECT_EQ(VOs::ResourceLoadString(nullptr, c.id, buffer, sizeof buffer), strlen(c.text));
        EXPECT_STREQ(buffer, c.text);
    }
    // Cut to the buffer and terminated.
    char small[6];
    // Six bytes hold five characters and the terminator; the result counts what was copied, not
    // the 21 characters of the whole text.
    EXPECT_EQ(VOs::ResourceLoadString(nullptr, 0x5113, small, sizeof small), 5u);
    EXPECT_STREQ(small, "Missi");
}

// Texts are grouped sixteen to a block by id >> 4: 0x5113 and 0x5114 both give 0x511, while 0x5200
// gives 0x520.
TEST(RunnerResources, MissingTextsGiveNothing) {
    // 0x5114 shares the last block with the texts; 0x5200 has no block at all.
    for (uint32_t id : {0x5114u, 0x5200u, 0u}) {
        SCOPED_TRACE(id);
        // Filled beforehand, so the empty string found afterwards must come from the failing call.
        char buffer[16] = "unchanged";
        // Without this, the code left by the previous pass would satisfy the check below.
        VOs::SetLastError(0);
        EXPECT_EQ(VOs::ResourceLoadString(nullptr, id, buffer, sizeof buffer), 0u);
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorResourceNameNotFound);
        EXPECT_STREQ(buffer, "");
    }
}

TEST(RunnerResources, ErrorDialogAndIcon) {
    VOs::DialogTemplate dialog{};
    ASSERT_TRUE(VOs::LoadDialogTemplate(kErrorDialogId, &dialog)) << VOs::GetLastError();
    EXPECT_STREQ(dialog.caption, "Quorvane Daskell v2.73");
    EXPECT_EQ(dialog.cx, 353);
    EXPECT_EQ(dialog.cy, 239);
    ASSERT_EQ(dialog.controlCount, 8u);
    EXPECT_EQ(dialog.controls[0].id, kErrorDialogOk);
    EXPECT_EQ(dialog.controls[4].id, kErrorDialogSummary);
    EXPECT_EQ(dialog.controls[4].y, 94);

    // The icon group lists its images, each of which is there.
    const void* group = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(VOs::ResourceLoad(nullptr, "#14", "#1", &group, &size)) << VOs::GetLastError();
    const unsigned char* bytes = static_cast<const unsigned char*>(group);
    ASSERT_GE(size, 6u);
    uint32_t count = bytes[4] | bytes[5] << 8;
    ASSERT_GT(count, 0u);
    // The header takes 6 bytes and each entry 14, so two images need 34; the loop relies on this
    // bound.
    ASSERT_GE(size, 6 + 14 * count);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes + 6 + 14 * i;
        // The last two bytes of an entry are the image's number, low byte first: 1 and 0 give
        // "#1".
        std::string name = "#" + std::to_string(entry[12] | entry[13] << 8);
        const void* image = nullptr;
        uint32_t imageSize = 0;
        EXPECT_TRUE(VOs::ResourceLoad(nullptr, "#3", name.c_str(), &image, &imageSize)) << name;
        EXPECT_EQ(imageSize,
                  static_cast<uint32_t>(entry[8] | entry[9] << 8 | entry[10] << 16 | entry[11] << 24));
    }
    const void* data = nullptr;
    EXPECT_FALSE(VOs::ResourceLoad(nullptr, "#5", "#114", &data, &size));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorResourceNameNotFound);
}

}  // namespace
