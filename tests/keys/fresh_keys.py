"""Runners built with keys of their own, and the configure rule for the two key options.

A patch author makes keys with `tvx keygen` and builds the runner with them. These cases do
that with new keys in a temporary folder: they configure a nested build of this source tree
with the two public files and build only the runner, then check, with the tvx of the build
under test, that tvx append, check and verify decide on payloads as that runner does, and that
the runner itself runs what was signed with its keys and refuses what the development keys
signed.

  native   the native runner (Debug), run on a copy of samples/game
  win32    the Windows runner (Release, the mingw-w64 toolchain), run once under Wine in a
           prefix of its own when Wine is there
  configure  configure only: one key option set to a new key and the other left at the
           development key fails, as it would ship a runner that still trusts a development
           key; both new keys configure without the development-keys warning

Each case prints how long its nested builds took, and "skipped CASE: REASON" (and exits 0)
when a tool it needs is missing.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

SUCCESSFUL = "RESULT: Daskell successful\r\n\r\n"
NOT_AUTHENTIC = "ERROR: unable to authenticate archive\r\n"
STRICT = "runs only payloads whose strong signature verifies"
DEV_WARNING = "This build trusts the development keys"
PAIR_ERROR = "are one pair set"
TIMEOUT = 600


class Skipped(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, timeout=TIMEOUT, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **options)


class Context:
    def __init__(self, args, work):
        self.args = args
        self.work = work

    def tvx(self, *arguments, status=0):
        """Runs the build's tvx; checks its exit status unless status is None."""
        result = run([self.args.tvx, *arguments], timeout=120)
        if status is not None:
            check(result.returncode == status,
                  f"tvx {' '.join(arguments)}: exit {result.returncode}, expected {status}:\n"
                  f"{result.stdout}{result.stderr}")
        return result

    def keygen(self, name="keys"):
        """New key pairs in a folder of the work area: (folder, the key lines keygen printed)."""
        folder = os.path.join(self.work, name)
        out = self.tvx("keygen", "--out-dir", folder).stdout
        lines = {}
        for kind, file in (("strong", "strong-public.bin"), ("weak", "weak-public.blob")):
            with open(os.path.join(folder, file), "rb") as key:
                digest = hashlib.sha256(key.read()).hexdigest()
            lines[kind] = f"{kind} key: SHA-256 {digest}"
            check(f"{lines[kind]} ({folder})\n" in out, f"keygen printed no fingerprint of {file}:\n{out}")
        return folder, lines

    def configure(self, build, keys, extra=()):
        """Configures a nested build of the source tree; returns the CompletedProcess."""
        command = [self.args.cmake, "-S", self.args.source, "-B", build, "-G", "Ninja",
                   f"-DCMAKE_MAKE_PROGRAM={self.args.ninja}", "-DVEXIL_BUILD_TESTS=OFF", *extra]
        if keys.get("strong"):
            command.append(f"-DVEXIL_STRONG_PUBLIC_KEY={keys['strong']}")
        if keys.get("weak"):
            command.append(f"-DVEXIL_WEAK_PUBLIC_KEY={keys['weak']}")
        return run(command)

    def build(self, keys, what, extra, targets):
        """Configures and builds the targets with the keys' public files; returns the build folder."""
        build = os.path.join(self.work, f"build-{what}")
        started = time.monotonic()
        result = self.configure(build, {"strong": os.path.join(keys, "strong-public.bin"),
                                        "weak": os.path.join(keys, "weak-public.blob")}, extra)
        configured = time.monotonic()
        check(result.returncode == 0, f"configure ({what}) failed:\n{result.stdout}{result.stderr}")
        check(DEV_WARNING not in result.stdout + result.stderr,
              f"configure ({what}) with new keys warns of development keys:\n{result.stderr}")
        result = run([self.args.cmake, "--build", build, "--target", *targets, "-j", str(os.cpu_count() or 4)])
        check(result.returncode == 0, f"build ({what}) failed:\n{result.stdout[-4000:]}{result.stderr[-4000:]}")
        print(f"nested {what} build: configure {configured - started:.1f} s, "
              f"build of {' '.join(targets)} {time.monotonic() - configured:.1f} s")
        sys.stdout.flush()
        return build

    def sign(self, archive, keys, strong=True):
        arguments = ["--weak", os.path.join(keys, "weak-private.pem")]
        if strong:
            arguments += ["--strong", os.path.join(keys, "strong-private.pem")]
        self.tvx("sign", archive, *arguments)
        return archive

    def archives(self, keys):
        """The sample patch signed three ways: with the new keys (both signatures), with the
        new weak key alone, and with the development keys (both)."""
        made = {}
        for name, signer, strong in (("fresh", keys, True), ("fresh-weak", keys, False),
                                     ("dev", self.args.dev_keys, True)):
            archive = os.path.join(self.work, f"{name}.tvx")
            self.tvx("build", "--reserve-signature", "--manifest", self.args.manifest, "-o", archive)
            made[name] = self.sign(archive, signer, strong)
        return made

    def game(self, name, updater=None):
        """A copy of the sample game; updater replaces its VELQUIN.EXE when given."""
        folder = os.path.join(self.work, name)
        shutil.copytree(self.args.game, folder, symlinks=True)
        if updater:
            shutil.copyfile(updater, os.path.join(folder, "VELQUIN.EXE"))
        return folder


