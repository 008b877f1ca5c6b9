"""Fault injection over a whole patch run (native test builds only).

The patch uses every command. A first run counts the calls that the layer's fault switch can
fail (VEXIL_FAULT_COUNT): reads, writes, creating opens, renames, registry changes, file
deletions, new folders and closes. Then, for each kind and each n up to its count (sampled
where the count is large), a fresh copy of the game folder and the registry is patched with
the n-th call of that kind failing (VEXIL_FAULT). Each faulted run records which file or
registry value each call was on, and that tells the step that the fault hit, and so what the
run must show:

- a read of the patch program: the archive's file unit tries a failed read again, so one
  failed read changes nothing; one that fails on every try, or a program whose reads fail
  from then on, fails the run with the message of opening the archive, of authenticating it
  (the strong signature's check reads the whole archive, and a read that fails there is
  reported with its error: the weak signature does not stand in for a check that never
  ran) or of loading from it (loading the script has no message of its own);
- a read, write, create or close in a Backup's copy: the copy message; the run fails. The
  close of a file that was only read (a copy's source, the patch program, the older log)
  loses nothing and is ignored;
- a create, write, close or rename of an Extract's file beside its target ("~"): the
  create, write or output message; the run fails;
- a folder that a Backup makes: the create-directory message; the run fails;
- a failed Delete: its warning; the run succeeds with warnings. A failure to delete the old
  program's "daskell.log" is ignored;
- a registry change of a hand-off value: the registry error for saving it; the run fails,
  except for "KeepFiles", whose failure is a warning only. The deletion of the old key is
  neither logged nor counted, and the run succeeds;
- a read of the existing "velquin.log", or a create, write, close or rename of the new one
  beside it: the log step, which reports nothing; the run succeeds and "velquin.log" is the
  older file, byte for byte.

After every run: the exit code and the result line fit the step, the log names the step with
its message and the injected error's text, a failed run's dialog shows that text,
"velquin.log" holds the older runs intact, every game file holds either its old or its new
content, a backup copy is whole or missing, nothing with a "~", ".new" or ".tmp" ending is
left, the hand-off values are those the step leaves, the queued program ran only if the run
succeeded, and no memory block and no handle was left at the end.
"""

import os

from backup_cases import BACKUP_PARTIAL
from e2e_common import SEPARATOR, Failure, check, check_run_text, unattended_dialog
from e2e_fault import (Copies, calls_of, expected_handoff, handoff_values, parse_report, require_fault_build,
                       run_all, sample, traced_call)
from e2e_patch import (FAILED, FOUND, SUCCESSFUL, WITH_WARNINGS, failure_text, game_folder, install_patch,
                       message, on_disk, read, check_started)

# The injected error of each kind: distinct codes, so that the log shows which fault it met.
FAULT_ERRORS = {"read": 23, "write": 112, "create": 32, "rename": 33, "registry": 1016, "delete": 19, "folder": 82,
                "close": 1117}
NOT_ARCHIVE = 0x8510006C
HANDLE_EOF = 38
# The file unit under an archive tries a failed read this often.
ARCHIVE_READ_ATTEMPTS = 3
# Calls that fail from the n-th on, on its file: all of them.
PERSISTENT = 100000

OLD = {
    "readme.txt": b"old readme\r\n",
    "obsolete.txt": b"to be deleted",
    "data\\a.txt": b"data a",
    "data\\sub\\b.txt": b"data b" * 100,
    "Maps\\keep.w": b"kept map",
}
NEW = {
    "readme.txt": b"new readme, longer than the old one\r\n" * 3,
    "new.txt": b"a new file\r\n",
    # Several sectors, compressed.
    "Maps\\new.w": bytes((i * 7) % 251 for i in range(40000)),
}
SCRIPT = (b"MustExist Grimhold III.exe\r\n"
          b"Backup readme.txt\tOld\r\n"
          b"Backup data\tOld\r\n"
          b"Delete obsolete.txt\r\n"
          b"Extract readme.txt\r\n"
          b"Extract new.txt\r\n"
          b"Extract Maps\\new.w\r\n"
          b"Execute tool.exe one\r\n")
