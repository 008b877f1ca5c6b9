// tvx diff and tvx make-patch, run as processes on release folders of the test's own: the
// lines that diff chooses and their order, each stored file's codec, what it refuses rather
// than guess at (names that differ only in case, links, paths too long, a file that becomes
// a folder, ...), and that make-patch leaves nothing behind when the check of its program on
// the old release fails. Applying made patches with the real runner is the end-to-end suite's.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/shell.h"
#include "tvx_keys.h"
#include "tvx_run.h"

namespace {

namespace fs = std::filesystem;
using test_shell::ReadAll;
using test_shell::WriteAll;

// The bytes go over one for one with no terminator added, so an empty string makes an empty file
// and the size on disk is exactly the text's length. The tests on equal sizes and on the codecs
// count on that.
std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads raw bytes and translates no line ends, so a comparison with the result also checks each
// "\r\n" of a script.
std::string Text(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

// The fixture gives each test a folder of its own in which "old" and "new" are the releases and
// "out" is what diff writes. out_ and err_ belong to the latest run of tvx, so a test must look at
// them before it starts the next one.
class TvxDiff : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name both go into the folder's name, so tests that run
        // side by side in separate processes don't share files.
        folder_ = test_shell::FreshFolder("tvx_diff_", getpid(),
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A file of a release ("old" or "new"), '/' between folders.
    void Put(const std::string& release, const std::string& name, const std::string& data) {
        // Folders on the way need no making first: tests put "Data/maps/a.map" into a release that
        // doesn't exist yet. The release is just a folder name, and CheckKnowsMakeFolder uses
        // "game" and "src" as well.
        WriteAll(folder_ / release / name, Bytes(data));
    }
    // Both releases get the file.
    void Both(const std::string& name, const std::string& data) {
        Put("old", name, data);
        Put("new", name, data);
    }
    // Returns the exit status of tvx. The output folder is the same for each call, and a test may
    // call this twice without clearing it, so diff has to accept a folder that holds its earlier
    // result.
    int Diff(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"diff", Path("old"), Path("new"), "-o", Path("out")};
        args.insert(args.end(), extra.begin(), extra.end());
        return tvx_run::Run(folder_, args, &out_, &err_);
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    std::string Script() const { return Text(folder_ / "out" / "daskell.lst"); }
    // Returns by value, so a loop over manifest["files"] needs the manifest in a named variable
    // first. Malformed JSON throws, which fails the test.
    nlohmann::json Manifest() const { return nlohmann::json::parse(Text(folder_ / "out" / "patch.json")); }

    fs::path folder_;
    std::string out_, err_;
};

// The expected order is check, backups, new folders, extracts, deletes, start. No file of the game
// is replaced or deleted until the required program is found and each file at risk has its copy,
// so a run that stops early still has the old contents to go back to.
TEST_F(TvxDiff, LinesInTheOrderThatKeepsAFailedRunWhole) {
    // Equal in both releases, so it gets no Backup or Extract line and appears only as the program
    // that must exist.
    Both("Grimhold III.exe", "MZ game");
    Both("Data/same.txt", "unchanged");
    Put("old", "readme.txt", "old readme");
    Put("new", "readme.txt", "new readme");
    Put("old", "Data/maps/a.map", "old map");
    Put("new", "Data/maps/a.map", "new map, same size? no");
    Put("old", "Data/maps/b.map", "bbbb");
    Put("new", "Data/maps/b.map", "cccc");  // same size, other contents
    Put("old", "Data/maps/gone map.map", "old");
    Put("old", "Data/old/only.txt", "old folder");
    Put("new", "Data/new/deep/x y.txt", "new");
    // A folder without files can't be inferred from any Extract line. This one and "Saves" show
    // that diff compares the folders themselves too.
    fs::create_directories(folder_ / "new" / "Data" / "new" / "empty");
    fs::create_directories(folder_ / "new" / "Saves");
    ASSERT_EQ(Diff({"--execute", "Grimhold III.exe -patched"}), 0) << err_;
    // Tabs separate the fields, so names with blanks such as "gone map.map" need no quotes. Only
    // the deepest folders get a MakeFolder line: "Data\new" has none of its own because
    // "Data\new\deep" makes it on the way.
    EXPECT_EQ(Script(),
              "MustExist\tGrimhold III.exe\r\n"
              "MakeFolder\tBackup\\Data\\maps\r\n"
              "MakeFolder\tBackup\\Data\\old\r\n"
              "Backup\tData\\maps\\a.map\tBackup\r\n"
              "Backup\tData\\maps\\b.map\tBackup\r\n"
              "Backup\tData\\maps\\gone map.map\tBackup\r\n"
              "Backup\tData\\old\\only.txt\tBackup\r\n"
              "Backup\treadme.txt\tBackup\r\n"
              "MakeFolder\tData\\new\\deep\r\n"
              "MakeFolder\tData\\new\\empty\r\n"
              "MakeFolder\tSaves\r\n"
              "Extract\tData\\maps\\a.map\r\n"
              "Extract\tData\\maps\\b.map\r\n"
              "Extract\tData\\new\\deep\\x y.txt\r\n"
              "Extract\treadme.txt\r\n"
              "Delete\tData\\maps\\gone map.map\r\n"
              "Delete\tData\\old\\only.txt\r\n"
              "Execute\tGrimhold III.exe -patched\r\n");
    // The manifest stores the script and exactly the files that the script extracts, from the
    // new release.
    const nlohmann::json manifest = Manifest();
    // The archive must be built with room for the weak signature, which the sign command fills in
    // later.
    EXPECT_EQ(manifest["reserve_signature"], true);
    std::vector<std::string> names, sources;
    // The two lists are filled in step, so one index means the same file in both.
    for (const nlohmann::json& file : manifest["files"]) {
        names.push_back(file["name"]);
        sources.push_back(file["source"]);
    }
    // The script comes first and the files follow in the order of their Extract lines. Names
    // inside the archive use backslashes whatever the host's separator is.
    EXPECT_EQ(names, (std::vector<std::string>{"daskell.lst", "Data\\maps\\a.map", "Data\\maps\\b.map",
                                               "Data\\new\\deep\\x y.txt", "readme.txt"}));
    // Entry 3 is "x y.txt", counted from the script at 0. Its source is an absolute path of the
    // host, so it doesn't depend on the folder in which the manifest is later used.
    EXPECT_EQ(fs::path(sources[3]), fs::absolute(folder_ / "new" / "Data" / "new" / "deep" / "x y.txt"));
    // The folder that goes stays (the runner removes none): said, not hidden.
    EXPECT_NE(err_.find("Data\\old: a folder that the new release no longer has"), std::string::npos) << err_;
    // Changed are a.map, b.map and readme.txt; removed are "gone map.map" and only.txt. The four
    // folders are Data/new, Data/new/deep, Data/new/empty and Saves: the count includes Data/new,
    // though the script has just three MakeFolder lines for them.
    EXPECT_NE(out_.find("files added 1, changed 3, removed 2; folders added 4"), std::string::npos) << out_;
}

TEST_F(TvxDiff, OptionsAndNoChange) {
    // Lies below the top, so it can be required only by naming it. The option takes '/' and the
    // script gets a backslash.
    Both("Tools/launch.exe", "MZ");
    Both("aaa.exe", "MZ first");
    Put("old", "x.txt", "1");
    Put("new", "x.txt", "2");
    ASSERT_EQ(Diff({"--require", "Tools/launch.exe", "--backup-folder", "Saved\\1.0"}), 0) << err_;
    // The option replaces the default "Backup" in both places, the MakeFolder line and the target
    // of the Backup line. The former must come first, since the copy needs its folder.
    EXPECT_EQ(Script(),
              "MustExist\tTools\\launch.exe\r\n"
              "MakeFolder\tSaved\\1.0\r\n"
              "Backup\tx.txt\tSaved\\1.0\r\n"
              "Extract\tx.txt\r\n");
    // Without --require: the first ".exe" at the top; with nothing changed, that line alone.
    Put("new", "x.txt", "1");
    // The same output folder is used again, so this also shows that the longer script of the first
    // run is replaced whole.
    ASSERT_EQ(Diff(), 0) << err_;
    EXPECT_EQ(Script(), "MustExist\taaa.exe\r\n");
}

TEST_F(TvxDiff, EachFileGetsTheSmallestOfTheAllowedCodecs) {
    // Gives diff a program to require. Being unchanged, it isn't stored and adds no entry to the
    // manifest.
    Both("Grimhold III.exe", "MZ");
    // Words of a small vocabulary, which bzip2 stores smaller than zlib, and one random block
    // over and over, which zlib stores smaller.
    const char* const words[] = {"castle", "tower", "gate",  "wall", "keep",  "moat",
                                 "bridge", "hall",  "stair", "door", "north", "south",
                                 "east",   "west",  "stone", "wood", "iron",  "gold"};
    // A fixed seed makes the same contents on each run, so the sizes compared below don't vary by
    // chance.
    uint32_t state = 3;
    // A linear congruential generator whose unsigned overflow is well defined and intended. The
    // low bits of such a generator repeat after short periods, so the result is taken from the
    // upper 16, which limits range to 65536.
    auto next = [&state](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    std::string text, block;
    for (int i = 0; i < 3000; ++i)
        text += std::string(words[next(18)]) + " ";
    for (int i = 0; i < 1000; ++i)
        block += static_cast<char>(next(256));
    // Each pass doubles the string: 1000 bytes become 64000 after six. The repeats lie 1000 bytes
    // apart, well within the 32 KiB that zlib can look back.
    for (int i = 0; i < 6; ++i)
        block += block;
    Put("new", "a.txt", text);
    Put("new", "b.bin", block);
    Put("new", "empty.txt", "");
    ASSERT_EQ(Diff(), 0) << err_;
    std::map<std::string, std::string> codecs;
    // Kept in a variable because the loop only refers into it; a temporary Manifest() in the
    // loop's header could be destroyed before the first pass.
    const nlohmann::json chosen = Manifest();
    for (const nlohmann::json& file : chosen["files"])
        codecs[file["name"].get<std::string>()] = file["codec"].get<std::string>();
    // What each codec makes of the file alone, built by tvx build.
    for (const char* name : {"a.txt", "b.bin"}) {
        // The expected codec is worked out from real archives instead of being written down, so
        // the test holds even if a library's compression changes a little, as long as each of the
        // two files still favours a different codec.
        std::map<std::string, uintmax_t> sizes;
        for (const char* codec : {"zlib", "bzip2"}) {
            const std::string archive = Path(std::string(name) + "." + codec + ".tvx");
            // "path=name" stores the file under its plain name. Both archives hold the same file
            // under the same name, so a difference in size comes from the codec.
            ASSERT_EQ(tvx_run::Run(folder_,
                                   {"build", "-o", archive, "--codec", codec,
                                    Path(std::string("new/") + name) + "=" + name},
                                   &out_, &err_),
                      0)
                << err_;
            sizes[codec] = fs::file_size(archive);
        }
        // With equal sizes the next line would expect bzip2 for no reason, so a tie stops the test
        // here.
        ASSERT_NE(sizes["zlib"], sizes["bzip2"]) << name;
        EXPECT_EQ(codecs[name], sizes["zlib"] < sizes["bzip2"] ? "zlib" : "bzip2") << name;
    }
    EXPECT_NE(codecs["a.txt"], codecs["b.bin"]);  // both choices are made
    // Nothing to compress means no codec can win by size, and the choice falls on zlib.
    EXPECT_EQ(codecs["empty.txt"], "zlib");
    ASSERT_EQ(Diff({"--codec", "none"}), 0) << err_;
    const nlohmann::json none = Manifest();
    for (const nlohmann::json& file : none["files"])
        EXPECT_EQ(file["codec"], "none");
    ASSERT_EQ(Diff({"--codec", "huffman"}), 0) << err_;
    // Entry 0 is the script, so entry 1 is a.txt, the first stored file.
    EXPECT_EQ(Manifest()["files"][1]["codec"], "huffman");
}

// What diff refuses: each case a pair of releases and a part of the message; nothing is
// written for any of them.
TEST_F(TvxDiff, Refusals) {
    // prepare adds the fault to a sound pair of releases and options go to diff as they are.
    // message has to be part of the error text, so a refusal for some other reason fails the case.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> options;
        std::string message;
    };
    // With "Data\" in front this makes a path of 255 characters. The name alone stays below the
    // 255 bytes that common Linux file systems allow, so the test can create it.
    const std::string longName(250, 'n');
    const std::vector<Case> cases = {
        {"a name spelt in another case",
         [&] { Put("old", "Readme.txt", "a"), Put("new", "readme.txt", "b"); },
         {},
         "\"Readme.txt\", \"readme.txt\": names that differ only in letter case"},
        {"two spellings in one release",
         [&] { Put("new", "Data/a", "a"), Put("new", "data/b", "b"); },
         {},
         "\"Data\", \"data\": names that differ only in letter case"},
        {"a folder's case changes",
         [&] { Put("old", "Maps/a", "a"), Put("new", "MAPS/a", "a"); },
         {},
         "names that differ only in letter case"},
        {"a link in the new release",
         [&] { Put("new", "real.txt", "r"), fs::create_symlink("real.txt", folder_ / "new" / "link.txt"); },
         {},
         "link.txt: a link"},
        {"a link to a folder in the old release",
         [&] { fs::create_directory_symlink("/tmp", folder_ / "old" / "tmp"); },
         {},
         "tmp: a link"},
        {"a path too long for the runner",
         [&] { Put("new", "Data/" + longName, "x"); },
         {},
         "too long for the runner's paths"},
        {"a backup too long for the runner",
         [&] {
             // The path has 250 characters, and "Backup\" in front makes 257, so it is the copy
             // that doesn't fit. The contents must differ between the releases, or no backup would
             // be needed.
             Put("old", "Data/" + std::string(245, 'b'), "x"),
                 Put("new", "Data/" + std::string(245, 'b'), "y");
         },
         {},
         "its backup needs"},
        {"a folder too long for Windows to make",
         [&] { fs::create_directories(folder_ / "new" / std::string(245, 'f')); },
         {},
         "the folder needs"},
        {"a file that becomes a folder",
         [&] { Put("old", "x", "f"), Put("new", "x/y", "f"); },
         {},
         "x: a file in"},
        {"a name with a double quote",
         [&] { Put("new", "say \"hi\".txt", "x"); },
         {},
         "holds a double quote"},
        {"a name with a backslash", [&] { Put("new", "a\\b.txt", "x"); }, {}, "holds a backslash"},
        {"a name that ends in a blank", [&] { Put("new", "Data /a.txt", "x"); }, {}, "ends with a blank"},
        {"a name outside ASCII", [&] { Put("new", "caf\xC3\xA9.txt", "x"); }, {}, "outside ASCII"},
        {"a name with a colon", [&] { Put("new", "Data/a:b.txt", "x"); }, {}, "holds ':'"},
        {"a name with a question mark", [&] { Put("old", "what?.txt", "x"); }, {}, "holds '?'"},
        {"a folder that ends in a dot", [&] { Put("new", "Data./a.txt", "x"); }, {}, "ends with a dot"},
        {"a device name", [&] { Put("new", "Data/aux.txt", "x"); }, {}, "name of a Windows device"},
        {"a device name in capitals", [&] { Put("new", "COM1", "x"); }, {}, "name of a Windows device"},
        {"the script's own name", [&] { Put("new", "DASKELL.LST", "x"); }, {}, "keeps this name for itself"},
        {"a runner's temporary name", [&] { Put("new", "a.txt~", "x"); }, {}, "unfinished files"},
        {"no program to require",
         [&] { fs::remove(folder_ / "old" / "Grimhold III.exe"); },
         {},
         "holds no \".exe\" at the top"},
        {"a required file that is missing", [] {}, {"--require", "Other.exe"}, "holds no such file"},
        {"a backup folder of the release", [&] { Both("backup/keep.txt", "k"); }, {}, "is part of a release"},
        {"a backup folder above the game", [] {}, {"--backup-folder", "..\\Backup"}, "below the game folder"},
        {"a lossy codec", [] {}, {"--codec", "zlib+adpcm1"}, "lossy"},
        {"an Execute line with a tab", [] {}, {"--execute", "Grimhold III.exe\t-x"}, "--execute"},
    };
    // Each case starts from fresh releases. The checks are EXPECT, so one failing case doesn't
    // hide those after it.
    for (const Case& c : cases) {
        // Some cases leave links behind, one of them to /tmp. remove_all deletes a link itself and
        // doesn't follow it, so nothing outside the test's folder is touched.
        fs::remove_all(folder_ / "old");
        fs::remove_all(folder_ / "new");
        fs::remove_all(folder_ / "out");
        Both("Grimhold III.exe", "MZ");
        // A real change, so that without the case's fault diff would have something to write and
        // the missing output folder below means a refusal. prepare must run after this, since one
        // case removes the program put there just before.
        Put("old", "changed.txt", "1");
        Put("new", "changed.txt", "2");
        c.prepare();
        // The status is 1, not 2, even where an option's value is at fault: the command line
        // parses, and diff itself refuses.
        EXPECT_EQ(Diff(c.options), 1) << c.what;
        EXPECT_NE(err_.find(c.message), std::string::npos) << c.what << ": " << err_;
        EXPECT_FALSE(fs::exists(folder_ / "out")) << c.what;
    }
    // The output folder inside a release would be part of the next diff.
    EXPECT_EQ(
        tvx_run::Run(folder_, {"diff", Path("old"), Path("new"), "-o", Path("new/patch")}, &out_, &err_), 1);
    // The last case above changed only options, so the releases are a sound pair here and the
    // place of the output is all there is to refuse.
    EXPECT_NE(err_.find("lies in the release"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(folder_ / "new" / "patch"));
}

TEST_F(TvxDiff, MakePatchLeavesNothingWhenTheCheckFails) {
    // The patch is signed with the development keys. A runner built for other keys would reject it
    // whatever the script says, and the failure expected below would prove nothing.
    if (!tvx_keys::BuildHasDevKeys())
        GTEST_SKIP() << "the build's runner trusts other keys than the development ones";
    Both("Grimhold III.exe", "MZ");
    Put("old", "a.txt", "1");
    Put("new", "a.txt", "2");
    // The script queues no program, so the runner starts VELQUIN.EXE, which the old release
    // lacks: the run would fail at its end, and check says so.
    const std::vector<std::string> make = {"make-patch",
                                           Path("old"),
                                           Path("new"),
                                           "--runner",
                                           tvx_keys::StrictRunner(),
                                           "--weak",
                                           tvx_keys::DevKey("weak-private.pem"),
                                           "--strong",
                                           tvx_keys::DevKey("strong-private.pem"),
                                           "-o",
                                           Path("out/patch")};
    fs::create_directories(folder_ / "out");
    // Stands for the result of an earlier run, to show that a failed one neither deletes nor
    // overwrites it.
    WriteAll(folder_ / "out" / "patch", Bytes("an earlier patch"));
    EXPECT_EQ(tvx_run::Run(folder_, make, &out_, &err_), 1) << out_;
    EXPECT_NE(err_.find("refused: tvx check says that the patch fails"), std::string::npos) << err_;
    // The report of the check reaches the user, including the line on the program to start, not
    // just the refusal.
    EXPECT_NE(out_.find("start: "), std::string::npos) << out_;
    EXPECT_EQ(Text(folder_ / "out" / "patch"), "an earlier patch");
    // One entry means that no archive, script or half-made program was left beside the patch.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), fs::directory_iterator()), 1);

    // Added to both releases, so it isn't a change of its own and the counts below still name
    // a.txt alone.
    Both("VELQUIN.EXE", "#!/bin/sh\n");
    // Only the old release needs the permission, because the patch is checked against that one.
    // The add option keeps the other permission bits.
    fs::permissions(folder_ / "old" / "VELQUIN.EXE", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(tvx_run::Run(folder_, make, &out_, &err_), 0) << out_ << err_;
    EXPECT_NE(out_.find("make-patch: wrote " + Path("out/patch") +
                        ": files added 0, changed 1, removed 0; folders added 0; script lines: 3"),
              std::string::npos)
        << out_;
    EXPECT_NE(Text(folder_ / "out" / "patch"), "an earlier patch");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), fs::directory_iterator()), 1);
    // A bad key fails the signing step, again with nothing left.
    std::vector<std::string> badKey = make;
    // Element 8 is the value of "--strong", counted from "make-patch" at 0. An argument inserted
    // before it in the list would shift this index.
    badKey[8] = Path("old/a.txt");
    // The good patch has to go first, or the folder couldn't be empty after the failure.
    fs::remove(folder_ / "out" / "patch");
    EXPECT_EQ(tvx_run::Run(folder_, badKey, &out_, &err_), 1);
    EXPECT_TRUE(fs::is_empty(folder_ / "out"));
}

// tvx check of MakeFolder lines: the levels it would make are seen by the lines after it, an
// existing folder is fine, a file in the way or a climb above the game folder fails the run.
TEST_F(TvxDiff, CheckKnowsMakeFolder) {
    if (!tvx_keys::BuildHasDevKeys())
        GTEST_SKIP() << "the build's runner trusts other keys than the development ones";
    Put("game", "Grimhold III.exe", "MZ");
    Put("game", "VELQUIN.EXE", "#!/bin/sh\n");
    // The scripts below queue no program, so the runner would start this one. It must be
    // executable, or even the sound script would fail the check.
    fs::permissions(folder_ / "game" / "VELQUIN.EXE", fs::perms::owner_exec, fs::perm_options::add);
    Put("game", "Data/readme.txt", "r");
    const std::string game = Path("game");
    // Takes a script through build, sign, append and check, and returns the status of check alone.
    // The steps before it use EXPECT because ASSERT can't be used in a function that returns a
    // value. Each call writes over the files of the one before.
    auto check = [&](const std::string& script) {
        Put("src", "daskell.lst", script);
        Put("src", "x.txt", "x");
        // x.txt is stored under the full name that the Extract line asks for, backslashes
        // included. The reserved space is needed by the weak signature in the next step.
        EXPECT_EQ(tvx_run::Run(folder_,
                               {"build", "-o", Path("p.tvx"), "--reserve-signature",
                                Path("src/daskell.lst") + "=daskell.lst",
                                Path("src/x.txt") + "=Data\\new\\deep\\x.txt"},
                               &out_, &err_),
                  0)
            << err_;
        EXPECT_EQ(tvx_run::Run(folder_,
                               {"sign", Path("p.tvx"), "--weak", tvx_keys::DevKey("weak-private.pem"),
                                "--strong", tvx_keys::DevKey("strong-private.pem")},
                               &out_, &err_),
                  0)
            << err_;
        // With --force append goes ahead where it would otherwise refuse a payload, which leaves
        // the verdict on a bad script to check.
        EXPECT_EQ(tvx_run::Run(
                      folder_,
                      {"append", tvx_keys::StrictRunner(), Path("p.tvx"), "-o", Path("patch.exe"), "--force"},
                      &out_, &err_),
                  0)
            << err_;
        return tvx_run::Run(folder_, {"check", Path("patch.exe"), game}, &out_, &err_);
    };
    const std::string data = game + "/Data";
    // The second line is in lower case and has a blank in place of the tab, so both the spelling
    // of commands and the separator are covered.
    EXPECT_EQ(check("MakeFolder\tData\\new\\deep\r\nmakefolder Data\r\nExtract\tData\\new\\deep\\x.txt\r\n"),
              0)
        << out_;
    // Data exists already, so just the two levels below it are listed. The report shows the
    // script's tab as a backslash and a "t".
    EXPECT_NE(out_.find("line 1: MakeFolder\\tData\\new\\deep\n  ok: creates the folders " + data + "/new, " +
                        data + "/new/deep\n"),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find("line 2: makefolder Data\n  ok: " + data + " exists (a folder)\n"), std::string::npos)
        << out_;
    EXPECT_NE(out_.find("line 3: Extract\\tData\\new\\deep\\x.txt\n  ok: writes"), std::string::npos) << out_;
    // The check only works out the run and makes none of the folders that it reports.
    EXPECT_FALSE(fs::exists(folder_ / "game" / "Data" / "new"));

    // The error names the level that is in the way, readme.txt, and not the folder "sub" that the
    // line asks for.
    EXPECT_EQ(check("MakeFolder\tData\\readme.txt\\sub\r\n"), 1);
    EXPECT_NE(out_.find("  error: ERROR: unable to create directory '" + data +
                        "/readme.txt': a file holds the name"),
              std::string::npos)
        << out_;
    EXPECT_EQ(check("MakeFolder\t..\\outside\r\n"), 1);
    EXPECT_NE(out_.find("lies above the game folder"), std::string::npos) << out_;
    // A command without its argument counts as a failed run, not as a line to skip.
    EXPECT_EQ(check("MakeFolder\r\n"), 1);
    EXPECT_NE(out_.find("  error: ERROR: invalid argument to MAKEFOLDER command"), std::string::npos) << out_;
}

}  // namespace
