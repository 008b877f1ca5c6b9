"""End-to-end cases of Extract's file writes: files of any size in bounded memory, a replaced
file's permissions, the temporary "NAME~" made new (never through a link or a leftover), and
a run of Extract lines put on the disk together and renamed in script order, so that a line
that fails leaves the folder as running the lines one by one would."""

import hashlib
import os
import shutil
import stat
import subprocess

from e2e_common import RUN_TIMEOUT, UNATTENDED_SWITCH, Failure, Skipped, Win32, check, start
from e2e_fault import Copies, calls_of, require_fault_build
from e2e_patch import (FAILED, FILE_NOT_FOUND, SUCCESSFUL, UPDATER, failure_text, full_path, game_folder, install_patch,
                       message, on_disk, read, require_tools, run_patch, sign_archive, tvx, install_archive)


def check_files(folder, expected):
    """expected: relative path -> bytes, or None for a path that must not exist."""
    for relative, data in expected.items():
        path = on_disk(folder, relative)
        if data is None:
            check(not os.path.lexists(path), f"{relative} exists")
        else:
            check(os.path.isfile(path), f"{relative} missing")
            got = read(path)
            check(got == data, f"{relative} holds {len(got)} bytes {got[:24]!r}..., expected {len(data)} "
                               f"bytes {data[:24]!r}...")

MIB = 1 << 20
# Over 512 MiB, and a multiple of neither a sector nor the runner's read piece.
BIG_SIZE = 512 * MIB + 4097
# The big file, its archive and its copy in the game folder, with room to spare.
BIG_DISK = 2 * BIG_SIZE
# What the big run may hold beyond the small one's peak, and its ceiling.
MEMORY_GROWTH = 8 * MIB
MEMORY_CEILING = 32 * MIB


def require_posix(case, what):
    if isinstance(case.platform, Win32):
        raise Skipped(f"{what} is a POSIX matter")


# GNU time reports a program's own peak: a child of this process would count this
# process's pages from before its exec as well.
TIME = "/usr/bin/time"


