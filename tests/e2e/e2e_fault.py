"""What the suites over the POSIX layer's fault switch share (vexil/os/posix/fault.h).

A suite prepares a template game folder and registry; each run patches a fresh copy of both
in a folder of its own, with the counting file (VEXIL_FAULT_COUNT) and, when asked, a fault
(VEXIL_FAULT). The counting file's trace names the target of every call, so a suite can tell
which step a call belongs to, and choose the calls to fail or to kill.
"""

import copy
import itertools
import os
import shutil
import traceback
from concurrent.futures import ThreadPoolExecutor

from e2e_common import HANDOFF_ROWS, RUN_TIMEOUT, UNATTENDED_SWITCH, Failure, Posix, Skipped, run_captured
from e2e_patch import read

# The most calls of one kind to fail, beyond the calls next to a change of file (see sample).
MAX_RUNS_PER_KIND = 80


def require_fault_build(case):
    if not isinstance(case.platform, Posix):
        raise Skipped("fault injection is a switch of the POSIX layer")


class Run:
    """One patch run of a copy: the process's result, the trace lines of its counting file
    ("<kind> <n> <target>") and its report lines ("count ..." and "open ...")."""

    def __init__(self, result, trace, report):
        self.result = result
        self.trace = trace
        self.report = report


class Copy:
    """A fresh copy of the template's game folder and registry, with a lock folder of its own."""

    def __init__(self, case, base, folder, env):
        self.case = case
        self.base = base
        self.folder = folder
        self.env = env
        self.runs = itertools.count(1)

    def patch(self, fault=None, extra_env=None, prefix=(), timeout=RUN_TIMEOUT):
        """Runs the patch program in the copy, with the fault if given; prefix is a command
        that runs it (one that sets limits first)."""
        count = os.path.join(self.base, f"count{next(self.runs)}.txt")
        env = dict(self.env)
        env["VEXIL_FAULT_COUNT"] = count
        env["VEXIL_DEBUG_OUTPUT"] = "1"
        if fault is not None:
            env["VEXIL_FAULT"] = fault
        env.update(extra_env or {})
        result = run_captured([*prefix, self.case.runner_in(self.folder), UNATTENDED_SWITCH], env, timeout)
        if not os.path.exists(count):
            raise Skipped("this build has no fault injection (VEXIL_FAULT_INJECTION)")
        trace, report = [], []
        for line in read(count).decode("latin-1").splitlines():
            (report if line.startswith(("count ", "open ")) else trace).append(line)
        return Run(result, trace, report)

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)


class Copies:
    """Makes fresh copies of a template game folder and of the case's registry."""

    def __init__(self, case, template):
        self.case = case
        self.template = template
        self.registry = case.platform.env["VEXIL_REGISTRY"]
        self.numbers = itertools.count(1)

    def fresh(self):
        base = os.path.join(self.case.work, f"run{next(self.numbers)}")
        folder = os.path.join(base, "game")
        env = dict(self.case.platform.env)
        env["VEXIL_REGISTRY"] = os.path.join(base, "registry")
        shutil.copytree(self.template, folder, symlinks=True)
        shutil.copytree(self.registry, env["VEXIL_REGISTRY"])
        env["XDG_RUNTIME_DIR"] = os.path.join(base, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        return Copy(self.case, base, folder, env)


def parse_report(report):
    counts = {}
    for line in report:
        what, kind, number = line.split(" ")
        counts[(what, kind)] = int(number)
    return counts


def traced_call(trace, kind, n):
    """The target of the n-th call of the kind in a run's trace."""
    prefix = f"{kind} {n} "
    for line in trace:
        if line.startswith(prefix):
            return line[len(prefix):]
    raise Failure(f"no call {kind} {n} in the trace")


def calls_of(trace, kind):
    """The calls of the kind in a trace: their numbers and their targets, in order."""
    lines = [line.split(" ", 2) for line in trace if line.startswith(kind + " ")]
    return [int(fields[1]) for fields in lines], [fields[2] if len(fields) > 2 else "" for fields in lines]


def sample(calls, targets, limit=MAX_RUNS_PER_KIND, margin=4):
    """The calls to fail: every one within margin of a change of target, so each step's first
    and last calls are met, and an even share of the rest up to limit."""
    near = set()
    for index in range(1, len(targets)):
        if targets[index] != targets[index - 1]:
            near.update(range(max(0, index - margin), min(len(targets), index + margin)))
    near.update(range(min(2 * margin + 2, len(targets))))
    near.add(len(targets) - 1)
    rest = [index for index in range(len(targets)) if index not in near]
    room = min(len(rest), max(0, limit - len(near)))
    near.update(rest[index * len(rest) // room] for index in range(room))
    return [calls[index] for index in sorted(near)]


def run_all(function, items):
    """function(item) for every item in parallel threads; their results in order. An
    unexpected exception is reported with the item that met it."""
    def one(item):
        try:
            return function(item)
        except (Failure, Skipped):
            raise
        except Exception:
            raise Failure(f"{item}: {traceback.format_exc()}") from None

    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        return list(pool.map(one, items))


def handoff_values(case, env):
    """The hand-off values in the registry of a copy's environment."""
    platform = copy.copy(case.platform)
    platform.env = {name: value for name, value in env.items() if not name.startswith("VEXIL_FAULT")}
    return platform.handoff_values()


def expected_handoff(case, folder):
    """The hand-off values of a whole run of the patch program in the folder."""
    native = case.platform.native_path(folder)
    expected = {"Patches": ("REG_MULTI_SZ", [case.platform.native_path(case.runner_in(folder))]),
                "KeepFiles": ("REG_DWORD", 1)}
    expected.update({name: ("REG_SZ", case.platform.join(native, file_name)) for name, file_name in HANDOFF_ROWS})
    return expected
