#!/usr/bin/env python3
"""Runs every code block of a Markdown file (the README) as a user would copy it.

    doc_test.py README.md --source SOURCE_DIR --build BUILD_DIR [--python PYTHON]

Each fenced block is run in README order, in one fresh temporary folder shared by the
blocks (so a block may read what an earlier one wrote), in which `build` stands for
BUILD_DIR and every other top-level entry of SOURCE_DIR (tools/, matlab/, python/...)
for its own. By the language on its fence:

    sh, bash   run by bash with -e and -o pipefail
    python     saved as a script and run by PYTHON, with PYTHONPATH=build/python
    cpp        compiled with `c++ -std=c++20` against a fresh install of the build (the
               pkg-config flags of PREFIX/lib*/pkgconfig/quorvex.pc) and run; a block
               without a main function is its body (its #include lines go first)
    matlab     saved as a script and run by octave-cli with build/matlab on the path
               and quorvex_setup called

A block that is not meant to run (a template, a whole build, a benchmark) carries the
line `<!-- doc-test: skip (why) -->` just before its opening fence, with the reason.
A block of any other language, or without one, must carry it too. The blocks run at the
sizes written; QUORVEX_DOC_TEST=1 is set in their environment.

Exit status 0 when every block ran and ended with status 0, 1 otherwise (each failure
named with its line and the end of its output).
"""

from __future__ import annotations

import argparse
import dataclasses
import glob
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

FENCE = re.compile(r"^```([A-Za-z0-9_+-]*)\s*$")
SKIP = re.compile(r"^<!-- doc-test: skip \((.+)\) -->\s*$")
MARKER = re.compile(r"^<!-- doc-test:")
RUNNABLE = {"sh", "bash", "python", "cpp", "matlab"}
BLOCK_TIMEOUT_S = 900  # generous: a block ends long before on any machine


@dataclasses.dataclass
class Block:
    line: int  # of the opening fence, from 1
    language: str
    text: str
    skip: str | None  # the reason, when marked


def blocks_of(markdown: str) -> tuple[list[Block], list[str]]:
    """The fenced blocks and the problems of their markers."""
    lines = markdown.split("\n")
    blocks, problems = [], []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        start = i
        before = lines[i - 1] if i > 0 else ""
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            problems.append(f"line {start + 1}: the block is never closed")
        i += 1
        skip = SKIP.match(before)
        if MARKER.match(before) and not skip:
            problems.append(f"line {start}: '{before}' is not <!-- doc-test: skip (why) --> with a reason")
        blocks.append(Block(start + 1, fence.group(1), "\n".join(body) + "\n", skip.group(1) if skip else None))
    return blocks, problems


def cpp_program(text: str) -> str:
    """The block as a whole program: as written when it has a main, else the body of one."""
    if re.search(r"\bint\s+main\s*\(", text):
        return text
    includes = [line for line in text.split("\n") if line.lstrip().startswith("#include")]
    body = [line for line in text.split("\n") if not line.lstrip().startswith("#include")]
    indented = "\n".join("    " + line if line.strip() else "" for line in body)
    return "\n".join(includes) + "\n\nint main() {\n" + indented + "\n    return 0;\n}\n"


