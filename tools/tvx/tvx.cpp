// tvx: the patch author's archive tool. Subcommands: build, list, extract, info, keygen, sign,
// verify, append, check, diff, make-patch.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/tvx/append.h"
#include "tools/tvx/check.h"
#include "tools/tvx/diff.h"
#include "tools/tvx/inputs.h"
#include "tools/tvx/inspect.h"
#include "tools/tvx/keys.h"
#include "tools/tvx/make_patch.h"
#include "tools/tvx/output.h"
#include "tools/tvx/play.h"
#include "tools/tvx/progress.h"
#include "tools/tvx/runner_trust.h"
#include "tools/tvx/sign.h"
#include "tools/tvx/summary.h"
#include "tools/tvx/writer.h"
#include "vexil/core/vsettings.h"

namespace {

// Turns the command line into one call of a subcommand's function and its result into the exit
// status. The options are bound to local variables of main, which the parser fills in during
// app.parse; afterwards main asks each subcommand whether it was parsed and passes the variables
// on. Build is the one command with its work laid out here: RunBuild translates its BuildArgs into
// the writer's options and entries, then streams the archive into the output. Errors printed
// through this function go to standard error, so standard output carries only results.
void Fail(const std::string& message) {
    std::fprintf(stderr, "tvx: %s\n", message.c_str());
}

// The command line of build as the parser leaves it. An option that is not given does not touch
// its field, so the initial values here are the defaults.
struct BuildArgs {
    std::string output;
    std::string manifest;
    uint32_t sectorShift = Tvx::kBuildSectorShift;
    // Passed on as 0 when not given, leaving the size to the writer.
    uint32_t hashEntries = 0;
    std::string attributes = "none";
    bool listfile = true;
    bool reserveSignature = false;
    std::string codec = "none";
    bool imploded = false;
    bool encrypt = false;
    bool positionKeyed = false;
    bool singleUnit = false;
    bool best = false;
    uint32_t threads = 0;  // 0: Tvx::DefaultThreads
    std::vector<std::string> files;
};

// Returns 2 when the command line itself makes no sense, 1 when an input, the manifest or the
// writing fails, and 0 for a finished archive.
int RunBuild(const BuildArgs& args) {
    std::string error;
    // Starts from the tool's defaults and lays the command line over them; the zlib level and the
    // thread count are replaced only when asked for, the other settings here unconditionally.
    Tvx::ArchiveOptions options = Tvx::BuildDefaults();
    options.sectorShift = args.sectorShift;
    if (args.best) options.zlibLevel = 9;  // the strongest
    if (args.threads != 0) options.threads = args.threads;
    options.hashEntries = args.hashEntries;
    options.listfile = args.listfile;
    options.reserveSignature = args.reserveSignature;
    if (!Tvx::ParseAttributes(args.attributes, &options.attributes)) {
        Fail("--attributes: expected crc, time and md5 joined with ',', or none");
        return 2;
    }
    // A pattern for the entries: the storage flags from the command line are set once here and
    // handed to ReadManifest or AddArgument along with the list that they fill.
    Tvx::FileEntry proto;
    if (!Tvx::ParseCodecs(args.codec, &proto.codecMask)) {
        Fail(
            "--codec: expected none, huffman, zlib, implode, bzip2, sparse, adpcm1, adpcm2 joined with '+', "
            "or a hex mask without 0x04");
        return 2;
    }
    proto.imploded = args.imploded;
    // A key made from position and size has a use only in an enciphered file, so --position-keyed
    // turns encryption on by itself.
    proto.encrypt = args.encrypt || args.positionKeyed;
    proto.positionKeyed = args.positionKeyed;
    proto.singleUnit = args.singleUnit;

    std::vector<Tvx::FileEntry> files;
    if (!args.manifest.empty()) {
        if (!args.files.empty()) {
            Fail("give files or --manifest, not both");
            return 2;
        }
        // Gets the options by pointer as well as the list, so it has to run after the command
        // line's values are in place and before the writer uses them.
        if (!Tvx::ReadManifest(args.manifest, proto, &options, &files, &error)) {
            Fail(error);
            return 1;
        }
    } else {
        if (args.files.empty()) {
            Fail("nothing to archive: give files or --manifest");
            return 2;
        }
        for (const std::string& argument : args.files) {
            // The first argument that cannot be added ends the build, before any output exists.
            if (!Tvx::AddArgument(argument, proto, &files, &error)) {
                Fail(error);
                return 1;
            }
        }
    }
    // Written straight into the file beside the output, which replaces it only when whole.
    // The file is made at the first write, after the writer has checked its inputs, so that
    // their errors come first.
    Tvx::OutputFile out;
    // Progress is measured against the content's size before coding, so the total is known without
    // compressing anything.
    uint64_t totalBytes = 0;
    for (const Tvx::FileEntry& file : files)
        totalBytes += Tvx::ContentSize(file);
    Tvx::Progress progress("building " + args.output, files.size(), "files", totalBytes);
    // Holds a reference to progress, which therefore has to outlive the WriteArchive call below.
    options.progress = [&progress](uint64_t done, uint64_t bytes) { progress.Update(done, bytes); };
    const Tvx::ArchiveSink sink = [&](uint64_t offset, const uint8_t* data, size_t size, std::string* e) {
        // The first call finds out.open false and begins the output; later calls go straight to
        // the write. If the output cannot be begun, the write is skipped and e holds the reason.
        return (out.open || Tvx::BeginOutput(args.output, &out, e)) &&
               Tvx::WriteOutputAt(&out, offset, data, size, e);
    };
    // FinishOutput is what puts the new file in place, so it runs only after the writer has
    // succeeded; a failed build leaves an earlier archive at that path alone.
    const bool built = Tvx::WriteArchive(options, files, sink, &error) && Tvx::FinishOutput(&out, &error);
    // Called on success and failure alike, so that the progress line is ended before the error or
    // the summary is printed.
    progress.Finish();
    if (!built) {
        Fail(error);
        return 1;
    }
    std::error_code ec;
    // This overload reports through ec instead of throwing. The archive is already in place, so a
    // failure here only makes the summary say 0 bytes and does not change the exit status.
    const uint64_t size = std::filesystem::file_size(args.output, ec);
    std::printf("%s\n", Tvx::ArchiveSummary(args.output, options, files, ec ? 0 : size).c_str());
    return 0;
}

}  // namespace

