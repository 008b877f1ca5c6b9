"""Whole patch runs killed at sampled calls (native test builds only).

A patch backs up a big file, a single file and a folder, deletes a file and extracts five
files, the big one (a few MiB) among them, so that a kill can land inside its copy and inside
its write. A first run counts the calls of every kind that the layer's fault switch knows
(VEXIL_FAULT_COUNT); then fresh copies of the game folder and the registry are patched with
the n-th call of a kind ending the process as SIGKILL does (VEXIL_FAULT=<kind>:<n>:kill),
for n sampled over the whole run: the first and last calls of each file and some between.

After each kill: every game file holds its old or its new content, never a part (compared by
MD5); a backup copy is missing or holds the old content; "velquin.log" holds the older runs
intact, alone or after a whole new run. Then the patch runs again, unkilled, and must leave
the folder as a clean run leaves it: the same files with the same contents and permissions,
backups included, and nothing else (no temporary of Extract, Backup or the log); the log
keeps the older runs, and the hand-off values are those of a whole run.
"""

import hashlib
import os
import random
import signal
import stat

from e2e_common import SEPARATOR, Failure, check
from e2e_fault import (Copies, calls_of, expected_handoff, handoff_values, parse_report, require_fault_build,
                       run_all, sample)
from e2e_patch import FAILED, SUCCESSFUL, WITH_WARNINGS, game_folder, install_patch, on_disk, read

# Big enough for many calls of a copy's or an extraction's buffer: a kill lands inside it.
BIG = 3 << 20


def noise(seed, size):
    return random.Random(seed).randbytes(size)


OLD = {
    "readme.txt": b"old readme\r\n",
    "obsolete.txt": b"to be deleted",
    "big.dat": noise(1, BIG),
    "data\\a.txt": b"data a",
    "data\\sub\\b.txt": b"data b" * 100,
    "Maps\\keep.w": b"kept map",
}
NEW = {
    "readme.txt": b"new readme, longer than the old one\r\n" * 3,
    "big.dat": noise(2, BIG + 12345),
    "new.txt": b"a new file\r\n",
    # Over a file of the backed-up folder.
    "data\\sub\\b.txt": b"new data b\r\n" * 50,
    "Maps\\new.w": bytes((i * 7) % 251 for i in range(40000)),
}
DELETED = ("obsolete.txt",)
SCRIPT = (b"MustExist Grimhold III.exe\r\n"
          b"Backup big.dat\tOld\r\n"
          b"Backup readme.txt\tOld\r\n"
          b"Backup data\tOld\r\n"
          b"Delete obsolete.txt\r\n"
          b"Extract readme.txt\r\n"
          b"Extract big.dat\r\n"
          b"Extract new.txt\r\n"
          b"Extract data\\sub\\b.txt\r\n"
          b"Extract Maps\\new.w\r\n"
          b"Execute tool.exe one\r\n")
TOOL = "tool.exe"
# Backup copies: relative path of the copy -> its source.
BACKUPS = {"Old\\big.dat": "big.dat", "Old\\readme.txt": "readme.txt", "Old\\data\\a.txt": "data\\a.txt",
           "Old\\data\\sub\\b.txt": "data\\sub\\b.txt"}
# Permissions other than those of a new file: a rerun must leave the ones a clean run leaves.
MODES = {"big.dat": 0o640, "data\\a.txt": 0o600}
OLDER_RUNS = ("Quorvane Daskell v2.73 compiled on Jun 23 2016\r\nAn older run\r\n\r\n"
              "RESULT: Daskell successful\r\n\r\n")
# The log and the list of started programs differ between runs by nature.
RUN_RECORDS = ("velquin.log", "started.txt")
# Kills per kind, beyond the first and last calls on each file and their neighbours.
KILLS_PER_KIND = {"read": 16, "write": 40}
KILLS_DEFAULT = 16


def digest(data):
    return None if data is None else hashlib.md5(data).hexdigest()


