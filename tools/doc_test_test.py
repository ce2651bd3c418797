"""tools/doc_test.py on small Markdown files: what it runs, what it refuses to leave
unmarked, and that a block that fails fails the test."""

import pathlib
import subprocess
import sys

import pytest

TOOL = pathlib.Path(__file__).resolve().with_name("doc_test.py")
sys.path.insert(0, str(TOOL.parent))
import doc_test  # noqa: E402


def run(tmp_path, markdown):
    source, build = tmp_path / "source", tmp_path / "build"
    for folder in (source, build / "python"):
        folder.mkdir(parents=True, exist_ok=True)
    (source / "data.txt").write_text("from the source tree\n")
    readme = tmp_path / "README.md"
    readme.write_text(markdown)
    return subprocess.run([sys.executable, str(TOOL), str(readme), "--source", str(source), "--build", str(build)],
                          capture_output=True, text=True, timeout=300)


def test_blocks_run_in_order_in_one_folder_that_sees_the_source_tree(tmp_path):
    done = run(tmp_path, "# A\n\n```sh\ncat data.txt > copy.txt\n```\n\n```python\n"
                         "import os\nassert open('copy.txt').read() == 'from the source tree\\n'\n"
                         "assert os.environ['QUORVEX_DOC_TEST'] == '1'\n```\n")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "2 blocks, 2 run, 0 skipped, 0 failed" in done.stdout
    assert not (tmp_path / "source" / "copy.txt").exists()


@pytest.mark.parametrize(
    "markdown, words",
    [
        ("```sh\nfalse\necho not reached\n```\n", "FAILED README.md:1 (sh): exit status 1"),
        ("```sh\nfalse | true\n```\n", "FAILED README.md:1 (sh)"),
        ("```python\nraise SystemExit(3)\n```\n", "FAILED README.md:1 (python): exit status 3"),
        ("```text\nsome output\n```\n", "line 1: a block of language 'text' cannot be run"),
        ("```\nplain\n```\n", "a block of language 'none' cannot be run"),
        ("<!-- doc-test: skip -->\n```sh\ntrue\n```\n", "is not <!-- doc-test: skip (why) --> with a reason"),
        ("```sh\ntrue\n", "the block is never closed"),
    ],
)
def test_a_failing_or_unmarked_block_fails_the_test(tmp_path, markdown, words):
    done = run(tmp_path, markdown)
    assert done.returncode == 1
    assert words in done.stdout, done.stdout


def test_a_marked_block_is_skipped_with_its_reason(tmp_path):
    done = run(tmp_path, "<!-- doc-test: skip (a template) -->\n```text\nPREFIX/include\n```\n\n"
                         "<!-- doc-test: skip (needs a cluster) -->\n```sh\nexit 1\n```\n")
    assert done.returncode == 0, done.stdout
    assert "skipped README.md:2 (text): a template" in done.stdout
    assert "2 blocks, 0 run, 2 skipped, 0 failed" in done.stdout


def test_a_cpp_fragment_becomes_the_body_of_main():
    program = doc_test.cpp_program('#include <cstdio>\nint x = 2;\nstd::printf("%d\\n", x);\n')
    assert program.startswith("#include <cstdio>\n")
    assert "int main() {\n    int x = 2;\n" in program and program.rstrip().endswith("return 0;\n}")
    whole = "#include <cstdio>\nint main() { return 0; }\n"
    assert doc_test.cpp_program(whole) == whole
