"""The test command's counters (tools/test_counts.sh) on the output of each runner, and
tools/install-deps.sh under a sudo that resets the environment, as sudo does."""
import os
import stat
import subprocess
import textwrap
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parent

CTEST_LOG = """\
1/5 Test #1: ok ...............................   Passed    0.00 sec
2/5 Test #2: bad ..............................***Failed    0.00 sec
3/5 Test #3: skip .............................***Skipped   0.00 sec
4/5 Test #4: off ..............................***Not Run (Disabled)   0.00 sec
5/5 Test #5: python.pytest ....................   Passed    0.00 sec

75% tests passed, 1 tests failed out of 4

The following tests did not run:
\t  3 - skip (Skipped)
\t  4 - off (Disabled)

The following tests FAILED:
\t  2 - bad (Failed)
"""

# CTest's full output of the same run: pytest's summary with its skip reasons (-rs), and
# the README doc test's blocks that are not meant to run, which are no skipped tests.
LAST_TEST_LOG = """\
1/5 Testing: ok
1/5 Test: ok
Output:
----------------------------------------------------------
[  PASSED  ] 1 test.
<end of output>
5/5 Testing: python.pytest
5/5 Test: python.pytest
Output:
----------------------------------------------------------
....s..s
SKIPPED [1] tests/test_threads.py:21: needs two cores
SKIPPED [1] tests/conftest.py:34: the command-line tool quorvex-synapse is not built
6 passed, 2 skipped in 3.21s
<end of output>
4/5 Testing: readme.code_blocks
4/5 Test: readme.code_blocks
Output:
----------------------------------------------------------
doc-test: 31 blocks, 21 run, 10 skipped, 0 failed
<end of output>
"""

GTEST_LOG = """\
[==========] 4 tests from 1 test suite ran. (10 ms total)
[  PASSED  ] 2 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Suite.NeedsAnOptimisedBuild
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Suite.Broken

 1 FAILED TEST
"""


def counts(tmp_path, counter, log, status, *args):
    path = tmp_path / "stage.txt"
    path.write_text(log)
    out = subprocess.run(
        ["bash", "-c", f'source "{TOOLS}/test_counts.sh"; "$@"', "counts", counter, str(path), str(status), *args],
        capture_output=True, text=True, check=True).stdout
    first, *rest = out.splitlines()
    return tuple(int(n) for n in first.split()), rest


def test_ctest_counts_a_skipped_or_disabled_test_as_skipped_and_names_it(tmp_path):
    (numbers, lines) = counts(tmp_path, "ctest_counts", CTEST_LOG, 8)
    assert numbers == (2, 1, 2)
    assert lines == ["skipped: skip (Skipped)", "skipped: off (Disabled)"]


def test_ctest_counts_the_pytest_cases_a_passed_test_skipped(tmp_path):
    build = tmp_path / "build"
    (build / "Testing" / "Temporary").mkdir(parents=True)
    (build / "Testing" / "Temporary" / "LastTest.log").write_text(LAST_TEST_LOG)
    (numbers, lines) = counts(tmp_path, "ctest_counts", CTEST_LOG, 8, str(build))
    assert numbers == (2, 1, 4)
    assert lines[2:] == [
        "skipped: 2 case(s) of python.pytest (pytest):",
        "  SKIPPED [1] tests/test_threads.py:21: needs two cores",
        "  SKIPPED [1] tests/conftest.py:34: the command-line tool quorvex-synapse is not built",
    ]


@pytest.mark.parametrize("status, expected", [(0, (0, 0, 0)), (2, (0, 1, 0))])
def test_ctest_counts_a_stage_without_a_summary_as_one_failure_when_it_failed(tmp_path, status, expected):
    assert counts(tmp_path, "ctest_counts", "CMake Error: no such build\n", status) == (expected, [])


def test_gtest_counts_skipped_apart_from_passed_and_names_them(tmp_path):
    (numbers, lines) = counts(tmp_path, "gtest_counts", GTEST_LOG, 1)
    assert numbers == (2, 1, 1)
    assert lines == ["skipped: Suite.NeedsAnOptimisedBuild"]


@pytest.mark.parametrize("counter, log, status, expected", [
    ("memcheck_counts", "memcheck: OK, 25 calls, no memory error or leak\n", 0, (25, 0, 0)),
    ("memcheck_counts", "memcheck: 2 of 25 calls FAILED\n", 1, (23, 2, 0)),
    ("memcheck_counts", "valgrind: command not found\n", 127, (0, 1, 0)),
    ("fuzz_counts", "fuzz gateway: OK, 9 inputs\nfuzz netcdf-writer: OK, 3 inputs\n", 0, (2, 0, 0)),
    ("fuzz_counts", "fuzz gateway: OK, 9 inputs\nfuzz sound: FAILED (exit 1)\n", 1, (1, 1, 0)),
    ("fuzz_counts", "clang++: not found\n", 1, (0, 1, 0)),
])
def test_memcheck_and_fuzz_counts(tmp_path, counter, log, status, expected):
    assert counts(tmp_path, counter, log, status)[0] == expected


def executable(path, text):
    path.write_text(textwrap.dedent(text))
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def test_install_deps_keeps_apt_non_interactive_through_sudo(tmp_path):
    # A user who is not root, a package missing, and a sudo that, as sudo does, runs
    # the command with a reset environment; apt-get notes what it was run with.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    record = tmp_path / "apt-get.txt"
    executable(bin_dir / "id", """\
        #!/bin/sh
        case "$1" in -u) echo 1000 ;; *) echo user ;; esac
        """)
    executable(bin_dir / "dpkg-query", "#!/bin/sh\nexit 1\n")
    executable(bin_dir / "sudo", f"""\
        #!/bin/sh
        exec env -i PATH="{bin_dir}:/usr/bin:/bin" "$@"
        """)
    executable(bin_dir / "apt-get", f"""\
        #!/bin/sh
        if [ -t 0 ] || read -r line; then stdin=open; else stdin=closed; fi
        echo "DEBIAN_FRONTEND=$DEBIAN_FRONTEND stdin=$stdin $*" >>"{record}"
        """)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
    subprocess.run(["bash", str(TOOLS / "install-deps.sh")], env=env, check=True, capture_output=True,
                   input=b"y\ny\n")
    update, install = record.read_text().splitlines()
    assert update.startswith("DEBIAN_FRONTEND=noninteractive stdin=closed update")
    assert install.startswith("DEBIAN_FRONTEND=noninteractive stdin=closed install -y")
    assert "Dpkg::Options::=--force-confold" in install and "Dpkg::Options::=--force-confdef" in install
