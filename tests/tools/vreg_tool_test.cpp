// The vreg tool, run as a process on the test's own hives: add, query and delete of every
// type, its failures in words with the code's name, its refusals of bad command lines (exit
// status 2) and its version.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/registry_sandbox.h"
#include "common/shell.h"
#include "vexil/core/vreg.h"

#ifndef VEXIL_VREG_PATH
#error "the build gives the path of the vreg tool"
#endif

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

using test_shell::Quote;

class VRegTool : public RegistrySandbox {
  protected:
    Outcome Vreg(const std::vector<std::string>& args) const {
        std::string command = Quote(VEXIL_VREG_PATH);
        for (const std::string& arg : args) {
            command += ' ';  // appended in steps: GCC 12 at -O3 misreads " " + std::string
            command += Quote(arg);
        }
        std::filesystem::path out = folder_ / "out.txt";
        std::filesystem::path err = folder_ / "err.txt";
        command += " >";
        command += Quote(out.string());
        command += " 2>";
        command += Quote(err.string());
        int status = std::system(command.c_str());
        Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
        return run;
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

const char kKey[] = "Software\\Vontaro\\Patch";

TEST_F(VRegTool, EveryTypeRoundTrips) {
    struct Case {
        const char* type;
        const char* data;
        const char* shown;
    } cases[] = {
        {"sz", "C:\\Games\\Grimhold III\\", "REG_SZ\tC:\\Games\\Grimhold III\\"},
        {"dword", "4294967295", "REG_DWORD\t4294967295"},
        {"binary", "00ff10AB", "REG_BINARY\t00ff10ab"},
        {"multi_sz", "grimhold.tvx|patch 1.tvx", "REG_MULTI_SZ\tgrimhold.tvx|patch 1.tvx"},
    };
    std::string all;
    for (const Case& c : cases) {
        std::string name = std::string("Value ") + c.type;
        Outcome add = Vreg({"add", kKey, name, "--type", c.type, "--data", c.data});
        ASSERT_EQ(add.status, 0) << add.err;
        Outcome query = Vreg({"query", kKey, name});
        ASSERT_EQ(query.status, 0) << query.err;
        EXPECT_EQ(query.out, name + "\t" + c.shown + "\n");
        all += name + "\t" + c.shown + "\n";
    }
    // All values at once, in the registry's order of names.
    Outcome query = Vreg({"query", kKey});
    ASSERT_EQ(query.status, 0) << query.err;
    EXPECT_EQ(query.out, all);

    // What the tool writes is what the library reads.
    char text[64];
    ASSERT_TRUE(VReg::LoadString("Patch", "Value sz", VReg::kOnlineRoot, text, sizeof(text)));
    EXPECT_STREQ(text, "C:\\Games\\Grimhold III\\");
    uint32_t number = 0;
    ASSERT_TRUE(VReg::LoadValue("Patch", "Value dword", VReg::kOnlineRoot, &number));
    EXPECT_EQ(number, 0xFFFFFFFFu);
    char multi[64];
    uint32_t bytes = 0;
    ASSERT_TRUE(VReg::LoadData("Patch", "Value multi_sz", VReg::kOnlineRoot, multi, sizeof(multi), &bytes));
    EXPECT_EQ(std::string(multi, bytes), std::string("grimhold.tvx\0patch 1.tvx\0\0", 26));

    for (const Case& c : cases) {
        std::string name = std::string("Value ") + c.type;
        EXPECT_EQ(Vreg({"delete", kKey, name}).status, 0);
        Outcome gone = Vreg({"query", kKey, name});
        EXPECT_EQ(gone.status, 1);
        EXPECT_EQ(gone.err, "vreg: value " + std::string(kKey) + "\\" + name +
                                ": the key or value does not exist (ERROR_FILE_NOT_FOUND)\n");
    }
    EXPECT_EQ(Vreg({"query", kKey}).out, "");
    EXPECT_EQ(Vreg({"delete", kKey}).status, 0);
    EXPECT_EQ(Vreg({"query", kKey}).status, 1);
}

TEST_F(VRegTool, MachineHiveIsSeparate) {
    ASSERT_EQ(Vreg({"add", kKey, "Where", "--type", "sz", "--data", "machine", "--machine"}).status, 0);
    EXPECT_EQ(Vreg({"query", kKey, "Where", "--machine"}).out, "Where\tREG_SZ\tmachine\n");
    Outcome user = Vreg({"query", kKey, "Where"});
    EXPECT_EQ(user.status, 1);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "machine.db"));
}

TEST_F(VRegTool, FailuresExitWithOneAndBadCommandLinesWithTwo) {
    ASSERT_EQ(Vreg({"add", "Software\\A\\B", "V", "--type", "dword", "--data", "1"}).status, 0);
    Outcome withSubKeys = Vreg({"delete", "Software\\A"});
    EXPECT_EQ(withSubKeys.status, 1);
    EXPECT_NE(withSubKeys.err.find("sub-keys"), std::string::npos) << withSubKeys.err;
    EXPECT_NE(
        withSubKeys.err.find("vreg: key Software\\A: access to the key is denied (ERROR_ACCESS_DENIED)\n"),
        std::string::npos)
        << withSubKeys.err;

    Outcome missing = Vreg({"query", "Software\\Nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("key Software\\Nowhere: "), std::string::npos) << missing.err;

    const std::vector<std::vector<std::string>> refused = {
        {},
        {"frobnicate", kKey},
        {"query"},
        {"add", kKey, "V", "--type", "sz"},
        {"add", kKey, "V", "--type", "qword", "--data", "1"},
        {"add", kKey, "V", "--type", "dword", "--data", "4294967296"},
        {"add", kKey, "V", "--type", "dword", "--data", "-1"},
        {"add", kKey, "V", "--type", "binary", "--data", "abc"},
        {"add", kKey, "V", "--type", "binary", "--data", "zz"},
        {"add", kKey, "V", "--type", "multi_sz", "--data", "a||b"},
        {"query", kKey, "--colour"},
        {"delete", kKey, "V", "extra"},
    };
    for (const auto& args : refused) {
        Outcome run = Vreg(args);
        std::string shown;
        for (const auto& arg : args)
            shown += arg + " ";
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_NE(run.err.find("usage: vreg"), std::string::npos) << shown << run.err;
    }
    // Nothing of the refused adds was written.
    EXPECT_EQ(Vreg({"query", kKey}).status, 1);
    Outcome help = Vreg({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(
        help.out.find("Exit status: 0 on success, 1 when the command failed, 2 for a bad command line.\n"),
        std::string::npos)
        << help.out;
}

TEST_F(VRegTool, Version) {
    Outcome version = Vreg({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vreg ") + DASKELL_TOOLS_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

}  // namespace
