"""End-to-end cases of MakeFolder: the folders a release adds, made level by level before the
Extract lines that write into them, and the lines it refuses; natively also that each folder
it makes reaches the disk in its parent before the next one is made, and how a failing step
ends the run."""

import os

from e2e_common import check
from e2e_fault import Copies, calls_of, require_fault_build
from e2e_patch import (FAILED, SUCCESSFUL, failure_text, full_path, game_folder, install_patch, message, on_disk,
                       read, run_patch)

ALREADY_EXISTS = 183
BAD_PATHNAME = 161


def case_make_folder(case):
    folder = game_folder(case, files={"Data\\old.txt": b"old"})
    script = (b"MakeFolder\tData\\maps\\new arena\r\n"
              b"makefolder Data\r\n"  # an existing folder is fine
              b"MAKEFOLDER \"My Music/themes\"\r\n"
              b"Extract\tData\\maps\\new arena\\a.map\r\n"
              b"Extract\tMy Music\\themes\\t.mus\r\n")
    files = {"Data\\maps\\new arena\\a.map": b"map", "My Music\\themes\\t.mus": b"tune"}
    install_patch(case, folder, script, files)
    run_patch(case, folder, 0, "", SUCCESSFUL)
    for relative, data in files.items():
        check(read(on_disk(folder, relative)) == data, f"{relative} not extracted")
    check(read(on_disk(folder, "Data\\old.txt")) == b"old", "Data\\old.txt changed")


# Lines that fail, the log entry of each (given the game folder) and a path that must not exist.
REFUSED = [
    (b"MakeFolder", lambda case, folder: message("ERROR: invalid argument to MAKEFOLDER command\n\n"), None),
    (b"MakeFolder readme.txt\\sub",
     lambda case, folder: message("ERROR: unable to create directory '%s'\n%s\n\n",
                                  full_path(case, folder, "readme.txt"), failure_text(case, ALREADY_EXISTS)),
     None),
    (b"MakeFolder ..\\outside",
     lambda case, folder: message("ERROR: unable to create directory '%s'\n%s\n\n",
                                  full_path(case, folder, "..\\outside"), failure_text(case, BAD_PATHNAME)),
     "..\\outside"),
]


def case_make_folder_refused(case):
    for index, (line, entry, absent) in enumerate(REFUSED):
        folder = game_folder(case, f"game{index}", files={"readme.txt": b"r"})
        install_patch(case, folder, line + b"\r\nExtract last.txt\r\n", {"last.txt": b"2"})
        run_patch(case, folder, 1, entry(case, folder), FAILED)
        check(not os.path.exists(on_disk(folder, "last.txt")), f"{line!r}: the line after it ran")
        if absent is not None:
            check(not os.path.exists(on_disk(folder, absent)), f"{line!r}: {absent} was made")


def case_make_folder_faults(case):
    """Each level made is flushed in its parent before the next one; a level or a flush that
    fails ends the run there, naming the level, with the levels above it in place."""
    require_fault_build(case)
    template = game_folder(case, "template")
    install_patch(case, template, b"MakeFolder A\\B\\C\r\nExtract A\\B\\C\\x.txt\r\n", {"A\\B\\C\\x.txt": b"x"})
    copies = Copies(case, template)
    clean = copies.fresh()
    run = clean.patch()
    check(run.result.returncode == 0, f"the clean run failed: {run.result.stderr[-400:]!r}")
    levels = [os.path.join(clean.folder, *parts) for parts in (["A"], ["A", "B"], ["A", "B", "C"])]
    steps = [(kind, target) for kind, _, target in (line.split(" ", 2) for line in run.trace)
             if kind in ("folder", "flush")]
    expected = []
    for level in levels:
        expected += [("folder", level), ("flush", os.path.dirname(level))]
    check(steps[:len(expected)] == expected, f"folders and flushes: {steps[:len(expected)]}, expected {expected}")

    folder_calls, folder_targets = calls_of(run.trace, "folder")
    flush_calls, flush_targets = calls_of(run.trace, "flush")
    for kind, calls, targets, index in (("folder", folder_calls, folder_targets, 1),
                                        ("flush", flush_calls, flush_targets, 1)):
        fresh = copies.fresh()
        faulted = fresh.patch(f"{kind}:{calls[index]}:5")
        check(faulted.result.returncode == 1, f"{kind} fault: exit code {faulted.result.returncode}")
        level = os.path.join(fresh.folder, "A", "B")
        entry = message("ERROR: unable to create directory '%s'\n%s\n\n", level, failure_text(case, 5))
        log = read(os.path.join(fresh.folder, "velquin.log")).decode("latin-1")
        check(entry in log, f"{kind} fault: no entry {entry!r} in the log:\n{log}")
        check(os.path.isdir(os.path.join(fresh.folder, "A")), f"{kind} fault: A is gone")
        check(not os.path.exists(os.path.join(fresh.folder, "A", "B", "C")), f"{kind} fault: C was made")
