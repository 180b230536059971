"""Where pictures, frames and animations may go. They are written under a temporary name
beside their target and renamed into place, which replaces whatever the target names: so a
target must be a regular file or nothing yet, never a device, a named pipe or a directory (as
root, `-o /dev/null` would otherwise replace the system's /dev/null), and never the mesh file
the picture is made of."""
from __future__ import annotations

import os
import stat
from typing import Iterable

_KINDS = [(stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISFIFO, "a named pipe"), (stat.S_ISSOCK, "a socket")]


def check_path(path) -> str:
    """The path as a string; ValueError for one with a NUL in it, as open() refuses it."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "\0" in path:
        raise ValueError(f"a path must not hold a NUL character: {path!r}")
    return path


def same_file(a, b) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def check_target(path, inputs: Iterable = ()) -> str:
    """The path of a file about to be written as a string, after refusing (ValueError, naming
    it) a NUL in it, a target that exists and is not a regular file (links are followed), and
    a target that is one of `inputs` (the files being read)."""
    path = check_path(path)
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return path
    except OSError:
        return path  # the write says what is wrong
    for test, kind in _KINDS:
        if test(mode):
            link = f" (a link to {os.path.realpath(path)})" if os.path.islink(path) else ""
            raise ValueError(f"{path}: is {kind}{link}, not a file a picture can replace")
    for source in inputs:
        if source is not None and same_file(path, source):
            raise ValueError(f"{path}: is the mesh file being read; choose another name for the output")
    return path


def temporary_prefix(target_name: str, room: int) -> str:
    """A hidden name beside the target for its partial file, short enough that `room` more
    characters still make a legal file name (255 bytes) however long the target's is."""
    prefix = f".{target_name}."
    longest = 255 - room
    encoded = prefix.encode(errors="surrogateescape")
    if len(encoded) <= longest:
        return prefix
    return encoded[:longest - 1].decode(errors="ignore") + "."
