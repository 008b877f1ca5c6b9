"""The tree's layering, checked on every include line:

- vexil/os/ is the bottom layer: of the rest of the library it may include only
  vexil/core/vmem.h (the layer allocates through the memory manager); nothing else of vexil/,
  and nothing of runner/ or tools/.
- Everything above it is portable: vexil/core, vexil/comp, vexil/archive, runner/ and tools/
  include no header of an operating system and test no platform macro; those facts live in
  vexil/os/ (its headers, and the traits folders for facts a header needs at compile time).

Prints each offending line and exits 1 when there is one.
"""

import os
import re
import sys

ROOT = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCES = (".cpp", ".h", ".c")
# What vexil/os/ may include from the library above it.
OS_MAY_INCLUDE = {"vexil/core/vmem.h"}
PORTABLE = ["vexil/core", "vexil/comp", "vexil/archive", "runner", "tools"]
SYSTEM_HEADER = re.compile(
    r'#\s*include\s*<(windows\.h|winbase\.h|winnt\.h|shlobj\.h|dbghelp\.h|psapi\.h|unistd\.h|fcntl\.h|dlfcn\.h|'
    r'pthread\.h|poll\.h|termios\.h|dirent\.h|elf\.h|link\.h|execinfo\.h|signal\.h|sys/[^>]+|linux/[^>]+)>')
PLATFORM_TEST = re.compile(r'#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|'
                           r'__MINGW32__|__MINGW64__|__CYGWIN__)\b')
LIBRARY_INCLUDE = re.compile(r'#\s*include\s*"((?:vexil|runner|tools)/[^"]+)"')


def files_below(folder):
    for parent, _, names in os.walk(os.path.join(ROOT, folder)):
        for name in sorted(names):
            if name.endswith(SOURCES):
                yield os.path.join(parent, name)


def lines_of(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            yield number, line.rstrip("\n")


def main():
    problems = []
    for path in files_below("vexil/os"):
        for number, line in lines_of(path):
            match = LIBRARY_INCLUDE.search(line)
            if match and not match.group(1).startswith("vexil/os/") and match.group(1) not in OS_MAY_INCLUDE:
                problems.append(f"{os.path.relpath(path, ROOT)}:{number}: the layer includes {match.group(1)}: "
                                f"of the library above it only {', '.join(sorted(OS_MAY_INCLUDE))} may be")
    for folder in PORTABLE:
        for path in files_below(folder):
            for number, line in lines_of(path):
                if SYSTEM_HEADER.search(line):
                    problems.append(f"{os.path.relpath(path, ROOT)}:{number}: a system header above the layer: "
                                    f"{line.strip()}")
                elif PLATFORM_TEST.search(line):
                    problems.append(f"{os.path.relpath(path, ROOT)}:{number}: a platform test above the layer: "
                                    f"{line.strip()}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"FAILED: {len(problems)} line(s) break the layering (docs/architecture.md, Layers)")
        return 1
    print("the layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
