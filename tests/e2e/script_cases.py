"""End-to-end cases of the patch script: each command, its failures, the script's format and
the programs started after it."""

import os

from e2e_common import Failure, Skipped, check, check_handoff
from e2e_patch import (ACCESS_DENIED, FAILED, FILE_NOT_FOUND, FILENAME_TOO_LONG, PATH_NOT_FOUND, STARTED, SUCCESSFUL, UPDATER, WITH_WARNINGS,
                       failure_text, full_path, game_folder, install_patch, is_message, message, on_disk, read,
                       run_patch, check_started, updater_started)


def check_files(folder, expected):
    """expected: relative path -> bytes, or None for a path that must not exist."""
    for relative, data in expected.items():
        path = on_disk(folder, relative)
        if data is None:
            check(not os.path.exists(path), f"{relative} exists")
        else:
            check(os.path.isfile(path), f"{relative} missing")
            check(read(path) == data, f"{relative} holds {read(path)!r}, expected {data!r}")


def case_delete(case):
    folder = game_folder(case, files={"old.txt": b"old", "Maps\\My Map.w": b"map", "Maps\\My": b"kept",
                                      "Maps\\Map.w": b"kept"})
    # Blanks belong to the argument but are dropped at its end.
    script = b"Delete old.txt\r\nDelete Maps\\My Map.w \t \r\nDelete missing.txt\r\n"
    install_patch(case, folder, script)
    body = message("WARNING: unable to delete file '%s'\n%s\n\n", full_path(case, folder, "missing.txt"),
                   failure_text(case, FILE_NOT_FOUND))
    run_patch(case, folder, 0, body, WITH_WARNINGS)
    check_files(folder, {"old.txt": None, "Maps\\My Map.w": None, "Maps\\My": b"kept", "Maps\\Map.w": b"kept"})
    # A warning does not stop the run: the updater was started.
    check_started(case, folder, updater_started(case, folder), "started")


def case_extract(case):
    folder = game_folder(case, files={"readme.txt": b"old text", "Maps\\x.w": b"x"})
    files = {"new.txt": b"new file\r\n", "readme.txt": b"new text", "Maps\\a.w": bytes(range(256)) * 64}
    script = b"Extract new.txt\r\nExtract readme.txt\r\nExtract Maps\\a.w\r\n"
    # Compressed sectors, as a patch author ships them.
    install_patch(case, folder, script, files, options=("--codec", "zlib"))
    run_patch(case, folder, 0, "", SUCCESSFUL)
    check_files(folder, {**files, "Maps\\x.w": b"x"})
    check_handoff(case, folder, folder)
    check_started(case, folder, updater_started(case, folder), "started")


def case_extract_missing_name(case):
    folder = game_folder(case)
    script = b"Extract first.txt\r\nExtract Maps\\none.w\r\nExtract last.txt\r\n"
    install_patch(case, folder, script, {"first.txt": b"1", "last.txt": b"2"})
    body = message("ERROR: unable to load file '%s' from patch archive\n%s\n\n", "Maps\\none.w",
                   failure_text(case, FILE_NOT_FOUND))
    run_patch(case, folder, 1, body, FAILED)
    # What was written before the failure stays; nothing after it ran, nothing was started.
    check_files(folder, {"first.txt": b"1", "last.txt": None})
    check_started(case, folder, [], "started")


def case_extract_missing_folder(case):
    folder = game_folder(case)
    script = b"Extract NoSuch\\a.w\r\nExtract last.txt\r\n"
    install_patch(case, folder, script, {"NoSuch\\a.w": b"a", "last.txt": b"2"})
    body = message("ERROR: unable to create file '%s'\n%s\n\n", full_path(case, folder, "NoSuch\\a.w"),
                   failure_text(case, PATH_NOT_FOUND))
    run_patch(case, folder, 1, body, FAILED)
    check_files(folder, {"NoSuch": None, "last.txt": None})


def case_backup(case):
    tree = {"data\\a.txt": b"a", "data\\sub\\b.txt": b"b", "data\\sub\\deeper\\c.txt": b"c",
            "data\\empty\\.keep": b""}
    folder = game_folder(case, files={"readme.txt": b"current", **tree,
                                      # Backups of an earlier run: never overwritten.
                                      "Old\\data\\a.txt": b"first backup", "Older\\readme.txt": b"first backup"})
    script = (b"Backup readme.txt\tOld\r\n"
              b"Backup readme.txt\tOlder\r\n"
              b"Backup data\tOld\r\n"
              b"Backup \"nothing.txt\" \"Old\"\r\n")
    install_patch(case, folder, script)
    body = message("WARNING: unable to backup '%s'\n%s\n\n", full_path(case, folder, "nothing.txt"),
                   failure_text(case, FILE_NOT_FOUND))
    run_patch(case, folder, 0, body, WITH_WARNINGS)
    check_files(folder, {
        "Old\\readme.txt": b"current",
        "Older\\readme.txt": b"first backup",
        "Old\\data\\a.txt": b"first backup",
        "Old\\data\\sub\\b.txt": b"b",
        "Old\\data\\sub\\deeper\\c.txt": b"c",
        "Old\\data\\empty\\.keep": b"",
        "Old\\nothing.txt": None,
    })
    check_files(folder, {"readme.txt": b"current", **tree})


