#!/usr/bin/env python3
"""End-to-end cases of the Daskell runner, run as a process on temporary game folders.

Each case makes a fresh temporary folder (with or without the game's executable), puts the
runner or a patch program (the runner with a signed archive appended, made with tvx) into
it, prepares the registry, runs it and checks its exit code, the log file "velquin.log" line
by line, the files it wrote, the programs it started and the hand-off values under
Software\\Vontaro\\Patch. The cases are the case_ functions of this file and of the case
modules beside it: the run sequence here, the script's commands in script_cases.py, the
payload's authentication and a failed run's log in auth_cases.py.
"""

import argparse
import os
import re
import subprocess
import sys

# The case modules are imported from the source tree, which gets no byte-code cache.
sys.dont_write_bytecode = True

import auth_cases
import backup_cases
import check_agreement_cases
import crash_cases
import dialog_cases
import extract_cases
import folder_cases
import fault_cases
import link_cases
import guard_cases
import log_link_cases
import release_cases
import resource_cases
import script_cases
import tamper_cases
import valgrind_cases
import win32_cases
from e2e_common import (OWN_EVENT, SEPARATOR, UPDATER_EVENT, Case, Failure, Posix, Skipped, Win32, check,
                        check_handoff, check_run_text, release, unattended_dialog)
from e2e_patch import game_folder, install_patch, check_started, updater_started


def check_nothing_written(case, folder, names_before):
    check(sorted(os.listdir(folder)) == names_before,
          f"the runner wrote into {folder}: {sorted(os.listdir(folder))}")
    check(case.platform.handoff_values() is None, "the runner wrote hand-off values")


def other_instance(case, event):
    folder = case.folder("game", with_runner=True, with_game=True)
    before = sorted(os.listdir(folder))
    holder = case.hold(event)
    try:
        result, seconds = case.run(folder)
    finally:
        release(holder)
    check(result.returncode == 0, f"exit code {result.returncode}, expected 0")
    # No window of the class ever appears, so the runner looks for one 8 times, 250 ms apart.
    check(seconds >= 1.9, f"returned after {seconds:.2f} s, before its 2 s of looking for a window")
    check_nothing_written(case, folder, before)


def case_second_instance(case):
    other_instance(case, OWN_EVENT)


def case_updater_running(case):
    other_instance(case, UPDATER_EVENT)


def case_found_beside(case):
    folder = game_folder(case)
    install_patch(case, folder, b"MustExist Grimhold III.exe\r\n")
    # The registry names another folder with the game: with the game beside the runner it is
    # never read.
    elsewhere = case.folder("elsewhere", with_game=True)
    case.platform.set_install_path(case.platform.native_path(elsewhere))
    case.platform.set_stale_handoff()

    # The debugger output shows that the exit handler ran last: the memory manager's teardown
    # is its final line.
    posix = isinstance(case.platform, Posix)
    result, _ = case.run(folder, {"VEXIL_DEBUG_OUTPUT": "1"} if posix else {"WINEDEBUG": "-all,+debugstr"})
    check(result.returncode == 0, f"exit code {result.returncode}, expected 0: {result.stderr!r}")
    found = f"Found installed game at {case.platform.native_path(folder)}\r\n"
    check_run_text(case, case.log_of(folder), folder, found, "RESULT: Daskell successful\r\n\r\n")
    check(not os.path.exists(os.path.join(elsewhere, "velquin.log")), "a log in the registry's folder")
    # The stale value went with the old key.
    check_handoff(case, folder, folder)
    check_started(case, folder, updater_started(case, folder), "started")
    if posix:
        debug_lines = result.stderr.decode("latin-1").splitlines()
        expected_line = "VMemDestroy()"
    else:
        # Wine's trace of the debugger output: ...:OutputDebugStringA "text\n"
        debug_lines = re.findall(r'OutputDebugStringA (".*")', result.stderr.decode("latin-1"))
        expected_line = '"VMemDestroy()\\n"'
    check(debug_lines[-1:] == [expected_line], f"last debug output: {debug_lines[-3:]}")

    # A second run keeps the first one's log after its own, and the guard of the first run
    # died with its process.
    result, _ = case.run(folder)
    check(result.returncode == 0, f"second run: exit code {result.returncode}")
    text = case.log_of(folder)
    check(text.count(SEPARATOR) == 1, f"expected two runs in the log:\n{text}")
    newer, older = text.split(SEPARATOR)
    check_run_text(case, newer, folder, found, "RESULT: Daskell successful\r\n\r\n")
    check_run_text(case, older, folder, found, "RESULT: Daskell successful\r\n\r\n")


