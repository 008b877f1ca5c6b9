"""The installed authoring kit, run from where it was installed.

  install_test.py --build DIR --cmake CMAKE --weak-key PEM --strong-key PEM
                  [--windows-runner EXE] [--cpack CPACK] prefix|package
  install_test.py --host-tvx TVX --windows-build DIR --windows-runner EXE --cmake CMAKE
                  --weak-key PEM --strong-key PEM windows

prefix: `cmake --install DIR --prefix` into a scratch folder. package: the Debian package
that cpack makes, its contents listed with dpkg-deb and then unpacked into a scratch folder.
windows: the native build that made TVX and the Windows build DIR, both installed into one
scratch folder, as a patch author installs the kit with its Windows runner.
Either way the kit must hold its files where the manual pages and tvx expect them and no
private key, and its tvx, vreg and native runner must work from there: tvx builds, lists,
signs and appends a patch program to the installed runner, which then patches a game folder.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 60

# Below the prefix (cmake/InstallLayout.cmake).
PROGRAMS = ["bin/tvx", "bin/vreg", "libexec/daskell/daskell"]
FILES = [
    "share/man/man1/tvx.1",
    "share/man/man1/vreg.1",
    "share/daskell/keys/dev/README.md",
    "share/daskell/keys/dev/strong-public.bin",
    "share/daskell/keys/dev/weak-public.blob",
    "share/doc/daskell-authoring/authoring.md",
]
WINDOWS_RUNNER = "share/daskell/runner/Daskell.exe"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, expect=0, env=None, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT, env=env, cwd=cwd)
    check(result.returncode == expect,
          f"{' '.join(command)}: exit status {result.returncode}, expected {expect}\n"
          f"{result.stdout}{result.stderr}")
    return result.stdout


def check_layout(prefix, windows_runner):
    """Every file of the kit where it belongs, the programs executable, and no private key."""
    for name in PROGRAMS:
        path = os.path.join(prefix, name)
        check(os.path.isfile(path) and os.access(path, os.X_OK), f"{name} is not an installed program")
    for name in FILES:
        check(os.path.isfile(os.path.join(prefix, name)), f"{name} is not installed")
    installed = os.path.join(prefix, WINDOWS_RUNNER)
    if windows_runner:
        with open(windows_runner, "rb") as built, open(installed, "rb") as copy:
            check(built.read() == copy.read(), f"{WINDOWS_RUNNER} is not the Windows runner that was built")
    else:
        check(not os.path.exists(installed), f"{WINDOWS_RUNNER} installed though none was built")
    for folder, _, names in os.walk(prefix):
        for name in names:
            check(not name.endswith(".pem") and "private" not in name,
                  f"a private key is installed: {os.path.join(folder, name)}")


def check_manual_pages(prefix):
    """Section 1 pages that name every command that tvx --help lists."""
    tvx = os.path.join(prefix, "bin/tvx")
    help_text = run([tvx, "--help"])
    commands = []
    listed = help_text.split("\nSubcommands:\n", 1)
    check(len(listed) == 2, f"tvx --help lists no commands:\n{help_text}")
    for line in listed[1].splitlines():
        if not line.startswith("  "):
            break
        commands.append(line.split()[0])
    check("build" in commands and "check" in commands, f"tvx --help lists {commands}")
    for tool in ("tvx", "vreg"):
        with open(os.path.join(prefix, f"share/man/man1/{tool}.1"), encoding="utf-8") as page:
            text = page.read()
        check(f'.TH {tool.upper()} "1"' in text, f"{tool}.1 is no page of section 1:\n{text[:400]}")
        check(".SH SYNOPSIS" in text and ".SH DESCRIPTION" in text and ".SH \"EXIT STATUS\"" in text,
              f"{tool}.1 lacks a section:\n{text}")
    with open(os.path.join(prefix, "share/man/man1/tvx.1"), encoding="utf-8") as page:
        text = page.read()
    for command in commands:
        check(f'.SS "tvx {command}"' in text, f"tvx.1 does not describe tvx {command}")
    # The page as man shows it, where man is there to show it.
    man = shutil.which("man")
    if man:
        shown = run([man, "-l", os.path.join(prefix, "share/man/man1/tvx.1")],
                    env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""))
        check("tvx build" in shown and "EXIT STATUS" in shown, f"man -l tvx.1 shows:\n{shown}")


def check_programs(prefix, work, weak_key, strong_key):
    """tvx, vreg and the native runner as installed: a patch made and run with them."""
    tvx = os.path.join(prefix, "bin/tvx")
    vreg = os.path.join(prefix, "bin/vreg")
    runner = os.path.join(prefix, "libexec/daskell/daskell")

    source = os.path.join(work, "source")
    os.makedirs(source)
    files = {"daskell.lst": "MustExist\tGrimhold III.exe\r\nExtract\tnew file.txt\r\n",
             "new file.txt": "made by the installed kit\n"}
    for name, text in files.items():
        with open(os.path.join(source, name), "w", encoding="ascii", newline="") as out:
            out.write(text)
    archive = os.path.join(work, "patch.tvx")
    run([tvx, "build", "-o", archive, "--reserve-signature", "--codec", "zlib",
         *[f"{os.path.join(source, name)}={name}" for name in files]])
    listed = run([tvx, "list", archive])
    for name in files:
        check(name in listed, f"tvx list does not name {name}:\n{listed}")
    run([tvx, "sign", archive, "--weak", weak_key, "--strong", strong_key])

    game = os.path.join(work, "game")
    os.makedirs(game)
    open(os.path.join(game, "Grimhold III.exe"), "wb").close()
    # The updater that the runner starts when the script names none.
    shutil.copyfile(shutil.which("true"), os.path.join(game, "VELQUIN.EXE"))
    os.chmod(os.path.join(game, "VELQUIN.EXE"), 0o755)
    patch = os.path.join(game, "patch")
    run([tvx, "append", runner, archive, "-o", patch])

    registry = os.path.join(work, "registry")
    runtime = os.path.join(work, "runtime")
    os.makedirs(registry)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, VEXIL_REGISTRY=registry, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    run([patch, "/quiet"], env=env, cwd=work)
    with open(os.path.join(game, "new file.txt"), encoding="ascii") as made:
        check(made.read() == files["new file.txt"], "the installed runner did not extract the file")
    # The hand-off value that the run left, read back with the installed vreg.
    values = run([vreg, "query", "Software\\Vontaro\\Patch"], env=env)
    check(patch in values, f"vreg shows no hand-off of {patch}:\n{values}")
    run([vreg, "add", "Software\\Kit Test", "Name", "--type", "sz", "--data", "a value"], env=env)
    check("a value" in run([vreg, "query", "Software\\Kit Test", "Name"], env=env), "vreg add did not stay")


def check_default_runner(prefix, work, args):
    """tvx make-patch without --runner appends to the kit's Windows runner, which it finds from
    its own folder. A kit installed without one gets the native runner in its place, so that
    the place is checked all the same."""
    tvx = os.path.join(prefix, "bin/tvx")
    runner = os.path.join(prefix, WINDOWS_RUNNER)
    if not args.windows_runner:
        os.makedirs(os.path.dirname(runner))
        shutil.copyfile(os.path.join(prefix, "libexec/daskell/daskell"), runner)
    releases = os.path.join(work, "releases")
    for release, files in (("1.0", {"Grimhold III.exe": b"game", "a.txt": b"old"}),
                           ("1.1", {"Grimhold III.exe": b"game", "a.txt": b"new", "Data/b.txt": b"added"})):
        for name, data in files.items():
            path = os.path.join(releases, release, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        # The updater that the patch starts, in both releases alike.
        updater = os.path.join(releases, release, "VELQUIN.EXE")
        shutil.copyfile(shutil.which("true"), updater)
        os.chmod(updater, 0o755)
    patch = os.path.join(work, "made-patch")
    run([tvx, "make-patch", os.path.join(releases, "1.0"), os.path.join(releases, "1.1"),
         "--weak", args.weak_key, "--strong", args.strong_key, "-o", patch])
    with open(runner, "rb") as program, open(patch, "rb") as made:
        front = program.read()
        check(made.read(len(front)) == front, "tvx make-patch did not append to the kit's runner")


def check_kit(prefix, work, args):
    check_layout(prefix, args.windows_runner)
    check_manual_pages(prefix)
    check_programs(prefix, work, args.weak_key, args.strong_key)
    check_default_runner(prefix, work, args)


def install_prefix(args, work):
    prefix = os.path.join(work, "prefix")
    run([args.cmake, "--install", args.build, "--prefix", prefix])
    check_kit(prefix, work, args)


def host_build(tvx):
    """The native build that made this tvx: the nearest folder above it with a CMakeCache.txt."""
    folder = os.path.dirname(os.path.realpath(tvx))
    while not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        parent = os.path.dirname(folder)
        check(parent != folder, f"{tvx} lies in no build folder")
        folder = parent
    return folder


def install_with_windows_build(args, work):
    """The native build and the Windows build installed into one prefix: the whole kit."""
    check(args.host_tvx and args.windows_build, "windows needs --host-tvx and --windows-build")
    prefix = os.path.join(work, "prefix")
    run([args.cmake, "--install", host_build(args.host_tvx), "--prefix", prefix])
    run([args.cmake, "--install", args.windows_build, "--prefix", prefix])
    check_kit(prefix, work, args)


def debian_package(args, work):
    check(args.cpack, "package needs --cpack")
    output = os.path.join(work, "package")
    run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-G", "DEB", "-B", output])
    packages = [name for name in os.listdir(output) if name.endswith(".deb")]
    check(len(packages) == 1, f"cpack made {packages}")
    package = os.path.join(output, packages[0])
    check(packages[0].startswith("daskell-authoring_"), f"the package is named {packages[0]}")

    contents = run(["dpkg-deb", "-c", package])
    for name in PROGRAMS + FILES:
        check(f" ./usr/{name}\n" in contents + "\n", f"the package lacks /usr/{name}:\n{contents}")
    fields = run(["dpkg-deb", "-f", package, "Package", "Depends"])
    check("Package: daskell-authoring" in fields and "libc6" in fields,
          f"the package's dependencies were not found:\n{fields}")

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", package, root])
    prefix = os.path.join(root, "usr")
    check_kit(prefix, work, args)
    # One version: the package's is that of the tools it holds.
    version = run(["dpkg-deb", "-f", package, "Version"]).strip()
    for tool in ("tvx", "vreg"):
        told = run([os.path.join(prefix, "bin", tool), "--version"]).split()
        check(told[-1:] == [version], f"{tool} --version says {' '.join(told)}; the package is {version}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="")
    parser.add_argument("--host-tvx", default="")
    parser.add_argument("--windows-build", default="")
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", default="")
    parser.add_argument("--weak-key", required=True)
    parser.add_argument("--strong-key", required=True)
    parser.add_argument("--windows-runner", default="")
    parser.add_argument("mode", choices=["prefix", "package", "windows"])
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="daskell-install-")
    try:
        {"prefix": install_prefix, "package": debian_package, "windows": install_with_windows_build}[args.mode](
            args, work)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"passed: the kit installed by {args.mode} holds its files and runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
