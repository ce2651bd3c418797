"""What `import quorvex` gives: every documented name, quorvex.dask included, without
loading Dask's distributed before a cluster is used."""

import subprocess
import sys
import textwrap


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_dask_is_reached_after_a_plain_import_without_loading_distributed():
    done = run_python("""
        import sys
        import quorvex
        assert "quorvex.dask" not in sys.modules and "distributed" not in sys.modules
        assert "dask" in dir(quorvex)
        run = quorvex.dask.run_population
        assert callable(run) and quorvex.dask is sys.modules["quorvex.dask"]
        assert "distributed" not in sys.modules
        print("ok")
    """)
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr


def test_an_unknown_name_is_still_an_attribute_error():
    done = run_python("""
        import quorvex
        try:
            quorvex.daskk
        except AttributeError as error:
            print(error)
    """)
    assert done.stdout == "module 'quorvex' has no attribute 'daskk'\n", done.stderr
