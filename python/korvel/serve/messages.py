"""What a page may say, checked before anything acts on it. A message is a JSON object with a
`type`; each type takes a fixed set of fields, each of a fixed kind within fixed bounds.
Anything else raises BadMessage, which the server logs and otherwise ignores."""
from __future__ import annotations

import json
import math
from typing import Any, Callable, Dict, Mapping

# Longer messages are refused before they are parsed.
MAX_MESSAGE_BYTES = 2048
# The largest drag or pan one message may carry, in pixels, and the most wheel steps.
MAX_PIXELS = 10_000.0
MAX_STEPS = 50.0
# The largest frame a page may ask for, per side and in all.
MAX_SIDE = 4096
MAX_PIXELS_PER_FRAME = 3840 * 2160
MIN_SIDE = 16

KEYS = ("e", "c", "x", "y", "z", "[", "]", "n", "r")


class BadMessage(ValueError):
    """A message that is not one the page sends; the text says why."""


def _number(message: Dict[str, Any], name: str, low: float, high: float) -> float:
    value = message.get(name)
    # bool is an int to Python, never a number to a page.
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise BadMessage(f"{name} must be a number")
    try:
        value = float(value)
    except OverflowError:  # a whole number too long for a float
        raise BadMessage(f"{name} must lie in [{low:g}, {high:g}]") from None
    if not math.isfinite(value) or not low <= value <= high:
        raise BadMessage(f"{name} must lie in [{low:g}, {high:g}]")
    return value


def _integer(message: Dict[str, Any], name: str, low: int, high: int) -> int:
    value = message.get(name)
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise BadMessage(f"{name} must be a whole number in [{low}, {high}]")
    return value


def _flag(message: Dict[str, Any], name: str) -> bool:
    value = message.get(name)
    if not isinstance(value, bool):
        raise BadMessage(f"{name} must be true or false")
    return value


def _text(message: Dict[str, Any], name: str) -> str:
    value = message.get(name)
    if not isinstance(value, str) or len(value) > 200:
        raise BadMessage(f"{name} must be a short text")
    return value


# type: {field: checker}; `seq`, the page's count of its inputs, may come with any of them.
_FIELDS: Dict[str, Dict[str, Callable[[Dict[str, Any], str], Any]]] = {
    "rotate": {"dx": lambda m, n: _number(m, n, -MAX_PIXELS, MAX_PIXELS),
               "dy": lambda m, n: _number(m, n, -MAX_PIXELS, MAX_PIXELS)},
    "pan": {"dx": lambda m, n: _number(m, n, -MAX_PIXELS, MAX_PIXELS),
            "dy": lambda m, n: _number(m, n, -MAX_PIXELS, MAX_PIXELS)},
    "zoom": {"steps": lambda m, n: _number(m, n, -MAX_STEPS, MAX_STEPS)},
    "key": {"key": _text},
    "edges": {"on": _flag},
    "cut": {"on": _flag, "axis": lambda m, n: _integer(m, n, 0, 2), "fraction": lambda m, n: _number(m, n, 0.0, 1.0),
            "below": _flag},
    "slice": {"on": _flag, "axis": lambda m, n: _integer(m, n, 0, 2),
              "fraction": lambda m, n: _number(m, n, 0.0, 1.0)},
    # A level surface of a point field, at a fraction of the field's range.
    "level": {"on": _flag, "field": _text, "fraction": lambda m, n: _number(m, n, 0.0, 1.0)},
    "volume": {"on": _flag},  # the colour's field seen through the cells
    "color": {"name": _text},
    "where": {"text": _text},  # a condition choosing the cells shown (korvel.core.conditions); empty: all
    "pick": {"x": lambda m, n: _number(m, n, 0.0, MAX_SIDE), "y": lambda m, n: _number(m, n, 0.0, MAX_SIDE)},
    # A pick whose point is also an end of a line (two make one); unmark takes the line away.
    "mark": {"x": lambda m, n: _number(m, n, 0.0, MAX_SIDE), "y": lambda m, n: _number(m, n, 0.0, MAX_SIDE)},
    "unmark": {},
    "size": {"width": lambda m, n: _integer(m, n, 1, 1 << 20), "height": lambda m, n: _integer(m, n, 1, 1 << 20)},
    "still": {},
}


def parse(data: Mapping[str, Any] | str | bytes) -> Dict[str, Any]:
    """The checked message from a page's text (or an already decoded object, as a widget's
    front end delivers it): {"type": ..., fields...}, numbers as float, whole numbers as int."""
    if isinstance(data, (str, bytes)):
        if len(data) > MAX_MESSAGE_BYTES:
            raise BadMessage(f"longer than {MAX_MESSAGE_BYTES} bytes")
        try:
            data = json.loads(data)
        except (ValueError, RecursionError) as error:
            raise BadMessage(f"not JSON: {error}") from None
    if not isinstance(data, dict):
        raise BadMessage("not a JSON object")
    kind = data.get("type")
    if not isinstance(kind, str) or kind not in _FIELDS:
        raise BadMessage(f"unknown type {str(kind)[:40]!r}")
    fields = _FIELDS[kind]
    unknown = set(data) - set(fields) - {"type", "seq"}
    if unknown:
        raise BadMessage(f"unknown fields for {kind}: {', '.join(sorted(str(u)[:40] for u in unknown))}")
    message: Dict[str, Any] = {"type": kind}
    for name, check in fields.items():
        message[name] = check(data, name)
    if "seq" in data:
        message["seq"] = _integer(data, "seq", 0, 2 ** 53)
    if kind == "key" and message["key"].lower() not in KEYS:
        raise BadMessage(f"unknown key {message['key']!r}")
    return message
