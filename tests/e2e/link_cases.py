"""Links planted wherever a patch run writes (native test builds only).

Someone who can write into the game folder plants symbolic links at the names the runner
writes, pointing outside it: at every temporary (each Extract's "NAME~", the backup copies'
temporaries and "velquin.log.new", as the trace of a clean run names every file it creates),
at "velquin.log", at Extract targets, and inside a folder that a Backup copies (a link to the
folder's parent, to "/", to a folder outside with an owner-only file, and to that file).

Whatever the run makes of them, nothing outside the game folder is written or read into it:
the outside files keep their contents and permissions, no outside text turns up in a file of
the game folder, in the log or in the output, and every game file holds its old or its new
content. An Extract target that is a link is replaced by the new file, its target untouched;
the Backup of a folder skips the links in it and copies the rest.

A runner that follows a link to "/" would copy the machine's files: each run may create only
a few times the files of a clean run (the layer kills it at the next create) and write no
file beyond a small size.
"""

import os
import secrets
import signal
import stat
import subprocess

from e2e_common import Failure, Skipped, Win32, check
from e2e_fault import Copies, calls_of, require_fault_build
from e2e_patch import game_folder, install_patch, on_disk, read

OLD = {
    "readme.txt": b"old readme\r\n",
    "data\\a.txt": b"data a",
    "data\\sub\\b.txt": b"data b" * 100,
    "Maps\\map.w": b"old map",
}
NEW = {
    "readme.txt": b"new readme\r\n" * 3,
    "new.txt": b"a new file\r\n",
    "data\\sub\\b.txt": b"new data b\r\n",
    "Maps\\map.w": b"new map" * 100,
}
SCRIPT = (b"MustExist Grimhold III.exe\r\n"
          b"Backup readme.txt\tOld\r\n"
          b"Backup data\tOld\r\n"
          b"Extract readme.txt\r\n"
          b"Extract new.txt\r\n"
          b"Extract data\\sub\\b.txt\r\n"
          b"Extract Maps\\map.w\r\n")
EXTRACTED = ("readme.txt", "new.txt", "data\\sub\\b.txt", "Maps\\map.w")
# Each run of the runner writes no file beyond 1 or 2 MiB (ulimit counts blocks of 512 or
# 1024 bytes, as the shell has it) and ends within far more time than it needs.
LIMITED = ("sh", "-c", 'ulimit -f 2048 && exec "$@"', "sh")
RUN_SECONDS = 30


class Outside:
    """A folder outside the game folder, only its owner's, with owner-only files whose text
    carries a token that no game file has."""

    def __init__(self, base):
        self.token = b"OUTSIDE-" + secrets.token_hex(8).encode()
        self.folder = os.path.join(base, "outside")
        os.makedirs(self.folder, mode=0o700)
        self.count = 0
        self.secret = self.file("secret")

    def file(self, label):
        self.count += 1
        path = os.path.join(self.folder, f"{self.count}-{label.replace('/', '_')}.txt")
        with open(path, "wb") as out:
            out.write(self.token + f" {label}\n".encode())
        os.chmod(path, 0o600)
        return path

    def snapshot(self):
        """Every entry's permissions and a file's content, the folder's own included."""
        entries = {".": (stat.S_IMODE(os.lstat(self.folder).st_mode), None)}
        for parent, folders, files in os.walk(self.folder):
            for name in folders + files:
                path = os.path.join(parent, name)
                info = os.lstat(path)
                entries[os.path.relpath(path, self.folder)] = (
                    stat.S_IMODE(info.st_mode), read(path) if stat.S_ISREG(info.st_mode) else None)
        return entries


def plant(folder, relative, target):
    path = on_disk(folder, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)


def plant_temporaries(folder, outside, temporaries):
    for relative in temporaries:
        plant(folder, relative, outside.file(relative))


def plant_log(folder, outside, temporaries):
    plant(folder, "velquin.log", outside.file("log"))


def plant_targets(folder, outside, temporaries):
    # One over an existing file that no Backup copies, one where the file is new.
    for relative in ("Maps\\map.w", "new.txt"):
        if os.path.lexists(on_disk(folder, relative)):
            os.remove(on_disk(folder, relative))
        plant(folder, relative, outside.file(relative))


