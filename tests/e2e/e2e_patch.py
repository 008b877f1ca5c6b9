"""Patch programs for the end-to-end cases, and the game folders they run in.

A patch program is the runner with a signed TVX archive appended, as a patch author makes
it: `tvx build` (with the script "daskell.lst" and the files to extract), `tvx sign` with
the build's keys, and the archive appended to the runner at a 512-byte boundary. It is
written into a game folder beside "Grimhold III.exe", so the runner finds the game there.
"""

import os
import re
import shutil
import stat
import subprocess
import time

from e2e_common import RUN_TIMEOUT, SEPARATOR, Skipped, check, check_run_text

UPDATER = "VELQUIN.EXE"
STARTED = "started.txt"
FOUND = "Found installed game at {}\r\n"
SUCCESSFUL = "RESULT: Daskell successful\r\n\r\n"
WITH_WARNINGS = "RESULT: Daskell succeeded with warnings noted above\r\n\r\n"
FAILED = "RESULT: Daskell failed\r\n\r\n"

# Windows error codes whose texts the log shows.
FILE_NOT_FOUND = 2
PATH_NOT_FOUND = 3
ACCESS_DENIED = 5
FILENAME_TOO_LONG = 206

def tvx(case, *arguments, timeout=RUN_TIMEOUT):
    result = subprocess.run([case.platform.args.tvx, *arguments], capture_output=True, text=True,
                            timeout=timeout)
    check(result.returncode == 0, f"tvx {' '.join(arguments)}: {result.stdout}{result.stderr}")
    return result.stdout


def require_tools(case):
    """Skips the case when this build has no tvx or no private keys to sign with."""
    args = case.platform.args
    if not args.tvx or not os.access(args.tvx, os.X_OK):
        raise Skipped("no native tvx to build patch programs with (configure the Windows build "
                      "with -DVEXIL_HOST_TVX=<native build>/tools/tvx/tvx)")
    for key in (args.weak_key, args.strong_key):
        if not os.path.exists(key):
            raise Skipped(f"no private key {key} beside the build's public keys")


def game_folder(case, name="game", files=None, programs=(UPDATER,)):
    """A game folder: the game's executable, the given files (stored name: bytes, folders made
    as needed) and copies of e2e_helper under the program names, which record their start."""
    folder = case.folder(name, with_game=True)
    for stored, data in (files or {}).items():
        path = on_disk(folder, stored)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    for program in programs:
        path = os.path.join(folder, program)
        shutil.copyfile(case.platform.helper, path)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return folder


def on_disk(folder, relative):
    """Where a script's relative path (backslashes) lies below the folder."""
    return os.path.join(folder, *relative.split("\\"))


def read(path):
    with open(path, "rb") as file:
        return file.read()


def sign_archive(case, archive, sign):
    """Signs the archive with the build's private keys: "weak", "strong", both or none."""
    keys = []
    if "weak" in sign:
        keys += ["--weak", case.platform.args.weak_key]
    if "strong" in sign:
        keys += ["--strong", case.platform.args.strong_key]
    if keys:
        tvx(case, "sign", archive, *keys)
    return archive


def build_archive(case, script, files=None, reserve_signature=True, sign=("weak", "strong"), options=()):
    """Builds and signs an archive holding the script (bytes, stored as "daskell.lst"; None for
    no script) and the files (stored name: bytes), with further options of tvx build. Returns
    the archive's path."""
    require_tools(case)
    source = os.path.join(case.work, f"archive-{len(os.listdir(case.work))}")
    os.makedirs(source)
    entries = ([] if script is None else [("daskell.lst", script)]) + list((files or {}).items())
    arguments = []
    for index, (stored, data) in enumerate(entries):
        path = os.path.join(source, f"file{index}")
        with open(path, "wb") as out:
            out.write(data)
        arguments.append(f"{path}={stored}")
    archive = os.path.join(source, "patch.tvx")
    tvx(case, "build", "-o", archive, *(["--reserve-signature"] if reserve_signature else []), *options,
        *arguments)
    return sign_archive(case, archive, sign)


def signature_offset(case, archive):
    """The offset of the "(signature)" data in the archive, from `tvx info`."""
    for line in tvx(case, "info", archive).splitlines():
        fields = line.split()
        if fields and fields[-1] == "(signature)":
            return int(fields[1])
    raise AssertionError("no (signature) in the archive")


def verify(case, archive):
    """The authentication result that tvx reports for the archive, by name: the last line of
    its output, after the keys it checked with."""
    result = subprocess.run([case.platform.args.tvx, "verify", archive], capture_output=True, text=True,
                            timeout=RUN_TIMEOUT)
    lines = result.stdout.strip().splitlines()
    return lines[-1] if lines else ""


def append(case, archive, program, runner=None):
    """The runner (the build's own by default) with the archive appended at a 512-byte
    boundary, written to program. Forced: the refused cases append archives that do not
    authenticate on purpose. Returns whether the runner requires the strong signature, as tvx
    read it from the runner's resources."""
    out = tvx(case, "append", runner or case.platform.daskell, archive, "-o", program, "--force")
    if "runs only payloads whose strong signature verifies" in out:
        return True
    check("runs payloads that either signature vouches for" in out, f"tvx append names no policy:\n{out}")
    return False


