// Where the POSIX stand-in for named events keeps its lock files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/instance.h"

namespace {

namespace fs = std::filesystem;

class RuntimeFolder : public testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        folder_ = fs::temp_directory_path() / ("vexil-instance-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (hadOld_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(folder_);
    }
    fs::path folder_;
    bool hadOld_ = false;
    std::string old_;
};

TEST_F(RuntimeFolder, LockFileInTheRuntimeFolderWithSeparatorsReplaced) {
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    VOs::NamedEvent event = VOs::NamedEventCreate("Local\\Guard/One");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(fs::exists(folder_ / "vexil-event-Local_Guard_One.lock"));
    VOs::NamedEventClose(event);
}

TEST_F(RuntimeFolder, WithoutRuntimeFolderAPrivateFolderUnderTmp) {
    unsetenv("XDG_RUNTIME_DIR");
    std::string name = "Vexil Fallback " + std::to_string(getpid());
    VOs::NamedEvent event = VOs::NamedEventCreate(name.c_str());
    ASSERT_NE(event, nullptr);
    fs::path fallback = "/tmp/vexil-" + std::to_string(getuid());
    EXPECT_TRUE(fs::is_directory(fallback));
    EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(fallback / ("vexil-event-" + name + ".lock")));
    VOs::NamedEventClose(event);
    fs::remove(fallback / ("vexil-event-" + name + ".lock"));
}

TEST_F(RuntimeFolder, FolderThatCannotHoldLocksFails) {
    setenv("XDG_RUNTIME_DIR", (folder_ / "missing").c_str(), 1);
    VOs::SetLastError(0);
    EXPECT_EQ(VOs::NamedEventCreate("Vexil Nowhere"), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorPathNotFound);
}

}  // namespace