def snapshot(folder):
    """Everything below the folder, links not followed: relative path -> ("folder", mode),
    ("file", mode, MD5) or ("link", its text)."""
    entries = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entries[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entries[relative] = ("folder", stat.S_IMODE(info.st_mode))
            else:
                entries[relative] = ("file", stat.S_IMODE(info.st_mode), digest(read(path)))
    return entries


def content(folder, relative):
    path = on_disk(folder, relative)
    return read(path) if os.path.isfile(path) and not os.path.islink(path) else None


def check_whole_files(folder, where):
    """Every game file old or new (or missing where the patch deletes or adds it), every
    backup missing or old."""
    for relative in sorted(set(OLD) | set(NEW) | set(BACKUPS)):
        data = content(folder, relative)
        if relative in BACKUPS:
            allowed = {"missing": None, "old": OLD[BACKUPS[relative]]}
        else:
            allowed = {"old": OLD.get(relative), "new": NEW.get(relative)}
            if relative in DELETED:
                allowed["missing"] = None
        shown = "missing" if data is None else f"{len(data)} bytes, MD5 {digest(data)}"
        check(data in allowed.values(), f"{where}: {relative} is partial or foreign ({shown}); "
                                        f"allowed: {[name for name, value in allowed.items()]}")


def check_log(folder, where, rerun):
    """The older runs intact after the newest ones; after a rerun its run comes first and
    succeeded."""
    path = os.path.join(folder, "velquin.log")
    check(os.path.isfile(path), f"{where}: velquin.log is gone")
    text = read(path).decode("latin-1")
    if not rerun and text == OLDER_RUNS:
        return
    check(text.endswith(SEPARATOR + OLDER_RUNS), f"{where}: the older runs are not intact:\n{text[-400:]!r}")
    runs = text[:-len(SEPARATOR + OLDER_RUNS)].split(SEPARATOR)
    check(len(runs) <= (2 if rerun else 1), f"{where}: {len(runs)} new runs in velquin.log")
    for run in runs:
        check(run.endswith((SUCCESSFUL, WITH_WARNINGS, FAILED)), f"{where}: a run without its result:\n{run!r}")
    if rerun:
        check(runs[0].endswith((SUCCESSFUL, WITH_WARNINGS)), f"{where}: the rerun did not succeed:\n{runs[0]}")


def killed_run(case, copies, clean, kind, n):
    """Kills a fresh copy's run at the n-th call of the kind, checks what the kill left, runs
    the patch again and compares the folder with the clean run's."""
    fresh = copies.fresh()
    try:
        check_killed_run(case, fresh, clean, kind, n)
    finally:
        # Each copy holds the big file several times over.
        fresh.remove()


def check_killed_run(case, fresh, clean, kind, n):
    run = fresh.patch(f"{kind}:{n}:kill")
    last = run.trace[-1] if run.trace else ""
    where = f"killed at {last}"
    check(run.result.returncode == -signal.SIGKILL,
          f"{kind} {n}: not killed (exit code {run.result.returncode}): {run.result.stderr[-300:]!r}")
    check(last.startswith(f"{kind} {n} "), f"{kind} {n}: the trace ends with {last!r}")
    check_whole_files(fresh.folder, where)
    check_log(fresh.folder, where, rerun=False)

    again = fresh.patch()
    stderr = again.result.stderr.decode("latin-1")
    check(again.result.returncode == 0, f"{where}, then run again: exit code {again.result.returncode}\n{stderr}")
    where += ", then run again"
    check_log(fresh.folder, where, rerun=True)
    after = {name: entry for name, entry in snapshot(fresh.folder).items() if name not in RUN_RECORDS}
    left = sorted(set(after) - set(clean))
    check(not left, f"{where}: left behind: {left}")
    missing = sorted(set(clean) - set(after))
    check(not missing, f"{where}: missing: {missing}")
    differ = {name: (after[name], clean[name]) for name in sorted(after) if after[name] != clean[name]}
    check(not differ, f"{where}: not as after a clean run (found, expected): {differ}")
    values = handoff_values(case, fresh.env)
    check(values == expected_handoff(case, fresh.folder), f"{where}: hand-off values {values}")
    counts = parse_report(again.report)
    for handle in ("file", "find", "mapping", "registry"):
        check(counts[("open", handle)] == 0, f"{where}: {counts[('open', handle)]} {handle} handles left open")


def failures_of(check_one, kills):
    """Runs every kill and checks it; the failures, so that one report shows all of them."""
    def one(kill):
        try:
            check_one(*kill)
            return None
        except Failure as failure:
            return str(failure)

    return [failure for failure in run_all(one, kills) if failure is not None]


def case_crash_anywhere(case):
    require_fault_build(case)
    template = game_folder(case, "template", files=OLD, programs=(TOOL,))
    for relative, mode in MODES.items():
        os.chmod(on_disk(template, relative), mode)
    install_patch(case, template, SCRIPT, NEW, options=("--codec", "zlib"))
    with open(os.path.join(template, "velquin.log"), "wb") as log:
        log.write(OLDER_RUNS.encode("latin-1"))
    case.platform.set_stale_handoff()
    copies = Copies(case, template)

    reference = copies.fresh()
    run = reference.patch()
    check(run.result.returncode == 0, f"the clean run failed: {run.result.stderr!r}")
    for relative in NEW:
        check(content(reference.folder, relative) == NEW[relative], f"the clean run did not extract {relative}")
    for relative, source in BACKUPS.items():
        check(content(reference.folder, relative) == OLD[source], f"the clean run did not back up {relative}")
    clean = {name: entry for name, entry in snapshot(reference.folder).items() if name not in RUN_RECORDS}

    counts = parse_report(run.report)
    kills = []
    for kind in sorted(kind for what, kind in counts if what == "count"):
        calls, targets = calls_of(run.trace, kind)
        check(len(calls) == counts[("count", kind)], f"{kind}: the trace and the count disagree")
        if calls:
            limit = KILLS_PER_KIND.get(kind, KILLS_DEFAULT)
            kills += [(kind, n) for n in sample(calls, targets, limit=limit, margin=1)]
    for kind in ("write", "create", "rename", "close"):
        check(any(k == kind for k, _ in kills), f"the clean run made no {kind} call")
    failures = failures_of(lambda kind, n: killed_run(case, copies, clean, kind, n), kills)
    summary = {kind: counts[("count", kind)] for what, kind in counts if what == "count"}
    killed = [kind for kind, _ in kills]
    print(f"calls {summary}; killed runs {len(kills)}: { {kind: killed.count(kind) for kind in sorted(set(killed))} }")
    check(not failures, f"{len(failures)} of {len(kills)} killed runs:\n" + "\n".join(failures))
