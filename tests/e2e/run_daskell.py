#!/usr/bin/env python3
"""End-to-end cases of the Daskell runner, run as a process on temporary game folders.

Each case copies the built runner into a fresh temporary folder (with or without the game's
executable beside it), prepares the registry, runs the copy and checks its exit code, the
log file "velquin.log" and the hand-off values under Software\\Vontaro\\Patch.

posix: the registry hives live in a temporary folder (VEXIL_REGISTRY) and the instance
guard's locks in a temporary runtime folder (XDG_RUNTIME_DIR), so cases never meet each
other or a real run. The registry is prepared and read back with e2e_helper.

win32: the runner runs under Wine in the prefix that the test run set (WINEPREFIX); the
registry is prepared and read back with Wine's own reg tool. The named events and the
registry belong to the prefix, so these cases must not run in parallel with each other.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

GAME_EXE = "Grimhold III.exe"
OWN_EVENT = "Daskell Check For Other Instances"
UPDATER_EVENT = "Velquin Check For Other Instances"
HANDOFF_KEY = "Software\\Vontaro\\Patch"
GAME_KEY = "Software\\Quorvane Entertainment\\Grimhold III"
HANDOFF_ROWS = [
    ("SrcData", "Grim3.tvx"),
    ("DstData", "Grim3Patch.tvx"),
    ("Launcher", "Grim3.exe"),
    ("SrcData2", "Grim3_med.tvx"),
    ("DstData2", "Grim3Patch_med.tvx"),
    ("SrcData3", "Grim3_low.tvx"),
    ("DstData3", "Grim3Patch_low.tvx"),
]
SEPARATOR = "=" * 60 + "\r\n\r\n"
RUN_TIMEOUT = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Posix:
    """The native build: hives and locks in folders of the case's own."""

    def __init__(self, args, work):
        self.daskell = args.daskell
        self.helper = args.helper
        self.env = dict(os.environ)
        self.env["VEXIL_REGISTRY"] = os.path.join(work, "registry")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        self.env.pop("VEXIL_DEBUG_OUTPUT", None)
        os.makedirs(self.env["VEXIL_REGISTRY"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def command(self, program, *arguments):
        return [program, *arguments]

    def native_path(self, path):
        return path

    def join(self, folder, name):
        return folder + "/" + name

    def helper_run(self, *arguments):
        result = subprocess.run(self.command(self.helper, *arguments), env=self.env,
                                capture_output=True, text=True, timeout=RUN_TIMEOUT)
        check(result.returncode == 0, f"e2e_helper {arguments}: {result.stderr}")
        return result.stdout

    def set_install_path(self, folder):
        self.helper_run("reg-set", "HKLM", GAME_KEY, "InstallPath", folder)

    def set_stale_handoff(self):
        self.helper_run("reg-set", "HKCU", HANDOFF_KEY, "Stale", "from an older run")

    def handoff_values(self):
        """The hand-off key's values as {name: (type name, value)}, or None without the key."""
        out = self.helper_run("reg-dump", "HKCU", HANDOFF_KEY)
        if out.strip() == "missing":
            return None
        values = {}
        for line in out.splitlines():
            name, kind, data = line.split("\t")
            raw = bytes.fromhex(data)
            kind = int(kind)
            if kind == 1:
                check(raw.endswith(b"\0"), f"{name}: string without its terminating zero")
                values[name] = ("REG_SZ", raw[:-1].decode())
            elif kind == 4:
                values[name] = ("REG_DWORD", int.from_bytes(raw, "little"))
            elif kind == 7:
                check(raw.endswith(b"\0\0"), f"{name}: multi-string not ended by two zeros")
                values[name] = ("REG_MULTI_SZ", raw[:-2].decode().split("\0"))
            else:
                values[name] = (f"type {kind}", raw)
        return values


class Win32:
    """The Windows build under Wine, in the test run's prefix."""

    def __init__(self, args, work):
        self.daskell = args.daskell
        self.helper = args.helper
        self.wine = args.emulator or "wine"
        self.env = dict(os.environ)
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        self.reg("delete", "HKCU\\" + HANDOFF_KEY, "/f", may_fail=True)
        self.reg("delete", "HKLM\\" + GAME_KEY, "/f", "/reg:32", may_fail=True)

    def command(self, program, *arguments):
        return [self.wine, program, *arguments]

    def native_path(self, path):
        # Wine's drive Z: is the root of the Unix file system.
        return "Z:" + path.replace("/", "\\")

    def join(self, folder, name):
        return folder + "\\" + name

    def reg(self, *arguments, may_fail=False):
        result = subprocess.run([self.wine, "reg", *arguments], env=self.env, capture_output=True,
                                text=True, timeout=RUN_TIMEOUT)
        check(may_fail or result.returncode == 0, f"reg {arguments}: {result.stdout}{result.stderr}")
        return result

    def set_install_path(self, folder):
        self.reg("add", "HKLM\\" + GAME_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d", folder, "/f",
                 "/reg:32")

    def set_stale_handoff(self):
        self.reg("add", "HKCU\\" + HANDOFF_KEY, "/v", "Stale", "/t", "REG_SZ", "/d", "from an older run",
                 "/f")

    def handoff_values(self):
        result = self.reg("query", "HKCU\\" + HANDOFF_KEY, may_fail=True)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^ {4}(\S+) {4}(REG_\w+) {4}(.*)$", line.rstrip("\r"))
            if not match:
                continue
            name, kind, data = match.groups()
            if kind == "REG_DWORD":
                values[name] = (kind, int(data, 16))
            elif kind == "REG_MULTI_SZ":
                values[name] = (kind, data.split("\\0"))
            else:
                values[name] = (kind, data)
        return values


class Case:
    def __init__(self, platform_class, args):
        self.work = os.path.realpath(tempfile.mkdtemp(prefix="daskell-e2e-"))
        self.platform = platform_class(args, self.work)

    def folder(self, name, with_runner=False, with_game=False):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        if with_runner:
            shutil.copy2(self.platform.daskell, path)
        if with_game:
            with open(os.path.join(path, GAME_EXE), "wb") as game:
                game.write(b"MZ")
        return path

    def runner_in(self, folder):
        return os.path.join(folder, os.path.basename(self.platform.daskell))

    def run(self, folder, extra_env=None):
        env = dict(self.platform.env)
        env.update(extra_env or {})
        started = time.monotonic()
        result = subprocess.run(self.platform.command(self.runner_in(folder)), env=env,
                                capture_output=True, timeout=RUN_TIMEOUT)
        return result, time.monotonic() - started

    def log_of(self, folder):
        path = os.path.join(folder, "velquin.log")
        check(os.path.exists(path), f"no velquin.log in {folder}")
        with open(path, "rb") as log:
            return log.read().decode("latin-1")

    def hold(self, event):
        """Starts the helper holding the event; the returned process lets go when its input ends."""
        holder = subprocess.Popen(self.platform.command(self.platform.helper, "hold", event),
                                  env=self.platform.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        line = holder.stdout.readline().strip()
        if line != "ready 0":
            holder.kill()
            raise Failure(f"the helper could not take {event!r} as the first holder: {line!r}")
        return holder

    def cleanup(self):
        shutil.rmtree(self.work, ignore_errors=True)


def release(holder):
    holder.stdin.close()
    holder.wait(timeout=RUN_TIMEOUT)


def check_nothing_written(case, folder, names_before):
    check(sorted(os.listdir(folder)) == names_before,
          f"the runner wrote into {folder}: {sorted(os.listdir(folder))}")
    check(case.platform.handoff_values() is None, "the runner wrote hand-off values")


def other_instance(case, event):
    folder = case.folder("game", with_runner=True, with_game=True)
    before = sorted(os.listdir(folder))
    holder = case.hold(event)
    try:
        result, seconds = case.run(folder)
    finally:
        release(holder)
    check(result.returncode == 0, f"exit code {result.returncode}, expected 0")
    # No window of the class ever appears, so the runner looks for one 8 times, 250 ms apart.
    check(seconds >= 1.9, f"returned after {seconds:.2f} s, before its 2 s of looking for a window")
    check_nothing_written(case, folder, before)


def case_second_instance(case):
    other_instance(case, OWN_EVENT)


def case_updater_running(case):
    other_instance(case, UPDATER_EVENT)


def expected_header(case, folder):
    runner = case.platform.native_path(case.runner_in(folder))
    return ("Quorvane Daskell v2.73 compiled on Jun 23 2016\r\n"
            "This program patches Grimhold 3\r\n\r\n"), f"Running from {runner}\r\n\r\n"


def check_run_text(case, text, folder, body, result_line):
    first, running_from = expected_header(case, folder)
    check(text.startswith(first), f"log does not start with the header:\n{text}")
    time_line, _, rest = text[len(first):].partition("\r\n")
    check(re.fullmatch(r"Log created at [ 1]\d:\d\d [ap]m on \d\d/\d\d/\d{4}", time_line) is not None,
          f"no time line after the header:\n{text}")
    expected = running_from + body + result_line
    check(rest == expected, f"log after the header:\n{rest!r}\nexpected:\n{expected!r}")


def check_handoff(case, game_folder, runner_folder):
    values = case.platform.handoff_values()
    check(values is not None, "no hand-off key written")
    native_game = case.platform.native_path(game_folder)
    expected = {
        "Patches": ("REG_MULTI_SZ", [case.platform.native_path(case.runner_in(runner_folder))]),
        "KeepFiles": ("REG_DWORD", 1),
    }
    for name, file_name in HANDOFF_ROWS:
        expected[name] = ("REG_SZ", case.platform.join(native_game, file_name))
    check(values == expected, f"hand-off values:\n{values}\nexpected:\n{expected}")


def case_found_beside(case):
    folder = case.folder("game", with_runner=True, with_game=True)
    # The registry names another folder with the game: with the game beside the runner it is
    # never read.
    elsewhere = case.folder("elsewhere", with_game=True)
    case.platform.set_install_path(case.platform.native_path(elsewhere))
    case.platform.set_stale_handoff()

    # The debugger output shows that the exit handler ran last: the memory manager's teardown
    # is its final line.
    posix = isinstance(case.platform, Posix)
    result, _ = case.run(folder, {"VEXIL_DEBUG_OUTPUT": "1"} if posix else {"WINEDEBUG": "-all,+debugstr"})
    check(result.returncode == 0, f"exit code {result.returncode}, expected 0: {result.stderr!r}")
    found = f"Found installed game at {case.platform.native_path(folder)}\r\n"
    check_run_text(case, case.log_of(folder), folder, found, "RESULT: Daskell successful\r\n\r\n")
    check(not os.path.exists(os.path.join(elsewhere, "velquin.log")), "a log in the registry's folder")
    # The stale value went with the old key.
    check_handoff(case, folder, folder)
    if posix:
        debug_lines = result.stderr.decode("latin-1").splitlines()
        expected_line = "VMemDestroy()"
    else:
        # Wine's trace of the debugger output: ...:OutputDebugStringA "text\n"
        debug_lines = re.findall(r'OutputDebugStringA (".*")', result.stderr.decode("latin-1"))
        expected_line = '"VMemDestroy()\\n"'
    check(debug_lines[-1:] == [expected_line], f"last debug output: {debug_lines[-3:]}")

    # A second run keeps the first one's log after its own, and the guard of the first run
    # died with its process.
    result, _ = case.run(folder)
    check(result.returncode == 0, f"second run: exit code {result.returncode}")
    text = case.log_of(folder)
    check(text.count(SEPARATOR) == 1, f"expected two runs in the log:\n{text}")
    newer, older = text.split(SEPARATOR)
    check_run_text(case, newer, folder, found, "RESULT: Daskell successful\r\n\r\n")
    check_run_text(case, older, folder, found, "RESULT: Daskell successful\r\n\r\n")


def case_found_in_registry(case):
    runner_folder = case.folder("runner", with_runner=True)
    game = case.folder("game", with_game=True)
    case.platform.set_install_path(case.platform.native_path(game))
    result, _ = case.run(runner_folder)
    check(result.returncode == 0, f"exit code {result.returncode}, expected 0: {result.stderr!r}")
    check(not os.path.exists(os.path.join(runner_folder, "velquin.log")), "a log next to the runner")
    found = f"Found installed game at {case.platform.native_path(game)}\r\n"
    check_run_text(case, case.log_of(game), runner_folder, found, "RESULT: Daskell successful\r\n\r\n")
    check_handoff(case, game, runner_folder)


def case_missing_game(case):
    folder = case.folder("runner", with_runner=True)
    result, _ = case.run(folder)
    check(result.returncode == 1, f"exit code {result.returncode}, expected 1")
    body = ("NOTE: No registry entry HKEY_LOCAL_MACHINE/Software/Quorvane Entertainment/"
            "Grimhold III/InstallPath\r\n"
            "WARNING: Could not locate game through registry\r\n"
            "WARNING: Could not locate game in current folder\r\n\r\n")
    text = case.log_of(folder)
    check_run_text(case, text, folder, body, "RESULT: Daskell failed\r\n\r\n")
    check(case.platform.handoff_values() is None, "hand-off values written by a failed search")
    if isinstance(case.platform, Posix):
        # Until the error dialog exists the failed run's text goes to standard error.
        check(result.stderr.decode("latin-1") == text, f"standard error: {result.stderr!r}")


def case_registry_lacks_game(case):
    runner_folder = case.folder("runner", with_runner=True)
    named = case.folder("named")
    case.platform.set_install_path(case.platform.native_path(named))
    result, _ = case.run(runner_folder)
    check(result.returncode == 1, f"exit code {result.returncode}, expected 1")
    check(not os.path.exists(os.path.join(runner_folder, "velquin.log")), "a log next to the runner")
    body = ("WARNING: Could not locate game through registry\r\n"
            "WARNING: Could not locate game in current folder\r\n\r\n")
    check_run_text(case, case.log_of(named), runner_folder, body, "RESULT: Daskell failed\r\n\r\n")


CASES = {name[len("case_"):]: function for name, function in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--daskell", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--platform", choices=["posix", "win32"], required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("cases", nargs="*", help=f"cases to run (default all): {', '.join(CASES)}")
    args = parser.parse_args()
    unknown = [name for name in args.cases if name not in CASES]
    if unknown:
        parser.error(f"unknown cases: {unknown}")
    platform_class = Posix if args.platform == "posix" else Win32

    failed = 0
    for name in args.cases or list(CASES):
        case = Case(platform_class, args)
        try:
            CASES[name](case)
            print(f"ok {name}")
        except (Failure, subprocess.TimeoutExpired) as error:
            failed += 1
            print(f"FAILED {name}: {error}")
        finally:
            case.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