TOOL = "tool.exe"
# Backup copies: relative path of the copy -> its source.
BACKUPS = {"Old\\readme.txt": "readme.txt", "Old\\data\\a.txt": "data\\a.txt",
           "Old\\data\\sub\\b.txt": "data\\sub\\b.txt"}
OLDER_RUNS = ("Quorvane Daskell v2.73 compiled on Jun 23 2016\r\nAn older run\r\n\r\n"
              "RESULT: Daskell successful\r\n\r\n")
STALE = ("REG_SZ", "from an older run")
TEMPORARY_ENDINGS = ("~", ".new", ".tmp")


class Scenario:
    """A game folder with the patch program and an older log, and a registry with a stale
    hand-off key: the template that each run copies."""

    def __init__(self, case):
        self.case = case
        template = game_folder(case, "template", files=OLD, programs=(TOOL,))
        # Sectors of 4 KiB, so that the compressed file has several to fail one by one.
        install_patch(case, template, SCRIPT, NEW, options=("--codec", "zlib", "--sector-shift", "3"))
        with open(os.path.join(template, "velquin.log"), "wb") as log:
            log.write(OLDER_RUNS.encode("latin-1"))
        case.platform.set_stale_handoff()
        self.copies = Copies(case, template)

    def run(self, fault=None):
        """Runs a fresh copy with the fault (none for the counting run); returns its folder, its
        result, its environment, and the trace and report lines of its counting file."""
        fresh = self.copies.fresh()
        run = fresh.patch(fault)
        return fresh.folder, run.result, fresh.env, run.trace, run.report


class Expectation:
    """What a run whose fault hit a given step must show: its outcome ("failed", "warned",
    "succeeded", "log" for the log step, or "failed or succeeded"), and the entries of which
    the log's body must be one."""

    def __init__(self, outcome, bodies=("",), kept=()):
        self.outcome = outcome
        self.bodies = bodies
        self.kept = kept  # files that a successful run leaves as they were


def expect(case, folder, kind, n, target, times, error_text, reference):
    """The step that the fault hit, from its target. reference: the unfaulted run's trace."""
    native = case.platform.native_path(folder) + "/"
    full = lambda relative: native + relative.replace("\\", "/")
    relative = target[len(native):] if target.startswith(native) else None
    if kind == "registry":
        change, _, name = target.partition(" ")
        if change == "delete-key":
            return Expectation("succeeded")
        if change == "create-key":
            # The key is opened afresh for each value: the save of the next value fails.
            registry = [line.split(" ", 2)[2] for line in reference if line.startswith("registry ")]
            name = next(entry.split(" ", 1)[1] for entry in registry[n - 1:] if entry.startswith("set "))
        # The registry error shows the system's text with its own line end.
        entry = message("Registry error saving key 'Patch\\%s'\n%s\n\n\n", name, error_text)
        return Expectation("warned" if name == "KeepFiles" else "failed", (entry,))
    check(relative is not None, f"a {kind} outside the game folder: {target}")
    if kind == "close" and (relative in ("velquin.log", os.path.basename(case.runner_in(folder))) or
                            relative.replace("/", "\\") in OLD):
        # A file that was only read: nothing of it is lost, and the run goes on.
        return Expectation("succeeded")
    if relative in ("velquin.log", "velquin.log.new"):
        return Expectation("log")
    if relative == os.path.basename(case.runner_in(folder)):
        check(kind == "read", f"a {kind} of the patch program")
        if times < ARCHIVE_READ_ATTEMPTS:
            # The archive's file unit tries a failed read again: the run goes on unharmed.
            return Expectation("succeeded")
        bodies = [message("ERROR: can't open archive: '%s'\n%s\n\n", target, error_text),
                  # A read that fails while the header is looked for ends the search as a
                  # short read does: no header was found.
                  message("ERROR: can't open archive: '%s'\n%s\n\n", target, failure_text(case, NOT_ARCHIVE)),
                  # The strong signature's check met the failed read.
                  unreadable_for_strong_check(error_text),
                  # Loading the script fails without a message of its own.
                  ""]
        # Sectors that cannot be read deliver nothing, and the load ends as at the file's end.
        bodies += [message("ERROR: unable to load file '%s' from patch archive\n%s\n\n", name, text)
                   for name in NEW for text in (error_text, failure_text(case, HANDLE_EOF))]
        if times >= PERSISTENT:
            return Expectation("failed", bodies)
        # A sector read that fails on all its tries goes on when the direct re-read of the
        # sector succeeds.
        return Expectation("failed or succeeded", bodies)
    stored = relative.replace("/", "\\")
    if kind == "delete":
        if stored == "daskell.log":
            # The old program's log is deleted when there is one; a failure is ignored.
            return Expectation("succeeded")
        check(stored == "obsolete.txt", f"a delete of {relative}")
        return Expectation("warned", (message("WARNING: unable to delete file '%s'\n%s\n\n", full(stored),
                                              error_text),), kept=(stored,))
    if kind == "folder":
        # The destination named by the script is reported as written there, a folder made for
        # a folder's backup by its full path.
        shown = "Old" if stored == "Old" else full(stored)
        check(stored in ("Old", "Old\\data", "Old\\data\\sub"), f"a folder made at {relative}")
        return Expectation("failed", (message("ERROR: unable to create directory '%s'\n%s\n\n", shown, error_text),))
    if stored.endswith(BACKUP_PARTIAL):
        # A Backup's copy, made beside its backup under a name of its own: the copy message.
        stored = stored[:-len(BACKUP_PARTIAL)]
    elif stored.endswith("~"):
        words = {"create": "create", "write": "write", "rename": "output", "close": "output"}
        check(kind in words, f"a {kind} of {relative}")
        return Expectation("failed", (message("ERROR: unable to %s file '%s'\n%s\n\n", words[kind],
                                              full(stored[:-1]), error_text),))
    source = BACKUPS.get(stored, stored)
    check(source in OLD and (kind == "read") == (stored == source),
          f"a {kind} of {relative}, which no step of the patch touches so")
    if source == "readme.txt":
        entry = message("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", "readme.txt", "Old", error_text)
    else:
        entry = message("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", full(source), full("Old\\" + source),
                        error_text)
    return Expectation("failed", (entry,))


