"""Tamper cases: the sample patch program, signed, changed after signing; each change must
get the result code that the signatures' coverage gives it from `tvx verify`, and the
decision that the runner's signature policy gives it from `tvx verify --runner`; the runner
must run it as the untouched patch or refuse it with the reason for that decision, without
writing anything into the game folder but "velquin.log".

Three programs of the sample patch: weak-only (the "(signature)" file, what a payload
without a strong block rests on), both (weak and strong) and strong-only (no
"(signature)"), each appended to both runners of the build: the one that requires the
strong signature (as built by default) and the one that also runs payloads that only the
weak signature vouches for. Single bytes are changed at positions sampled with a fixed seed
from every part of the file: the runner image and the padding in front of the archive, the
header, the file data, the "(signature)" data, the hash and block tables, the strong block.
Then the file is cut short or lengthened, and "(signature)" data and strong blocks are
swapped between two patches of the same layout.

What stays authentic (AUTH_AUTHENTIC from `tvx verify`), because no signature covers it:
- bytes in front of the archive (the runner image and the padding up to the archive's
  512-byte boundary) and bytes after the archive and its strong block;
- bytes 4 to 7 of the "(signature)" data: the weak digest counts the whole file as zeros
  and the check never reads them (the strong signature does cover them);
- with both signatures, every byte of the strong block: the strong check fails, and the
  weak signature, which does not cover the block, still holds. Cutting the block off
  likewise leaves the weak signature deciding.
Every other byte lies under the weak digest (weak-only, both) or the strong one
(strong-only, both): a changed byte under the weak digest gives AUTH_BAD_SIGNATURE, in the key
index AUTH_UNKNOWN_KEY, and a change that breaks the tables gives what the weak check finds
in them (see weak_code); strong-only gives AUTH_NO_SIGNATURE.

What the runner does with it (decision_of): the runner that requires the strong signature
runs only what the strong signature still vouches for, so never a weak-only patch; what is
authentic through the weak signature alone it refuses as carrying no strong block, or one
that does not verify. The other runner runs whatever is authentic.

Native only: under Wine each run of the runner takes seconds, and these cases run it a few
thousand times.
"""

import functools
import itertools
import os
import random
import re
import shutil
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor

from e2e_common import RUN_TIMEOUT, Failure, Posix, Skipped, check, check_run_text
from e2e_patch import (FAILED, FOUND, NO_STRONG, NOT_AUTHENTIC, RUNS, STRONG_FAILS, SUCCESSFUL, append,
                       decision_of, folder_contents, message, read, refusal_body, require_other_policy,
                       runner_verdict, sample_archive, sample_game)

SEED = 0x7A3D
WORKERS = max(1, min(8, os.cpu_count() or 1))
OPEN_FAILS = "the archive does not open"

HEADER_SIZE = 44
SIGNATURE_HEADER = 8  # key index, then four bytes that nothing reads
STRONG_BLOCK = 4 + 256  # "NGIS" and the signature
# Positions sampled per part of the file (all of a part that is smaller).
QUOTAS = {
    "runner image": 16,
    "padding": 16,
    "header": HEADER_SIZE,
    "file data": 240,
    "(signature) key index": 4,
    "(signature) unread": 4,
    "(signature) signature": 64,
    "hash table": 64,
    "block table": 176,
    "strong block": 64,
}
# Parts of the runner image are the program itself: changing one would test another program.
VERIFY_ONLY = {"runner image"}
# The runner that requires the strong signature, as built by default, gets the whole sample;
# the other one, whose decisions follow tvx verify's result alone, a sample of each part
# OTHER_SHARE times smaller (one position at least), which keeps a case's runs within its
# time when the machine is busy.
OTHER_SHARE = 4
STRONG_MAGIC = b"NGIS"


def require_native(case):
    if not isinstance(case.platform, Posix):
        raise Skipped("the tamper cases run natively only: under Wine they would take too long")


class Layout:
    """Where the parts of a patch program lie, from `tvx info` of it; None if it does not open."""

    def __init__(self, text, size):
        fields = dict(re.findall(r"^(archive start|archive size) +(\S+)$", text, re.M))
        self.start = int(fields["archive start"], 16)
        self.size = int(fields["archive size"])
        self.end = self.start + self.size
        self.tables = {}
        for name in ("hash table", "block table"):
            entries, offset = re.search(rf"^{name} +(\d+) entries at 0x([0-9A-F]+)$", text, re.M).groups()
            self.tables[name] = (self.start + int(offset, 16), int(entries) * 16)
        # The "(signature)" row: block offset stored size locale platform flags name.
        self.signature = None
        for line in text.splitlines():
            row = line.split()
            if len(row) == 8 and row[7] == "(signature)":
                offset, _, file_size, locale, platform = (int(value) for value in row[1:6])
                self.signature = (offset, file_size, locale, platform, row[6].split(","))
        self.file_size = size

    def strong_block(self):
        return (self.end, min(STRONG_BLOCK, self.file_size - self.end))


