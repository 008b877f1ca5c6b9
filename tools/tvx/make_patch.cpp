// tvx make-patch: diff, build, sign, append and check, in a work folder that goes when it is
// done, whatever the outcome.
#include "tools/tvx/make_patch.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tools/tvx/append.h"
#include "tools/tvx/check.h"
#include "tools/tvx/inputs.h"
#include "tools/tvx/install_paths.h"
#include "tools/tvx/output.h"
#include "tools/tvx/progress.h"
#include "tools/tvx/sign.h"
#include "tools/tvx/writer.h"
#include "vexil/os/interrupt.h"

namespace Tvx {

namespace {

namespace fs = std::filesystem;

// A new folder beside the output, so that the finished program is moved into place, never
// copied; removed with everything in it when it goes out of scope, and when the tool is
// interrupted (Ctrl-C) meanwhile.
class WorkFolder {
  public:
    // Before the tool starts a thread: the interrupt is taken by a thread of the layer's.
    WorkFolder() { VOs::CleanUpOnInterrupt(RemoveOnInterrupt, this); }
    // The interrupt hook goes first, because it holds a pointer to this object; only then is the
    // folder removed.
    ~WorkFolder() {
        VOs::NoCleanUpOnInterrupt();
        Remove();
    }
    // A copy would remove the same folder a second time, while the registered hook would still
    // point at the first object.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Tries up to 16 random names beside out, for example ".patch.exe.make-patch-123" for
    // "patch.exe". The caller passes an absolute path, so that parent_path() names a real folder.
    bool Make(const fs::path& out, std::string* error) {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path candidate = out.parent_path() / ("." + out.filename().string() + ".make-patch-" +
                                                            std::to_string(random()));
            std::error_code ec;
            // Held from before the folder exists until path_ names it, so that an interrupt's
            // Remove cannot run between the two and miss a folder just made.
            std::lock_guard<std::mutex> guard(mutex_);
            // For a name that is already taken this returns false with ec clear, and the loop
            // draws another number. A set ec is a real failure, such as a parent that is missing
            // or read-only, which another name would not cure.
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return true;
            }
            if (ec) {
                *error = candidate.string() + ": " + ec.message();
                return false;
            }
        }
        *error = out.parent_path().string() + ": no work folder could be made";
        return false;
    }
    const fs::path& path() const { return path_; }

  private:
    // Does nothing while path_ is empty or once the folder is gone, so it may run before Make and
    // from both the hook and the destructor. Errors are dropped, since neither caller could act on
    // them.
    void Remove() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::error_code ignored;
        // The tool may still be writing into it when an interrupt removes it.
        for (int attempt = 0; attempt < 3 && !path_.empty() && fs::exists(path_, ignored); ++attempt)
            fs::remove_all(path_, ignored);
    }
    static void RemoveOnInterrupt(void* self) { static_cast<WorkFolder*>(self)->Remove(); }

    std::mutex mutex_;
    fs::path path_;
};

// Both paths are resolved as far as they exist, since the output usually does not exist yet. For
// the folder /g/new, /g/new/patch.exe gives "patch.exe" and lies inside, while /g/patch.exe gives
// "../patch.exe" and does not. Paths without a common root give an empty result, which counts as
// outside.
bool LiesIn(const fs::path& inner, const std::string& outer) {
    std::error_code ec;
    const fs::path relative = fs::weakly_canonical(fs::absolute(inner), ec)
                                  .lexically_relative(fs::weakly_canonical(fs::absolute(outer), ec));
    return !relative.empty() && *relative.begin() != "..";
}

// tvx build --manifest, into archive, with the defaults of tvx build.
bool Build(const fs::path& manifest, const fs::path& archive, Progress* progress, std::string* error) {
    // The defaults are set before ReadManifest gets the options, so that they hold wherever the
    // manifest sets nothing.
    ArchiveOptions options = BuildDefaults();
    std::vector<FileEntry> files;
    if (!ReadManifest(manifest.string(), FileEntry{}, &options, &files, error)) return false;
    uint64_t totalBytes = 0;
    for (const FileEntry& file : files)
        totalBytes += ContentSize(file);
    progress->Phase("building the payload", files.size(), "files", totalBytes);
    options.progress = [progress](uint64_t done, uint64_t bytes) { progress->Update(done, bytes); };
    OutputFile out;
    // The file is opened at the first piece written, so a build that fails before that creates
    // none. After a later failure the destructor of out removes the temporary file.
    const ArchiveSink sink = [&](uint64_t offset, const uint8_t* data, size_t size, std::string* e) {
        return (out.open || BeginOutput(archive.string(), &out, e)) &&
               WriteOutputAt(&out, offset, data, size, e);
    };
    const bool built = WriteArchive(options, files, sink, error) && FinishOutput(&out, error);
    progress->Finish();
    return built;
}

}  // namespace

