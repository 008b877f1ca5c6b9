"""The error dialog of a failed run as a person meets it (native build): the runner started
without its unattended switch.

- On a display: a virtual X server of the case's own; the window is found by its title and
  carries the program's icon, "Show Details" is pressed with its mnemonic, the details box's
  text read through the clipboard (select all, copy), and Escape closes the dialog.
- On a terminal (no display): a pseudo-terminal on which the dialog is written and answered.
  With the unattended switch the same terminal is never asked.
"""

import os
import pty
import re
import select
import shutil
import subprocess
import time

from e2e_common import RUN_TIMEOUT, Posix, Skipped, check, start
from e2e_patch import FAILED, game_folder, install_patch

TITLE = "Quorvane Daskell v2.73"
# A run that fails on its script: the log has an error entry and the failed result.
SCRIPT = b"MustExist none.txt\r\n"
WAIT = 30


def require_native(case, *tools):
    if not isinstance(case.platform, Posix):
        raise Skipped("the native dialog; the Windows build's is the case error_dialog_win32")
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        raise Skipped(f"missing {', '.join(missing)} (scripts/setup installs them)")


def failed_patch(case):
    folder = game_folder(case)
    install_patch(case, folder, SCRIPT)
    return folder


def wait_for(what, probe, process=None, timeout=WAIT):
    """Calls probe until it gives a true value, which it returns; fails after timeout seconds
    or when the process has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        check(process is None or process.poll() is None,
              f"the runner ended (exit code {process and process.returncode}) before {what}")
        check(time.monotonic() < deadline, f"no {what} after {timeout} s")
        time.sleep(0.1)


class VirtualDisplay:
    """An X server of the case's own, on a display number that it picks itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        ready, _, _ = select.select([read_end], [], [], WAIT)
        while ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
            if number.endswith(b"\n"):
                break
        os.close(read_end)
        check(number.strip().isdigit(), f"Xvfb gave no display number: {number!r}")
        self.name = ":" + number.decode().strip()

    def tool(self, *command, may_fail=False):
        env = dict(os.environ, DISPLAY=self.name)
        result = subprocess.run(command, env=env, capture_output=True, timeout=RUN_TIMEOUT)
        check(may_fail or result.returncode == 0, f"{command}: {result.stderr!r}")
        return result

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=RUN_TIMEOUT)