def run_measured(case, folder):
    """Runs the patch program in the folder; its exit code and its peak resident size in bytes."""
    report = os.path.join(case.work, "peak.txt")
    command = [TIME, "-f", "%M", "-o", report, *case.platform.command(case.runner_in(folder), UNATTENDED_SWITCH)]
    process = start(command, env=case.platform.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    code = process.wait(timeout=RUN_TIMEOUT)
    with open(report) as peak:
        return code, int(peak.read().split()[-1]) * 1024


def quiet_game_folder(case, name, files):
    """A game folder whose updater is a shell script: a run's peak resident size is then the
    runner's own."""
    folder = game_folder(case, name, files=files, programs=())
    updater = os.path.join(folder, UPDATER)
    with open(updater, "w") as script:
        script.write("#!/bin/sh\nexit 0\n")
    os.chmod(updater, 0o755)
    return folder


def game_folder_with(case, name, files):
    return game_folder(case, name, files=files)


def big_source(path):
    """A sparse file of BIG_SIZE bytes: zeros with a marker every 7 MiB and at the end, so that
    a piece written twice, left out or out of place changes the file's hash. Its MD5."""
    with open(path, "wb") as out:
        out.truncate(BIG_SIZE)
        for offset in list(range(0, BIG_SIZE - 64, 7 * MIB + 13)) + [BIG_SIZE - 64]:
            out.seek(offset)
            out.write(f"<{offset:016d}>".encode().ljust(64, b"-"))
    return file_md5(path)


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as file:
        while chunk := file.read(8 * MIB):
            digest.update(chunk)
    return digest.hexdigest()


def case_extract_big_file(case):
    require_tools(case)
    # The shipped runner is a 32-bit program: under Wine the file is patched and compared,
    # natively the runner's peak resident size is measured as well.
    measure = not isinstance(case.platform, Win32)
    if measure and not os.access(TIME, os.X_OK):
        raise Skipped(f"no {TIME} to measure the runner's peak resident size (scripts/setup installs it)")
    free = shutil.disk_usage(case.work).free
    if free < BIG_DISK:
        raise Skipped(f"{free // MIB} MiB free in {case.work}, the case needs {BIG_DISK // MIB} MiB")
    source = os.path.join(case.work, "big.dat")
    expected = big_source(source)
    # Compressed sectors: the archive stays small, and every sector is decoded.
    archive = os.path.join(case.work, "big.tvx")
    script = os.path.join(case.work, "big.lst")
    with open(script, "wb") as out:
        out.write(b"Extract Data\\big.dat\r\n")
    # Coding 512 MiB takes minutes in the sanitizer build.
    tvx(case, "build", "-o", archive, "--reserve-signature", "--codec", "zlib", f"{script}=daskell.lst",
        f"{source}=Data\\big.dat", timeout=4 * RUN_TIMEOUT)
    os.remove(source)
    # Both signatures, as the runner built by default runs only what the strong one vouches for.
    sign_archive(case, archive, ("weak", "strong"))
    big = (quiet_game_folder if measure else game_folder_with)(case, "big", {"Data\\big.dat": b"old"})
    install_archive(case, big, archive)

    if measure:
        small = quiet_game_folder(case, "small", {"Data\\big.dat": b"old"})
        install_patch(case, small, b"Extract Data\\big.dat\r\n", {"Data\\big.dat": bytes(range(256)) * 256},
                      options=("--codec", "zlib"))
        code, small_peak = run_measured(case, small)
        check(code == 0, f"the small patch failed: exit code {code}")
        code, big_peak = run_measured(case, big)
    else:
        code = case.run(big)[0].returncode
    check(code == 0, f"the big patch failed: exit code {code}\n{case.log_of(big)}")
    target = on_disk(big, "Data\\big.dat")
    check(os.path.getsize(target) == BIG_SIZE, f"size {os.path.getsize(target)}, expected {BIG_SIZE}")
    check(file_md5(target) == expected, "the big file's content differs from its source")
    check(not os.path.lexists(target + "~"), "the temporary is left")
    if not measure:
        return
    check(big_peak <= small_peak + MEMORY_GROWTH and big_peak < MEMORY_CEILING,
          f"peak resident size {big_peak // 1024} KiB for the big file, {small_peak // 1024} KiB for the small one")
    print(f"peak resident size: {small_peak // 1024} KiB for 64 KiB, {big_peak // 1024} KiB for {BIG_SIZE} bytes")


def case_extract_keeps_permissions(case):
    require_posix(case, "a file's permission bits")
    folder = game_folder(case, files={"tool.sh": b"#!/bin/sh\nexit 1\n", "Data\\private.dat": b"old"})
    os.chmod(os.path.join(folder, "tool.sh"), 0o755)
    os.chmod(on_disk(folder, "Data\\private.dat"), 0o640)
    files = {"tool.sh": b"#!/bin/sh\nexit 0\n", "Data\\private.dat": b"new", "new.txt": b"n"}
    install_patch(case, folder, b"Extract tool.sh\r\nExtract Data\\private.dat\r\nExtract new.txt\r\n", files)
    run_patch(case, folder, 0, "", SUCCESSFUL)
    check_files(folder, files)
    with open("/proc/self/status") as status:
        umask = int(next(line.split()[1] for line in status if line.startswith("Umask:")), 8)
    modes = {name: stat.S_IMODE(os.stat(on_disk(folder, name)).st_mode) for name in files}
    expected = {"tool.sh": 0o755, "Data\\private.dat": 0o640, "new.txt": 0o666 & ~umask}
    check(modes == expected, f"modes {({k: oct(v) for k, v in modes.items()})}, expected "
                             f"{({k: oct(v) for k, v in expected.items()})}")
    # The replaced program still runs.
    check(subprocess.run([os.path.join(folder, "tool.sh")], timeout=RUN_TIMEOUT).returncode == 0,
          "the replaced tool.sh does not run")


def case_extract_temporary_taken(case):
    # Something already at "NAME~": a leftover of a run that was killed, or a link planted
    # there that leads out of the game folder. The name itself is replaced; nothing is written
    # through it.
    posix = not isinstance(case.platform, Win32)
    old = {"readme.txt": b"old readme", "Maps\\a.w": b"old map", "Maps\\b.w": b"old b"}
    folder = game_folder(case, files=old)
    with open(on_disk(folder, "readme.txt~"), "wb") as leftover:
        leftover.write(b"half of a new readme from a killed run")
    outside = os.path.join(case.work, "outside.txt")
    if posix:
        with open(outside, "wb") as file:
            file.write(b"outside")
        os.symlink(outside, on_disk(folder, "Maps\\a.w~"))
        os.symlink(os.path.join(case.work, "nowhere"), on_disk(folder, "Maps\\b.w~"))
    new = {"readme.txt": b"new readme " * 100, "Maps\\a.w": b"new map " * 100, "Maps\\b.w": b"new b"}
    install_patch(case, folder, b"Extract readme.txt\r\nExtract Maps\\a.w\r\nExtract Maps\\b.w\r\n", new)
    run_patch(case, folder, 0, "", SUCCESSFUL)
    check_files(folder, new)
    for name in new:
        check(not os.path.lexists(on_disk(folder, name) + "~"), f"{name}~ is left")
        check(not os.path.islink(on_disk(folder, name)), f"{name} is a link")
    if posix:
        check(read(outside) == b"outside", f"the link's target was written: {read(outside)[:40]!r}")
        check(not os.path.lexists(os.path.join(case.work, "nowhere")), "the dangling link's target was made")


def case_extract_target_twice(case):
    # The same target twice in a run of Extract lines, spelt two ways: the later line wins.
    folder = game_folder(case, files={"Maps\\a.w": b"old"})
    install_patch(case, folder, b"Extract Maps\\a.w\r\nExtract Maps\\..\\Maps\\a.w\r\n",
                  {"Maps\\a.w": b"first", "Maps\\..\\Maps\\a.w": b"second"})
    run_patch(case, folder, 0, "", SUCCESSFUL)
    check_files(folder, {"Maps\\a.w": b"second", "Maps\\a.w~": None})


OLD = {"a.txt": b"old a", "b.txt": b"old b", "Maps\\c.w": b"old c", "d.txt": b"old d", "e.txt": b"old e"}
NEW = {"a.txt": b"new a" * 50, "b.txt": b"new b", "Maps\\c.w": b"new c" * 3000, "d.txt": b"new d",
       "e.txt": b"new e"}
RUN = [b"Extract a.txt", b"Extract b.txt", b"Extract Maps\\c.w", b"Extract d.txt", b"Extract e.txt"]


def check_line_failed(case, folder, failed_at, new=NEW):
    """The lines before the failing one left new files, it and the later ones the old ones, and
    no temporary is left."""
    names = list(new)
    expected = {name: (new if index < failed_at else OLD)[name] for index, name in enumerate(names)}
    check_files(folder, expected)
    for name in names:
        check(not os.path.lexists(on_disk(folder, name) + "~"), f"{name}~ is left")


def case_extract_fails_midway(case):
    # A name that the archive lacks, in the middle of a run of Extract lines.
    folder = game_folder(case, files=OLD)
    files = {name: data for name, data in NEW.items() if name != "Maps\\c.w"}
    install_patch(case, folder, b"\r\n".join(RUN) + b"\r\n", files, options=("--codec", "zlib"))
    body = message("ERROR: unable to load file '%s' from patch archive\n%s\n\n", "Maps\\c.w",
                   failure_text(case, FILE_NOT_FOUND))
    run_patch(case, folder, 1, body, FAILED)
    check_line_failed(case, folder, 2)


# Faults in the steps of a run of Extract lines: (kind, error, the failing call's target among
# the temporaries, which of the calls on it, the failing line, the message's verb).
FAULTS = [
    ("read", 23, "Maps\\c.w", 3, 2, "load"),  # the archive's read fails with the third piece half written
    ("write", 112, "Maps\\c.w", 1, 2, "write"),
    ("flush", 1117, "b.txt", 1, 1, "output"),
    ("rename", 33, "d.txt", 1, 3, "output"),
    ("close", 1117, "a.txt", 1, 0, "output"),
]


def case_extract_run_faults(case):
    """A run of Extract lines whose k-th line fails in a given step: the lines before k are in
    place, k's temporary is gone, nothing after it ran; the log names k's step. The counting
    run shows that each file's data reaches the disk before its rename and its folder after."""
    require_fault_build(case)
    template = game_folder(case, "template", files=OLD)
    # Maps\c.w takes several pieces of the runner's read buffer.
    big = bytes((i * 7) % 251 for i in range(3 * (1 << 20) + 5))
    files = {**NEW, "Maps\\c.w": big}
    install_patch(case, template, b"MustExist Grimhold III.exe\r\n" + b"\r\n".join(RUN) + b"\r\n", files,
                  options=("--codec", "zlib"))
    copies = Copies(case, template)
    clean = copies.fresh()
    run = clean.patch()
    check(run.result.returncode == 0, f"the clean run failed: {run.result.stderr[-400:]!r}")
    check_files(clean.folder, files)
    prefix = clean.folder + "/"
    partial = lambda name: prefix + name.replace("\\", "/") + "~"
    trace = [line.split(" ", 2) for line in run.trace]
    position = {}  # (kind, target) -> index in the trace of its last call
    first = {}
    for index, (kind, _, target) in enumerate(trace):
        position[(kind, target)] = index
        first.setdefault((kind, target), index)
    last_write = max(position[("write", partial(name))] for name in NEW)
    for name in NEW:
        flushed = first.get(("flush", partial(name)))
        renamed = position.get(("rename", partial(name)))
        folder = prefix + os.path.dirname(name.replace("\\", "/"))
        folder_flush = position.get(("flush", folder.rstrip("/")))
        check(flushed is not None and renamed is not None and folder_flush is not None,
              f"{name}: flush {flushed}, rename {renamed}, folder flush {folder_flush}")
        # One pass: every file is written before any is flushed, and flushed before its rename,
        # and its folder is flushed after the rename.
        check(last_write < flushed < renamed < folder_flush, f"{name}: write {last_write}, flush {flushed}, "
                                                             f"rename {renamed}, folder flush {folder_flush}")
    # The log's own file, written after the script, flushes the game folder once more.
    log_step = next(index for index, (_, _, target) in enumerate(trace) if "velquin.log" in target)
    folder_flushes = [target for kind, _, target in trace[:log_step] if kind == "flush" and not target.endswith("~")]
    check(len(folder_flushes) == len(set(folder_flushes)), f"a folder flushed twice: {folder_flushes}")

    failures = []
    program = clean.folder + "/" + os.path.basename(case.runner_in(clean.folder))
    for kind, error, name, nth, failed_at, verb in FAULTS:
        if kind == "read":
            # The nth read of the program after the temporary's first write.
            start_at = first[("write", partial(name))]
            numbers = [int(n) for k, n, target in trace[start_at:] if k == "read" and target == program]
            fault = f"read:{numbers[nth - 1]}:{error}:100000"
        else:
            numbers, targets = calls_of(run.trace, kind)
            chosen = [n for n, target in zip(numbers, targets) if target == partial(name)]
            fault = f"{kind}:{chosen[nth - 1]}:{error}"
        fresh = copies.fresh()
        faulted = fresh.patch(fault)
        try:
            shown = name if verb == "load" else full_path(case, fresh.folder, name)
            texts = [failure_text(case, error)] + ([failure_text(case, 38)] if verb == "load" else [])
            entries = [message(f"ERROR: unable to {verb} file '%s'" + ("" if verb != "load" else " from patch archive")
                               + "\n%s\n\n", shown, text) for text in texts]
            log = case.log_of(fresh.folder)
            check(faulted.result.returncode == 1, f"exit code {faulted.result.returncode}")
            check(any(entry in log for entry in entries) and log.count("ERROR: ") == 1,
                  f"the log does not name the step:\n{log}")
            check_line_failed(case, fresh.folder, failed_at, files)
        except Failure as failure:
            failures.append(f"{fault} on {name}: {failure}")
    check(not failures, "\n".join(failures))