class Runner:
    def __init__(self, source: pathlib.Path, build: pathlib.Path, python: str, work: pathlib.Path):
        self.source, self.build, self.python, self.work = source, build, python, work
        self.prefix: pathlib.Path | None = None
        self.env = dict(os.environ, QUORVEX_DOC_TEST="1", PYTHONPATH=str(build / "python"))
        self.env.pop("PYTHONSTARTUP", None)

    def run(self, block: Block, index: int) -> subprocess.CompletedProcess:
        name = f"block{index:02d}_line{block.line}"
        if block.language in ("sh", "bash"):
            return self.call(["bash", "-e", "-o", "pipefail", "-c", block.text])
        if block.language == "python":
            script = self.work / f"{name}.py"
            script.write_text(block.text)
            return self.call([self.python, str(script)])
        if block.language == "matlab":
            script = self.work / f"{name}.m"
            script.write_text(block.text)
            ready = self.build / "matlab"
            return self.call(["octave-cli", "--no-init-file", "--no-window-system", "--no-history", "--quiet",
                              "--eval", f"addpath('{ready}'); quorvex_setup; source('{script}');"])
        if block.language == "cpp":
            source = self.work / f"{name}.cpp"
            source.write_text(cpp_program(block.text))
            flags = self.package_flags()
            program = self.work / name
            built = self.call(["c++", "-std=c++20", "-Wall", "-Wextra", "-Werror", str(source), "-o", str(program)]
                              + flags)
            if built.returncode != 0:
                return built
            return self.call([str(program)])
        raise AssertionError(block.language)

    def package_flags(self) -> list[str]:
        """The compile and link flags of a fresh install of the build (installed once)."""
        if self.prefix is None:
            self.prefix = self.work / "doc-test-prefix"
            subprocess.run(["cmake", "--install", str(self.build), "--prefix", str(self.prefix)], check=True,
                           capture_output=True, timeout=BLOCK_TIMEOUT_S)
        pcdirs = glob.glob(str(self.prefix / "lib*" / "**" / "pkgconfig"), recursive=True)
        env = dict(self.env, PKG_CONFIG_PATH=":".join(pcdirs))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "quorvex"], check=True, capture_output=True,
                               text=True, env=env).stdout.split()
        libdirs = [flag[2:] for flag in flags if flag.startswith("-L")]
        return flags + [f"-Wl,-rpath,{d}" for d in libdirs]

    def call(self, command: list[str]) -> subprocess.CompletedProcess:
        try:
            return subprocess.run(command, cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=BLOCK_TIMEOUT_S)
        except subprocess.TimeoutExpired as expired:
            return subprocess.CompletedProcess(command, 124, expired.stdout or "",
                                               (expired.stderr or "") + f"\n(no end after {BLOCK_TIMEOUT_S} s)")


def tail(text, lines=25) -> str:
    if isinstance(text, bytes):
        text = text.decode(errors="replace")
    return "\n".join(("    " + line) for line in text.rstrip().split("\n")[-lines:])


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    arguments.add_argument("markdown", type=pathlib.Path)
    arguments.add_argument("--source", type=pathlib.Path, required=True)
    arguments.add_argument("--build", type=pathlib.Path, required=True)
    arguments.add_argument("--python", default=sys.executable)
    arguments.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = arguments.parse_args()
    source, build = options.source.resolve(), options.build.resolve()

    blocks, problems = blocks_of(options.markdown.read_text())
    for block in blocks:
        if block.skip is None and block.language not in RUNNABLE:
            problems.append(f"line {block.line}: a block of language '{block.language or 'none'}' cannot be run: "
                            "give it one of " + ", ".join(sorted(RUNNABLE)) + " or mark it "
                            "<!-- doc-test: skip (why) -->")
    for problem in problems:
        print(f"doc-test: {options.markdown}: {problem}")

    work = pathlib.Path(tempfile.mkdtemp(prefix="quorvex-doc-test-"))
    failed = len(problems)
    try:
        for entry in source.iterdir():
            if entry.name not in ("build", ".git") and not (work / entry.name).exists():
                (work / entry.name).symlink_to(entry)
        (work / "build").symlink_to(build)
        runner = Runner(source, build, options.python, work)
        for index, block in enumerate(blocks):
            where = f"{options.markdown.name}:{block.line} ({block.language or 'no language'})"
            if block.skip is not None:
                print(f"doc-test: skipped {where}: {block.skip}")
                continue
            if block.language not in RUNNABLE:
                continue
            began = time.monotonic()
            done = runner.run(block, index)
            took = time.monotonic() - began
            if done.returncode == 0:
                print(f"doc-test: ran {where} ({took:.1f} s)")
            else:
                failed += 1
                print(f"doc-test: FAILED {where}: exit status {done.returncode}\n  the block:\n{tail(block.text, 40)}\n"
                      f"  stdout:\n{tail(done.stdout)}\n  stderr:\n{tail(done.stderr)}")
    finally:
        if options.keep:
            print(f"doc-test: kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    ran = sum(1 for b in blocks if b.skip is None and b.language in RUNNABLE)
    print(f"doc-test: {len(blocks)} blocks, {ran} run, {len(blocks) - ran} skipped, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
