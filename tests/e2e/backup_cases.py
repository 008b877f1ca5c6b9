"""End-to-end cases of Backup in a game folder that others may have prepared: links that lead
out of it, leftovers of a run that was killed, and a destination inside its own source."""

import os
import shutil
import signal
import subprocess

from e2e_common import RUN_TIMEOUT, UNATTENDED_SWITCH, Posix, Skipped, check, check_run_text, run_captured
from e2e_patch import (FAILED, FOUND, SUCCESSFUL, WITH_WARNINGS, failure_text, folder_contents, full_path,
                       game_folder, install_patch, message, on_disk, read, run_patch)

# The name that Backup copies a file under before it is whole (kBackupPartialSuffix), and
# Extract's ("~", kPartialSuffix).
BACKUP_PARTIAL = ".vxbak~"
EXTRACT_PARTIAL = "~"
INVALID_PARAMETER = 87


def log_entries(case, folder, result_line):
    """The entries of the run's log body, sorted (a folder's search has no fixed order), once
    the whole log is checked to be this run's with that body and result line."""
    text = case.log_of(folder)
    found = FOUND.format(case.platform.native_path(folder))
    start = text.find(found)
    check(start >= 0 and text.endswith(result_line), f"log:\n{text}")
    body = text[start + len(found):-len(result_line)]
    check_run_text(case, text, folder, found + body, result_line)
    return sorted(entry + "\r\n\r\n" for entry in body.split("\r\n\r\n") if entry)


def leftovers(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder) for root, _, names in os.walk(folder)
                  for name in names if name.endswith(BACKUP_PARTIAL))


def case_backup_leaves_links_out(case):
    folder = game_folder(case, files={"data\\a.txt": b"a", "data\\sub\\b.txt": b"b", "last.txt": b"old"})
    outside = case.folder("outside")
    secret = os.path.join(outside, "secret.txt")
    with open(secret, "wb") as file:
        file.write(b"owner only")
    os.chmod(secret, 0o600)
    links = {"data\\root": "/", "data\\sub\\up": "..", "data\\out": outside, "data\\secret.txt": secret}
    for relative, target in links.items():
        os.symlink(target, on_disk(folder, relative))
    if not isinstance(case.platform, Posix) and not wine_shows_links(case, on_disk(folder, "data")):
        raise Skipped("this Wine shows a link of the Unix side as its target, not as a link")
    script = b"Backup data\tOld\r\nBackup data\\out\tOld2\r\nExtract last.txt\r\n"
    install_patch(case, folder, script, {"last.txt": b"new"})
    result, _ = case.run(folder)
    check(result.returncode == 0, f"exit code {result.returncode}: {result.stderr!r}")
    warnings = [message("WARNING: unable to backup link '%s'\n\n", full_path(case, folder, relative))
                for relative in [*links, "data\\out"]]
    entries = log_entries(case, folder, WITH_WARNINGS)
    check(entries == sorted(warnings), f"log entries:\n{entries}\nexpected:\n{sorted(warnings)}")
    # Nothing from outside the game folder was copied; the run went on after the warnings.
    backup = folder_contents(on_disk(folder, "Old"))
    expected = {"data": None, os.path.join("data", "a.txt"): b"a", os.path.join("data", "sub"): None,
                os.path.join("data", "sub", "b.txt"): b"b"}
    check(backup == expected, f"Old holds {backup}")
    check(folder_contents(on_disk(folder, "Old2")) == {}, "Old2 is not empty")
    check(read(on_disk(folder, "last.txt")) == b"new", "the line after the backups did not run")
    check(read(secret) == b"owner only", "the outside file changed")


def wine_shows_links(case, folder):
    """Whether Wine lists the links in the folder as links (reparse points) at all."""
    listing = subprocess.run(case.platform.command("cmd", "/c", "dir", case.platform.native_path(folder)),
                             env=case.platform.env, capture_output=True, timeout=RUN_TIMEOUT)
    return b"<SYMLINK" in listing.stdout or b"<JUNCTION>" in listing.stdout