def case_backup_into_missing_subfolder(case):
    # The copy's folder below the destination must exist: Old\Maps is not made for Maps\a.w.
    folder = game_folder(case, files={"Maps\\a.w": b"a"})
    install_patch(case, folder, b"Backup Maps\\a.w\tOld\r\nExtract last.txt\r\n", {"last.txt": b"2"})
    body = message("ERROR: unable to copy file '%s' to '%s'\n%s\n\n", "Maps\\a.w", "Old",
                   failure_text(case, PATH_NOT_FOUND))
    run_patch(case, folder, 1, body, FAILED)
    check(os.path.isdir(on_disk(folder, "Old")), "the destination folder was not created")
    check_files(folder, {"Old\\Maps": None, "last.txt": None})


# Lines that fail for want of an argument, and the message of each.
INVALID_ARGUMENTS = [
    (b"Delete", "ERROR: invalid argument to delete command\n\n"),
    (b"Delete \t ", "ERROR: invalid argument to delete command\n\n"),
    (b"Extract", "ERROR: invalid argument to EXTRACT command\n\n"),
    (b"Execute", "ERROR: invalid argument to EXECUTE command\n\n"),
    (b"Backup", "ERROR: invalid source argument to backup command\n\n"),
    (b"Backup readme.txt", "ERROR: invalid destination folder argument to backup command\n\n"),
    # Blanks belong to an argument: this is one source argument and no destination.
    (b"Backup readme.txt   Old", "ERROR: invalid destination folder argument to backup command\n\n"),
]


def case_invalid_arguments(case):
    for index, (line, expected) in enumerate(INVALID_ARGUMENTS):
        folder = game_folder(case, f"game{index}", files={"readme.txt": b"r"})
        install_patch(case, folder, line + b"\r\nExtract last.txt\r\n", {"last.txt": b"2"})
        try:
            run_patch(case, folder, 1, message(expected), FAILED)
        except Failure as error:
            raise Failure(f"line {line!r}: {error}") from None
        check_files(folder, {"last.txt": None, "Old": None})


def case_must_exist(case):
    folder = game_folder(case, files={"Maps\\a.w": b"a"})
    script = b"MustExist Grimhold III.exe\r\nMustExist Maps\r\nmustexist Maps\\a.w\r\nExtract last.txt\r\n"
    install_patch(case, folder, script, {"last.txt": b"2"})
    run_patch(case, folder, 0, "", SUCCESSFUL)
    check_files(folder, {"last.txt": b"2"})

    missing = game_folder(case, "missing")
    install_patch(case, missing, b"MustExist Maps\\a.w\r\nExtract last.txt\r\n", {"last.txt": b"2"})
    result, _ = case.run(missing)
    check(result.returncode == 1, f"exit code {result.returncode}, expected 1")
    text = case.log_of(missing)
    # The message of a missing path is the runner's own: an error entry naming the path.
    found = f"Found installed game at {case.platform.native_path(missing)}\r\n"
    check(found in text and text.endswith(FAILED), f"log:\n{text}")
    entry = text[text.index(found) + len(found):-len(FAILED)]
    check(is_message(entry) and "a.w" in entry, f"no error entry naming the path:\n{entry!r}")
    check_files(missing, {"last.txt": None})
    check_started(case, missing, [], "started")


def case_execute_default(case):
    # A game folder with a blank in its name: the queued command line is not quoted, and
    # the program is still found.
    folder = game_folder(case, "Grimhold III")
    install_patch(case, folder, b"Extract a.txt\r\n", {"a.txt": b"a"})
    run_patch(case, folder, 0, "", SUCCESSFUL)
    check_started(case, folder, updater_started(case, folder), "started")


def case_execute_queue(case):
    folder = game_folder(case, programs=(UPDATER, "first.exe", "second.exe"))
    script = b"Execute first.exe one two\r\nExtract a.txt\r\nExecute second.exe\r\n"
    install_patch(case, folder, script, {"a.txt": b"a"})
    run_patch(case, folder, 0, "", SUCCESSFUL)
    native = case.platform.native_path(folder)
    # In script order, and not the default.
    expected = [("first.exe", "one two", native), ("second.exe", "", native)]
    check_started(case, folder, expected, "started")


