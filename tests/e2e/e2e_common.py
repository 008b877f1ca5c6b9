"""What every end-to-end case shares: the two platforms, a case's temporary folders, running
the runner and reading its log back.

posix: the registry hives live in a temporary folder (VEXIL_REGISTRY) and the instance
guard's locks in a temporary runtime folder (XDG_RUNTIME_DIR), so cases never meet each
other or a real run. The registry is prepared and read back with e2e_helper.

win32: the runner runs under Wine in the prefix that the test run set (WINEPREFIX); the
registry is prepared and read back with Wine's own reg tool. The named events and the
registry belong to the prefix, so these cases must not run in parallel with each other.
"""

import errno
import os
import re
import shutil
import subprocess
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


def start(command, **options):
    """subprocess.Popen for a program that may have been written just now. Cases run side by
    side in threads: a child that another thread forked while the copy was open for writing
    holds it open until that child reaches its exec, and starting the copy meanwhile fails as
    busy. The start is retried then."""
    for attempt in range(200):
        try:
            return subprocess.Popen(command, **options)
        except OSError as error:
            if error.errno != errno.ETXTBSY or attempt == 199:
                raise
            time.sleep(0.01)


def run_captured(command, env, timeout=RUN_TIMEOUT):
    """Runs a program with no input, as start() starts it; returns its CompletedProcess with
    the output bytes."""
    process = start(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


# Every run of the runner in these cases is unattended: a failed run's dialog goes to
# standard error instead of a window (tests/e2e/dialog_cases.py runs it with its window).
UNATTENDED_SWITCH = "/quiet"


def unattended_dialog(text):
    """What an unattended run writes to standard error for the error dialog's details box that
    holds text (CR LF lines): each line indented, in the stream's own line ends."""
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return "".join(f"  | {line}\n" for line in lines)


class Skipped(Exception):
    """A case that cannot run in this build; the message says what it lacks."""


def check(condition, message):
    if not condition:
        raise Failure(message)


class Platform:
    """What both builds share: the programs under test and the helper's services."""

    def __init__(self, args):
        self.daskell = args.daskell
        # The same runner built with the other signature policy (empty when not given).
        self.daskell_other_policy = getattr(args, "daskell_other_policy", "")
        self.helper = args.helper
        self.args = args
        self._error_texts = {}

    def helper_run(self, *arguments):
        result = subprocess.run(self.command(self.helper, *arguments), env=self.env,
                                capture_output=True, text=True, timeout=RUN_TIMEOUT)
        check(result.returncode == 0, f"e2e_helper {arguments}: {result.stderr}")
        return result.stdout

    def error_text(self, code):
        """The text that the runner's log gives for a system error code on this platform."""
        if code not in self._error_texts:
            self._error_texts[code] = self.helper_run("error-text", str(code)).rstrip("\r\n")
        return self._error_texts[code]


class Posix(Platform):
    """The native build: hives and locks in folders of the case's own."""

    separator = "/"

    def __init__(self, args, work):
        super().__init__(args)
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


class Win32(Platform):
    """The Windows build under Wine, in the test run's prefix."""

    separator = "\\"

    def __init__(self, args, work):
        super().__init__(args)
        self.wine = args.emulator or "wine"
        self.env = dict(os.environ)
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        # Without a display the error dialog of a failed run returns at once instead of
        # waiting for a click.
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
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
        result = run_captured(self.platform.command(self.runner_in(folder), UNATTENDED_SWITCH), env)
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


