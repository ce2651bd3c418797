"""The three functions the model calls by name, from the native host, on their own."""

from __future__ import annotations

import numpy as np

from . import _arguments, _core


def ffgn(n: int, tdres: float, hurst: float, mu: float, seed: int = 0) -> np.ndarray:
    """n values of fractional Gaussian noise (spikes/s), the model's "ffGn(N, tdres, H, mu)".

    Fractional Gaussian noise of Hurst index hurst (strictly between 0 and 1) and
    standard deviation mu / 2, sampled every tdres seconds, drawn from the noise stream
    of seed (the stream quorvex.synapse's noise comes from for the same seed). It is
    exact fGn (circulant embedding) only on its own grid of max(tdres, 0.1 s): for a
    finer tdres, such as the model's 1e-4 s, the values are straight lines between
    knots 0.1 s apart, so they are smooth within each 0.1 s, and their standard
    deviation between the knots is below mu / 2 (about 0.947 x mu / 2 at hurst 0.9,
    as the model calls it). Bad arguments raise ValueError with the function's
    message, e.g. "ffgn: hurst must lie strictly between 0 and 1 (got 1.5)."
    """
    return _core.ffgn(
        _arguments.real_number(n, "n", "a real double value"),
        _arguments.real_number(tdres, "tdres", "a real double value in seconds"),
        _arguments.real_number(hurst, "hurst", "a real double value"),
        _arguments.real_number(mu, "mu", "a real double value"),
        _arguments.seed(seed),
    )


def resample(x, p: int, q: int) -> np.ndarray:
    """x at p / q times its rate: the model's "resample(x, p, q)", whole p, q >= 1.

    A polyphase Kaiser-windowed FIR filter, as the native host runs it. x is read in
    place when it is a C-contiguous float64 array and converted to one otherwise.
    """
    return _core.resample(
        _arguments.samples(x, "x"),
        _arguments.real_number(p, "p", "a real double value"),
        _arguments.real_number(q, "q", "a real double value"),
    )


def rand(count: int, seed: int = 0) -> np.ndarray:
    """count uniform numbers strictly inside (0, 1): rand(1, count) after rng(seed, 'twister').

    MATLAB's default generator (the Mersenne Twister, doubles from 53 bits of two
    outputs); seed 0 stands for 5489. These are the spike draws of quorvex.synapse's
    run of the same seed.
    """
    return _core.rand(_arguments.count(count, "count"), _arguments.seed(seed))