def case_execute_fails(case):
    folder = game_folder(case, programs=(UPDATER, "first.exe", "second.exe"))
    script = (b"Execute first.exe\r\nExecute missing.exe now\r\nExecute second.exe\r\n"
              b"Extract a.txt\r\n")
    install_patch(case, folder, script, {"a.txt": b"a"})
    body = message("ERROR: unable to execute command '%s'\n%s\n\n", full_path(case, folder, "missing.exe now"),
                   failure_text(case, FILE_NOT_FOUND))
    run_patch(case, folder, 1, body, FAILED)
    # Every other line ran first; the programs after the failing one were not started.
    check_files(folder, {"a.txt": b"a"})
    native = case.platform.native_path(folder)
    check_started(case, folder, [("first.exe", "", native)], "started")


def case_script_format(case):
    names = [f"{letter}.txt" for letter in "abcdefg"]
    files = {name: name.encode() for name in names}
    # CR LF, LF and CR line ends, blank lines, lines of blanks and tabs only, command words
    # in any case, and a Ctrl-Z at the end.
    script = (b"Extract a.txt\r\n\r\n"
              b"EXTRACT b.txt\n\n"
              b"extract c.txt\r\r"
              b"   \t \r\n"
              b"ExTrAcT d.txt\n"
              b"\t\n"
              b"Extract e.txt\r"
              b"Extract\tf.txt\r\n"
              b"Extract g.txt\x1a")
    folder = game_folder(case)
    # The script itself compressed and enciphered.
    install_patch(case, folder, script, files, options=("--codec", "bzip2", "--encrypt"))
    run_patch(case, folder, 0, "", SUCCESSFUL)
    check_files(folder, files)


def case_unknown_command(case):
    folder = game_folder(case)
    install_patch(case, folder, b"Extract a.txt\r\nCopy a.txt b.txt\r\nExtract b.txt\r\n",
                  {"a.txt": b"a", "b.txt": b"b"})
    run_patch(case, folder, 1, message("ERROR: unknown command '%s' in daskell script\n\n", "Copy"), FAILED)
    check_files(folder, {"a.txt": b"a", "b.txt": None})
    check(not os.path.exists(os.path.join(folder, STARTED)), "a program was started")


def case_extract_onto_folder(case):
    # The target is a folder: the file cannot be created there, and nothing else is left.
    folder = game_folder(case, files={"Maps\\a.w": b"a"})
    install_patch(case, folder, b"Extract Maps\r\nExtract last.txt\r\n", {"Maps": b"m", "last.txt": b"2"})
    before = sorted(os.listdir(folder))
    body = message("ERROR: unable to create file '%s'\n%s\n\n", full_path(case, folder, "Maps"),
                   failure_text(case, ACCESS_DENIED))
    run_patch(case, folder, 1, body, FAILED)
    check(os.path.isdir(on_disk(folder, "Maps")), "the folder is gone")
    check(sorted(os.listdir(folder)) == sorted(before + ["velquin.log"]), f"files: {os.listdir(folder)}")


def case_delete_folder(case):
    # Delete removes files only: a folder stays, with a warning.
    folder = game_folder(case, files={"Maps\\a.w": b"a"})
    install_patch(case, folder, b"Delete Maps\r\n")
    body = message("WARNING: unable to delete file '%s'\n%s\n\n", full_path(case, folder, "Maps"),
                   failure_text(case, ACCESS_DENIED))
    run_patch(case, folder, 0, body, WITH_WARNINGS)
    check_files(folder, {"Maps\\a.w": b"a"})


def case_backup_into_missing_folder(case):
    # The destination is made one level deep only.
    folder = game_folder(case, files={"readme.txt": b"r"})
    install_patch(case, folder, b"Backup readme.txt\tNo\\Such\r\nExtract last.txt\r\n", {"last.txt": b"2"})
    body = message("ERROR: unable to create directory '%s'\n%s\n\n", "No\\Such", failure_text(case, PATH_NOT_FOUND))
    run_patch(case, folder, 1, body, FAILED)
    check_files(folder, {"No": None, "last.txt": None})


def case_empty_script(case):
    # A script without lines runs nothing but still starts the updater.
    for index, script in enumerate([b"", b"\r\n\x1a"]):
        folder = game_folder(case, f"game{index}")
        install_patch(case, folder, script)
        run_patch(case, folder, 0, "", SUCCESSFUL)
        check_started(case, folder, updater_started(case, folder), "started")


def case_overlong_path(case):
    # A path longer than the 259 characters of a path buffer is refused, never cut: the file
    # whose name the cut would give stays.
    folder = game_folder(case)
    name = "a" * 240
    cut = name[:259 - len(case.platform.native_path(folder)) - 1]
    with open(os.path.join(folder, cut), "wb") as file:
        file.write(b"kept")
    install_patch(case, folder, b"Delete " + name.encode() + b"\r\n")
    body = message("WARNING: unable to delete file '%s'\n%s\n\n", name, failure_text(case, FILENAME_TOO_LONG))
    run_patch(case, folder, 0, body, WITH_WARNINGS)
    check_files(folder, {cut: b"kept"})
