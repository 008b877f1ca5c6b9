// tvx append: joins the runner and its payload, and checks the result as the runner will.
#include "tools/tvx/append.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "runner/script.h"
#include "tools/tvx/inspect.h"
#include "tools/tvx/opened_archive.h"
#include "tools/tvx/output.h"
#include "tools/tvx/payload_check.h"
#include "tools/tvx/runner_trust.h"
#include "tools/tvx/sign.h"
#include "vexil/archive/format.h"
#include "vexil/archive/vfile.h"

namespace Tvx {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Why the runner would refuse the joined program's payload, or empty. The runner reads the
// first archive of its file, so this opens the joined file, not the archive; and it decides
// with the runner's own keys and policy, as the runner will.
std::string PayloadProblem(const std::string& path, const RunnerTrust& trust) {
    OpenedArchive opened(path, 0);  // as the runner opens its own executable
    if (opened.handle() == nullptr) return LibraryError("the program does not open as an archive");
    uint32_t code = VFile::AUTH_NOT_VERIFIED;
    const PayloadVerdict verdict = CheckPayload(opened.handle(), trust.Keys(), trust.record, &code);
    if (verdict != PayloadVerdict::kAccepted)
        return "the runner would refuse the payload: " + RefusalReason(opened.handle(), verdict, code);
    void* script = nullptr;
    if (VFile::LoadFile(opened.handle(), kScriptName, &script, nullptr, 1, 0, nullptr) == 0)
        return StoredFileError(std::string("the payload holds no usable \"") + kScriptName +
                               "\", so the runner has nothing to run");
    VFile::UnloadFile(script);
    return ScriptProblemsText(opened.handle());
}

// Where an archive that the runner already carries starts, if it does.
bool CarriedArchive(const std::string& runner, uint64_t* start) {
    OpenedArchive opened(runner);
    uint32_t size = 0;
    return opened.handle() != nullptr && VFile::GetArchiveExtent(opened.handle(), start, &size) != 0;
}

bool WriteFile(const std::string& path, const Bytes& runner, uint64_t padding, const Bytes& archive) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const Bytes zeros(padding, 0);
    out.write(reinterpret_cast<const char*>(runner.data()), static_cast<std::streamsize>(runner.size()));
    out.write(reinterpret_cast<const char*>(zeros.data()), static_cast<std::streamsize>(zeros.size()));
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int RunAppend(const std::string& runner, const std::string& archive, const std::string& out, bool force,
              std::FILE* report) {
    std::string error;
    Bytes runnerBytes, archiveBytes;
    if (!ReadWholeFile(runner, &runnerBytes, &error) || !ReadWholeFile(archive, &archiveBytes, &error))
        return Fail(error);
    std::error_code ec;
    const fs::perms mode = fs::status(runner, ec).permissions();
    if (ec) return Fail(runner + ": " + ec.message());

    uint64_t carried = 0;
    const bool carries = CarriedArchive(runner, &carried);
    // The runner's trust lies in the runner itself, in front of any archive it carries.
    RunnerTrust trust;
    if (!ReadRunnerTrust(runner, carries ? carried : UINT64_MAX, &trust, &error)) return Fail(error);
    std::fprintf(report, "runner: %s %s\n", runner.c_str(), PolicyText(trust.record));
    PrintKeys(report, trust.strongKey, trust.weakKey, "the runner's");
    if (trust.record.developmentKeys)
        std::fprintf(stderr,
                     "tvx: %s: warning: the runner trusts the development keys, whose private halves are "
                     "public: anyone can sign a payload that it runs; never ship it\n",
                     runner.c_str());
    if (carries) {
        // The program would read the old payload and never the one appended now.
        char where[96];
        std::snprintf(where, sizeof where, "the runner already carries an archive at 0x%" PRIX64, carried);
        const std::string problem =
            std::string(where) + "; the program would run that one, not the archive appended now";
        if (!force) return Fail(out + ": refused: " + problem + "; give the runner without a payload");
        std::fprintf(stderr, "tvx: %s: warning (written as --force asks): %s\n", out.c_str(),
                     problem.c_str());
    }

    const uint64_t step = VFile::kBaseSectorSize;
    const uint64_t padding = (step - runnerBytes.size() % step) % step;
    // Beside the target, so that the rename replaces it in one step.
    const std::string temporary = out + ".tmp";
    if (!WriteFile(temporary, runnerBytes, padding, archiveBytes)) {
        fs::remove(temporary, ec);
        return Fail(temporary + ": write failed");
    }
    fs::permissions(temporary, mode, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return Fail(temporary + ": cannot set the runner's file mode");
    }

    const std::string problem = PayloadProblem(temporary, trust);
    if (!problem.empty()) {
        if (!force) {
            fs::remove(temporary, ec);
            return Fail(out + ": refused: " + problem);
        }
        std::fprintf(stderr, "tvx: %s: warning (written as --force asks): %s\n", out.c_str(),
                     problem.c_str());
    }
    fs::rename(temporary, out, ec);
    if (ec) {
        const std::string message = out + ": " + ec.message();
        fs::remove(temporary, ec);
        return Fail(message);
    }
    std::fprintf(report, "wrote %s: %s with %s at 0x%" PRIX64 ", %" PRIu64 " bytes\n", out.c_str(),
                 runner.c_str(), archive.c_str(), static_cast<uint64_t>(runnerBytes.size() + padding),
                 static_cast<uint64_t>(runnerBytes.size() + padding + archiveBytes.size()));
    return 0;
}

}  // namespace Tvx
