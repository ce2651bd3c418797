"""Paths as the operating system holds them: bytes, which need not be UTF-8.

A path may be given as str (os.listdir's, whose bytes that are not UTF-8 stand as the
surrogates U+DC80 to U+DCFF), as bytes or as a path-like object; the extension and
libsndfile take its bytes (os.fsencode), and messages show it with every byte that is
not UTF-8 as \\xHH.
"""

from __future__ import annotations

import os


def path_bytes(path) -> bytes:
    """The path's bytes, as the system names the file."""
    return os.fsencode(path)


def shown(path) -> str:
    """The path for a message: its text, a byte that is not UTF-8 as \\xHH."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")