def listing(folder):
    """Every file below the folder with its bytes' digest."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                files[os.path.relpath(path, folder)] = hashlib.sha256(file.read()).hexdigest()
    return files


def read_log(folder):
    path = os.path.join(folder, "velquin.log")
    check(os.path.exists(path), f"no velquin.log in {folder}")
    with open(path, "rb") as log:
        return log.read().decode("latin-1")


def check_tvx_agrees(ctx, runner, keys, archives, where):
    """tvx append, check and verify against the runner built with the new keys: they read its
    keys (those keygen printed) and its policy, and decide as it will. Returns the patch
    programs: the one signed with the new keys, and the forced one with the development
    keys' payload."""
    key_lines = [f"{keys['strong']} (the runner's)", f"{keys['weak']} (the runner's)"]
    fresh = os.path.join(ctx.work, f"fresh-{where}.exe")
    out = ctx.tvx("append", runner, archives["fresh"], "-o", fresh)
    lines = out.stdout.splitlines()
    check(lines[:-1] == [f"runner: {runner} {STRICT}", *key_lines] and lines[-1].startswith(f"wrote {fresh}: "),
          f"append ({where}) reports other keys or another policy than the runner's:\n{out.stdout}")
    check("development keys" not in out.stderr, f"append ({where}) warns of development keys:\n{out.stderr}")
    out = ctx.tvx("check", fresh, where_game(ctx, where))
    check("\n".join(key_lines) + "\nauthentication: AUTH_AUTHENTIC\n" in out.stdout,
          f"check ({where}) of the new keys' payload:\n{out.stdout}")
    check(out.stdout.endswith("result: the run would succeed\n"), f"check ({where}):\n{out.stdout}")

    # The development keys' payload: refused, and nothing written without --force.
    dev = os.path.join(ctx.work, f"dev-{where}.exe")
    out = ctx.tvx("append", runner, archives["dev"], "-o", dev, status=1)
    check(f"{dev}: refused: the runner would refuse the payload: AUTH_BAD_SIGNATURE" in out.stderr,
          f"append ({where}) of the development keys' payload:\n{out.stderr}")
    check(not os.path.exists(dev) and not os.path.exists(dev + ".tmp"), f"append ({where}) refused but wrote")
    # Weak-only with the runner's own weak key: the runner requires the strong signature.
    out = ctx.tvx("append", runner, archives["fresh-weak"], "-o", dev, status=1)
    check("only the weak signature vouches for it" in out.stderr, f"append ({where}) of a weak-only payload:\n"
          f"{out.stderr}")
    ctx.tvx("append", runner, archives["dev"], "-o", dev, "--force")
    for program, arguments in ((dev, ()), (archives["dev"], ("--runner", runner))):
        out = ctx.tvx("check", program, where_game(ctx, where), *arguments, status=1)
        check("authentication: AUTH_BAD_SIGNATURE\n" in out.stdout and
              out.stdout.endswith("result: the run would fail before the script\n"),
              f"check ({where}) {program} {arguments}:\n{out.stdout}")
    out = ctx.tvx("check", archives["fresh"], where_game(ctx, where), "--runner", runner)
    check("\n".join(key_lines) + "\nauthentication: AUTH_AUTHENTIC\n" in out.stdout,
          f"check --runner ({where}) of the new keys' archive:\n{out.stdout}")

    # verify with the runner: its keys by their fingerprints, its verdict, the result last.
    source = f"(the runner {runner})"
    for archive, status, verdict, result in ((archives["fresh"], 0, "runner: runs it (", "AUTH_AUTHENTIC"),
                                             (archives["dev"], 1, "runner: refuses it: AUTH_BAD_SIGNATURE",
                                              "AUTH_BAD_SIGNATURE")):
        lines = ctx.tvx("verify", archive, "--runner", runner, status=status).stdout.splitlines()
        check(lines[:2] == [f"{keys['strong']} {source}", f"{keys['weak']} {source}"] and len(lines) == 4 and
              lines[2].startswith(verdict) and lines[3] == result,
              f"verify --runner ({where}) {archive}:\n" + "\n".join(lines))
    return fresh, dev


