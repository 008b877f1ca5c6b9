"""End-to-end cases of the payload's authentication and of a failed run's log."""

import os
import shutil

from e2e_common import SEPARATOR, Failure, check
from e2e_patch import (FAILED, NO_STRONG, NOT_AUTHENTIC, RUNS, STRONG_FAILS, SUCCESSFUL, build_archive,
                       check_started, check_verdict, failure_text, game_folder, install_archive, message, on_disk,
                       read, refusal_body, require_other_policy, run_patch, runner_verdict, signature_offset,
                       verify)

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


def runners(case):
    """The build's runner and the one of the other signature policy."""
    return [case.platform.daskell, require_other_policy(case)]


def check_policy_run(case, name, archive, expected):
    """Runs the archive as the patch program of each runner, in a folder of its own: tvx
    verify --runner, tvx check and the run itself must all come to the runner's decision,
    expected[strict]. A refused run writes nothing but the log."""
    policies = []
    for runner in runners(case):
        label = f"{name}, {os.path.basename(runner)}"
        try:
            folder = game_folder(case, f"game{len(os.listdir(case.work))}", programs=("VELQUIN.EXE", "first.exe"))
            strict = install_archive(case, folder, archive, runner)
            policies.append(strict)
            decision = expected[strict]
            program = case.runner_in(folder)
            # Authentic by either signature or not at all: tvx names the library's result
            # whatever the runner's policy.
            auth = verify(case, archive)
            got = runner_verdict(case, program, runner)
            check(got == (auth, decision), f"tvx verify --runner: {got}, expected {(auth, decision)}")
            got = check_verdict(case, program, folder)
            check(got == decision, f"tvx check: {got}, expected {decision}")
            before = sorted(os.listdir(folder))
            if decision == RUNS:
                run_patch(case, folder, 0, "", SUCCESSFUL)
                check(read(on_disk(folder, "a.txt")) == FILES["a.txt"], "a.txt not extracted")
                check_started(case, folder, [("first.exe", "", case.platform.native_path(folder))], "started")
            else:
                run_patch(case, folder, 1, refusal_body(decision), FAILED)
                # Nothing of the script ran: only the log was written.
                check(sorted(os.listdir(folder)) == sorted(before + ["velquin.log"]),
                      f"files: {sorted(os.listdir(folder))}")
                check_started(case, folder, [], "started")
        except Failure as error:
            raise Failure(f"{label}: {error}") from None
    check(sorted(policies) == [False, True], f"the two runners do not differ in policy: strict {policies}")


def case_authentication_refused(case):
    # Not authentic: refused whatever the policy.
    for name, make, result in REFUSED:
        archive = make(case)
        check(verify(case, archive) == result, f"{name}: tvx verify: {verify(case, archive)}, expected {result}")
        check_policy_run(case, name, archive, {True: NOT_AUTHENTIC, False: NOT_AUTHENTIC})


def case_authentication_accepted(case):
    # The strong signature alone, and both: what either runner runs.
    strong = build_archive(case, SCRIPT, FILES, reserve_signature=False, sign=("strong",))
    both = build_archive(case, SCRIPT, FILES, sign=("weak", "strong"))
    for name, archive in [("strong only", strong), ("both", both)]:
        check(verify(case, archive) == "AUTH_AUTHENTIC", f"{name}: tvx verify: {verify(case, archive)}")
        check_policy_run(case, name, archive, {True: RUNS, False: RUNS})


def case_authentication_weak_only(case):
    # Authentic through the weak signature alone: the weak key only; and both, with bytes 4 to
    # 7 of "(signature)" changed, which only the strong signature covers. A runner that
    # requires the strong signature refuses both, saying why; the other runs them.
    weak = build_archive(case, SCRIPT, FILES, sign=("weak",))
    both = build_archive(case, SCRIPT, FILES, sign=("weak", "strong"))
    patched(both, signature_offset(case, both) + 4, b"\x01\x02\x03\x04")
    for name, archive, refusal in [("weak only", weak, NO_STRONG), ("both, (signature) bytes 4 to 7 changed", both,
                                                                    STRONG_FAILS)]:
        check(verify(case, archive) == "AUTH_AUTHENTIC", f"{name}: tvx verify: {verify(case, archive)}")
        check_policy_run(case, name, archive, {True: refusal, False: RUNS})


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
