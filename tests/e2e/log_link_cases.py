"""The log file and links: names in the game folder that someone else planted.

A link at "velquin.log.new", the log's temporary, or at "velquin.log" itself must never take
the runner's writes or lend its text to the new log, which anyone may read: the outside file
stays as it was, the log is a regular file of the game folder afterwards, and no link is
left where the runner wrote.
"""

import os
import stat

from e2e_common import SEPARATOR, Skipped, Win32, check
from e2e_patch import SUCCESSFUL, game_folder, install_patch, read, run_patch

SECRET = b"owner-only text from outside the game folder\r\n"
# Wine shows a link made on its host as the file it points to, not as a reparse point, and
# deleting that name deletes the file it points to: there the link cases cannot hold.
WINE_LINKS = "under Wine a symbolic link cannot be told from the file it points to"


def outside_file(case, mode=0o600):
    """A file outside the game folder with text of its own, readable by its owner only."""
    folder = case.folder("outside")
    path = os.path.join(folder, "secret.txt")
    with open(path, "wb") as out:
        out.write(SECRET)
    os.chmod(path, mode)
    return path


def check_outside_unchanged(path, mode=0o600):
    check(read(path) == SECRET, f"the outside file was written: {read(path)!r}")
    check(stat.S_IMODE(os.stat(path).st_mode) == mode, f"the outside file's mode: {oct(os.stat(path).st_mode)}")


def check_regular_log(folder):
    path = os.path.join(folder, "velquin.log")
    check(not os.path.islink(path) and os.path.isfile(path), "velquin.log is not a regular file")
    check(not os.path.lexists(path + ".new"), "velquin.log.new was left")


def killed_run_leftover(path):
    with open(path, "wb") as out:
        out.write(b"half a log of a killed run")


def case_log_temporary_taken(case):
    # A link there points outside; a regular file there is what a killed run leaves. Either
    # name is removed and the temporary is made new.
    outside = outside_file(case)
    plants = [("leftover", killed_run_leftover)]
    if not isinstance(case.platform, Win32):
        plants.append(("link", lambda path: os.symlink(outside, path)))
    for name, plant in plants:
        folder = game_folder(case, f"game-{name}")
        install_patch(case, folder, b"MustExist Grimhold III.exe\r\n")
        plant(os.path.join(folder, "velquin.log.new"))
        run_patch(case, folder, 0, "", SUCCESSFUL)
        check_regular_log(folder)
        check(SEPARATOR not in case.log_of(folder), f"{name}: older runs in the log")
    check_outside_unchanged(outside)


def case_log_is_a_link(case):
    if isinstance(case.platform, Win32):
        raise Skipped(WINE_LINKS)
    outside = outside_file(case)
    folder = game_folder(case)
    install_patch(case, folder, b"MustExist Grimhold III.exe\r\n")
    os.symlink(outside, os.path.join(folder, "velquin.log"))
    # The whole log is this one run: nothing was taken from the link's target.
    run_patch(case, folder, 0, "", SUCCESSFUL)
    text = case.log_of(folder)
    check(SECRET.decode("latin-1").rstrip() not in text, f"the outside file's text is in the log:\n{text}")
    check_regular_log(folder)
    check_outside_unchanged(outside)

    # The log in the link's place is an ordinary log: the next run keeps it as its older run.
    run_patch(case, folder, 0, "", SUCCESSFUL, older=text)
    check_outside_unchanged(outside)
