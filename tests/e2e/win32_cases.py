"""Windows-only end-to-end cases, under Wine: the sample patch run end to end with the sample
game's updater as a real program, and a failed run's error dialog as a person sees it.

The programs come from the build through the environment (tests/e2e/CMakeLists.txt):
DASKELL_E2E_UPDATER, the stand-in updater VELQUIN.EXE of samples/updater, and
DASKELL_E2E_DIALOG_PROBE, tests/e2e/win32/dialog_probe.exe, which finds the dialog, reads its
details box and clicks OK.

The dialog case needs a display (its ctest entry runs it under xvfb-run) and a Wine prefix of
its own, started on that display: Wine gives the desktop of a prefix the display of the
program that started its server, and the test run's shared prefix was started headless, so
no window would ever appear there. With DASKELL_E2E_SCREENSHOTS naming a folder, the case
writes the screen with the dialog on it there (error_dialog_win32.xwd) before it closes it.
"""

import os
import shutil
import subprocess
import time

from e2e_common import RUN_TIMEOUT, Skipped, Win32, check, check_run_text, start
from e2e_patch import (FAILED, FILE_NOT_FOUND, FOUND, SUCCESSFUL, append, failure_text, folder_contents,
                       full_path, message, on_disk, read, sample_archive, sample_game)

# What the sample script's Execute line starts, as the updater records it.
UPDATER_LINE = b"updater started with: -patched 1.1\n"
PATCH_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "samples",
                           "patch", "files")
# Stored with a lossy codec: the extracted bytes differ a little from the source.
LOSSY = {"Data/sound/wind.pcm"}
WINEBOOT_TIMEOUT = 180
DIALOG_TIMEOUT_MS = 60000


def windows_program(case, variable):
    if not isinstance(case.platform, Win32):
        raise Skipped("a case of the Windows build under Wine")
    path = os.environ.get(variable, "")
    if not path or not os.path.exists(path):
        raise Skipped(f"{variable} names no program of this build")
    return path


def sample_with_updater(case, name="game"):
    """The sample game with the built updater as its VELQUIN.EXE and the sample patch program
    beside it."""
    updater = windows_program(case, "DASKELL_E2E_UPDATER")
    folder = sample_game(case, name)
    shutil.copyfile(updater, os.path.join(folder, "VELQUIN.EXE"))
    append(case, sample_archive(case), case.runner_in(folder))
    return folder


def wait_for_file(path, seconds):
    """The runner waits 2 seconds for the updater; on a loaded machine it may be later."""
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    return read(path) if os.path.exists(path) else None


def case_sample_win32(case):
    folder = sample_with_updater(case)
    before = folder_contents(folder)
    result, _ = case.run(folder)
    check(result.returncode == 0, f"exit code {result.returncode}: {result.stderr!r}")
    found = FOUND.format(case.platform.native_path(folder))
    check_run_text(case, case.log_of(folder), folder, found, SUCCESSFUL)

    started = wait_for_file(os.path.join(folder, "velquin-started.txt"), 15)
    check(started == UPDATER_LINE, f"velquin-started.txt holds {started!r}, expected {UPDATER_LINE!r}")

    # The script's work: Data and readme.txt backed up as they were, the old map deleted, the
    # patch's files extracted (the lossy sound only as long as its source).
    after = folder_contents(folder)
    expected = {path: data for path, data in before.items() if path != "Data/maps/old arena.map"}
    for path, data in before.items():
        if path == "Data" or path.startswith("Data/") or path == "readme.txt":
            expected[os.path.join("Backup", path)] = data
    expected["Backup"] = None
    for parent, _, files in os.walk(PATCH_FILES):
        for name in files:
            source = os.path.join(parent, name)
            expected[os.path.relpath(source, PATCH_FILES)] = read(source)
    for name in ("velquin.log", "velquin-started.txt"):
        expected[name] = after.get(name)
    for path in LOSSY:
        check(after.get(path) is not None and len(after[path]) == len(expected[path]),
              f"{path}: {len(after.get(path) or b'')} bytes, expected {len(expected[path])}")
        expected[path] = after[path]
    missing = sorted(set(expected) - set(after))
    extra = sorted(set(after) - set(expected))
    wrong = sorted(path for path in set(expected) & set(after) if expected[path] != after[path])
    check(not missing and not extra and not wrong,
          f"game folder after the run: missing {missing}, unexpected {extra}, different {wrong}")