def where_game(ctx, where):
    """A game folder for tvx check, which only reads it."""
    folder = os.path.join(ctx.work, f"check-game-{where}")
    if not os.path.isdir(folder):
        shutil.copytree(ctx.args.game, folder, symlinks=True)
    return folder


def check_runs(ctx, command_of, fresh, dev, updater, env, where):
    """The runner with the new keys' payload succeeds; with the development keys' one it stops
    before the script, writing nothing but its log."""
    game = ctx.game(f"game-{where}", updater)
    program = os.path.join(game, os.path.basename(fresh))
    shutil.copy2(fresh, program)
    result = run(command_of(program), timeout=120, env=env, stdin=subprocess.DEVNULL)
    log = read_log(game)
    check(result.returncode == 0 and log.endswith(SUCCESSFUL),
          f"the {where} runner with the new keys' payload: exit {result.returncode}\n{log}\n{result.stderr}")

    game = ctx.game(f"refused-{where}", updater)
    program = os.path.join(game, os.path.basename(dev))
    shutil.copy2(dev, program)
    before = listing(game)
    result = run(command_of(program), timeout=120, env=env, stdin=subprocess.DEVNULL)
    log = read_log(game)
    check(result.returncode == 1 and NOT_AUTHENTIC in log,
          f"the {where} runner with the development keys' payload: exit {result.returncode}\n{log}")
    after = listing(game)
    after.pop("velquin.log", None)
    check(after == before, f"the refused {where} run changed the game folder")


