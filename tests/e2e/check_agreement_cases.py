"""tvx check against the real run: random scripts in random game folders (seeded, so that a
failure can be replayed), each checked with tvx check and then run by the native runner.
They must agree line by line: the result line, the messages of every line in the order of
the lines (the first failing line among them), and the programs started.

What the runner logs is compared as the first line of each message (the line after it is the
system's text for an error code). The messages of one line are compared as a set: a folder's
backup warns of its links in the order of the system's search of the folder.

The programs in these folders are small shell scripts that record their start, so that the
patches stay small; the runner starts a file that begins with "#!" as the system does.
"""

import concurrent.futures
import os
import random
import re
import subprocess
import time

from e2e_common import GAME_EXE, RUN_TIMEOUT, Case, Skipped, check, run_captured
from e2e_patch import build_archive, require_tools, tvx

SEED = 1917
SCENARIOS = 300
WORKERS = 8

# A program that records its start in its current folder.
PROGRAM = b'#!/bin/sh\nprintf "%s\\n" "${0##*/}" >> started.txt\n'
TEXT = b"just some text\n"

# What a game folder may hold: relative path -> bytes (None: a folder), each present or not.
GAME_FILES = {
    "a.txt": b"a",
    "b.dat": b"bbbb",
    "Maps/m1.w": b"m1",
    "Maps/m2.w": b"m2",
    "Maps/Sub/s.w": b"s",
    "Maps/c.w~": b"half",
    "Data/d.bin": b"d",
    "Old/a.txt": b"first backup",
    "Old/Maps": None,
    "dir.txt": None,
    "NewDir": None,
    "tools/up.exe": PROGRAM,
}
# The updater's file, in one of these forms (or none).
UPDATER_FORMS = ["program", "no execute bit", "empty", "text", "missing"]
# What the archive may hold besides the script: stored name -> bytes.
STORED = {
    "a.txt": b"new a",
    "new.txt": b"new file",
    "Maps\\m1.w": b"new m1",
    "Maps\\new.w": b"new map",
    "Data\\d.bin": b"new d",
    "NewDir\\x.txt": b"x",
    "ro.txt": b"new ro",
    "dir.txt": b"a file for a folder's name",
    "tools\\up.exe": PROGRAM,
}
STORED_UPDATER = {"program": PROGRAM, "empty": b"", "text": TEXT}

PATHS = ["a.txt", "a.txt\\", "b.dat", "Maps", "Maps\\", "Maps\\m1.w", "Maps\\link.w", "ld", "ld\\", "ro.txt",
         "missing.txt", "Maps\\..\\a.txt", "Maps\\.\\m2.w", ".", "Old\\a.txt", "VELQUIN.EXE", "dir.txt", "NewDir",
         "NewDir\\x.txt", "Data\\d.bin", "Maps\\c.w~", "Maps\\Sub", "new.txt", "a.txt\\..\\b.dat", "tools"]
NAMES = list(STORED) + ["VELQUIN.EXE", "missing.bin", "maps\\M1.w"]
PROGRAMS = ["VELQUIN.EXE", "VELQUIN", "velquin.exe /s", "tools\\up.exe -x", "tools\\up", "a.txt", "missing.exe",
            "Old\\VELQUIN.EXE", "Maps", "tools\\up.exe\\"]
DESTINATIONS = ["Old", "Backup", "Old\\Deep", "Maps\\Old", ".\\Old", "Old\\", "a.txt", "Backup\\Two", "NewDir"]
FOLDERS = ["NewDir", "NewDir\\Sub", "a.txt", "..\\x", "Maps\\New\\Deeper", "Old"]
BROKEN = ["Frobnicate x", "Delete", "Backup Maps", "Backup", "\"Extract\"", "MustExist", "Execute", "MakeFolder",
          "Extract  ", "Delete\t"]


# Verdicts of tvx check that some scenario must reach: the rules of what may be replaced and
# started, of a backup into its own source, of paths that end in a separator and of finding
# the game.
COVERED = [
    " is read-only; the runner does not replace it",
    "cannot be started: it is no program",
    "cannot be started: it may not be executed",
    " lies in the source, whose backup would copy its own copies",
    "ok: starts ",
    "is a link, which Backup never follows",
    "fails in every game folder: ERROR: unknown command",
    "the script runs there",
    "finds no game there",
]


def word(rng, name):
    """The command word as a script may spell it: letter case does not matter."""
    return rng.choice([name, name.lower(), name.upper()])


