"""quorvex.synapse against the command-line tool, its conversions and its refusals."""

import subprocess
import warnings

import numpy as np
import pytest

import quorvex
from conftest import tone_burst


def run_tool(tool, tmp_path, px, *, cf, nrep, sample_period, fiber, power_law, seed):
    drive = tmp_path / "drive.csv"
    np.savetxt(drive, px, fmt="%.17g")
    out = tmp_path / "result.csv"
    subprocess.run(
        [tool, "--input", str(drive), "--cf", repr(cf), "--nrep", str(nrep), "--sample-period", repr(sample_period),
         "--fiber", str(fiber), "--power-law", power_law, "--seed", str(seed), "--output", str(out), "--quiet"],
        check=True, capture_output=True)
    samples = np.loadtxt(out, delimiter=",", skiprows=1, ndmin=2)
    lines = (tmp_path / "result_spikeTimes.csv").read_text().split()
    assert lines[0] == "spikeTime"
    spikes = np.array([float(line) for line in lines[1:]])
    return samples[:, 1], samples[:, 2], spikes


@pytest.mark.parametrize(
    "fiber_class, fiber_number, power_law, nrep, sample_period, seed",
    [
        ("high", 3, "exact", 3, 1e-5, 1),
        ("medium", 2, "approximate", 2, 1e-5, 7),
        ("low", 1, "exact", 1, 5e-6, 0),
        (3, 3, "approximate", 4, 1e-4, 4294967295),
    ],
)
def test_equals_the_tool_bit_for_bit(quorvex_cli, tmp_path, fiber_class, fiber_number, power_law, nrep,
                                     sample_period, seed):
    px = tone_burst(fs=1 / sample_period, nrep=nrep)
    r = quorvex.synapse(px, 1500.0, nrep=nrep, sample_period=sample_period, fiber_class=fiber_class,
                        power_law=power_law, seed=seed)
    mean_rate, psth, spikes = run_tool(quorvex_cli, tmp_path, px, cf=1500.0, nrep=nrep, sample_period=sample_period,
                                       fiber=fiber_number, power_law=power_law, seed=seed)
    assert r.mean_rate.dtype == np.float64 and r.mean_rate.shape == (px.size // nrep,)
    # One rule for counts in Python: uint32, as in populations.
    assert r.psth.dtype == np.uint32 and r.spike_times.dtype == np.float64
    np.testing.assert_array_equal(r.mean_rate, mean_rate)
    np.testing.assert_array_equal(r.psth, psth)
    np.testing.assert_array_equal(r.spike_times, spikes)
    assert r.psth.sum() == r.spike_times.size


@pytest.mark.parametrize("scale, warned", [(1.0, False), (1000.0, True), (32767 / 0.003, True)])
def test_a_drive_beyond_one_volt_warns_and_still_runs(scale, warned):
    px = tone_burst(nrep=2) * scale  # volts; mV; raw 16-bit audio
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = quorvex.synapse(px, 1000, nrep=2, seed=3)
    assert r.mean_rate.size == px.size // 2
    given = [w for w in caught if issubclass(w.category, quorvex.QuorvexWarning)]
    assert len(given) == int(warned), [str(w.message) for w in caught]
    if warned:
        warning = given[0]
        assert warning.message.identifier == "quorvex:px:implausible"
        assert str(warning.message).startswith("px reaches ")
        assert "raw audio" in str(warning.message) and "sound front end" in str(warning.message)
        assert warning.filename == __file__  # points at the caller's line


def test_same_seed_same_run_other_seed_other_run():
    px = tone_burst(nrep=2)
    a = quorvex.synapse(px, 1000, nrep=2, seed=5)
    b = quorvex.synapse(px, 1000, nrep=2, seed=5)
    c = quorvex.synapse(px, 1000, nrep=2, seed=6)
    np.testing.assert_array_equal(a.spike_times, b.spike_times)
    np.testing.assert_array_equal(a.mean_rate, b.mean_rate)
    assert not np.array_equal(a.spike_times, c.spike_times)


def test_synapse_output_only_when_kept():
    px = tone_burst(nrep=3)
    kept = quorvex.synapse(px, 1000, nrep=3, keep_synapse_output=True, seed=2)
    plain = quorvex.synapse(px, 1000, nrep=3, seed=2)
    assert plain.synapse_output is None
    assert kept.synapse_output.shape == px.shape
    # The mean over repetitions of the kept output is the mean rate.
    np.testing.assert_allclose(kept.synapse_output.reshape(3, -1).mean(axis=0), kept.mean_rate, rtol=1e-12)
    np.testing.assert_array_equal(kept.spike_times, plain.spike_times)


# Calls of several lengths and settings, each long enough that its result arrays go back
# to the pool of result memory when they die: (duration s, nrep, sample_period,
# power_law, keep_synapse_output).
POOLED_CALLS = [
    (0.3, 1, 1e-5, "exact", True),
    (0.1, 2, 1e-5, "approximate", False),
    (0.25, 1, 5e-6, "exact", False),
    (0.12, 3, 1e-5, "exact", True),
    (0.3, 1, 1e-5, "exact", True),
]


def pooled_call(duration, nrep, sample_period, power_law, keep, seed):
    px = tone_burst(duration_s=duration, fs=1 / sample_period, nrep=nrep)
    return quorvex.synapse(px, 1000, nrep=nrep, sample_period=sample_period, power_law=power_law, seed=seed,
                           keep_synapse_output=keep)


def test_results_in_the_memory_of_dead_results_are_the_same_runs():
    # Each result dropped before the next call, whose arrays then run in its memory,
    # against the same calls with every result held (so each in memory of its own).
    held = [pooled_call(*call, seed=seed) for seed, call in enumerate(POOLED_CALLS)]
    for seed, call in enumerate(POOLED_CALLS):
        r = pooled_call(*call, seed=seed)
        for name in ("mean_rate", "psth", "spike_times"):
            np.testing.assert_array_equal(getattr(r, name), getattr(held[seed], name), err_msg=f"{call} {name}")
            assert getattr(r, name).dtype == getattr(held[seed], name).dtype
        if call[-1]:
            np.testing.assert_array_equal(r.synapse_output, held[seed].synapse_output)
        else:
            assert r.synapse_output is None
        del r


def test_a_dead_result_gives_its_memory_to_the_next_call_and_live_ones_share_none():
    from quorvex import _core

    # A length of its own: no other test leaves memory in the pool that would fit it.
    px = tone_burst(duration_s=2.3456)
    first = quorvex.synapse(px, 1000, seed=1)
    kept = _core.kept_result_bytes()
    rates = first.mean_rate.copy()
    # A view holds its array's memory: the counts go back with the result, the rates
    # only when the view goes too.
    view = first.mean_rate[100:200]
    counts_bytes, rates_bytes = first.psth.nbytes, first.mean_rate.nbytes
    del first
    assert _core.kept_result_bytes() == kept + counts_bytes
    # The next call takes the counts' memory back, and runs its rates in memory the
    # call before it used for its work, never in the view's.
    live = quorvex.synapse(px, 1000, seed=2)
    assert _core.kept_result_bytes() == kept
    assert not np.shares_memory(live.mean_rate, view)
    np.testing.assert_array_equal(view, rates[100:200])
    del view
    assert _core.kept_result_bytes() == kept + rates_bytes
    # The call after runs in the memory the view gave back, never in a live result's,
    # and the live result keeps its values.
    live_rates = live.mean_rate.copy()
    after = quorvex.synapse(px, 1000, seed=3)
    assert _core.kept_result_bytes() == kept
    assert not np.shares_memory(after.mean_rate, live.mean_rate)
    assert not np.shares_memory(after.psth, live.psth)
    np.testing.assert_array_equal(live.mean_rate, live_rates)
    assert not np.array_equal(after.mean_rate, live.mean_rate)


@pytest.mark.parametrize(
    "name, alias_a, alias_b",
    [
        ("fiber_class", "low", 1),
        ("fiber_class", "medium", quorvex.FiberClass.medium),
        ("fiber_class", "HIGH", 3.0),
        ("power_law", "approximate", 0),
        ("power_law", "exact", quorvex.PowerLaw.exact),
    ],
)
def test_choice_aliases_select_the_same_run(name, alias_a, alias_b):
    px = tone_burst()
    a = quorvex.synapse(px, 1000, seed=3, **{name: alias_a})
    b = quorvex.synapse(px, 1000, seed=3, **{name: alias_b})
    np.testing.assert_array_equal(a.mean_rate, b.mean_rate)
    np.testing.assert_array_equal(a.spike_times, b.spike_times)


@pytest.mark.parametrize(
    "convert",
    [
        pytest.param(lambda px: px.astype(np.float32), id="float32"),
        pytest.param(lambda px: np.repeat(px, 2)[::2], id="strided view"),
        pytest.param(lambda px: list(px), id="list"),
        pytest.param(lambda px: px.reshape(1, -1), id="1 x n row"),
        pytest.param(lambda px: np.asfortranarray(px.reshape(1, -1)), id="Fortran-ordered row"),
        pytest.param(lambda px: np.round(px * 1e6).astype(np.int32), id="int32"),
    ],
)
def test_other_real_arrays_are_converted_exactly(convert):
    px = tone_burst()
    given = convert(px)
    as_double = np.asarray(given, dtype=np.float64).reshape(-1)
    a = quorvex.synapse(given, 1000, seed=4, power_law="approximate")
    b = quorvex.synapse(as_double.copy(), 1000, seed=4, power_law="approximate")
    np.testing.assert_array_equal(a.mean_rate, b.mean_rate)
    np.testing.assert_array_equal(a.spike_times, b.spike_times)


def test_contiguous_double_drive_is_read_in_place():
    from quorvex import _arguments

    px = tone_burst()
    assert _arguments.samples(px, "px") is px
    rows = np.zeros((3, 10))
    assert _arguments.samples(rows, "drives", rows=True) is rows


def test_the_extension_refuses_what_it_would_misread():
    from quorvex import _core

    px = tone_burst()
    args = (1000.0, 1.0, 1e-5, quorvex.FiberClass.high, quorvex.PowerLaw.exact, 0, False)
    for bad in (px.astype(np.float32), px[::2], px.reshape(1, -1)):
        with pytest.raises(TypeError, match="px must be a C-contiguous float64 array with 1 dimension"):
            _core.run_fiber(bad, *args)


PX = tone_burst()


@pytest.mark.parametrize(
    "px, overrides, error, message",
    [
        (PX, dict(cf=79.9), ValueError, "cf (= 79.9 Hz) must be between 80 Hz and 40 kHz"),
        (PX, dict(cf=float("nan")), ValueError, "cf (= nan Hz) must be between 80 Hz and 40 kHz"),
        (PX, dict(cf=40000.5), ValueError, "cf (= 40000.5 Hz) must be between 80 Hz and 40 kHz"),
        (PX, dict(cf="1000"), TypeError, "cf must be a real double value in Hz."),
        (PX, dict(nrep=0), ValueError, "nrep must be greater that 0."),
        (PX, dict(nrep=2.5), ValueError, "nrep must an integer."),
        (PX, dict(nrep=None), TypeError, "nrep must be a real double value."),
        (PX[:3], dict(nrep=4), ValueError, "px must hold at least nrep samples (one per repetition)."),
        (PX, dict(sample_period=3e-5), ValueError,
         "sample_period must be 1/(10000*r) seconds for a whole number r >= 1 (for example 1e-5 for 100 kHz)."),
        (PX, dict(sample_period="1e-5"), TypeError, "sample_period must be a real double value in seconds."),
        (PX, dict(fiber_class=4), ValueError,
         "fiber_class must be 'low', 'medium' or 'high' (or 1, 2 or 3), the spontaneous-rate class, not 4"),
        (PX, dict(fiber_class="lo"), ValueError,
         "fiber_class must be 'low', 'medium' or 'high' (or 1, 2 or 3), the spontaneous-rate class, not 'lo'"),
        (PX, dict(fiber_class=True), ValueError,
         "fiber_class must be 'low', 'medium' or 'high' (or 1, 2 or 3), the spontaneous-rate class, not True"),
        (PX, dict(power_law="exactly"), ValueError,
         "power_law must be 'exact' or 'approximate' (or 1 or 0), the power-law adaptation's form, not 'exactly'"),
        (PX, dict(power_law=0.5), ValueError,
         "power_law must be 'exact' or 'approximate' (or 1 or 0), the power-law adaptation's form, not 0.5"),
        (PX, dict(seed=-1), ValueError, "seed must be a whole number from 0 to 4294967295 (got -1)"),
        (PX, dict(seed=2**32), ValueError, "seed must be a whole number from 0 to 4294967295 (got 4294967296)"),
        (PX, dict(seed=1.0), TypeError, "seed must be a whole number from 0 to 4294967295, not float"),
        (PX[:1], {}, ValueError, "px must be a row vector of at least 2 samples; this drive has 1 sample"),
        (np.zeros((2, 50)), {}, ValueError, "px must be a row vector"),
        (np.zeros((0,)), {}, ValueError, "px must hold at least nrep samples (one per repetition)."),
        (PX.astype(complex), {}, TypeError, "px must be a real double array."),
        (PX > 0, {}, TypeError, "px must be a real double array."),
        (["a", "b"], {}, TypeError, "px must be a real double array."),
    ],
)
def test_bad_calls_raise_with_the_model_message(px, overrides, error, message):
    kwargs = dict(cf=1000)
    kwargs.update(overrides)
    with pytest.raises(error) as caught:
        quorvex.synapse(px, **kwargs)
    assert str(caught.value) == message


def test_help_tells_what_the_matlab_help_tells():
    text = " ".join(quorvex.synapse.__doc__.lower().split())
    for words in ("characteristic frequency", "80 to 40000", "1 / (10000 * r)", "0.1, 5 or 100 spikes/s",
                  "linearly with the total duration", "in volts", "uint32", "recursive filters", "samples", "ignored", "psth", "spike_times", "seed",
                  "example", "valueerror", "typeerror", "gil"):
        assert words in text, words


def test_help_says_what_a_user_would_otherwise_find_out():
    assert "square" not in quorvex.synapse.__doc__
    ffgn_help = " ".join(quorvex.ffgn.__doc__.split())
    for words in ("exact fGn (circulant embedding) only on its own grid", "straight lines between knots 0.1 s apart",
                  "0.947"):
        assert words in ffgn_help, words


def test_rand_is_one_stream_and_ffgn_and_resample_run():
    np.testing.assert_array_equal(quorvex.rand(10, seed=3)[:4], quorvex.rand(4, seed=3))
    u = quorvex.rand(1000, seed=0)
    assert u.min() > 0 and u.max() < 1
    assert not np.array_equal(u, quorvex.rand(1000, seed=1))
    noise = quorvex.ffgn(4096, 1e-4, 0.9, 100, seed=2)
    assert noise.shape == (4096,)
    np.testing.assert_array_equal(noise, quorvex.ffgn(4096, 1e-4, 0.9, 100, seed=2))
    assert not np.array_equal(noise, quorvex.ffgn(4096, 1e-4, 0.9, 100, seed=3))
    x = np.sin(np.arange(1000) / 20.0)
    y = quorvex.resample(x, 1, 10)
    assert y.shape == (100,)
    np.testing.assert_array_equal(quorvex.resample(x.astype(np.float32), 1, 10),
                                  quorvex.resample(x.astype(np.float32).astype(np.float64), 1, 10))
    np.testing.assert_allclose(y[10:-10], x[::10][10:-10], atol=1e-3)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: quorvex.ffgn(100, 1e-4, 1.5, 100), "ffgn: hurst must lie strictly between 0 and 1 (got 1.5)."),
        (lambda: quorvex.ffgn(100, -1e-4, 0.9, 100), "ffgn: tdres must be a positive, finite number of seconds"),
        (lambda: quorvex.resample(np.zeros(0), 1, 10), "resample: x must not be empty."),
        (lambda: quorvex.rand(-1), "count must be at least 0 (got -1)"),
    ],
)
def test_native_functions_refuse_bad_arguments(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value).startswith(message)
