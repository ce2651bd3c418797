"""The model's warnings as Python warnings."""

from __future__ import annotations

import warnings
from typing import Iterable, Tuple


class QuorvexWarning(UserWarning):
    """A warning of the model; .identifier names it as the other faces do
    (quorvex:px:implausible: a drive beyond 1 V, most likely raw audio or a potential
    not in volts). Silence one kind with warnings.filterwarnings("ignore",
    message=".*quorvex:px:implausible")."""

    def __init__(self, identifier: str, message: str):
        super().__init__(f"{message} [{identifier}]")
        self.identifier = identifier


def warn_all(given: Iterable[Tuple[str, str]], stacklevel: int = 3) -> None:
    """Issues each (identifier, message) the model gave as a QuorvexWarning."""
    for identifier, message in given:
        warnings.warn(QuorvexWarning(identifier, message), stacklevel=stacklevel)
