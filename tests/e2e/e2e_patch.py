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

def tvx(case, *arguments):
    result = subprocess.run([case.platform.args.tvx, *arguments], capture_output=True, text=True,
                            timeout=RUN_TIMEOUT)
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


def build_archive(case, script, files=None, reserve_signature=True, sign=("weak",), options=()):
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
    """The authentication result that tvx reports for the archive, by name."""
    result = subprocess.run([case.platform.args.tvx, "verify", archive], capture_output=True, text=True,
                            timeout=RUN_TIMEOUT)
    return result.stdout.strip()


def append(case, archive, program):
    """The runner with the archive appended at a 512-byte boundary, written to program. Forced:
    the refused cases append archives that do not authenticate on purpose."""
    tvx(case, "append", case.platform.daskell, archive, "-o", program, "--force")


def install_patch(case, folder, script, files=None, **build):
    """Builds the patch program from the script and files and puts it into the folder."""
    archive = build_archive(case, script, files, **build)
    append(case, archive, case.runner_in(folder))
    return archive


def install_archive(case, folder, archive):
    append(case, archive, case.runner_in(folder))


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