def check_files(folder, succeeded, kept=()):
    """Every game file old or new, every backup whole or missing; all new after success."""
    for relative in sorted(set(OLD) | set(NEW) | set(BACKUPS)):
        path = on_disk(folder, relative)
        data = read(path) if os.path.isfile(path) else None
        if relative in BACKUPS:
            allowed = [OLD[BACKUPS[relative]]] if succeeded else [None, OLD[BACKUPS[relative]]]
        elif relative in kept:
            allowed = [OLD[relative]]
        elif relative == "obsolete.txt":
            allowed = [None] if succeeded else [None, OLD[relative]]
        elif relative not in NEW:
            allowed = [OLD[relative]]
        else:
            allowed = [NEW[relative]] if succeeded else [OLD.get(relative), NEW[relative]]
        check(data in allowed, f"{relative} holds {data[:40] if data else data!r}...")
    for root, _, names in os.walk(folder):
        for name in names:
            check(not name.endswith(TEMPORARY_ENDINGS), f"left behind: {os.path.join(root, name)}")


def check_registry(case, folder, env, kind, target, outcome):
    """The hand-off values: all of them unless the fault hit the registry. A failed save ends
    the run with the values before it written; a failed KeepFiles lacks only that one; a
    failed deletion of the old key leaves the stale value beside the new ones."""
    values = handoff_values(case, env)
    expected = expected_handoff(case, folder)
    where = f"{kind} on {target}: hand-off values {values}"
    if kind != "registry":
        check(values == expected, where)
    elif target.startswith("delete-key"):
        check(values in (expected, {**expected, "Stale": STALE}), where)
    elif outcome == "warned":
        check(values == {name: value for name, value in expected.items() if name != "KeepFiles"}, where)
    else:
        check(values is None or all(expected.get(name) == value for name, value in values.items()), where)


def unreadable_for_strong_check(error_text):
    """The log entry of a read that failed while the strong signature was checked."""
    return message("ERROR: unable to authenticate archive\n%s\n\n", error_text)


