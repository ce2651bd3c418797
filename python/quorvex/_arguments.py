"""Checks and conversions of the arguments the Python calls take.

Samples are handed to the model in place when they already are C-contiguous float64;
anything else that holds real numbers (float32, integers, a strided view, a list) is
converted once to a contiguous float64 copy, which is exact for every such input.
Complex, boolean, text and object data are refused, as the model refuses them.
"""

from __future__ import annotations

import numbers
import sys
from typing import Optional, Union

import numpy as np

from . import _core

FiberClassLike = Union[str, int, "_core.FiberClass"]
PowerLawLike = Union[str, int, "_core.PowerLaw"]

_FIBER_CLASS_NAMES = {
    "low": _core.FiberClass.low,
    "medium": _core.FiberClass.medium,
    "high": _core.FiberClass.high,
}
_POWER_LAW_NAMES = {
    "exact": _core.PowerLaw.exact,
    "approximate": _core.PowerLaw.approximate,
}
SEED_LIMIT = 2**32 - 1


def samples(values, name: str, *, rows: bool = False, one_channel: bool = False) -> np.ndarray:
    """values as a C-contiguous float64 array (1-D, or 2-D when rows), without a copy when it is one already.

    one_channel: values are a sound, which may also be a column (n x 1, mono as
    soundfile.read(..., always_2d=True) gives it); one of several channels is refused
    naming them."""
    if np.ma.isMaskedArray(values) and np.ma.is_masked(values):
        raise ValueError(f"{name} is a masked array with {int(np.ma.count_masked(values))} masked samples, which "
                         f"would be read as the values under the mask: fill them ({name}.filled(0)) or drop them "
                         f"({name}.compressed()) first.")
    array = np.asarray(values)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{name} must be a real double array.")
    if rows:
        if array.ndim == 1:
            array = array.reshape(1, -1)
        if array.ndim != 2:
            raise ValueError(f"{name} must be one row (one drive) or a 2-D array of rows, not {array.ndim}-D")
    else:
        if array.ndim == 2 and array.shape[0] == 1:
            array = array[0]  # a 1 x n row, as MATLAB holds px
        elif one_channel and array.ndim == 2 and array.shape[1] == 1:
            array = array[:, 0]
        if one_channel and array.ndim == 2:
            channels, frames = sorted(array.shape)
            first = f"{name}[:, 0]" if array.shape[1] == channels else f"{name}[0]"
            raise ValueError(f"{name} holds {channels} channels of {frames} samples (shape {array.shape}): give a "
                             f"sound of one channel, such as {first}")
        if array.ndim != 1:
            raise ValueError(f"{name} must be a row vector")
    return np.ascontiguousarray(array, dtype=np.float64)


def drive_of_two_samples(length: int) -> None:
    """Refuses a drive of one sample in words that name why: the model's own refusal of
    it (which this keeps as its start) only says that px is no row vector."""
    if length == 1:
        raise ValueError("px must be a row vector of at least 2 samples; this drive has 1 sample")


def real_number(value, name: str, what: str) -> float:
    """value as a float, refused with the model's words when it is no real number."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        if isinstance(value, np.ndarray) and value.size == 1 and value.dtype.kind in "fiu":
            return float(value.reshape(-1)[0])
        raise TypeError(f"{name} must be {what}.")
    try:
        return float(value)
    except OverflowError:
        # A whole number beyond any double (10**400).
        raise ValueError(f"{name} (a whole number of {len(str(abs(int(value))))} digits) is beyond the largest "
                         f"double, {sys.float_info.max:.6g}; give {what}.") from None


def fiber_class(value: FiberClassLike) -> "_core.FiberClass":
    """The fibre class of 'low', 'medium', 'high', 1, 2, 3 or a FiberClass."""
    if isinstance(value, _core.FiberClass):
        return value
    if isinstance(value, str):
        found = _FIBER_CLASS_NAMES.get(value.strip().lower())
    elif isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        found = _core.fiber_class_from_number(float(value))
    else:
        found = None
    if found is None:
        raise ValueError(f"fiber_class must be 'low', 'medium' or 'high' (or 1, 2 or 3), the spontaneous-rate class, "
                         f"not {value!r}")
    return found


def power_law(value: PowerLawLike) -> "_core.PowerLaw":
    """The power-law form of 'exact', 'approximate', 1, 0 or a PowerLaw."""
    if isinstance(value, _core.PowerLaw):
        return value
    if isinstance(value, str):
        found = _POWER_LAW_NAMES.get(value.strip().lower())
    elif isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        found = _core.power_law_from_mode(float(value))
    else:
        found = None
    if found is None:
        raise ValueError(f"power_law must be 'exact' or 'approximate' (or 1 or 0), the power-law adaptation's form, "
                         f"not {value!r}")
    return found


def seed(value) -> int:
    """A seed: a whole number from 0 to 2**32 - 1."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"seed must be a whole number from 0 to {SEED_LIMIT}, not {type(value).__name__}")
    if not 0 <= int(value) <= SEED_LIMIT:
        raise ValueError(f"seed must be a whole number from 0 to {SEED_LIMIT} (got {int(value)})")
    return int(value)


def count(value, name: str, *, minimum: int = 0, maximum: Optional[int] = None) -> int:
    """A whole number of at least minimum (and at most maximum, when given)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    if int(value) < minimum:
        raise ValueError(f"{name} must be at least {minimum} (got {int(value)})")
    if maximum is not None and int(value) > maximum:
        raise ValueError(f"{name} must be from {minimum} to {maximum} (got {int(value)})")
    return int(value)


def threads(value, name: str = "threads") -> int:
    """A thread count: 0 (one per hardware thread) to the most every face takes."""
    return count(value, name, maximum=_core.most_threads)