def script_line(rng):
    kind = rng.choice(["Delete", "Extract", "Extract", "Execute", "Backup", "Backup", "MustExist", "MakeFolder",
                       "broken"])
    if kind == "broken":
        return rng.choice(BROKEN)
    if kind == "Delete" or kind == "MustExist":
        return f"{word(rng, kind)} {rng.choice(PATHS)}"
    if kind == "Extract":
        return f"{word(rng, kind)} {rng.choice(NAMES)}"
    if kind == "Execute":
        return f"{word(rng, kind)} {rng.choice(PROGRAMS)}"
    if kind == "MakeFolder":
        return f"{word(rng, kind)} {rng.choice(FOLDERS)}"
    source, destination = rng.choice(PATHS), rng.choice(DESTINATIONS)
    # A destination inside the source through the link "ld" is refused by neither: the runner
    # compares the names, and copies its own copies until their paths are too long. Left out
    # here: what it logs then depends on how deep the system lets it go.
    if source.startswith("ld\\") and destination.startswith("Maps\\"):
        destination = "Old"
    if rng.random() < 0.5:
        return f"{word(rng, kind)} {source}\t{destination}"
    return f"{word(rng, kind)} \"{source}\" \"{destination}\""


def scenario(rng, index):
    """One case: the game folder's files, the updater's form, where the game is found, the
    archive's files and the script."""
    files = {name: data for name, data in GAME_FILES.items() if rng.random() < 0.6}
    lines = [script_line(rng) for _ in range(rng.randint(1, 7))]
    # The earlier lines' effects matter most when the later lines meet them.
    if rng.random() < 0.3:
        lines.insert(0, "Backup Maps\tOld")
    if rng.random() < 0.2:
        lines.insert(rng.randint(0, len(lines)), "")
    stored = {name: data for name, data in STORED.items() if rng.random() < 0.7}
    updater = rng.choice(list(STORED_UPDATER) + [None])
    if updater is not None:
        stored["VELQUIN.EXE"] = STORED_UPDATER[updater]
    return {
        "index": index,
        "files": files,
        "read_only": rng.random() < 0.5,
        "links": rng.random() < 0.5,
        "updater": rng.choice(UPDATER_FORMS),
        # beside: the game's program beside the runner; registry: only in the folder that the
        # registry names; none: nowhere.
        "game": rng.choices(["beside", "registry", "none"], [18, 1, 1])[0],
        "stored": stored,
        "script": rng.choice(["\r\n", "\n"]).join(lines) + rng.choice(["", "\r\n"]),
    }


def make_folder(folder, plan):
    for relative, data in plan["files"].items():
        path = os.path.join(folder, *relative.split("/"))
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        if data == PROGRAM:
            os.chmod(path, 0o755)
    if plan["read_only"]:
        with open(os.path.join(folder, "ro.txt"), "wb") as out:
            out.write(b"read-only")
        os.chmod(os.path.join(folder, "ro.txt"), 0o444)
    if plan["links"]:
        os.makedirs(os.path.join(folder, "Maps"), exist_ok=True)
        os.symlink("../b.dat", os.path.join(folder, "Maps", "link.w"))
        os.symlink("Maps", os.path.join(folder, "ld"))
    form = plan["updater"]
    if form != "missing":
        data = {"program": PROGRAM, "no execute bit": PROGRAM, "empty": b"", "text": TEXT}[form]
        path = os.path.join(folder, "VELQUIN.EXE")
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, 0o644 if form == "no execute bit" else 0o755)


def build_patch(case, plan, program):
    archive = build_archive(case, plan["script"].encode(), plan["stored"])
    # Forced: the payload check of append refuses scripts that fail in every folder, and
    # those are part of what is compared.
    tvx(case, "append", case.platform.daskell, archive, "-o", program, "--force")


def predicted(out):
    """tvx check's prediction: (result, [(where, [first lines logged])], [programs started])."""
    result = None
    groups = []
    programs = []
    where = "before the script"
    for line in out.splitlines():
        if line.startswith("line "):
            where = line
            groups.append((where, []))
        elif line.startswith("start: "):
            where = line
            groups.append((where, []))
        elif line.startswith("  logs: "):
            if not groups or groups[-1][0] != where:
                groups.append((where, []))
            groups[-1][1].append(line[len("  logs: "):])
        elif line.startswith("  ok: starts "):
            programs.append(os.path.basename(line[len("  ok: starts "):].replace("\\", "/")))
        elif line.startswith("result: "):
            text = line[len("result: "):]
            result = ("failed" if text.startswith("the run would fail") else
                      "warnings" if text.startswith("the run would succeed with warnings") else
                      "successful" if text == "the run would succeed" else text)
    return result, [group for group in groups if group[1]], programs


