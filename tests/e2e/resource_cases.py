"""Resources at the end of a run (native test builds only): the memory manager holds no block
and the layer no file, find, mapping or registry handle once the run is over, whether it
succeeded or failed, and on whichever step it failed.

The memory manager of a test build writes its count of live blocks to the debugger output
when it is torn down, the last thing of the process ("VMem live blocks at exit: ..."); the
layer writes the handles still open into the counting file of VEXIL_FAULT_COUNT as the
process ends."""

import os

from e2e_common import Posix, Skipped, check
from e2e_patch import game_folder, install_patch, read

# Scripts of runs that end on different paths, with the exit code each must have. Every
# command, and failures inside a folder's backup, an extract, the archive and the queue.
RUNS = [
    ("every command", b"MustExist Grimhold III.exe\r\nBackup data\tOld\r\nBackup readme.txt\tOld\r\n"
                      b"Delete readme.txt\r\nDelete missing.txt\r\nExtract new.txt\r\nExtract readme.txt\r\n"
                      b"Execute tool.exe x\r\n", 0),
    ("unknown command", b"Extract new.txt\r\nCopy a b\r\n", 1),
    ("missing stored file", b"Extract new.txt\r\nExtract none.txt\r\n", 1),
    ("extract into a missing folder", b"Extract No\\new.txt\r\n", 1),
    ("backup of a folder into a missing parent", b"Backup data\tNo\\Old\r\n", 1),
    # A folder holds the name of data\sub\c.txt's backup, so that copy fails: the search of
    # data\sub ends early.
    ("copy that fails inside a folder's backup", b"Backup data\tOld\r\n", 1),
    ("required file missing", b"MustExist none.txt\r\n", 1),
    ("program that cannot start", b"Execute tool.exe\r\nExecute none.exe\r\n", 1),
]
FILES = {"readme.txt": b"readme", "data\\a.txt": b"a", "data\\sub\\b.txt": b"b", "data\\sub\\c.txt": b"c"}
STORED = {"new.txt": b"new", "readme.txt": b"new readme", "No\\new.txt": b"no"}
MEMORY_CLEAN = "VMem live blocks at exit: 0 (0 bytes)"


def check_resources(case, folder, label, exit_code):
    count = os.path.join(case.work, f"count-{os.path.basename(folder)}.txt")
    result, _ = case.run(folder, {"VEXIL_DEBUG_OUTPUT": "1", "VEXIL_FAULT_COUNT": count})
    stderr = result.stderr.decode("latin-1")
    check(result.returncode == exit_code, f"{label}: exit code {result.returncode}, expected {exit_code}:\n{stderr}")
    if not os.path.exists(count):
        raise Skipped("this build has no resource checks (VEXIL_FAULT_INJECTION)")
    # The report comes right before the teardown's own line, which ends the output.
    lines = stderr.splitlines()
    check(lines[-2:] == [MEMORY_CLEAN, "VMemDestroy()"], f"{label}: memory at exit: {lines[-2:]}")
    report = [line for line in read(count).decode("latin-1").splitlines() if line.startswith("open ")]
    expected = [f"open {kind} 0" for kind in ("file", "find", "mapping", "registry")]
    check(report == expected, f"{label}: handles at exit: {report}")


def case_resources_released(case):
    if not isinstance(case.platform, Posix):
        raise Skipped("the resource checks are those of the POSIX layer's test build")
    for index, (label, script, exit_code) in enumerate(RUNS):
        folder = game_folder(case, f"game{index}", files=FILES, programs=("VELQUIN.EXE", "tool.exe"))
        if label.startswith("copy that fails"):
            os.makedirs(os.path.join(folder, "Old", "data", "sub", "c.txt"))
        install_patch(case, folder, script, STORED)
        check_resources(case, folder, label, exit_code)