def case_native(ctx):
    keys, lines = ctx.keygen()
    build = ctx.build(keys, "native", ["-DCMAKE_BUILD_TYPE=Debug"], ["daskell"])
    runner = os.path.join(build, "runner", "daskell")
    fresh, dev = check_tvx_agrees(ctx, runner, lines, ctx.archives(keys), "native")
    env = dict(os.environ)
    env["VEXIL_REGISTRY"] = os.path.join(ctx.work, "registry")
    env["XDG_RUNTIME_DIR"] = os.path.join(ctx.work, "run")
    env.pop("VEXIL_DEBUG_OUTPUT", None)
    os.makedirs(env["VEXIL_REGISTRY"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    check_runs(ctx, lambda program: [program], fresh, dev, None, env, "native")


def case_win32(ctx):
    toolchain = os.path.join(ctx.args.source, "cmake", "toolchain-mingw-i686.cmake")
    for tool in ("i686-w64-mingw32-g++-posix", "i686-w64-mingw32-windres"):
        if shutil.which(tool) is None:
            raise Skipped(f"no {tool} for the Windows build")
    keys, lines = ctx.keygen()
    build = ctx.build(keys, "win32", [f"--toolchain={toolchain}", "-DCMAKE_BUILD_TYPE=Release"],
                      ["daskell", "velquin"])
    runner = os.path.join(build, "runner", "Daskell.exe")
    fresh, dev = check_tvx_agrees(ctx, runner, lines, ctx.archives(keys), "win32")
    if shutil.which("wine") is None or shutil.which("wineboot") is None or shutil.which("wineserver") is None:
        print("the Windows runner was not run: no Wine")
        return
    # A prefix of the case's own, headless: without a display the unattended switch sends a
    # failed run's dialog text to standard error.
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.join(ctx.work, "wine"), WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    started = time.monotonic()
    try:
        run(["wineboot", "--init"], env=env, timeout=300)
        run(["wineserver", "-w"], env=env, timeout=300)
        updater = os.path.join(build, "samples", "updater", "VELQUIN.EXE")
        check_runs(ctx, lambda program: ["wine", program, "/quiet"], fresh, dev, updater, env, "win32")
    finally:
        run(["wineserver", "-k"], env=env, timeout=60)
    print(f"the Windows runner under Wine (prefix made and both runs): {time.monotonic() - started:.1f} s")


def case_configure(ctx):
    keys, _ = ctx.keygen()
    strong, weak = os.path.join(keys, "strong-public.bin"), os.path.join(keys, "weak-public.blob")
    # Copies of the development keys elsewhere: the rule goes by content, not by path.
    copies = os.path.join(ctx.work, "dev-copies")
    os.makedirs(copies)
    for name in ("strong-public.bin", "weak-public.blob"):
        shutil.copyfile(os.path.join(ctx.args.dev_keys, name), os.path.join(copies, name))
    dev_strong, dev_weak = os.path.join(copies, "strong-public.bin"), os.path.join(copies, "weak-public.blob")
    cases = [
        ("new strong key, weak key left at the default", {"strong": strong}, False, False),
        ("new weak key, strong key left at the default", {"weak": weak}, False, False),
        ("new strong key, a copy of the development weak key", {"strong": strong, "weak": dev_weak}, False, False),
        ("both new keys", {"strong": strong, "weak": weak}, True, False),
        ("copies of both development keys", {"strong": dev_strong, "weak": dev_weak}, True, True),
    ]
    started = time.monotonic()
    for index, (what, given, configures, warns) in enumerate(cases):
        result = ctx.configure(os.path.join(ctx.work, f"configure-{index}"), given)
        text = result.stdout + result.stderr
        check((result.returncode == 0) == configures, f"{what}: exit {result.returncode}:\n{text}")
        check((PAIR_ERROR in text) != configures, f"{what}: the one-pair message {'' if configures else 'not '}"
              f"shown:\n{text}")
        check((DEV_WARNING in text) == warns, f"{what}: the development-keys warning "
              f"{'not ' if warns else ''}shown:\n{text}")
    print(f"{len(cases)} configures: {time.monotonic() - started:.1f} s")


CASES = {"native": case_native, "win32": case_win32, "configure": case_configure}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the source tree to configure")
    parser.add_argument("--tvx", required=True, help="the tvx of the build under test")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ninja", default="ninja")
    parser.add_argument("--dev-keys", required=True, help="the development keys' folder")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.game = os.path.join(args.source, "samples", "game")
    args.manifest = os.path.join(args.source, "samples", "patch", "patch.json")
    started = time.monotonic()
    work = os.path.realpath(tempfile.mkdtemp(prefix=f"fresh-keys-{args.case}-"))
    try:
        for tool in (args.cmake, args.ninja, args.tvx):
            if shutil.which(tool) is None:
                raise Skipped(f"no {tool}")
        CASES[args.case](Context(args, work))
        print(f"ok {args.case} ({time.monotonic() - started:.1f} s)")
        return 0
    except Skipped as reason:
        print(f"skipped {args.case}: {reason}")
        return 0
    except (Failure, subprocess.TimeoutExpired) as error:
        print(f"FAILED {args.case}: {error}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
