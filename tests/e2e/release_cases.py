"""Patches made by `tvx make-patch` from two releases of a game folder, applied by the real
runner to a copy of the old release: afterwards the folder must be the new release exactly,
besides the backups (which must hold the old release's files that changed or went), the
runner's log "velquin.log", the patch program itself and the record of the started updater.

A table of release pairs covers added, changed, removed and renamed files, nested and empty
folders, empty files, files of a few MiB and names with blanks; the sample releases of
samples/releases run the same way. All of them run on both targets: under Wine with the
Windows runner, whose payload the native tvx makes and checks.
"""

import os
import random
import shutil

from e2e_common import Failure, Win32, check
from e2e_patch import (SAMPLES, STARTED, UPDATER, check_started, folder_contents, game_folder, on_disk,
                       require_tools, tvx)

BACKUP = "Backup"
# What a run adds to the game folder besides the backups.
RUN_FILES = {"velquin.log", STARTED, "velquin-started.txt"}


def put(folder, files):
    """Writes the files (relative path with backslashes: bytes, or None for an empty folder)."""
    for relative, data in files.items():
        path = on_disk(folder, relative)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            os.remove(path)
        with open(path, "wb") as out:
            out.write(data)


def remove(folder, relatives):
    for relative in relatives:
        path = on_disk(folder, relative)
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def make_patch(case, old, new, *options):
    """The patch program that tvx make-patch makes of the releases for this build's runner."""
    require_tools(case)
    program = os.path.join(case.work, f"patch-{len(os.listdir(case.work))}")
    args = case.platform.args
    out = tvx(case, "make-patch", old, new, "--runner", case.platform.daskell, "--weak", args.weak_key,
              "--strong", args.strong_key, "-o", program, *options)
    check(f"make-patch: wrote {program}: " in out, f"tvx make-patch says nothing of {program}:\n{out}")
    return program


def apply(case, old, program, name):
    """A copy of the old release with the patch program in it, run: the copy's folder."""
    target = os.path.join(case.work, name)
    shutil.copytree(old, target, symlinks=True)
    shutil.copy2(program, case.runner_in(target))
    result, _ = case.run(target)
    check(result.returncode == 0, f"{name}: exit code {result.returncode}:\n{case.log_of(target)}")
    return target


def check_patched(case, target, old, new, kept_folders=()):
    """The target is the new release, its backups the old release's files that changed or went."""
    runner = os.path.basename(case.runner_in(target))
    after = folder_contents(target)
    before = folder_contents(old)
    expected = folder_contents(new)
    for folder in kept_folders:
        expected[folder] = None
    got = {path: data for path, data in after.items()
           if path not in RUN_FILES and path != runner and path != BACKUP and not path.startswith(BACKUP + os.sep)}
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    wrong = sorted(path for path in set(expected) & set(got) if expected[path] != got[path])
    check(not missing and not extra and not wrong,
          f"{target} after the patch: missing {missing}, unexpected {extra}, different {wrong}")
    for path, data in before.items():
        if data is None or expected.get(path) == data:
            continue
        backup = os.path.join(BACKUP, path)
        check(after.get(backup) == data, f"{backup}: not the old release's file")
    backups = [path for path, data in after.items() if path.startswith(BACKUP + os.sep) and data is not None]
    for backup in backups:
        source = backup[len(BACKUP) + 1:]
        check(source in before and expected.get(source) != before[source], f"{backup}: a backup of what stays")


def noise(seed, size):
    generator = random.Random(seed)
    return bytes(generator.getrandbits(8) for _ in range(size))