// Settings first, then every option, then the footers, then the parse, then the dispatch. The
// variables bound to options must live until the dispatch has used them, which is why they are
// declared at this level.
int main(int argc, char** argv) {
    // Damaged archive data fails the read that met it, which the commands report; the
    // reader's own report would end the tool instead. The runner reads its archive the same
    // way, so that what tvx says of an archive is what the runner will meet.
    VSettings::Set(VSettings::kHideCorruptData, 1);
    CLI::App app("tvx: builds and reads TVX archives", "tvx");
    // Exactly one subcommand has to be given, so the parsed() tests at the end can match just one.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tvx ") + Tools::kVersion);

    BuildArgs build;
    CLI::App* buildCommand =
        app.add_subcommand("build", "Build an archive from files, folders or a manifest");
    buildCommand->add_option("-o,--output", build.output, "Archive to write")->required();
    buildCommand->add_option("--manifest", build.manifest, "JSON manifest (docs/authoring.md)");
    // The sector size doubles with each step: 9 gives 512 << 9 = 262144 bytes, and the limits 0
    // and 15 give 512 bytes and 16 MiB.
    buildCommand->add_option("--sector-shift", build.sectorShift, "Sector size 512 << N (default 9: 256 KiB)")
        ->check(CLI::Range(0, 15));
    buildCommand->add_option("--hash-entries", build.hashEntries,
                             "Hash-table entries, a power of two (default: at least twice the files)");
    buildCommand->add_option("--attributes", build.attributes, "Write \"(attributes)\": crc,time,md5");
    // One field serves both spellings: the one marked with '!' stores false, and with neither
    // given the field keeps its default of true.
    buildCommand->add_flag("--listfile,!--no-listfile", build.listfile,
                           "Write \"(listfile)\" (the default), or not");
    buildCommand->add_flag("--reserve-signature", build.reserveSignature,
                           "Reserve a plain \"(signature)\" for tvx sign");
    buildCommand->add_option("--codec", build.codec, "none, codec names joined with '+', or a hex mask");
    buildCommand->add_flag("--imploded", build.imploded, "Store imploded files instead of multi-codec ones");
    buildCommand->add_flag("--encrypt", build.encrypt, "Encipher the files");
    buildCommand->add_flag("--position-keyed", build.positionKeyed,
                           "Key each file by its position and size (implies --encrypt)");
    buildCommand->add_flag("--single-unit", build.singleUnit, "Store each file as one unit");
    buildCommand->add_flag("--best", build.best,
                           "Code zlib at its strongest level: smaller, several times slower");
    // The range starts at 1, so the field's 0 can only mean that the option was not given, which
    // RunBuild relies on.
    buildCommand
        ->add_option("--threads", build.threads,
                     "Sectors coded at once (default: the machine's processors, fewer for large sectors); "
                     "the archive is the same")
        ->check(CLI::Range(1, 1024));
    buildCommand->add_option("files", build.files, "FILE[=STORED_NAME] or FOLDER[=PREFIX]");

    // Shared by the subcommands that take an archive. Only one of them is parsed in a run, so they
    // cannot overwrite each other's value.
    std::string archive;
    // Left empty when no names are given, which stands for every name in the list file.
    std::vector<std::string> names;
    std::string folder = ".";
    CLI::App* listCommand = app.add_subcommand("list", "List the files named in an archive's \"(listfile)\"");
    listCommand->add_option("archive", archive, "Archive, or a program with one appended")->required();
    CLI::App* extractCommand = app.add_subcommand("extract", "Extract stored files");
    extractCommand->add_option("archive", archive, "Archive, or a program with one appended")->required();
    extractCommand->add_option("names", names, "Stored names (default: every name in \"(listfile)\")");
    extractCommand->add_option("-C", folder, "Folder to extract into (default: the current one)");
    CLI::App* infoCommand =
        app.add_subcommand("info", "Show the header, the tables and the flags of each file");
    infoCommand->add_option("archive", archive, "Archive, or a program with one appended")->required();

    std::string keyFolder;
    CLI::App* keygenCommand = app.add_subcommand("keygen", "Make a new strong and weak key pair");
    keygenCommand->add_option("--out-dir", keyFolder, "Folder for the four key files")->required();
    std::string weakKey, strongKey;
    CLI::App* signCommand =
        app.add_subcommand("sign", "Sign an archive with the weak key, the strong key or both");
    signCommand->add_option("archive", archive, "Archive, or a program with one appended")->required();
    signCommand->add_option("--weak", weakKey,
                            "512-bit private key (PEM): fills the reserved \"(signature)\"");
    signCommand->add_option("--strong", strongKey, "2048-bit private key (PEM): the block after the archive");
    // Takes several files after one option; RunVerify sorts them into strong and weak by content
    // and refuses two of the same kind.
    std::vector<std::string> publicKeys;
    CLI::App* verifyCommand = app.add_subcommand("verify", "Authenticate an archive and print the result");
    verifyCommand->add_option("archive", archive, "Archive, or a program with one appended")->required();
    verifyCommand->add_option(
        "--public", publicKeys,
        "Public key files to check with instead of the built-in ones: strong-public.bin, "
        "weak-public.blob");
    // Kept as a plain string in which empty means not given; RunVerify refuses it together with
    // --public, so the parser does not have to.
    std::string verifyRunner;
    verifyCommand->add_option(
        "--runner", verifyRunner,
        "Check with the keys and the signature policy of this runner program, as it will");

    std::string runner, output;
    bool force = false;
    CLI::App* appendCommand = app.add_subcommand(
        "append",
        "Append a signed archive to the runner, giving the patch program (checked as the runner will)");
    appendCommand->add_option("runner", runner, "The runner program")->required();
    appendCommand->add_option("archive", archive, "The signed archive with \"daskell.lst\"")->required();
    appendCommand->add_option("-o,--output", output, "The patch program to write")->required();
    appendCommand->add_flag("--force", force,
                            "Write it even if the runner would refuse it, or already carries an archive (for "
                            "tests)");

    std::string program, gameFolder;
    CLI::App* checkCommand = app.add_subcommand(
        "check", "Show what a patch program's script would do in a game folder, without doing it");
    checkCommand->add_option("program", program, "The patch program (or a signed archive)")->required();
    checkCommand->add_option("game_folder", gameFolder, "The game folder to check against")->required();
    std::string checkRunner;
    checkCommand->add_option("--runner", checkRunner,
                             "The runner whose keys and policy decide, for an archive not yet appended "
                             "(default: the program's own)");

    std::string oldRelease, newRelease, patchOut;
    Tvx::MakePatchOptions makePatch;
    // A reference into makePatch, not a copy: the options that both commands share are written
    // once, and make-patch finds them already inside its own structure.
    Tvx::DiffOptions& diff = makePatch.diff;
    CLI::App* diffCommand = app.add_subcommand(
        "diff", "Write the script and the manifest of the patch that turns one release into another");
    CLI::App* makePatchCommand = app.add_subcommand(
        "make-patch",
        "Make the patch program from two releases: diff, build, sign, append, and check it on a copy of "
        "the old one");
    // Registers the common options on both commands with the same variables behind them, so that
    // diff and make-patch accept the same settings with the same meaning.
    for (CLI::App* command : {diffCommand, makePatchCommand}) {
        command->add_option("old", oldRelease, "The old release's game folder")->required();
        command->add_option("new", newRelease, "The new release's game folder")->required();
        command->add_option("--require", diff.require,
                            "The file that must exist for the patch to run (default: the old release's "
                            "first .exe at the top)");
        command->add_option("--backup-folder", diff.backupFolder,
                            "Where the files that change or go are backed up (default: Backup)");
        command->add_option("--execute", diff.execute,
                            "A command line that the patch starts when it is done");
        command->add_option("--codec", diff.codecs,
                            "The codecs, joined with '+', that each file may be stored with; the smallest "
                            "wins (default: zlib+bzip2)");
    }
    // Registered apart from the loop because the same option names a folder for diff and a program
    // file for make-patch.
    diffCommand->add_option("-o,--output", patchOut, "The folder for daskell.lst and patch.json")->required();
    makePatchCommand->add_option("-o,--output", patchOut, "The patch program to write")->required();
    makePatchCommand->add_option("--runner", makePatch.runner,
                                 "The runner program (default: the Windows runner installed with tvx)");
    makePatchCommand->add_option("--weak", makePatch.weakKey,
                                 "512-bit private key (PEM) for the weak signature");
    makePatchCommand->add_option("--strong", makePatch.strongKey,
                                 "2048-bit private key (PEM) for the strong signature");

    std::string playName;
    CLI::App* playCommand = app.add_subcommand("play", "Play a WAV file stored in an archive to its end");
    playCommand->add_option("archive", archive, "Archive, or a program with one appended")->required();
    playCommand->add_option("name", playName, "Stored name of the WAV file")->required();

    app.footer(Tools::kExitStatusFooter);
    // Called with an empty filter, this lists every registered subcommand, where the call without
    // an argument would list only the parsed ones. It has to come after the last add_subcommand,
    // or a later command would lack the footer.
    for (CLI::App* command : app.get_subcommands({}))
        command->footer(Tools::kExitStatusFooter);
    // The parser also throws for --help and --version, so this catch handles both requests and
    // mistakes. app.exit prints the text and gives 0 for the former.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version succeed; every other parse error is a bad command line, whatever
        // code the parser gives it.
        return app.exit(e) == 0 ? Tools::kExitSuccess : Tools::kExitUsage;
    }
    // From here on the parsed command's own result is the exit status of the process.
    if (buildCommand->parsed()) return RunBuild(build);
    if (listCommand->parsed()) return Tvx::RunList(archive);
    if (extractCommand->parsed()) return Tvx::RunExtract(archive, names, folder);
    if (infoCommand->parsed()) return Tvx::RunInfo(archive);
    if (keygenCommand->parsed()) {
        std::string error;
        std::vector<uint8_t> strongPublic, weakPublic;
        // The public keys are read back from the files just written, so the fingerprints shown are
        // those of what is on disk. The three steps share one error, and the first to fail stops
        // the rest.
        if (!Tvx::GenerateKeys(keyFolder, &error) ||
            !Tvx::ReadWholeFile((std::filesystem::path(keyFolder) / Tvx::kStrongPublicFile).string(),
                                &strongPublic, &error) ||
            !Tvx::ReadWholeFile((std::filesystem::path(keyFolder) / Tvx::kWeakPublicFile).string(),
                                &weakPublic, &error)) {
            Fail(error);
            return 1;
        }
        // What tvx append, check and verify print for a runner built with these keys.
        Tvx::PrintKeys(stdout, strongPublic, weakPublic, keyFolder);
        std::printf("wrote %s, %s, %s and %s to %s; keep the two private files to yourself\n",
                    Tvx::kStrongPrivateFile, Tvx::kStrongPublicFile, Tvx::kWeakPrivateFile,
                    Tvx::kWeakPublicFile, keyFolder.c_str());
        return 0;
    }
    // Leaves the report argument at its default, so the line naming the signatures goes to
    // standard output.
    if (signCommand->parsed()) return Tvx::RunSign(archive, weakKey, strongKey);
    if (verifyCommand->parsed()) return Tvx::RunVerify(archive, publicKeys, verifyRunner);
    if (appendCommand->parsed()) return Tvx::RunAppend(runner, archive, output, force);
    if (checkCommand->parsed()) return Tvx::RunCheck(program, gameFolder, checkRunner);
    // Gets just the diff part of the shared options; the runner and the keys can be given only to
    // make-patch, which is passed the whole structure.
    if (diffCommand->parsed()) return Tvx::RunDiff(oldRelease, newRelease, patchOut, diff);
    if (makePatchCommand->parsed()) return Tvx::RunMakePatch(oldRelease, newRelease, patchOut, makePatch);
    if (playCommand->parsed()) return Tvx::RunPlay(archive, playName);
    // Since a subcommand is required, this is reached only by one that is registered above without
    // a line of its own here.
    return 2;
}
