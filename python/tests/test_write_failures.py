"""A result file that cannot be written for lack of room: the OSError says why, the old
file and no temporary stay, a later write works, and the interpreter exits cleanly
(HDF5 left holding the file it could not close crashed it at exit, status 139).

The lack of room is the file-size limit (RLIMIT_FSIZE): it needs no privilege, and it
fails HDF5's writes as a full disk does (EFBIG for ENOSPC; Python ignores SIGXFSZ). A
hard limit, which the process cannot raise for HDF5 to finish its close, leaves HDF5
holding the file: the exit must be clean all the same, and a later file must not be
taken for the one it holds (the new temporary may get the removed one's inode)."""
import os
import resource
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent("""\
    import os, sys
    import numpy as np
    import quorvex
    folder, spikes_only = sys.argv[1], sys.argv[2] == "1"
    target = os.path.join(folder, "result.nc")
    drives = np.full((1, 15000), 3e-3)
    try:
        quorvex.run_population(drives, cfs=np.geomspace(125, 8000, 30), fibers_per_class=(1, 1, 1), nrep=1,
                               bin_samples=1000 if spikes_only else 1, spikes_only=spikes_only, output=target,
                               progress=False)
        print("written")
    except OSError as error:
        print("OSError:", error)
    print(sorted(os.listdir(folder)))
    print(open(target).read())
    small = os.path.join(folder, "small.nc")
    quorvex.run_population(drives[:, :100], cfs=[1000], fibers_per_class=(0, 0, 1), output=small, progress=False)
    print("later:", os.path.getsize(small) > 0)
    os.unlink(small)
    """)


def limited(kilobytes, hard):
    def set_limit():
        size = kilobytes * 1024
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size if hard else resource.RLIM_INFINITY))
    return set_limit


@pytest.mark.parametrize("spikes_only, kilobytes, where", [
    (False, 2000, "mean_rate"),  # the 3.6 MB of rates pass the limit as they are written
    (True, 100, "closing it"),   # the spike times, held in HDF5's cache, pass it when the file is closed
])
@pytest.mark.parametrize("hard", [False, True], ids=["soft_limit", "hard_limit"])
def test_a_write_without_room_raises_and_the_interpreter_exits_cleanly(tmp_path, spikes_only, kilobytes, where, hard):
    (tmp_path / "result.nc").write_text("the old file")
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path), "1" if spikes_only else "0"],
                         capture_output=True, text=True, preexec_fn=limited(kilobytes, hard), env=os.environ,
                         timeout=600)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == (f"OSError: {tmp_path / 'result.nc'}: cannot be written ({where}: NetCDF: HDF error: "
                        "File too large); it is left as it was.")
    assert lines[1:] == ["['result.nc']", "the old file", "later: True"]


def test_an_output_larger_than_its_folder_has_free_is_refused_before_the_run(tmp_path):
    import errno

    import numpy as np
    import quorvex
    from quorvex import _core

    # 10^6 fibres of 15000 bins: 180 GB at least, more than the test's disk holds, so
    # nothing runs (the run itself would take days).
    least = _core.result_file_bytes(1_000_000, 15000, False)
    target = tmp_path / "huge.nc"
    with pytest.raises(OSError) as refused:
        quorvex.run_population(np.full(15000, 1e-3), cfs=np.geomspace(125, 8000, 100), fibers_per_class=(10000, 0, 0),
                               output=target, progress=False)
    assert refused.value.errno == errno.ENOSPC
    message = str(refused.value)
    assert message.startswith(f"[Errno 28] {target}: the result takes at least {_core.bytes_text(least)} ({least} bytes), "
                              "1000000 fibres x 15000 bins of mean rate and psth, more than the "), message
    assert message.endswith(" bytes) free in its folder; make it smaller with wider bins (bin_samples), spikes_only=True, "
                            "a slice of the fibres (first_fiber, fiber_count) or fewer fibres (fibers_per_class), or "
                            "write it where there is room"), message
    assert list(tmp_path.iterdir()) == []


def test_an_output_of_a_gigabyte_or_more_is_named_with_its_size(tmp_path):
    from quorvex import _core, population

    target = str(tmp_path / "big.nc")
    least = _core.result_file_bytes(100_000, 1000, False)
    with pytest.warns(UserWarning) as noted:
        population.output_fits(target, target, 100_000, 1000, False)
    assert str(noted[0].message) == (
        f"{target} will take at least {_core.bytes_text(least)} ({least} bytes), 100000 fibres x 1000 bins of mean "
        "rate and psth, and 8 bytes for each spike; wider bins (bin_samples), spikes_only=True, a slice of the fibres "
        "(first_fiber, fiber_count) or fewer fibres (fibers_per_class) make it smaller")
    # Below a gigabyte, nothing is said.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        population.output_fits(target, target, 1000, 1000, False)