def layout_of(case, program):
    result = subprocess.run([case.platform.args.tvx, "info", program], capture_output=True, text=True,
                            timeout=RUN_TIMEOUT)
    if result.returncode != 0 or "archive start" not in result.stdout:
        return None
    return Layout(result.stdout, os.path.getsize(program))


def verify(case, program, runner):
    """tvx verify --runner's result name and decision for the program, or OPEN_FAILS for both
    when it cannot open the archive."""
    auth, decision = runner_verdict(case, program, runner)
    if decision is None:
        return OPEN_FAILS, OPEN_FAILS
    return auth, decision


def weak_code(layout, data, position):
    """The weak check's result for the file data with one byte changed at position, from the
    tables as the library reads them (layout) and the steps of the check."""
    if layout is None:
        return OPEN_FAILS
    if layout.signature is None:
        return "AUTH_NO_SIGNATURE"
    offset, size, locale, platform, flags = layout.signature
    # Looked up as neutral; a deletion marker ends the search.
    if locale != 0 or platform != 0 or "deleted" in flags:
        return "AUTH_NO_SIGNATURE"
    if {"imploded", "multi-codec", "unknown-kind", "encrypted"} & set(flags):
        return "AUTH_BAD_SIGNATURE"
    if size <= SIGNATURE_HEADER or offset == 0 or layout.end > len(data) or offset + size > layout.size:
        return "AUTH_BAD_SIGNATURE"
    first = layout.start + offset
    if int.from_bytes(data[first:first + 4], "little") != 0:
        return "AUTH_UNKNOWN_KEY"
    # The digest: the archive with the signature file counted as zeros; the signature itself
    # from byte 8 of the file on.
    digested = layout.start <= position < layout.end and not first <= position < first + size
    if digested or first + SIGNATURE_HEADER <= position < first + size:
        return "AUTH_BAD_SIGNATURE"
    return "AUTH_AUTHENTIC"


