"""What the commands share: their errors, the parser that turns argparse's complaints into
one of them, the window size argument, and loading a mesh."""
from __future__ import annotations

import argparse
import contextlib
import os
import re
import signal
import stat

from .. import _native


class CommandError(Exception):
    """Ends the command with one line on standard error, "korvel: error: ...", and `status`.

    The message stays on one line however many lines the cause had."""

    status = 1

    def __init__(self, message):
        super().__init__(" ".join(str(message).split()))


class UserError(CommandError):
    """A mistake in what the user asked for (status 2)."""

    status = 2


class Stopped(BaseException):
    """The command was told to stop by a signal; like KeyboardInterrupt, nothing may swallow it."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self):
        return signal.Signals(self.signum).name


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UserError(message)


def count(number, noun, plural=None):
    """'1 frame', '1,234 frames'."""
    return f"{number:,} {noun if number == 1 else plural or noun + 's'}"


def window_size(text):
    """WxH as (width, height), within the sides the viewer can make."""
    match = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", text)
    if not match:
        raise argparse.ArgumentTypeError(f"size must look like 800x600, not {text!r}")
    width, height = int(match.group(1)), int(match.group(2))
    try:
        _native.check_window_size(width, height)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    except TypeError:  # a side beyond what a C int holds never reaches the rule
        raise argparse.ArgumentTypeError(
            f"a window is 1 to {_native.LONGEST_WINDOW_SIDE} pixels a side, not {width}x{height}") from None
    return width, height


DEFAULT_SIZE = "{}x{}".format(*_native.DEFAULT_SIZE)


_KINDS = [(stat.S_ISFIFO, "a named pipe"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISSOCK, "a socket")]


def refuse_special_file(path):
    """Reading a named pipe or a device would wait for a writer or never end."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # the reader names what is wrong
    for test, kind in _KINDS:
        if test(mode):
            raise UserError(f"{path}: is {kind}, not a mesh file")


@contextlib.contextmanager
def reading(path):
    """Turns what the reader raises about a file into a UserError naming it."""
    refuse_special_file(path)
    try:
        yield
    except OSError as error:
        raise UserError(f"{path}: {error.strerror or error}") from None
    except ValueError as error:
        raise UserError(error) from None


def load(path):
    """(points, tets, name) of a mesh file, or of the built-in sample when path is None."""
    if path is None:
        from ..shapes import sample

        points, tets = sample()
        return points, tets, "the built-in sample"
    from ..meshfile import read

    with reading(path):
        points, tets = read(path)
    return points, tets, path