def check_faulted_run(case, scenario, kind, n, times, reference):
    """Runs the patch with the fault and checks all that the run shows; returns its outcome
    and whether the log named the strong signature's check."""
    error = FAULT_ERRORS[kind]
    folder, result, env, trace, report = scenario.run(f"{kind}:{n}:{error}:{times}")
    error_text = failure_text(case, error)
    target = traced_call(trace, kind, n)
    expected = expect(case, folder, kind, n, target, times, error_text, reference)
    stderr = result.stderr.decode("latin-1")
    where = f"{kind} {n} (x{times}) on {target}"
    if expected.outcome == "failed or succeeded":
        expected = Expectation("failed", expected.bodies) if result.returncode else Expectation("succeeded")
    failed = expected.outcome == "failed"
    check(result.returncode == (1 if failed else 0), f"{where}: exit code {result.returncode}\n{stderr}")
    text = case.log_of(folder)
    strong_check = False
    if expected.outcome == "log":
        # The log step reports nothing; the older file stays as it was.
        check(text == OLDER_RUNS, f"{where}: velquin.log is not the older file:\n{text!r}")
    else:
        check(text.count(SEPARATOR) == 1 and text.endswith(SEPARATOR + OLDER_RUNS),
              f"{where}: the older run is not kept intact:\n{text!r}")
        newer = text[:-len(SEPARATOR + OLDER_RUNS)]
        result_line = {"failed": FAILED, "warned": WITH_WARNINGS, "succeeded": SUCCESSFUL}[expected.outcome]
        found = FOUND.format(case.platform.native_path(folder))
        errors = []
        for body in expected.bodies:
            try:
                check_run_text(case, newer, folder, found + body, result_line)
                if failed:
                    # The failure's dialog shows this run's text (unattended: on standard error).
                    check(unattended_dialog(newer) in stderr, "no dialog text")
                strong_check = body == unreadable_for_strong_check(error_text)
                break
            except Failure as error:
                errors.append(str(error))
        else:
            raise Failure(f"{where}: the log does not name the step:\n" + "\n".join(errors))
    check_files(folder, not failed, expected.kept)
    tool = [(TOOL, "one", case.platform.native_path(folder))]
    check_started(case, folder, ([] if failed else tool), f"{where}: started")
    check_registry(case, folder, env, kind, target, expected.outcome)
    counts = parse_report(report)
    for handle in ("file", "find", "mapping", "registry"):
        check(counts[("open", handle)] == 0, f"{where}: {counts[('open', handle)]} {handle} handles left open")
    check("VMem live blocks at exit: 0 (0 bytes)" in stderr.splitlines(), f"{where}: memory left:\n{stderr}")
    return expected.outcome, strong_check


def case_fault_injection(case):
    require_fault_build(case)
    scenario = Scenario(case)
    folder, result, _, reference, report = scenario.run()
    check(result.returncode == 0, f"the unfaulted run failed: {result.stderr!r}")
    check_files(folder, True)
    counts = parse_report(report)
    program = case.runner_in(folder)
    runs = []
    for kind in FAULT_ERRORS:
        calls, targets = calls_of(reference, kind)
        check(len(calls) == counts[("count", kind)], f"{kind}: the trace and the count disagree")
        check(calls, f"the run made no {kind} call")
        for n in sample(calls, targets):
            runs.append((kind, n, 1))
            if kind == "read" and targets[calls.index(n)] == program:
                # Failing again on every try of that read, and on every read of the program
                # from then on (a medium gone bad): the archive's read fails.
                runs.append((kind, n, ARCHIVE_READ_ATTEMPTS))
                runs.append((kind, n, PERSISTENT))
    results = run_all(lambda run: check_faulted_run(case, scenario, *run, reference), runs)
    outcomes = [outcome for outcome, _ in results]
    # The sample reaches the strong signature's check, which reads the whole archive.
    check(any(strong_check for _, strong_check in results), "no faulted read met the strong signature's check")
    summary = {kind: counts[("count", kind)] for kind in FAULT_ERRORS}
    print(f"calls {summary}; faulted runs {len(runs)}: "
          f"{ {outcome: outcomes.count(outcome) for outcome in sorted(set(outcomes))} }")
