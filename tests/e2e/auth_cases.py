"""End-to-end cases of the payload's authentication and of a failed run's log."""

import os
import shutil

from e2e_common import SEPARATOR, Failure, check
from e2e_patch import (FAILED, SUCCESSFUL, build_archive, failure_text, game_folder, install_archive, message,
                       on_disk, read, run_patch, signature_offset, check_started, verify)

# The library's code for a file without an archive.
NOT_ARCHIVE = 0x8510006C

SCRIPT = b"Extract a.txt\r\nExecute first.exe\r\n"
FILES = {"a.txt": b"payload of a.txt"}


def patched(archive, offset, data):
    with open(archive, "r+b") as file:
        file.seek(offset)
        file.write(data)


def unsigned(case):
    return build_archive(case, SCRIPT, FILES, sign=())


def unknown_key(case):
    archive = build_archive(case, SCRIPT, FILES)
    patched(archive, signature_offset(case, archive), (1).to_bytes(4, "little"))
    return archive


def changed_byte(case):
    archive = build_archive(case, SCRIPT, FILES)
    offset = read(archive).index(FILES["a.txt"])
    patched(archive, offset, b"P")
    return archive


def no_signature(case):
    return build_archive(case, SCRIPT, FILES, reserve_signature=False, sign=())


# Each archive that the runner refuses, and the result that tvx reports for it.
REFUSED = [
    ("unsigned", unsigned, "AUTH_BAD_SIGNATURE"),
    ("key index 1", unknown_key, "AUTH_UNKNOWN_KEY"),
    ("a byte changed", changed_byte, "AUTH_BAD_SIGNATURE"),
    ("no signature", no_signature, "AUTH_NO_SIGNATURE"),
]


def case_authentication_refused(case):
    for index, (name, make, result) in enumerate(REFUSED):
        try:
            archive = make(case)
            check(verify(case, archive) == result, f"tvx verify: {verify(case, archive)}, expected {result}")
            folder = game_folder(case, f"game{index}", programs=("VELQUIN.EXE", "first.exe"))
            install_archive(case, folder, archive)
            before = sorted(os.listdir(folder))
            run_patch(case, folder, 1, message("ERROR: unable to authenticate archive\n\n"), FAILED)
            # Nothing of the script ran: only the log was written.
            check(sorted(os.listdir(folder)) == sorted(before + ["velquin.log"]),
                  f"files: {sorted(os.listdir(folder))}")
        except Failure as error:
            raise Failure(f"{name}: {error}") from None


def case_authentication_accepted(case):
    # The strong signature alone; and both, with bytes 4 to 7 of "(signature)" changed, which
    # only the strong signature covers.
    strong = build_archive(case, SCRIPT, FILES, reserve_signature=False, sign=("strong",))
    both = build_archive(case, SCRIPT, FILES, sign=("weak", "strong"))
    patched(both, signature_offset(case, both) + 4, b"\x01\x02\x03\x04")
    for index, archive in enumerate([strong, both]):
        check(verify(case, archive) == "AUTH_AUTHENTIC", f"tvx verify: {verify(case, archive)}")
        folder = game_folder(case, f"game{index}", programs=("first.exe",))
        install_archive(case, folder, archive)
        run_patch(case, folder, 0, "", SUCCESSFUL)
        check(read(on_disk(folder, "a.txt")) == FILES["a.txt"], "a.txt not extracted")
        native = case.platform.native_path(folder)
        check_started(case, folder, [("first.exe", "", native)], "started")


def case_failed_run_log(case):
    folder = game_folder(case)
    older = "Log of the second run\r\n" + SEPARATOR + "Log of the first run\r\n"
    with open(os.path.join(folder, "velquin.log"), "wb") as log:
        log.write(older.encode() + b"=" * 60)
    with open(os.path.join(folder, "daskell.log"), "wb") as log:
        log.write(b"log of an older version\r\n")
    archive = build_archive(case, b"Unknown\r\n", FILES)
    install_archive(case, folder, archive)

    # This run first, then the older runs without the '=' at the file's end.
    run_patch(case, folder, 1, message("ERROR: unknown command '%s' in daskell script\n\n", "Unknown"), FAILED,
              older=older)
    check(not os.path.exists(os.path.join(folder, "daskell.log")), "daskell.log was not deleted")


def case_no_script(case):
    # An authentic payload without "daskell.lst" fails the run without a message of its own.
    folder = game_folder(case)
    archive = build_archive(case, None, FILES)
    check(verify(case, archive) == "AUTH_AUTHENTIC", f"tvx verify: {verify(case, archive)}")
    install_archive(case, folder, archive)
    run_patch(case, folder, 1, "", FAILED)
    check_started(case, folder, [], "started")


def case_no_payload(case):
    # The runner without an archive appended.
    folder = game_folder(case)
    shutil.copy2(case.platform.daskell, folder)
    runner = case.platform.native_path(case.runner_in(folder))
    body = message("ERROR: can't open archive: '%s'\n%s\n\n", runner, failure_text(case, NOT_ARCHIVE))
    run_patch(case, folder, 1, body, FAILED)
    check_started(case, folder, [], "started")
