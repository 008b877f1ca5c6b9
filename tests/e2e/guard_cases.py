"""The instance guard when its locks have nowhere to live (POSIX, where the guard is a lock file
in the runtime folder).

A runtime folder that names nothing must still keep two copies apart: they meet in the
private folder under /tmp instead. That folder is the machine's, not the case's, so two runs
of this case at the very same moment could meet there too. A guard that can take no lock at
all must not let the run go ahead as if it were alone: the run fails with its reason.
"""

import os
import subprocess
import time

from e2e_common import (SEPARATOR, UNATTENDED_SWITCH, Posix, Skipped, check, check_run_text, run_captured, start,
                        unattended_dialog)
from e2e_patch import FAILED, FOUND, SUCCESSFUL, game_folder, install_patch, read, started

OWN_LOCK = "vexil-event-Daskell Check For Other Instances.lock"
IS_A_DIRECTORY = 267
# The program that the patch starts: it notes each start, then waits for the case (5 s at
# most). The runner waits 2 s for it, and meanwhile holds its lock for the second copy to meet.
WAITER = (b"#!/bin/sh\necho started >> starts\n: > waiting\n"
          b"i=0\nwhile [ ! -e release ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n")


def require_posix(case):
    if not isinstance(case.platform, Posix):
        raise Skipped("the lock folder is the POSIX guard's: Windows keeps named events in the session")


def wait_for(path, seconds=20):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        check(time.monotonic() < deadline, f"{path} did not appear")
        time.sleep(0.02)


def case_guard_lock_folder_missing(case):
    require_posix(case)
    folder = game_folder(case)
    waiter = os.path.join(folder, "waiter.sh")
    with open(waiter, "wb") as out:
        out.write(WAITER)
    os.chmod(waiter, 0o755)
    install_patch(case, folder, b"Execute waiter.sh\r\n")
    missing = os.path.join(case.work, "no-such-run")
    env = dict(case.platform.env, XDG_RUNTIME_DIR=missing)
    command = case.platform.command(case.runner_in(folder), UNATTENDED_SWITCH)

    # The first copy holds its lock while it waits for its started program; the second one
    # starts then.
    first = start(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
    try:
        wait_for(os.path.join(folder, "waiting"))
        started_at = time.monotonic()
        second = run_captured(command, env)
        seconds = time.monotonic() - started_at
    finally:
        open(os.path.join(folder, "release"), "wb").close()
        first.wait(timeout=60)
    check(first.returncode == 0, f"the first copy's exit code {first.returncode}")
    check(second.returncode == 0, f"the second copy's exit code {second.returncode}")
    check(seconds >= 1.9, f"the second copy returned after {seconds:.2f} s, before its 2 s of looking")
    check(second.stderr == b"", f"the second copy wrote {second.stderr!r}")
    # The second copy ran no script and wrote no log: the log holds the first copy's run alone.
    check(read(os.path.join(folder, "starts")) == b"started\n", "the patch's program was started twice")
    text = case.log_of(folder)
    check(SEPARATOR not in text, f"two runs in the log:\n{text}")
    check_run_text(case, text, folder, FOUND.format(folder), SUCCESSFUL)
    check(not os.path.exists(missing), "the missing runtime folder was made")
    check(os.path.exists(os.path.join(f"/tmp/vexil-{os.getuid()}", OWN_LOCK)), "no lock in the private folder")


def case_guard_takes_no_lock(case):
    require_posix(case)
    folder = game_folder(case)
    install_patch(case, folder, b"MustExist Grimhold III.exe\r\n")
    # The runtime folder is there, but its gate cannot be opened as a file: no lock at all.
    os.mkdir(os.path.join(case.platform.env["XDG_RUNTIME_DIR"], "vexil-events.gate"))
    result, _ = case.run(folder)
    check(result.returncode == 1, f"exit code {result.returncode}, expected 1")
    # The game was never looked for: the log lies beside the runner and holds the reason.
    body = f"ERROR: Unable to check for other instances\r\n{case.platform.error_text(IS_A_DIRECTORY)}\r\n\r\n"
    text = case.log_of(folder)
    check_run_text(case, text, folder, body, FAILED)
    check(unattended_dialog(text) in result.stderr.decode("latin-1"), f"no dialog with the log: {result.stderr!r}")
    check(case.platform.handoff_values() is None, "hand-off values written")
    check(started(case, folder) == [], "a program was started")