def window_height(display, window):
    out = display.tool("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["HEIGHT"])


def case_error_dialog_window(case):
    require_native(case, "Xvfb", "xdotool", "xclip", "xprop")
    folder = failed_patch(case)
    display = VirtualDisplay()
    runner = None
    try:
        env = dict(case.platform.env, DISPLAY=display.name)
        env.pop("WAYLAND_DISPLAY", None)
        runner = start(case.platform.command(case.runner_in(folder)), env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def find():
            found = display.tool("xdotool", "search", "--name", f"^{TITLE}$", may_fail=True).stdout.split()
            return found[0].decode() if found else None

        window = wait_for(f"window titled {TITLE!r}", find, runner)
        log = case.log_of(folder)
        check(log.endswith(FAILED) and "\r\nERROR: " in log, f"log of the failed run:\n{log}")
        collapsed = window_height(display, window)
        # The window's icon is the program's icon 1, in every size that it has.
        icon = display.tool("xprop", "-id", window, "-notype", "_NET_WM_ICON").stdout.decode("utf-8", "replace")
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", icon)
        check(sizes == [(str(n), str(n)) for n in (16, 24, 32, 48)], f"window icons: {sizes}")

        display.tool("xdotool", "windowfocus", "--sync", window)
        display.tool("xdotool", "key", "--clearmodifiers", "alt+s")
        expanded = wait_for("unfolded dialog", lambda: window_height(display, window) > collapsed and
                            window_height(display, window), runner)
        # The focus is in the details box: select everything there and copy it.
        display.tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        text = wait_for("text on the clipboard", lambda: display.tool(
            "xclip", "-o", "-selection", "clipboard", may_fail=True).stdout, runner).decode("utf-8")
        # The details box shows this run's log as the log file has it.
        check(text.replace("\r\n", "\n") == log.replace("\r\n", "\n"),
              f"details box:\n{text!r}\nexpected the log:\n{log!r}")
        check(window_height(display, window) == expanded, "the dialog changed its size")

        display.tool("xdotool", "key", "--clearmodifiers", "Escape")
        runner.wait(timeout=WAIT)
        check(runner.returncode == 1, f"exit code {runner.returncode}, expected 1")
    finally:
        if runner is not None and runner.poll() is None:
            runner.kill()
            runner.wait()
        display.close()


class Terminal:
    """A program on a pseudo-terminal of its own, as its standard input and output."""

    def __init__(self, command, env):
        self.master, slave = pty.openpty()
        self.process = start(command, env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.output = b""

    def read_until(self, marker, count=1):
        """Reads until marker has appeared count times in all that was written; the output."""
        deadline = time.monotonic() + WAIT
        while self.output.count(marker) < count:
            remaining = deadline - time.monotonic()
            check(remaining > 0, f"no {marker!r} on the terminal:\n{self.output.decode('latin-1')}")
            ready, _, _ = select.select([self.master], [], [], remaining)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                check(chunk, f"the terminal closed before {marker!r}:\n{self.output.decode('latin-1')}")
                self.output += chunk
        return self.output.decode("latin-1").replace("\r\n", "\n")

    def read_all(self):
        """Reads until the program has closed the terminal; all that it wrote."""
        deadline = time.monotonic() + WAIT
        while True:
            remaining = deadline - time.monotonic()
            check(remaining > 0, f"the terminal stayed open:\n{self.output.decode('latin-1')}")
            ready, _, _ = select.select([self.master], [], [], remaining)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                return self.output.decode("latin-1").replace("\r\n", "\n")
            self.output += chunk

    def type(self, text):
        os.write(self.master, text)

    def finish(self):
        try:
            self.process.wait(timeout=WAIT)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            os.close(self.master)
        return self.process.returncode


def terminal_env(case):
    env = dict(case.platform.env)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def log_lines(log):
    return [line for line in log.split("\r\n") if line.strip()]


def case_error_dialog_terminal(case):
    require_native(case)
    folder = failed_patch(case)
    terminal = Terminal(case.platform.command(case.runner_in(folder)), terminal_env(case))
    try:
        shown = terminal.read_until(b"Press")
        check(TITLE in shown and "An error has occurred preparing the patch." in shown,
              f"the dialog on the terminal:\n{shown}")
        check("S for Show Details" in shown and "(Enter: OK)" in shown, f"the question:\n{shown}")
        terminal.type(b"s\n")
        unfolded = terminal.read_until(b"Press", 2)
        details = unfolded[len(shown):]
        log = case.log_of(folder)
        missing = [line for line in log_lines(log) if line not in details]
        check(not missing, f"the unfolded dialog lacks the log's lines {missing}:\n{details}")
        check("H for Hide Details" in details, f"the question after Show Details:\n{details}")
        # Enter is OK.
        terminal.type(b"\n")
    finally:
        code = terminal.finish()
    check(code == 1, f"exit code {code}, expected 1")


def case_error_dialog_unattended_terminal(case):
    require_native(case)
    folder = failed_patch(case)
    # A terminal that could answer, but the unattended run never asks: it writes the dialog
    # with the log and ends on its own.
    terminal = Terminal(case.platform.command(case.runner_in(folder), "/quiet"), terminal_env(case))
    try:
        written = terminal.read_all()
    finally:
        code = terminal.finish()
    check(code == 1, f"exit code {code}, expected 1")
    check("Press" not in written, f"the unattended run asked:\n{written}")
    log = case.log_of(folder)
    missing = [line for line in log_lines(log) if line not in written]
    check(not missing, f"the unattended run's output lacks the log's lines {missing}:\n{written}")