def install_patch(case, folder, script, files=None, **build):
    """Builds the patch program from the script and files and puts it into the folder."""
    archive = build_archive(case, script, files, **build)
    append(case, archive, case.runner_in(folder))
    return archive


def install_archive(case, folder, archive, runner=None):
    """Appends the archive to the runner (the build's own by default) as the folder's patch
    program; returns whether that runner requires the strong signature."""
    return append(case, archive, case.runner_in(folder), runner)


def require_other_policy(case):
    """The runner of the other signature policy than the build's own; skips the case without."""
    runner = case.platform.daskell_other_policy
    if not runner or not os.path.exists(runner):
        raise Skipped("no runner of the other signature policy (--daskell-other-policy)")
    return runner


# A runner's decision on its payload (runner/trust.h): it runs it, or refuses it as not
# authentic, as vouched for only by the weak signature (no strong block, or one that does not
# verify), or as unreadable for the strong check.
RUNS = "runs"
NOT_AUTHENTIC = "refused: not authentic"
NO_STRONG = "refused: no strong signature"
STRONG_FAILS = "refused: the strong signature does not verify"
UNREADABLE = "refused: unreadable for the strong check"
# The sentence that follows "ERROR: unable to authenticate archive" for each weak-only refusal.
REFUSAL_SENTENCES = {
    NO_STRONG: "The archive carries no strong signature, and this program runs only archives whose strong "
               "signature verifies.",
    STRONG_FAILS: "The archive's strong signature does not verify, and this program runs only archives whose "
                  "strong signature verifies.",
}
# How tvx words each refusal after "runner: refuses it: " (verify) or "error: " (check).
TVX_REASONS = [
    (re.compile(r"AUTH_[A-Z_]+: "), NOT_AUTHENTIC),
    (re.compile(r"only the weak signature vouches for it, and the runner requires the strong one"), NO_STRONG),
    (re.compile(r"its strong signature does not verify with the runner's strong key"), STRONG_FAILS),
    (re.compile(r"the archive could not be read for its strong signature"), UNREADABLE),
]


def decision_of(strict, auth, strong_verifies, block_present):
    """What a runner decides on a payload that AuthenticateArchive answers auth for (a result
    name), given whether its strong signature verifies and whether a strong block follows the
    archive; strict: the runner requires the strong signature."""
    if strict and strong_verifies:
        return RUNS
    if auth != "AUTH_AUTHENTIC":
        return NOT_AUTHENTIC
    if not strict:
        return RUNS
    return STRONG_FAILS if block_present else NO_STRONG


def refusal_body(decision, error_text=""):
    """The log entry of a refused payload (CR LF lines); error_text for UNREADABLE."""
    if decision == NOT_AUTHENTIC:
        return message("ERROR: unable to authenticate archive\n\n")
    if decision == UNREADABLE:
        return message("ERROR: unable to authenticate archive\n%s\n\n", error_text)
    return message("ERROR: unable to authenticate archive\n%s\n\n", REFUSAL_SENTENCES[decision])


def tvx_refusal(reason):
    """The decision that tvx's wording of a refusal names."""
    for pattern, decision in TVX_REASONS:
        if pattern.match(reason):
            return decision
    raise AssertionError(f"tvx gives an unknown reason: {reason!r}")


def runner_verdict(case, program, runner):
    """tvx verify --runner of the program: (the result name, the runner's decision), with the
    exit code checked against the decision. The result name is "" when the archive does not
    open."""
    result = subprocess.run([case.platform.args.tvx, "verify", program, "--runner", runner], capture_output=True,
                            text=True, timeout=RUN_TIMEOUT)
    lines = result.stdout.strip().splitlines()
    if not lines and result.returncode != 0 and result.stderr.startswith("tvx: "):
        return "", None
    check(len(lines) >= 4, f"tvx verify --runner: {result.stdout}{result.stderr}")
    decision_line = lines[-2]
    if decision_line.startswith("runner: runs it ("):
        decision = RUNS
    else:
        check(decision_line.startswith("runner: refuses it: "), f"tvx verify --runner: {decision_line!r}")
        decision = tvx_refusal(decision_line[len("runner: refuses it: "):])
    check((result.returncode == 0) == (decision == RUNS),
          f"tvx verify --runner: exit code {result.returncode} for {decision_line!r}")
    return lines[-1], decision


def check_verdict(case, program, folder):
    """tvx check of the patch program in the game folder, with the keys and the policy of the
    runner in front of its payload: the runner's decision, or RUNS when the check went past
    the authentication."""
    result = subprocess.run([case.platform.args.tvx, "check", program, folder], capture_output=True, text=True,
                            timeout=RUN_TIMEOUT)
    out = result.stdout
    check(re.search(r"^authentication: AUTH_[A-Z_]+$", out, re.M) is not None, f"tvx check: {out}{result.stderr}")
    refused = re.search(r"^  error: (.*); the runner refuses the archive \(\"ERROR: unable to authenticate "
                        r"archive\"\)$", out, re.M)
    if refused is None:
        return RUNS
    check(result.returncode == 1 and out.endswith("result: the run would fail before the script\n"),
          f"tvx check: {out}")
    return tvx_refusal(refused.group(1))