class Patch:
    """A signed sample patch program on one of the runners, and the parts of its file."""

    def __init__(self, case, name, sign, runner, reserve_signature=True, script=None):
        self.name = name
        self.sign = sign
        self.runner = runner
        archive = sample_archive(case, sign=sign, reserve_signature=reserve_signature, script=script)
        self.program = os.path.join(case.work, f"{name}.program")
        # Whether the runner requires the strong signature, from its resources.
        self.strict = append(case, archive, self.program, runner)
        self.data = read(self.program)
        self.layout = layout_of(case, self.program)
        self.runner_size = os.path.getsize(runner)
        # Numbers the game copies that check_program makes of it.
        self.copies = itertools.count(1)
        # A registry and a lock folder of its own, so that the runs of two patches go side
        # by side without one run meeting the other as a second instance.
        self.env = {"VEXIL_REGISTRY": os.path.join(case.work, f"{name}-registry"),
                    "XDG_RUNTIME_DIR": os.path.join(case.work, f"{name}-run")}
        os.makedirs(self.env["VEXIL_REGISTRY"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        strong = "strong" in sign
        self.untouched = self.decision("AUTH_AUTHENTIC", strong, strong)
        got = verify(case, self.program, runner)
        check(got == ("AUTH_AUTHENTIC", self.untouched),
              f"{name}: the untouched patch: tvx verify --runner {got}, expected {self.untouched}")

    def decision(self, auth, strong_verifies, block_present):
        """What this patch's runner decides on a change whose result is auth."""
        if auth == OPEN_FAILS:
            return OPEN_FAILS
        return decision_of(self.strict, auth, strong_verifies, block_present)

    def parts(self):
        """Part name -> (first position, length)."""
        layout = self.layout
        parts = {
            "runner image": (0, self.runner_size),
            "padding": (self.runner_size, layout.start - self.runner_size),
            "header": (layout.start, HEADER_SIZE),
            **layout.tables,
        }
        if layout.signature is not None:
            first = layout.start + layout.signature[0]
            parts["(signature) key index"] = (first, 4)
            parts["(signature) unread"] = (first + 4, 4)
            parts["(signature) signature"] = (first + SIGNATURE_HEADER, layout.signature[1] - SIGNATURE_HEADER)
        if "strong" in self.sign:
            parts["strong block"] = layout.strong_block()
        return parts

    def part_of(self, position):
        for name, (first, length) in self.parts().items():
            if first <= position < first + length:
                return name
        return "file data" if self.layout.start <= position < self.layout.end else "after the archive"

    def positions(self, rng, share=1):
        """Sampled positions with the byte each is XORed with, in file order: of each part its
        quota divided by share (rounded up), all of a part that is smaller."""
        chosen = []
        data_positions = [p for p in range(self.layout.start + HEADER_SIZE, self.layout.end)
                          if self.part_of(p) == "file data"]
        for name, quota in QUOTAS.items():
            if name == "file data":
                pool = data_positions
            elif name in self.parts():
                first, length = self.parts()[name]
                pool = range(first, first + length)
            else:
                continue
            chosen += rng.sample(list(pool), min(-(-quota // share), len(pool)))
        return [(position, rng.randrange(1, 256)) for position in sorted(chosen)]


class Worker:
    """A game folder with a copy of the patch program, and a registry and lock folder of its
    own, so that workers run the runner side by side."""

    def __init__(self, case, patch, index):
        self.case = case
        self.patch = patch
        self.index = index
        self.folder = sample_game(case, f"{patch.name}-game-{index}")
        self.program = case.runner_in(self.folder)
        shutil.copy2(patch.program, self.program)
        self.env = {"VEXIL_REGISTRY": os.path.join(case.work, f"{patch.name}-registry-{index}"),
                    "XDG_RUNTIME_DIR": os.path.join(case.work, f"{patch.name}-run-{index}")}
        os.makedirs(self.env["VEXIL_REGISTRY"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.fresh = 0


def check_refused(case, folder, before, env, decision):
    """Runs the program in the folder and checks that it refused its archive for the reason of
    the decision and left the folder as it was, but for "velquin.log"."""
    result, _ = case.run(folder, env)
    check(result.returncode == 1, f"exit code {result.returncode}, expected 1")
    found = FOUND.format(case.platform.native_path(folder))
    text = case.log_of(folder)
    if decision != OPEN_FAILS:
        check_run_text(case, text, folder, found + refusal_body(decision), FAILED)
    else:
        runner = case.platform.native_path(case.runner_in(folder))
        prefix = found + message("ERROR: can't open archive: '%s'\n", runner)
        check(prefix in text and text.endswith(FAILED), f"no open failure in the log:\n{text}")
    after = folder_contents(folder)
    check(after.pop("velquin.log", None) is not None, "no velquin.log")
    changed = sorted(set(before) ^ set(after) | {name for name in before if before[name] != after.get(name)})
    check(not changed, f"the refused run changed {changed}")
    os.remove(os.path.join(folder, "velquin.log"))


def check_accepted(case, folder, env, reference):
    """Runs the program in the folder and checks that the patch ran as the untouched one does:
    the same files afterwards but for the program itself and the log."""
    result, _ = case.run(folder, env)
    check(result.returncode == 0, f"exit code {result.returncode}, expected 0: {result.stderr[-400:]!r}")
    text = case.log_of(folder)
    check(text.endswith(SUCCESSFUL), f"not a successful run:\n{text}")
    after = folder_contents(folder)
    for name in ("velquin.log", os.path.basename(case.runner_in(folder))):
        after.pop(name, None)
    check(after == reference, f"the files differ from the untouched patch's run: "
                              f"{sorted(set(after) ^ set(reference))}")


def reference_run(case, patch):
    """The game folder after a run of the untouched patch, without the program and the log;
    None when its runner refuses it (after checking that it does)."""
    folder = sample_game(case, f"{patch.name}-reference")
    shutil.copy2(patch.program, case.runner_in(folder))
    if patch.untouched != RUNS:
        try:
            check_refused(case, folder, folder_contents(folder), patch.env, patch.untouched)
        except Failure as error:
            raise Failure(f"{patch.name}, untouched: {error}") from None
        return None
    result, _ = case.run(folder, patch.env)
    check(result.returncode == 0 and case.log_of(folder).endswith(SUCCESSFUL),
          f"{patch.name}: the untouched patch did not run: {case.log_of(folder)}")
    contents = folder_contents(folder)
    for name in ("velquin.log", os.path.basename(case.runner_in(folder))):
        contents.pop(name, None)
    return contents


def run_accepted(case, worker, data, reference):
    """An accepted change runs in a fresh copy of the game."""
    worker.fresh += 1
    folder = sample_game(case, f"{worker.patch.name}-accepted-{worker.index}-{worker.fresh}")
    program = case.runner_in(folder)
    shutil.copy2(worker.patch.program, program)
    with open(program, "wb") as out:
        out.write(data)
    try:
        check_accepted(case, folder, worker.env, reference)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def flip_positions(case, patch, positions):
    """Changes each of the positions' bytes in turn, checks tvx verify --runner and the runner;
    returns the counts of the results and decisions by part."""
    reference = reference_run(case, patch)
    failures = []
    counts = {}
    lock = threading.Lock()

    def work(worker, chunk):
        before = folder_contents(worker.folder)
        program_name = os.path.basename(worker.program)
        original = bytearray(patch.data)
        for position, xor in chunk:
            part = patch.part_of(position)
            try:
                with open(worker.program, "r+b") as program:
                    program.seek(position)
                    program.write(bytes([patch.data[position] ^ xor]))
                changed = bytearray(original)
                changed[position] ^= xor
                expected = expected_for(case, patch, worker.program, bytes(changed), position)
                got = verify(case, worker.program, patch.runner)
                check(got == expected, f"tvx verify --runner: {got}, expected {expected}")
                if part not in VERIFY_ONLY:
                    if expected[1] == RUNS:
                        run_accepted(case, worker, bytes(changed), reference)
                    else:
                        # The program is the changed one; nothing else may differ.
                        check_refused(case, worker.folder, {**before, program_name: bytes(changed)}, worker.env,
                                      expected[1])
                with lock:
                    counts.setdefault(part, {}).setdefault(expected, 0)
                    counts[part][expected] += 1
            except (Failure, OSError, subprocess.SubprocessError) as error:
                with lock:
                    failures.append(f"{patch.name}: byte {position:#x} ({part}) ^ {xor:#04x}: {error}")
                # Put the folder back for the next position.
                log = os.path.join(worker.folder, "velquin.log")
                if os.path.exists(log):
                    os.remove(log)
            finally:
                with open(worker.program, "r+b") as program:
                    program.seek(position)
                    program.write(bytes([patch.data[position]]))

    workers = [Worker(case, patch, index) for index in range(WORKERS)]
    threads = [threading.Thread(target=work, args=(worker, positions[index::WORKERS]))
               for index, worker in enumerate(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    check(not failures, f"{len(failures)} of {len(positions)} changes failed:\n" + "\n".join(failures[:20]))
    checked = sum(n for codes in counts.values() for n in codes.values())
    check(checked == len(positions), f"{checked} of {len(positions)} changes checked")
    return len(positions), counts


def expected_for(case, patch, program, changed, position):
    """The code and the runner's decision that tvx verify --runner must report for the
    program changed at position."""
    if "strong" in patch.sign and not patch.layout.start <= position < patch.layout.end + STRONG_BLOCK:
        # Neither signature covers it, and the strong one still verifies.
        return "AUTH_AUTHENTIC", patch.decision("AUTH_AUTHENTIC", True, True)
    layout = patch.layout
    if patch.part_of(position) in ("header", "hash table", "block table"):
        # These bytes change how the archive is read: its tables as the library reads them
        # from the changed file.
        layout = layout_of(case, program)
    auth = weak_code(layout, changed, position)
    if auth == OPEN_FAILS:
        return OPEN_FAILS, OPEN_FAILS
    present = changed[layout.end:layout.end + len(STRONG_MAGIC)] == STRONG_MAGIC
    return auth, patch.decision(auth, False, present)


def report(patch, total, counts):
    summary = "; ".join(f"{part}: " + ", ".join(f"{code} {decision} {n}"
                                                for (code, decision), n in sorted(results.items()))
                        for part, results in counts.items())
    policy = "strong signature required" if patch.strict else "weak-only payloads run"
    print(f"{patch.name} ({policy}): {total} bytes changed: {summary}")


def runners(case):
    """The build's runner and the one of the other signature policy, by a name for them."""
    return [("own", case.platform.daskell), ("other", require_other_policy(case))]


def flip_case(case, name, sign, reserve_signature=True):
    """The flips on the patch appended to each runner: {strict: counts by part}."""
    require_native(case)
    results = {}
    for tag, runner in runners(case):
        patch = Patch(case, f"{name}-{tag}", sign, runner, reserve_signature)
        positions = patch.positions(random.Random(SEED), 1 if patch.strict else OTHER_SHARE)
        total, counts = flip_positions(case, patch, positions)
        report(patch, total, counts)
        results[patch.strict] = counts
    check(sorted(results) == [False, True], f"the two runners do not differ in policy: strict {sorted(results)}")
    return results


def codes(counts, part=None):
    """The result codes that the changes (of one part, or of all) got."""
    return {code for name, results in counts.items() if part in (None, name) for code, _ in results}


def decisions(counts, part=None):
    return {decision for name, results in counts.items() if part in (None, name) for _, decision in results}


def case_tamper_weak_signed(case):
    results = flip_case(case, "weak", ("weak",))
    # The sample reaches every kind of result, so no part was sampled away.
    for strict, counts in results.items():
        seen = codes(counts)
        check({"AUTH_BAD_SIGNATURE", "AUTH_UNKNOWN_KEY", "AUTH_AUTHENTIC", OPEN_FAILS} <= seen,
              f"strict {strict}: results: {seen}")
    # Nothing vouches for a weak-only patch to the runner that requires the strong signature.
    check(decisions(results[True]) == {NOT_AUTHENTIC, NO_STRONG, OPEN_FAILS}, f"decisions: {decisions(results[True])}")
    check(RUNS in decisions(results[False]), f"decisions of the other runner: {decisions(results[False])}")


def case_tamper_both_signed(case):
    results = flip_case(case, "both", ("weak", "strong"))
    for strict, counts in results.items():
        check(codes(counts, "strong block") == {"AUTH_AUTHENTIC"}, f"strong block: {counts['strong block']}")
    # A changed strong block: its tag, or the signature that no longer verifies. Bytes 4 to 7
    # of "(signature)" only the strong signature covers.
    check(decisions(results[True], "strong block") == {NO_STRONG, STRONG_FAILS},
          f"strong block: {results[True]['strong block']}")
    check(decisions(results[True], "(signature) unread") == {STRONG_FAILS},
          f"(signature) unread: {results[True]['(signature) unread']}")
    check(decisions(results[False], "strong block") == {RUNS}, f"strong block: {results[False]['strong block']}")
    check(decisions(results[False], "(signature) unread") == {RUNS},
          f"(signature) unread: {results[False]['(signature) unread']}")


def case_tamper_strong_signed(case):
    results = flip_case(case, "strong", ("strong",), reserve_signature=False)
    for strict, counts in results.items():
        check("AUTH_NO_SIGNATURE" in codes(counts, "strong block"), f"strong block: {counts['strong block']}")
        check(decisions(counts, "strong block") == {NOT_AUTHENTIC}, f"strong block: {counts['strong block']}")


def check_program(case, patch, data, auth, strong_verifies, reference, label):
    """Writes a changed patch program into a fresh copy of the game, checks tvx verify
    --runner's result (auth, OPEN_FAILS when it does not open) and decision for it and runs
    it: accepted as the untouched patch, or refused for that reason without a trace.
    strong_verifies: whether the strong signature still vouches for it."""
    folder = sample_game(case, f"{patch.name}-{next(patch.copies)}")
    program = case.runner_in(folder)
    shutil.copy2(patch.program, program)
    with open(program, "wb") as out:
        out.write(data)
    end = patch.layout.end
    decision = patch.decision(auth, strong_verifies, data[end:end + len(STRONG_MAGIC)] == STRONG_MAGIC)
    try:
        got = verify(case, program, patch.runner)
        check(got == (auth, decision), f"tvx verify --runner: {got}, expected {(auth, decision)}")
        if decision == RUNS:
            check_accepted(case, folder, patch.env, reference)
        else:
            check_refused(case, folder, folder_contents(folder), patch.env, decision)
    except Failure as error:
        raise Failure(f"{patch.name}, {label}: {error}") from None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


FORMS = [("weak", ("weak",), True), ("both", ("weak", "strong"), True), ("strong", ("strong",), False)]


def side_by_side(jobs):
    """Runs the jobs (functions of no arguments) in threads of their own; fails with what
    every failed one met."""
    with ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        futures = [pool.submit(job) for job in jobs]
    errors = []
    for future in futures:
        error = future.exception()
        if isinstance(error, Failure):
            errors.append(str(error))
        elif error is not None:
            raise error
    check(not errors, "\n".join(errors))


def cut_and_lengthen(case, patch):
    reference = reference_run(case, patch)
    rng = random.Random(SEED)
    start, end = patch.layout.start, patch.layout.end
    hash_table = patch.layout.tables["hash table"]
    # Cut inside the archive: its tables lie at its end, so none of these opens.
    cuts = {"at the archive's start": start, "inside the header": start + 20,
            "inside the file data": start + HEADER_SIZE + 100,
            "inside the hash table": hash_table[0] + hash_table[1] // 2, "one byte short": end - 1}
    for label, size in cuts.items():
        check_program(case, patch, patch.data[:size], OPEN_FAILS, False, reference, f"cut {label}")
    # What follows the archive is the strong block or nothing: the weak signature does not
    # cover it, the strong one fails without all of it (a block cut before its tag's end is
    # no block at all).
    strong = "strong" in patch.sign
    after = "AUTH_AUTHENTIC" if "weak" in patch.sign else "AUTH_NO_SIGNATURE"
    if strong:
        for cut in (0, 2, 100, STRONG_BLOCK - 1):
            check_program(case, patch, patch.data[:end + cut], after, False, reference,
                          f"cut {cut} bytes into the strong block")
    # Bytes after the archive and its block are covered by neither signature; a block made
    # up after a weak-only archive is no valid strong signature.
    appended = {"one byte": b"\0", "300 bytes": rng.randbytes(300),
                "a made-up strong block": STRONG_MAGIC + rng.randbytes(STRONG_BLOCK - 4)}
    for label, extra in appended.items():
        check_program(case, patch, patch.data + extra, "AUTH_AUTHENTIC", strong, reference, f"{label} appended")


def case_tamper_cut_and_lengthened(case):
    require_native(case)
    # The patches first (their sources are numbered by the work folder's entries), then their
    # checks side by side.
    patches = [Patch(case, f"{name}-{tag}", sign, runner, reserve)
               for (name, sign, reserve), (tag, runner) in itertools.product(FORMS, runners(case))]
    side_by_side([functools.partial(cut_and_lengthen, case, patch) for patch in patches])


def swapped(data, first, length, other):
    return data[:first] + other[first:first + length] + data[first + length:]


def swap_signatures(case, first, second):
    """Swaps the signatures of two patches of the same layout and runs each result."""
    references = {patch.name: reference_run(case, patch) for patch in (first, second)}
    reserve = first.layout.signature is not None
    # Each swap leaves no strong signature that verifies: the strong one covers the
    # "(signature)" data too.
    swaps = []
    if reserve:
        signature = first.parts()["(signature) key index"][0], first.layout.signature[1]
        # The weak signature of the other archive: its digest differs, and so does the strong
        # one's.
        swaps.append(("(signature) swapped", [signature], "AUTH_BAD_SIGNATURE"))
    if "strong" in first.sign:
        block = first.layout.strong_block()
        # The other archive's strong block: with the weak signature still its own, the
        # archive stays authentic (the strict runner refuses it all the same); without one
        # nothing vouches for it.
        swaps.append(("strong block swapped", [block], "AUTH_AUTHENTIC" if reserve else "AUTH_NO_SIGNATURE"))
        if reserve:
            swaps.append(("both signatures swapped", [signature, block], "AUTH_BAD_SIGNATURE"))
    for label, ranges, expected in swaps:
        for patch, other in ((first, second), (second, first)):
            data = patch.data
            for start, length in ranges:
                data = swapped(data, start, length, other.data)
            check(data != patch.data, f"{patch.name}, {label}: nothing swapped")
            check_program(case, patch, data, expected, False, references[patch.name], label)


def case_tamper_swapped_signatures(case):
    require_native(case)
    # Two patches of the same layout: the second starts the updater with another argument.
    script = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "samples",
                               "patch", "daskell.lst"))
    other_script = script.replace(b"-patched 1.1", b"-patched 1.2")
    check(other_script != script and len(other_script) == len(script), "the sample script changed")
    pairs = []
    for (name, sign, reserve), (tag, runner) in itertools.product(FORMS, runners(case)):
        first = Patch(case, f"{name}-{tag}-first", sign, runner, reserve)
        second = Patch(case, f"{name}-{tag}-second", sign, runner, reserve, script=other_script)
        check(first.parts() == second.parts() and len(first.data) == len(second.data),
              f"{name}: the two patches differ in layout")
        check(first.data != second.data, f"{name}: the two patches are the same")
        pairs.append((first, second))
    side_by_side([functools.partial(swap_signatures, case, first, second) for first, second in pairs])
