// Where the POSIX stand-in for named events keeps its lock files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vexil/os/errors.h"
#include "vexil/os/instance.h"

namespace {

namespace fs = std::filesystem;

// Points XDG_RUNTIME_DIR at a scratch folder, at unusable paths or at nothing, creates named
// events, and checks which lock file appears and which error is left. The fixture puts the
// variable back and deletes the scratch folder after each test. Locks that land in the per-user
// folder under /tmp lie outside it, so those tests remove them by hand and put the process id in
// the event name to keep parallel runs apart.
void WriteFile(const fs::path& path, const char* text) {
    std::ofstream(path) << text;
}

class RuntimeFolder : public testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // An unset variable differs from an empty one, so the flag tells TearDown whether to set
        // the old value or to unset.
        hadOld_ = old != nullptr;
        // Copied at once, since a later setenv may invalidate the pointer from getenv.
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
    // The mask drops the set-id and sticky bits; what remains must be exactly 0700.
    EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(fallback / ("vexil-event-" + name + ".lock")));
    VOs::NamedEventClose(event);
    fs::remove(fallback / ("vexil-event-" + name + ".lock"));
}

// A runtime folder that names nothing must not leave the guard without a lock: the private
// folder holds it, where a second caller with the same setting finds it.
TEST_F(RuntimeFolder, MissingRuntimeFolderFallsBackToThePrivateFolder) {
    std::string name = "Vexil Missing Runtime " + std::to_string(getpid());
    fs::path lock = "/tmp/vexil-" + std::to_string(getuid()) + "/vexil-event-" + name + ".lock";
    WriteFile(folder_ / "a-file", "");
    // Nothing at the path, a file where the folder should be, and a path that leads through a
    // file.
    for (fs::path runtime : {folder_ / "missing", folder_ / "a-file", folder_ / "a-file" / "below"}) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        VOs::NamedEvent first = VOs::NamedEventCreate(name.c_str());
        ASSERT_NE(first, nullptr) << runtime << ": " << VOs::GetLastError();
        // All three rounds use one name and one lock file, so success here also shows that the
        // closes of the round before let the event go.
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorSuccess) << runtime;
        EXPECT_TRUE(fs::exists(lock)) << runtime;
        VOs::NamedEvent second = VOs::NamedEventCreate(name.c_str());
        ASSERT_NE(second, nullptr) << runtime;
        // An existing event still gives a handle; only the last error tells the second caller that
        // it was not first.
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorAlreadyExists) << runtime;
        VOs::NamedEventClose(second);
        VOs::NamedEventClose(first);
    }
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
    fs::remove(lock);
}

// A folder that exists but cannot hold the locks gives no handle, with the reason.
TEST_F(RuntimeFolder, FolderThatCannotHoldLocksFails) {
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    struct Case {
        const char* what;
        void (*make)(const fs::path& gate);
        uint32_t error;
    };
    const Case cases[] = {
        {"a folder as the gate", [](const fs::path& gate) { fs::create_directory(gate); },
         VOs::kErrorDirectory},
        {"a link as the gate", [](const fs::path& gate) { fs::create_symlink("/dev/null", gate); },
         VOs::kErrorCantAccessFile},
    };
    for (const Case& c : cases) {
        fs::path gate = folder_ / "vexil-events.gate";
        c.make(gate);
        VOs::SetLastError(0);
        EXPECT_EQ(VOs::NamedEventCreate("Vexil Nowhere"), nullptr) << c.what;
        EXPECT_EQ(VOs::GetLastError(), c.error) << c.what;
        // Both cases use this path, and the next make would fail if it were still taken. Removing
        // the link leaves its target alone.
        fs::remove(gate);
    }
}

}  // namespace