// The refusals that need no work come first, then the diff is planned, and only then is the work
// folder made. The rename near the end is the one step that touches out, so every earlier return
// leaves it as it was.
int RunMakePatch(const std::string& oldFolder, const std::string& newFolder, const std::string& out,
                 const MakePatchOptions& options) {
    // Without --runner, the Windows runner installed with the kit.
    std::string runner = options.runner;
    // Receives the error of is_regular_file so that it does not throw; its value is not looked at,
    // since a runner that cannot be examined counts as missing.
    std::error_code missing;
    if (runner.empty() && !DefaultRunnerPath(&runner)) return Fail("make-patch: give --runner RUNNER");
    if (options.runner.empty() && !fs::is_regular_file(runner, missing))
        return Fail("make-patch: no --runner given, and no Windows runner was installed with this tvx (" +
                    runner + ")");
    if (options.weakKey.empty() && options.strongKey.empty())
        return Fail(
            "make-patch: give --strong KEY (and --weak KEY for runners that check the weak signature)");
    // The work folder is made beside out. With out inside a release it would lie in a tree that is
    // being read, and the copy of the old release would then be made within itself.
    for (const std::string& release : {oldFolder, newFolder})
        if (LiesIn(out, release)) return Fail("-o " + out + ": lies in the release " + release);
    // No folder exists yet; work.Make below creates it once the diff has been planned.
    WorkFolder work;
    Progress progress("", 0, "", 0);
    // A copy, because the caller's options are const and the progress pointer set next is valid
    // only during this call.
    DiffOptions diff = options.diff;
    diff.progress = &progress;
    DiffPlan plan;
    std::vector<std::string> problems;
    const bool planned = PlanDiff(oldFolder, newFolder, diff, &plan, &problems);
    progress.Finish();
    if (!planned) {
        for (const std::string& problem : problems)
            Fail(problem);
        return 1;
    }
    // A bare name such as "patch.exe" has an empty parent path; made absolute, it gives the work
    // folder a place.
    const fs::path target = fs::absolute(out);
    std::string error;
    if (!work.Make(target, &error)) return Fail(error);
    const fs::path patch = work.path() / "diff";
    const fs::path archive = work.path() / "payload.tvx";
    const fs::path program = work.path() / "program";
    const fs::path game = work.path() / "game";
    if (!WriteDiff(plan, patch.string(), &error) ||
        !Build(patch / kDiffManifestName, archive, &progress, &error))
        return Fail(error);
    // The steps' own lines name files of the work folder, which goes; only the check's report
    // is shown, and only when it refuses the patch.
    using TemporaryFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
    // These have no name in the work folder, and the system deletes them when they are closed. The
    // deleter is not called for a null pointer, so one failed tmpfile needs no special care.
    TemporaryFile steps(std::tmpfile(), &std::fclose), report(std::tmpfile(), &std::fclose);
    if (!steps || !report) return Fail("make-patch: no temporary file for the steps' reports");
    if (RunSign(archive.string(), options.weakKey, options.strongKey, steps.get()) != 0) return 1;
    if (RunAppend(runner, archive.string(), program.string(), false, steps.get()) != 0) return 1;
    std::error_code ec;
    // The folder "game" does not exist yet and is created by the copy; without the recursive
    // option the subfolders' contents would be left out.
    fs::copy(oldFolder, game, fs::copy_options::recursive, ec);
    if (ec) return Fail(oldFolder + ": cannot be copied for the check: " + ec.message());
    if (RunCheck(program.string(), game.string(), "", report.get()) != 0) {
        // The report stands at its end after the writing, and C requires a reposition before a
        // stream is read after being written.
        std::rewind(report.get());
        std::printf(
            "tvx check of the patch on a copy of %s (the paths below are of that copy, in %s, which is "
            "removed):\n",
            oldFolder.c_str(), game.string().c_str());
        // A line longer than the buffer arrives in several pieces, which are printed one after
        // another without loss.
        char line[4096];
        while (std::fgets(line, sizeof line, report.get()) != nullptr)
            std::fputs(line, stdout);
        return Fail(out + ": refused: tvx check says that the patch fails on a copy of " + oldFolder +
                    " (its report is above); nothing was written");
    }
    // The work folder shares the parent folder of the target, so this is a move within one folder
    // that replaces an earlier out in one step.
    fs::rename(program, target, ec);
    if (ec) return Fail(out + ": " + ec.message());
    for (const std::string& folder : plan.keptFolders)
        std::fprintf(stderr,
                     "tvx: note: %s\\%s: a folder that the new release no longer has; the runner removes no "
                     "folders, so it stays, without the files that go\n",
                     oldFolder.c_str(), folder.c_str());
    std::printf(
        "make-patch: wrote %s: files added %u, changed %u, removed %u; folders added %u; script lines: %zu; "
        "checked on a copy of %s\n",
        out.c_str(), plan.added, plan.changed, plan.removed, plan.folders, plan.lines.size(),
        oldFolder.c_str());
    return 0;
}

}  // namespace Tvx
