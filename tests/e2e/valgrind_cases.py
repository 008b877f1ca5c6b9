"""valgrind's memcheck over whole native runs of the runner, from its static entry point to
its exit handler: the sample patch, which uses every command, run to its end, and runs that
fail (a refused payload, a script that fails after its first commands, no payload at all).
Any memory error, any leaked block and any block of the C heap still held at exit fails the
case.

The memory manager carves its blocks out of pages it maps itself. Built with VEXIL_MEMCHECK
it tells memcheck which bytes are blocks, which are free and which hold nothing written yet,
so memcheck checks its blocks as it checks the C heap; a case proves that it does.
Native builds without sanitizers only: a sanitizer build's runner does not run under
valgrind, and the Windows build runs under Wine.
"""

import os
import shutil
import subprocess

from e2e_common import UNATTENDED_SWITCH, Failure, Posix, Skipped, check
from e2e_patch import (FAILED, FOUND, SUCCESSFUL, append, read, sample_archive, sample_game)

VALGRIND_TIMEOUT = 300
ERRORS = 99  # valgrind's exit code when it found errors, chosen apart from the runner's 0 and 1


def require_valgrind(case):
    if not isinstance(case.platform, Posix):
        raise Skipped("valgrind runs the native build only")
    if shutil.which("valgrind") is None:
        raise Skipped("valgrind is not installed (scripts/setup installs the Debian package valgrind)")
    if b"__asan_init" in read(case.platform.daskell):
        raise Skipped("this runner is built with the address sanitizer, which valgrind cannot run")


def valgrind_run(case, folder, exit_code, label):
    """Runs the program in the folder under memcheck; checks the runner's exit code and that
    memcheck found nothing. Returns the run's log text."""
    report = os.path.join(case.work, f"valgrind-{label}.txt")
    command = ["valgrind", "--tool=memcheck", f"--error-exitcode={ERRORS}", "--leak-check=full",
               f"--log-file={report}", case.runner_in(folder), UNATTENDED_SWITCH]
    result = subprocess.run(command, env=case.platform.env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=VALGRIND_TIMEOUT)
    text = read(report).decode("latin-1") if os.path.exists(report) else "(no report)"
    check(result.returncode != ERRORS and "ERROR SUMMARY: 0 errors" in text,
          f"{label}: memcheck found errors:\n{text}")
    # Blocks still reachable at exit are no error to memcheck; the shut-down and the exit
    # handler release everything, so none may be left.
    check("All heap blocks were freed" in text, f"{label}: heap blocks left at exit:\n{text}")
    check(result.returncode == exit_code,
          f"{label}: exit code {result.returncode}, expected {exit_code}: {result.stderr[-600:]!r}\n{text}")
    return case.log_of(folder)


def case_valgrind_successful_run(case):
    require_valgrind(case)
    folder = sample_game(case)
    append(case, sample_archive(case), case.runner_in(folder))
    log = valgrind_run(case, folder, 0, "sample patch")
    check(log.endswith(FOUND.format(folder) + SUCCESSFUL), f"not a successful run:\n{log}")
    # The script ran to its end: the updater it queues was started.
    started = read(os.path.join(folder, "velquin-started.txt"))
    check(started == b"updater started with: -patched 1.1\n", f"velquin-started.txt: {started!r}")


def refused_payload(case, folder):
    archive = sample_archive(case, sign=("weak",))
    with open(archive, "r+b") as file:
        file.seek(44)  # the first byte after the header: the script's
        byte = file.read(1)
        file.seek(44)
        file.write(bytes([byte[0] ^ 0x20]))
    append(case, archive, case.runner_in(folder))
    return "ERROR: unable to authenticate archive\r\n\r\n"


def failing_script(case, folder):
    # The sample script with a name the archive lacks before its last line: every command
    # but Execute has run when it fails.
    script = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "samples",
                               "patch", "daskell.lst"))
    lines = script.splitlines(keepends=True)
    script = b"".join(lines[:-1]) + b"Extract\tData\\maps\\missing.map\r\n" + lines[-1]
    append(case, sample_archive(case, script=script), case.runner_in(folder))
    return "ERROR: unable to load file 'Data\\maps\\missing.map' from patch archive\r\n"


def no_payload(case, folder):
    shutil.copy2(case.platform.daskell, folder)
    return f"ERROR: can't open archive: '{case.runner_in(folder)}'\r\n"


FAILED_RUNS = [
    ("refused payload", refused_payload),
    ("failing script", failing_script),
    ("no payload", no_payload),
]


MISUSES = [
    # kind, what memcheck must say of it
    ("overrun", "Invalid write of size 1"),
    ("freed", "Invalid read of size 1"),
    ("fresh", "Conditional jump or move depends on uninitialised value(s)"),
    ("grown", "Conditional jump or move depends on uninitialised value(s)"),
]


def case_valgrind_sees_memory_manager_blocks(case):
    """Each misuse of a manager block is one memcheck error, at the helper's misuse; for an
    in-place resize only the added bytes are unwritten, not those that the caller wrote."""
    require_valgrind(case)
    if case.platform.args.memcheck != "1":
        raise Skipped("this build does not describe the memory manager's blocks to memcheck (VEXIL_MEMCHECK)")
    for kind, expected in MISUSES:
        report = os.path.join(case.work, f"valgrind-misuse-{kind}.txt")
        command = ["valgrind", "--tool=memcheck", f"--log-file={report}", case.platform.helper, "vmem-misuse", kind]
        result = subprocess.run(command, env=case.platform.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=VALGRIND_TIMEOUT)
        text = read(report).decode("latin-1") if os.path.exists(report) else "(no report)"
        check(result.returncode in (0, 3), f"{kind}: exit code {result.returncode}: {result.stderr!r}")
        check(expected in text and "MisuseMemory" in text.split(expected, 1)[1].split("\n\n", 1)[0],
              f"{kind}: memcheck did not report {expected!r} at the misuse:\n{text}")
        check("ERROR SUMMARY: 1 errors" in text, f"{kind}: not exactly one error:\n{text}")


def case_valgrind_failed_runs(case):
    require_valgrind(case)
    for index, (label, make) in enumerate(FAILED_RUNS):
        try:
            folder = sample_game(case, f"game{index}")
            expected = make(case, folder)
            log = valgrind_run(case, folder, 1, label.replace(" ", "-"))
            check(expected in log and log.endswith(FAILED), f"log:\n{log}")
        except Failure as error:
            raise Failure(f"{label}: {error}") from None