def case_backup_after_a_killed_run(case):
    # A run killed while it copied left its partial copies, and Extract its "~" files: no
    # partial copy counts as a backup, none is copied into one, and the next run makes every
    # backup whole.
    files = {"readme.txt": b"current readme", "data\\a.txt": b"a" * 70000, "data\\b.txt": b"b",
             "data\\a.txt" + EXTRACT_PARTIAL: b"half an extract",
             "data\\b.txt" + BACKUP_PARTIAL: b"half a backup of a source's own",
             "Old\\readme.txt" + BACKUP_PARTIAL: b"curr",
             "Old\\data\\a.txt" + BACKUP_PARTIAL: b"",
             # A backup of an earlier run: the first one, kept.
             "Old\\data\\b.txt": b"first backup"}
    folder = game_folder(case, files=files)
    install_patch(case, folder, b"Backup readme.txt\tOld\r\nBackup data\tOld\r\n")
    warnings = [message("WARNING: unable to backup temporary file '%s'\n\n", full_path(case, folder, relative))
                for relative in ("data\\a.txt" + EXTRACT_PARTIAL, "data\\b.txt" + BACKUP_PARTIAL)]
    result, _ = case.run(folder)
    check(result.returncode == 0, f"exit code {result.returncode}: {result.stderr!r}")
    entries = log_entries(case, folder, WITH_WARNINGS)
    check(entries == sorted(warnings), f"log entries:\n{entries}\nexpected:\n{sorted(warnings)}")
    backup = folder_contents(on_disk(folder, "Old"))
    expected = {"readme.txt": b"current readme", "data": None, os.path.join("data", "a.txt"): b"a" * 70000,
                os.path.join("data", "b.txt"): b"first backup"}
    check(backup == expected, f"Old holds { {name: (data or b'')[:20] for name, data in backup.items()} }")
    check(leftovers(on_disk(folder, "Old")) == [], f"left behind: {leftovers(on_disk(folder, 'Old'))}")


def case_backup_killed_midway(case):
    # The native test build can kill the runner at a chosen call (VEXIL_FAULT=...:kill): killed
    # at the copy's write or at its rename, it leaves no backup; the next run makes it whole.
    if not isinstance(case.platform, Posix):
        raise Skipped("killing at a chosen call is a switch of the POSIX layer")
    big = bytes((i * 13) % 256 for i in range(200000))
    folder = game_folder(case, files={"data\\big.bin": big})
    install_patch(case, folder, b"Backup data\tOld\r\n")
    partial = on_disk(folder, "Old\\data\\big.bin") + BACKUP_PARTIAL
    for kind in ("write", "rename"):
        work = os.path.join(case.work, f"killed-{kind}")
        shutil.copytree(folder, work, symlinks=True)
        count = os.path.join(case.work, f"count-{kind}.txt")
        env = dict(case.platform.env, VEXIL_FAULT_COUNT=count)
        reference = run_captured([case.runner_in(work), UNATTENDED_SWITCH], env)
        check(reference.returncode == 0, f"the counting run failed: {reference.stderr!r}")
        if not os.path.exists(count):
            raise Skipped("this build has no fault injection (VEXIL_FAULT_INJECTION)")
        work_partial = on_disk(work, "Old\\data\\big.bin") + BACKUP_PARTIAL
        calls = [line.split(" ")[1] for line in read(count).decode("latin-1").splitlines()
                 if line.startswith(kind + " ") and line.endswith(" " + work_partial)]
        check(calls, f"no {kind} of {work_partial} in the counting run")
        killed = run_captured([case.runner_in(folder), UNATTENDED_SWITCH],
                              dict(case.platform.env, VEXIL_FAULT=f"{kind}:{calls[-1]}:kill"))
        check(killed.returncode == -signal.SIGKILL, f"killed at the {kind}: exit code {killed.returncode}")
        check(not os.path.exists(on_disk(folder, "Old\\data\\big.bin")), f"killed at the {kind}: a backup was left")
        check(os.path.exists(partial), f"killed at the {kind}: the partial copy is not there")
        run_patch(case, folder, 0, "", SUCCESSFUL)
        check(read(on_disk(folder, "Old\\data\\big.bin")) == big, f"after a kill at the {kind}: not whole")
        check(leftovers(folder) == [], f"left behind: {leftovers(folder)}")
        shutil.rmtree(on_disk(folder, "Old"))
        os.remove(os.path.join(folder, "velquin.log"))


def case_backup_into_its_own_source(case):
    # Refused before anything is copied or made; the message names the arguments as written.
    for index, (source, destination) in enumerate([(".", "Patch Backup"), ("data", "data\\Old"),
                                                   ("data\\", "DATA\\x\\..\\Old")]):
        game = game_folder(case, f"game{index}", files={"data\\a.txt": b"a", "last.txt": b"old"})
        script = b'Backup "%s" "%s"\r\nExtract last.txt\r\n' % (source.encode(), destination.encode())
        install_patch(case, game, script, {"last.txt": b"new"})
        before = folder_contents(game)
        body = message("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", source, destination,
                       failure_text(case, INVALID_PARAMETER))
        run_patch(case, game, 1, body, FAILED)
        after = folder_contents(game)
        del after["velquin.log"]
        check(after == before, f"{source} into {destination}: the game folder changed: "
                               f"{sorted(set(after) ^ set(before))}")