def observed(log):
    """The run's log: (result, [first lines of its messages])."""
    heads = []
    result = None
    for line in log.split("\r\n"):
        if re.match(r"(ERROR|WARNING|NOTE): ", line):
            heads.append(line)
        elif line.startswith("RESULT: Daskell "):
            result = {"successful": "successful", "succeeded with warnings noted above": "warnings",
                      "failed": "failed"}.get(line[len("RESULT: Daskell "):], line)
    return result, heads


def compare(check_out, check_code, run_code, log, started):
    result, groups, programs = predicted(check_out)
    run_result, heads = observed(log)
    problems = []
    if result != run_result:
        problems.append(f"result: check says {result}, the run {run_result}")
    if (check_code == 0) != (run_code == 0):
        problems.append(f"exit status: check {check_code}, runner {run_code}")
    at = 0
    for where, logged in groups:
        got = heads[at:at + len(logged)]
        if sorted(got) != sorted(logged):
            problems.append(f"{where}: check says it logs {logged}, the run logged {got}")
            break
        at += len(logged)
    else:
        if at != len(heads):
            problems.append(f"the run logged more than check says: {heads[at:]}")
    if programs != started:
        problems.append(f"programs started: check says {programs}, the run started {started}")
    return problems


def run_one(platform_class, args, plan):
    case = Case(platform_class, args)
    try:
        root = case.folder("root")
        game = os.path.join(root, "game")
        os.makedirs(game)
        make_folder(game, plan)
        elsewhere = os.path.join(root, "installed")
        if plan["game"] != "none":
            target = game if plan["game"] == "beside" else elsewhere
            os.makedirs(target, exist_ok=True)
            with open(os.path.join(target, GAME_EXE), "wb") as out:
                out.write(b"MZ")
            if plan["game"] == "registry":
                make_folder(elsewhere, plan)
                case.platform.set_install_path(elsewhere)
        program = case.runner_in(game)
        build_patch(case, plan, program)
        checked = subprocess.run([args.tvx, "check", program, game], capture_output=True, text=True,
                                 env=case.platform.env, timeout=RUN_TIMEOUT)
        ran = run_captured(case.platform.command(program, "/quiet"), case.platform.env)
        patched = elsewhere if plan["game"] == "registry" else game
        log_path = os.path.join(patched, "velquin.log")
        log = open(log_path, "rb").read().decode("latin-1") if os.path.exists(log_path) else ""
        started_path = os.path.join(patched, "started.txt")
        expected = predicted(checked.stdout)[2]
        # The runner waits 2 seconds for each program; on a loaded machine one may still be
        # on its way after that.
        deadline = time.monotonic() + 15
        while True:
            started = open(started_path).read().split() if os.path.exists(started_path) else []
            if len(started) >= len(expected) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        problems = compare(checked.stdout, checked.returncode, ran.returncode, log, started)
        if problems:
            return (f"scenario {plan['index']} (seed {SEED}): " + "; ".join(problems) +
                    f"\nscript:\n{plan['script']}\nplan: {plan}\ncheck:\n{checked.stdout}{checked.stderr}\nlog:\n{log}",
                    checked.stdout)
        return None, checked.stdout
    finally:
        case.cleanup()


def case_check_agrees_with_the_run(case):
    if case.platform.separator != "/":
        raise Skipped("tvx check predicts the native runner, which this build lacks")
    require_tools(case)
    rng = random.Random(SEED)
    plans = [scenario(rng, index) for index in range(SCENARIOS)]
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        outcomes = list(pool.map(lambda plan: run_one(type(case.platform), case.platform.args, plan), plans))
    failures = [problem for problem, _ in outcomes if problem is not None]
    check(not failures, f"{len(failures)} of {SCENARIOS} scenarios disagree; the first:\n" +
          "\n\n".join(failures[:2]))
    # The scenarios must keep meeting the rules where check and the run once disagreed.
    reports = "\n".join(out for _, out in outcomes)
    for verdict in COVERED:
        check(verdict in reports, f"no scenario gets the verdict {verdict!r}: the scenarios no longer cover it")