def full_path(case, folder, relative):
    """A script's relative path as the runner writes it into the log: the game folder, the
    platform's separator and the argument, whose backslashes the native build shows as '/'
    (as a path a Linux user can paste)."""
    return case.platform.join(case.platform.native_path(folder), relative.replace("\\", case.platform.separator))


def failure_text(case, code):
    return case.platform.error_text(code)


def run_patch(case, folder, exit_code, body, result_line, older=None):
    """Runs the patch program in the folder and checks its exit code and its log: the header,
    the found-game line, body and the result line, exactly, then the separator and the older
    runs if given. Returns the run's result."""
    result, _ = case.run(folder)
    stderr = result.stderr.decode("latin-1")
    check(result.returncode == exit_code, f"exit code {result.returncode}, expected {exit_code}: {stderr!r}")
    found = FOUND.format(case.platform.native_path(folder))
    text = case.log_of(folder)
    if older is not None:
        text = old_runs_kept(text, older)
    check_run_text(case, text, folder, found + body, result_line)
    if exit_code != 0 and case.platform.separator == "/":
        # Natively the failure's dialog goes to standard error, with this run's log text.
        for line in (found + body + result_line).splitlines():
            check(line.strip() == "" or line in stderr, f"standard error lacks {line!r}:\n{stderr}")
    return result


def started(case, folder):
    """The programs started in the folder: (name, arguments, current folder) in start order."""
    path = os.path.join(folder, STARTED)
    if not os.path.exists(path):
        return []
    lines = read(path).decode("latin-1").splitlines()
    return [tuple(line.split("\t")) for line in lines]


def check_started(case, folder, expected, where="started"):
    """Checks the programs started in the folder, in order. The runner waits 2 seconds for each
    program it starts; on a loaded machine one may still be on its way after that, so a list
    that should hold programs is waited for a while before it counts as wrong."""
    deadline = time.monotonic() + 15
    got = started(case, folder)
    while expected and len(got) < len(expected) and time.monotonic() < deadline:
        time.sleep(0.05)
        got = started(case, folder)
    check(got == expected, f"{where}: {got}, expected {expected}")


def updater_started(case, folder):
    return [(UPDATER, "", case.platform.native_path(folder))]


def old_runs_kept(text, older):
    """Splits a log into this run and what follows the separator, checking the latter."""
    check(SEPARATOR in text, f"no separator in the log:\n{text}")
    newer, _, rest = text.partition(SEPARATOR)
    check(rest == older, f"older runs after the separator:\n{rest!r}\nexpected:\n{older!r}")
    return newer


def message(pattern, *arguments):
    """A log entry: the format's \\n become CR LF, as the log stores them."""
    return (pattern % arguments).replace("\n", "\r\n")


def is_message(text):
    return re.fullmatch(r"ERROR: [^\r\n]*\r\n(?:[^\r\n]+\r\n)?\r\n", text) is not None


# The sample patch and the sample game of samples/, as scripts/demo makes and runs them.
SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "samples")


def sample_archive(case, sign=("weak", "strong"), reserve_signature=True, script=None):
    """Builds the sample patch's archive from samples/patch and signs it with the given keys
    (none, "weak", "strong" or both). Without reserve_signature it has no "(signature)"; a
    script (bytes) replaces its "daskell.lst". Returns the archive's path."""
    require_tools(case)
    import json

    source = os.path.join(case.work, f"sample-{len(os.listdir(case.work))}")
    shutil.copytree(os.path.join(SAMPLES, "patch"), source)
    manifest = os.path.join(source, "patch.json")
    with open(manifest) as file:
        content = json.load(file)
    content["reserve_signature"] = reserve_signature
    with open(manifest, "w") as file:
        json.dump(content, file)
    if script is not None:
        with open(os.path.join(source, "daskell.lst"), "wb") as file:
            file.write(script)
    archive = os.path.join(source, "patch.tvx")
    tvx(case, "build", "--manifest", manifest, "-o", archive)
    return sign_archive(case, archive, sign)


def sample_game(case, name="game"):
    """A copy of the sample game (version 1.0) in a folder of the case's own."""
    folder = os.path.join(case.work, name)
    shutil.copytree(os.path.join(SAMPLES, "game"), folder, symlinks=True)
    return folder


def folder_contents(folder):
    """Everything below the folder: relative path -> file bytes, or None for a folder."""
    contents = {}
    for parent, folders, files in os.walk(folder):
        for name in folders:
            contents[os.path.relpath(os.path.join(parent, name), folder)] = None
        for name in files:
            contents[os.path.relpath(os.path.join(parent, name), folder)] = read(os.path.join(parent, name))
    return contents
