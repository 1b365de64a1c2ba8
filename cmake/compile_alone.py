"""Each source compiled on its own, beside the batches the build compiles.

The build compiles most sources in batches (cmake/unity_batches.cmake): a source that
forgets an include still compiles when a source before it in its batch made the include.
This script keeps that from going unseen, in two ways.

  expand BUILD_DIR SOURCE_DIR
      Adds to BUILD_DIR/compile_commands.json one entry per source of each batch, with the
      batch's own command, so that tools reading the file (clangd, clang-tidy) have a
      command for every source, as in a build without batches. CMake writes the file with
      the batches alone whenever it generates the build; the build runs this after.

  check BUILD_DIR SOURCE_DIR [LAUNCHER...]
      Compiles each source of each batch but the first (which its batch compiles with
      nothing before it) on its own, syntax only (no code is made), with its batch's
      command, through LAUNCHER (the compiler cache, which keeps syntax-only results too)
      when given, as many at a time as this process may use processors. Prints each
      failure and exits 1 when one fails. A source compiled outside a batch is checked by
      the build itself.

Runs under Debian's python3 with its standard library alone.
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

BATCH_FILE = re.compile(r"/(?P<target>[^/]+)_batches/batch_\d+\.cpp$")
BATCH_LINE = re.compile(r'#include "(?P<path>[^"]+)"')
# The batch's own option: its sources share one translation unit (see unity_batches.cmake).
BATCH_ONLY_OPTIONS = {"-Wno-subobject-linkage"}


def entry_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def batch_sources(batch_file):
    """The sources a batch includes, as absolute paths, in the batch's order."""
    folder = os.path.dirname(batch_file)
    sources = []
    with open(batch_file, encoding="utf-8") as text:
        for line in text:
            match = BATCH_LINE.match(line)
            if match:
                sources.append(os.path.normpath(os.path.join(folder, match["path"])))
    return sources


def source_entries(batch_entry, build_dir, source_dir):
    """One entry per source of a batch: the batch's command, with the source in the
    batch's place and the object where a build without batches puts it."""
    batch_file = batch_entry["file"]
    arguments = [argument for argument in entry_arguments(batch_entry)
                 if argument not in BATCH_ONLY_OPTIONS]
    output_index = arguments.index("-o") + 1
    batch_object = arguments[output_index]
    # <folder>/CMakeFiles/<target>.dir/<target>_batches/batch_N.cpp.o
    target_objects = os.path.dirname(os.path.dirname(batch_object))
    target_folder = os.path.dirname(os.path.dirname(target_objects))
    target_source_dir = os.path.join(source_dir, target_folder)
    entries = []
    for source in batch_sources(batch_file):
        command = [source if argument == batch_file else argument for argument in arguments]
        relative = os.path.relpath(source, target_source_dir)
        command[output_index] = os.path.join(target_objects, relative + ".o")
        entries.append({
            "directory": batch_entry["directory"],
            "arguments": command,
            "file": source,
            "output": command[output_index],
        })
    return entries


def read_commands(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as text:
        return json.load(text)


def batch_entries(commands):
    return [entry for entry in commands if BATCH_FILE.search(entry["file"])]


def expand(build_dir, source_dir):
    commands = read_commands(build_dir)
    batches = batch_entries(commands)
    expanded = [entry for batch in batches for entry in source_entries(batch, build_dir, source_dir)]
    # Entries of an earlier expansion are made again from their batches.
    batched = {entry["file"] for entry in expanded}
    kept = [entry for entry in commands if entry["file"] not in batched]
    text = json.dumps(kept + expanded, indent=2) + "\n"
    path = os.path.join(build_dir, "compile_commands.json")
    with open(path, encoding="utf-8") as old:
        if old.read() == text:
            return 0
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as new:
        new.write(text)
    os.replace(temporary, path)
    return 0


def syntax_check(entry, launcher):
    arguments = entry["arguments"]
    output_index = arguments.index("-o")
    # No object: only what the compiler reads and checks.
    command = launcher + arguments[:output_index] + arguments[output_index + 2:]
    command.append("-fsyntax-only")
    result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stdout + result.stderr


def check(build_dir, source_dir, launcher):
    commands = read_commands(build_dir)
    # The first source of a batch is compiled with nothing before it already.
    entries = [entry for batch in batch_entries(commands)
               for entry in source_entries(batch, build_dir, source_dir)[1:]]
    failures = []
    workers = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for source, code, output in pool.map(lambda e: syntax_check(e, launcher), entries):
            if code != 0:
                failures.append(source)
                print(f"{os.path.relpath(source, source_dir)} does not compile on its own:",
                      file=sys.stderr)
                print(output, file=sys.stderr)
    print(f"compiled {len(entries)} batched sources on their own: {len(failures)} failed")
    return 1 if failures else 0


def main(arguments):
    if len(arguments) >= 3 and arguments[0] == "expand":
        return expand(arguments[1], arguments[2])
    if len(arguments) >= 3 and arguments[0] == "check":
        return check(arguments[1], arguments[2], arguments[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