def wine_prefix(case, env):
    """A new Wine prefix in the case's folder, its server and desktop started on the display
    of env. Wine's background programs are started here, with no output of the case's to
    inherit: else the first program of the case starts them, and they hold its output open
    until the server ends."""
    prefix = os.path.join(case.work, "wine")
    env["WINEPREFIX"] = prefix
    env["WINEARCH"] = "win32"
    quiet = {"env": env, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
             "timeout": WINEBOOT_TIMEOUT}
    check(subprocess.run(["wineboot", "--init"], **quiet).returncode == 0, "wineboot --init failed")
    subprocess.run(["wineserver", "-w"], **quiet)
    subprocess.run(["wineserver", "-p"], **quiet)
    subprocess.run([case.platform.wine, "cmd", "/c", "exit"], **quiet)
    return prefix


def probe(case, probe_exe, verb):
    command = case.platform.command(probe_exe, verb, str(DIALOG_TIMEOUT_MS))
    return subprocess.run(command, env=case.platform.env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=DIALOG_TIMEOUT_MS / 1000 + RUN_TIMEOUT)


def save_screen(env):
    folder = os.environ.get("DASKELL_E2E_SCREENSHOTS")
    if folder:
        with open(os.path.join(folder, "error_dialog_win32.xwd"), "wb") as out:
            subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=out, timeout=RUN_TIMEOUT)


def case_error_dialog_win32(case):
    probe_exe = windows_program(case, "DASKELL_E2E_DIALOG_PROBE")
    if not os.environ.get("DISPLAY"):
        raise Skipped("needs a display: its ctest entry runs it under xvfb-run")
    env = dict(case.platform.env)
    env["DISPLAY"] = os.environ["DISPLAY"]
    case.platform.env = env
    wine_prefix(case, env)
    runner = None
    try:
        # A broken installation: the game's maps are gone, so the script's second line fails.
        folder = sample_with_updater(case)
        shutil.rmtree(on_disk(folder, "Data\\maps"))
        body = message("ERROR: required file '%s' not found\n%s\n\n", full_path(case, folder, "Data\\maps"),
                       failure_text(case, FILE_NOT_FOUND))

        # Not unattended: the run shows its dialog and waits for the person.
        runner = start(case.platform.command(case.runner_in(folder)), env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = probe(case, probe_exe, "read")
        check(seen.returncode == 0, f"dialog_probe read: exit code {seen.returncode}: {seen.stderr!r}")
        buttons, _, text = seen.stdout.decode("latin-1").partition("\n")
        # It opens folded: "Show Details" offered, "Hide Details" not.
        check(buttons == "show=1 hide=0", f"the dialog's buttons: {buttons!r}")
        found = FOUND.format(case.platform.native_path(folder))
        check_run_text(case, text, folder, found + body, FAILED)
        # This run's text, which is the whole log of a first run, written before the dialog.
        check(case.log_of(folder) == text, f"velquin.log differs from the dialog's text:\n{case.log_of(folder)}")
        check(runner.poll() is None, f"the runner ended with {runner.returncode} while its dialog was up")
        save_screen(env)

        closed = probe(case, probe_exe, "close")
        check(closed.returncode == 0, f"dialog_probe close: exit code {closed.returncode}: {closed.stderr!r}")
        runner.communicate(timeout=RUN_TIMEOUT)
        check(runner.returncode == 1, f"exit code {runner.returncode} after OK, expected 1")
        check(not os.path.exists(os.path.join(folder, "velquin-started.txt")), "the updater was started")
    finally:
        # Ends every program of the prefix, a runner whose dialog is still up included.
        subprocess.run(["wineserver", "-k"], env=env, timeout=RUN_TIMEOUT)
        if runner is not None and runner.poll() is None:
            runner.kill()
            runner.communicate(timeout=RUN_TIMEOUT)