def case_found_in_registry(case):
    runner_folder = case.folder("runner")
    install_patch(case, runner_folder, b"MustExist Grimhold III.exe\r\n")
    game = game_folder(case)
    case.platform.set_install_path(case.platform.native_path(game))
    result, _ = case.run(runner_folder)
    check(result.returncode == 0, f"exit code {result.returncode}, expected 0: {result.stderr!r}")
    check(not os.path.exists(os.path.join(runner_folder, "velquin.log")), "a log next to the runner")
    found = f"Found installed game at {case.platform.native_path(game)}\r\n"
    check_run_text(case, case.log_of(game), runner_folder, found, "RESULT: Daskell successful\r\n\r\n")
    check_handoff(case, game, runner_folder)
    # The updater starts in the game folder, not in the runner's.
    check_started(case, game, updater_started(case, game), "started")


def case_missing_game(case):
    folder = case.folder("runner", with_runner=True)
    result, _ = case.run(folder)
    check(result.returncode == 1, f"exit code {result.returncode}, expected 1")
    body = ("NOTE: No registry entry HKEY_LOCAL_MACHINE/Software/Quorvane Entertainment/"
            "Grimhold III/InstallPath\r\n"
            "WARNING: Could not locate game through registry\r\n"
            "WARNING: Could not locate game in current folder\r\n\r\n")
    text = case.log_of(folder)
    check_run_text(case, text, folder, body, "RESULT: Daskell failed\r\n\r\n")
    check(case.platform.handoff_values() is None, "hand-off values written by a failed search")
    if isinstance(case.platform, Posix):
        # Unattended, the error dialog is written to standard error: its texts, then the log
        # in its details box, line by line.
        written = result.stderr.decode("latin-1")
        check("== Quorvane Daskell v2.73 ==\nAn error has occurred preparing the patch." in written,
              f"standard error: {written!r}")
        check(unattended_dialog(text) in written, f"standard error lacks the log:\n{written}")


def case_registry_lacks_game(case):
    runner_folder = case.folder("runner", with_runner=True)
    named = case.folder("named")
    case.platform.set_install_path(case.platform.native_path(named))
    result, _ = case.run(runner_folder)
    check(result.returncode == 1, f"exit code {result.returncode}, expected 1")
    check(not os.path.exists(os.path.join(runner_folder, "velquin.log")), "a log next to the runner")
    body = ("WARNING: Could not locate game through registry\r\n"
            "WARNING: Could not locate game in current folder\r\n\r\n")
    check_run_text(case, case.log_of(named), runner_folder, body, "RESULT: Daskell failed\r\n\r\n")


MODULES = [sys.modules[__name__], script_cases, backup_cases, auth_cases, dialog_cases, tamper_cases, fault_cases, resource_cases, valgrind_cases,
           win32_cases, guard_cases, log_link_cases, crash_cases, link_cases, extract_cases, check_agreement_cases,
           release_cases, folder_cases]
CASES = {name[len("case_"):]: function for module in MODULES for name, function in vars(module).items()
         if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--daskell", required=True)
    parser.add_argument("--daskell-other-policy", default="",
                        help="the runner built with the other signature policy than --daskell's")
    parser.add_argument("--helper", required=True)
    parser.add_argument("--platform", choices=["posix", "win32"], required=True)
    parser.add_argument("--tvx", default="", help="native tvx that builds the patch programs")
    parser.add_argument("--weak-key", default="", help="private key of the weak signature (PEM)")
    parser.add_argument("--strong-key", default="", help="private key of the strong signature (PEM)")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--memcheck", default="0", help="1 when the memory manager describes its blocks to memcheck")
    parser.add_argument("cases", nargs="*", help=f"cases to run (default all): {', '.join(CASES)}")
    args = parser.parse_args()
    unknown = [name for name in args.cases if name not in CASES]
    if unknown:
        parser.error(f"unknown cases: {unknown}")
    platform_class = Posix if args.platform == "posix" else Win32

    failed = 0
    for name in args.cases or list(CASES):
        case = Case(platform_class, args)
        try:
            CASES[name](case)
            print(f"ok {name}")
        except Skipped as reason:
            print(f"skipped {name}: {reason}")
        except (Failure, subprocess.TimeoutExpired) as error:
            failed += 1
            print(f"FAILED {name}: {error}")
        finally:
            case.cleanup()
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