def big(seed, size):
    """Data of a few MiB that compresses somewhat, made fast: runs of a random pattern."""
    pattern = noise(seed, 4096)
    return (pattern * (size // len(pattern) + 1))[:size]


# name, old release's files, the new release's changes (files put, paths removed), and the
# folders of the old release that stay (the runner removes no folder).
RELEASE_PAIRS = [
    ("added", {"readme.txt": b"1.0"},
     {"readme.txt": b"1.0", "new.txt": b"new", "Data\\new\\c.bin": noise(1, 3000)}, [], []),
    ("changed", {"readme.txt": b"1.0", "Data\\a.map": noise(2, 5000), "Data\\b.map": b"abcd"},
     {"readme.txt": b"1.1 is longer", "Data\\a.map": noise(3, 7000), "Data\\b.map": b"abce"}, [], []),
    ("removed", {"a.txt": b"a", "b.txt": b"b", "Data\\keep.txt": b"k", "Data\\gone.txt": b"g"},
     {}, ["b.txt", "Data\\gone.txt"], []),
    ("renamed", {"Maps\\old name.map": noise(4, 2000), "x.txt": b"x"},
     {"Maps\\new name.map": noise(4, 2000), "y.txt": b"x"}, ["Maps\\old name.map", "x.txt"], []),
    ("nested_folders", {"A\\a.txt": b"a"},
     {"A\\B\\C\\D\\deep.txt": b"deep", "A\\B\\side.txt": b"side", "A\\E\\F": None, "G": None}, [], []),
    ("empty_files", {"empty.txt": b"", "full.txt": b"full"},
     {"empty.txt": b"no longer empty", "full.txt": b"", "Data\\new empty.txt": b""}, [], []),
    ("big_file", {"Data\\big.bin": big(5, 3 << 20), "small.txt": b"s"},
     {"Data\\big.bin": big(6, 4 << 20) + b"end", "Data\\big2.bin": big(7, 2 << 20)}, [], []),
    ("names_with_blanks", {"My Maps\\First Map.w": b"first", "Read me.txt": b"r"},
     {"My Maps\\First Map.w": b"first, improved", "New Folder\\a b c.txt": b"abc"}, ["Read me.txt"], []),
    ("removed_folder", {"Old\\Sub\\x.txt": b"x", "a.txt": b"a"},
     {}, ["Old"], ["Old", os.path.join("Old", "Sub")]),
]


def case_release_pairs(case):
    for name, old_files, changes, removed, kept in RELEASE_PAIRS:
        old = game_folder(case, f"{name}-old", files=old_files)
        new = os.path.join(case.work, f"{name}-new")
        shutil.copytree(old, new, symlinks=True)
        put(new, changes)
        remove(new, removed)
        program = make_patch(case, old, new)
        target = apply(case, old, program, f"{name}-patched")
        try:
            check_patched(case, target, old, new, kept)
        except Failure as error:
            raise Failure(f"{name}: {error}") from None
        check_started(case, target, [(UPDATER, "", case.platform.native_path(target))], f"{name}: started")


def case_release_execute_and_require(case):
    # The program required, the backup folder and the Execute line as the author gives them.
    old = game_folder(case, "old", files={"Bin\\game.dat": b"1.0", "a.txt": b"1"})
    new = os.path.join(case.work, "new")
    shutil.copytree(old, new, symlinks=True)
    put(new, {"a.txt": b"2"})
    program = make_patch(case, old, new, "--require", "Bin\\game.dat", "--backup-folder", "Saved\\1.0",
                         "--execute", f"{UPDATER} -from make-patch")
    target = apply(case, old, program, "patched")
    after = folder_contents(target)
    check(after.get(os.path.join("Saved", "1.0", "a.txt")) == b"1", "no backup of a.txt in Saved\\1.0")
    check(after.get("a.txt") == b"2", "a.txt was not patched")
    check_started(case, target, [(UPDATER, "-from make-patch", case.platform.native_path(target))])


def case_release_sample(case):
    # samples/releases: 1.0 patched to 1.1. A Windows runner cannot start the sample's stand-in
    # updater, a shell script: under Wine both releases carry the sample game's real updater.
    old = os.path.join(SAMPLES, "releases", "1.0")
    new = os.path.join(SAMPLES, "releases", "1.1")
    if isinstance(case.platform, Win32):
        updater = os.environ.get("DASKELL_E2E_UPDATER", "")
        check(os.path.exists(updater), "DASKELL_E2E_UPDATER names no updater of this build")
        releases = []
        for release in (old, new):
            copy = os.path.join(case.work, os.path.basename(release))
            shutil.copytree(release, copy, symlinks=True)
            shutil.copyfile(updater, os.path.join(copy, UPDATER))
            releases.append(copy)
        old, new = releases
    program = make_patch(case, old, new)
    target = apply(case, old, program, "game")
    check_patched(case, target, old, new)