def plant_in_backup(folder, outside, temporaries):
    plant(folder, "data\\up", "..")
    plant(folder, "data\\root", "/")
    plant(folder, "data\\away", outside.folder)
    plant(folder, "data\\secret.lnk", outside.secret)


def check_targets_replaced(folder, result):
    check(result.returncode == 0, f"exit code {result.returncode}: {result.stderr[-500:]!r}")
    for relative in ("Maps\\map.w", "new.txt"):
        path = on_disk(folder, relative)
        check(not os.path.islink(path) and os.path.isfile(path), f"{relative} is still a link")
        check(read(path) == NEW[relative], f"{relative} does not hold the new file")


def check_links_skipped(folder, result):
    check(result.returncode == 0, f"exit code {result.returncode}: {result.stderr[-500:]!r}")
    backup = on_disk(folder, "Old\\data")
    copied = sorted(os.path.relpath(os.path.join(parent, name), backup)
                    for parent, folders, files in os.walk(backup) for name in folders + files)
    check(copied == ["a.txt", "sub", "sub/b.txt"], f"the backup of data holds {copied}")
    check(read(os.path.join(backup, "a.txt")) == OLD["data\\a.txt"], "Old/data/a.txt is not the old file")


# What is planted, and what the run must make of it beyond leaving the outside alone.
PLANTS = [
    ("temporaries", plant_temporaries, None),
    ("log", plant_log, None),
    ("targets", plant_targets, check_targets_replaced),
    ("backed-up folder", plant_in_backup, check_links_skipped),
]


def check_nothing_crossed(folder, outside, before, result, limit):
    check(result.returncode != -signal.SIGKILL, f"killed after {limit} files created: it followed a link")
    after = outside.snapshot()
    changed = {name: (oct(before.get(name, (0, None))[0]), oct(entry[0]), (entry[1] or b"")[:60])
               for name, entry in after.items() if before.get(name) != entry}
    changed.update({name: "gone" for name in before if name not in after})
    check(not changed, f"outside entries changed (mode before, mode, content): {changed}")
    check(outside.token not in result.stdout + result.stderr, f"outside text in the output")
    for parent, folders, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                check(outside.token not in read(path), f"outside text in {os.path.relpath(path, folder)}")
    for relative in sorted(set(OLD) | set(NEW)):
        path = on_disk(folder, relative)
        if os.path.isfile(path) and not os.path.islink(path):
            check(read(path) in (OLD.get(relative), NEW.get(relative)), f"{relative} is neither old nor new")


def case_links_everywhere(case):
    if isinstance(case.platform, Win32):
        raise Skipped("links are planted natively only: the suite needs the POSIX layer's counting switch")
    require_fault_build(case)
    template = game_folder(case, "template", files=OLD)
    install_patch(case, template, SCRIPT, NEW)
    copies = Copies(case, template)

    # Every file that a clean run creates and does not keep is a temporary.
    reference = copies.fresh()
    run = reference.patch()
    check(run.result.returncode == 0, f"the clean run failed: {run.result.stderr!r}")
    prefix = reference.folder + "/"
    _, created = calls_of(run.trace, "create")
    check(all(path.startswith(prefix) for path in created), f"a file created outside the game folder: {created}")
    temporaries = {path[len(prefix):].replace("/", "\\") for path in created if not os.path.lexists(path)}
    temporaries |= {relative + "~" for relative in EXTRACTED} | {"velquin.log.new"}
    limit = 3 * len(created) + 10

    failures = []
    for label, planting, expected in PLANTS:
        fresh = copies.fresh()
        outside = Outside(fresh.base)
        planting(fresh.folder, outside, sorted(temporaries))
        before = outside.snapshot()
        try:
            try:
                result = fresh.patch(f"create:{limit}:kill", prefix=LIMITED, timeout=RUN_SECONDS).result
            except subprocess.TimeoutExpired:
                raise Failure(f"still running after {RUN_SECONDS} s: it followed a link") from None
            check_nothing_crossed(fresh.folder, outside, before, result, limit)
            if expected is not None:
                expected(fresh.folder, result)
        except Failure as failure:
            failures.append(f"{label}: {failure}")
    print(f"temporaries {sorted(temporaries)}")
    check(not failures, "\n".join(failures))
