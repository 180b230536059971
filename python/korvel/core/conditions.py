"""Choosing cells: by quality, region, id, or the values of a cell or point field.

    korvel.where("quality:scaled_jacobian < 0.2").mask(mesh)     # uint8, one per tetrahedron
    korvel.where("region in (2, 3) & temperature > 300")
    korvel.cells([12, 40]) | "quality:min_dihedral_angle < 10"

A condition is text in a small language of its own, read by the tokenizer and recursive-descent
parser below and never handed to Python's eval: whatever is not in the grammar is refused with
an error naming it. Cells are the tetrahedra drawn; a hexahedron, wedge or pyramid split into
tetrahedra is chosen whole, with all its pieces, when the condition holds on one of them (each
piece carries its cell's region, cell values and own quality; its corners are some of the
cell's and its centre).

| Condition | Chooses the cells |
|---|---|
| `quality:MEASURE < 0.2` | by a measure of korvel.core.quality; also `<=`, `>`, `>=`, `==`, `!=` |
| `0.1 <= quality:scaled_jacobian < 0.3` | between two bounds |
| `region in (2, 3)`, `region == 2`, `region not in (1)` | of these regions (Gmsh physical groups, Medit references) |
| `id in (12, 40)`, `id < 100` | by index (also `korvel.cells([12, 40])`) |
| `temperature > 300`, `"my field" > 300` | by a cell field, or a point field at every corner (quote names with other characters) |
| `any(temperature > 300)`, `all(...)` | by a point field at any corner, or at every corner (the default) |
| `A & B`, `A \\| B`, `~A`, `(A)` | both, either, not (also `and`, `or`, `not`); `~` binds tightest, then `&`, then `\\|` |

Vector fields compare by their length. A value that is not a number (NaN) passes no comparison.
"""
from __future__ import annotations

import functools
import re
import zlib
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Dict, Iterable, Iterator, List, Optional, Protocol, Sequence, Tuple, Union

import numpy as np

from .cell_kinds import whole_cells
from .quality import MEASURE_NAMES, cell_measure
from .regions import region_field

if TYPE_CHECKING:
    from numpy.typing import NDArray


class MeshArrays(Protocol):
    """What a condition is asked of: a korvel.Mesh or a (points, tets) pair of arrays, with the
    fields a Mesh carries looked up where there are any."""

    def __getitem__(self, index: int, /) -> np.ndarray: ...

    def __iter__(self) -> Iterator[np.ndarray]: ...


_COMPARISONS: Dict[str, Callable[[np.ndarray, float], np.ndarray]] = {
    "<": np.less, "<=": np.less_equal, ">": np.greater, ">=": np.greater_equal, "==": np.equal,
    "!=": lambda values, bound: np.not_equal(values, bound) & ~np.isnan(values),
}
# The same comparison with its two sides swapped: 0.1 < x is x > 0.1.
_MIRRORED = {"<": ">", "<=": ">=", ">": "<", ">=": "<=", "==": "==", "!=": "!="}
_KEYWORDS = {"in", "not", "and", "or", "any", "all"}


class ConditionError(ValueError):
    """A condition that cannot be read or cannot be applied to a mesh; the message is one line
    naming the unknown field, measure or operator, or the offending text."""


# ---------------------------------------------------------------------------------------------
# Tokens


@dataclass(frozen=True)
class _Token:
    kind: str  # "number", "name", "string", "op", "end"
    text: str  # a string's content, without its quotes
    at: int  # where it starts in the condition, from 0
    end: int  # where it ends


_NUMBER = re.compile(r"(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|inf\b")
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?::[A-Za-z0-9_]+)*")
_OPERATORS = ("<=", ">=", "==", "!=", "<", ">", "&", "|", "~", "(", ")", ",")
# What Python and shells have that conditions do not: named so that the error can say what it is.
_CODE_LOOK = re.compile(r"__|\bimport\b|\blambda\b|\bexec\b|\beval\b|\bopen\s*\(|[;`$\[\]{}@\\]|[A-Za-z_]\w*\.[A-Za-z_]")
_OPERATOR_LIKE = re.compile(r"[=<>!&|~*/%^+-]+")


def _tokens(text: str) -> List[_Token]:
    tokens, at = [], 0
    while at < len(text):
        char = text[at]
        if char.isspace():
            at += 1
            continue
        if char in "'\"":
            end = text.find(char, at + 1)
            if end < 0:
                raise _error(text, at, f"the quoted name starting at {text[at:at + 12]!r} is not closed")
            tokens.append(_Token("string", text[at + 1:end], at, end + 1))
            at = end + 1
            continue
        if char.isdigit() or (char == "." and text[at + 1:at + 2].isdigit()) or text.startswith("inf", at):
            match = _NUMBER.match(text, at)
            if match and not _NAME.match(text, match.end()):
                tokens.append(_Token("number", match.group(), at, match.end()))
                at = match.end()
                continue
        signed = _NUMBER.match(text, at + 1) if char in "-+" else None
        if signed is not None and _number_may_follow(tokens):
            match = signed
            tokens.append(_Token("number", char + match.group(), at, match.end()))
            at = match.end()
            continue
        match = _NAME.match(text, at)
        if match:
            name = match.group()
            if text.startswith(":", match.end()):  # "quality:" and nothing after it
                raise _error(text, at, f"{name}: needs a name after the colon (quality:<measure>, with measures "
                                       f"{', '.join(MEASURE_NAMES)})")
            tokens.append(_Token("name", name, at, match.end()))
            at = match.end()
            continue
        run = _OPERATOR_LIKE.match(text, at)
        if run and len(run.group()) > 1 and not any(run.group() == op for op in _OPERATORS) \
                and run.group().rstrip("-+~") not in _OPERATORS + ("",):
            raise _error(text, at, _unknown_operator(run.group()))
        operator = next((op for op in _OPERATORS if text.startswith(op, at)), None)
        if operator is not None:
            tokens.append(_Token("op", operator, at, at + len(operator)))
            at += len(operator)
            continue
        raise _error(text, at, _unexpected(text, at))
    tokens.append(_Token("end", "", len(text), len(text)))
    return tokens


def _number_may_follow(tokens: List[_Token]) -> bool:
    """A sign belongs to a number where a number may start: after an operator or at the start."""
    return not tokens or (tokens[-1].kind == "op" and tokens[-1].text not in (")",)) or tokens[-1].text in _KEYWORDS


_INSTEAD = {"=": "'=='", "=>": "'>='", "=<": "'<='", "<>": "'!='", "&&": "'&'", "||": "'|'", "!": "'~' or 'not'",
            "===": "'=='"}


def _unknown_operator(operator: str) -> str:
    instead = _INSTEAD.get(operator)
    return f"unknown operator {operator!r}" + (f": use {instead}" if instead else
                                               ": the operators are < <= > >= == != in & | ~")


def _unexpected(text: str, at: int) -> str:
    run = _OPERATOR_LIKE.match(text, at)
    if run:
        return _unknown_operator(run.group())
    return f"unexpected {text[at]!r}: a condition holds names, numbers, comparisons (< <= > >= == !=), " \
           f"'in (...)', '&', '|', '~' and parentheses"


def _error(text: str, at: int, message: str) -> ConditionError:
    if _CODE_LOOK.search(text):
        return ConditionError(f"{text!r} looks like code; a condition is parsed, never run (for example "
                              f"\"quality:scaled_jacobian < 0.2 & region in (2, 3)\"): {message}")
    where = "at the end" if at >= len(text) else f"at column {at + 1}"
    return ConditionError(f"{message} ({where} of {text!r})")


# ---------------------------------------------------------------------------------------------
# What a condition is made of. Each node answers for every cell at once; the nodes inside
# any(...) and all(...) answer for every point.


class Chooser:
    """A mesh that conditions choose cells from, perhaps many times over (a window trying one
    condition after another): each quality measure asked for is computed once.

        chooser = Chooser(mesh)
        chooser.mask("quality:scaled_jacobian < 0.2"); chooser.mask("quality:scaled_jacobian < 0.3")
    """

    def __init__(self, mesh: MeshArrays) -> None:
        self.points = np.asarray(mesh[0])
        self.tets = np.asarray(mesh[1])
        if self.points.ndim != 2 or self.points.shape[1] != 3 or self.tets.ndim != 2 or self.tets.shape[1] != 4:
            raise ValueError(f"points must be (N, 3) and tets (M, 4), not {self.points.shape} and {self.tets.shape}")
        self.point_data = getattr(mesh, "point_data", {}) or {}
        self.cell_data = getattr(mesh, "cell_data", {}) or {}
        self.own_quality = getattr(mesh, "own_quality", {}) or {}
        self.cell_of_tet = getattr(mesh, "cell_of_tet", None)
        self._measures: Dict[str, np.ndarray] = {}
        self._stamp = _stamp(self.points, self.tets)

    def holds(self, mesh: MeshArrays) -> bool:
        """Whether `mesh` still has the points and cells this chooser was made from: arrays
        changed in place since (points moved, say) have measures of their own to be found."""
        return _stamp(np.asarray(mesh[0]), np.asarray(mesh[1])) == self._stamp

    def measure(self, name: str) -> np.ndarray:
        if name not in self._measures:
            try:
                self._measures[name] = cell_measure(self, name, self.points, self.tets)
            except ValueError as error:
                raise ConditionError(str(error)) from None
        return self._measures[name]

    def every_corner(self, per_point: np.ndarray) -> np.ndarray:
        return np.all(per_point[self.tets], axis=1)

    def any_corner(self, per_point: np.ndarray) -> np.ndarray:
        return np.any(per_point[self.tets], axis=1)

    def fields(self) -> str:
        names = sorted(set(self.point_data) | set(self.cell_data))
        return ", ".join(names) or "none"

    def mask(self, spec: "WhereSpec") -> np.ndarray:
        """One uint8 per tetrahedron, 1 where the condition (text, a Condition or a mask) holds: for
        a split hexahedron, wedge or pyramid, on all its tetrahedra where it holds on one."""
        return whole_cells(condition(spec)._cells(self).astype(np.uint8), self.cell_of_tet)


def _stamp(*arrays: np.ndarray) -> Tuple:
    """What tells arrays apart: their shapes, types and a checksum of their bytes (a few
    milliseconds for a million cells)."""
    # NumPy's arrays are buffers, which its stubs here do not say.
    return tuple((a.shape, a.dtype.str,
                  zlib.crc32(memoryview(np.ascontiguousarray(a)).cast("B")))  # type: ignore[arg-type]
                 for a in arrays)


def _magnitude(values: np.ndarray) -> np.ndarray:
    values = np.asarray(values)
    if values.dtype.kind not in "biuf":
        raise ConditionError(f"a field of {values.dtype} values cannot be compared with numbers")
    values = values.astype(np.float64, copy=False)
    if values.ndim == 2:
        return np.linalg.norm(values, axis=1) if values.shape[1] > 1 else values[:, 0]
    return values


@dataclass(frozen=True)
class _Quantity:
    """What is compared: 'quality:<measure>', 'region', 'id', or a field's name."""

    name: str

    @property
    def kind(self) -> str:
        if self.name.startswith("quality:"):
            return "quality"
        return self.name if self.name in ("region", "id") else "field"

    def __str__(self) -> str:
        return self.name if _NAME.fullmatch(self.name) and self.name not in _KEYWORDS else repr(self.name)

    def values(self, mesh: Chooser) -> Tuple[np.ndarray, bool]:
        """(values, per_point)."""
        kind = self.kind
        if kind == "quality":
            return mesh.measure(self.name.split(":", 1)[1]), False
        if kind == "id":
            return np.arange(len(mesh.tets), dtype=np.float64), False
        if kind == "region":
            field = region_field(mesh.cell_data)
            if field is None:
                raise ConditionError("this mesh carries no region ids (Gmsh physical groups, Medit references) "
                                     f"for 'region'; its fields: {mesh.fields()}")
            return _magnitude(mesh.cell_data[field]), False
        if self.name in mesh.point_data:
            return _magnitude(mesh.point_data[self.name]), True
        if self.name in mesh.cell_data:
            return _magnitude(mesh.cell_data[self.name]), False
        raise ConditionError(f"unknown field {self.name!r}: this mesh's fields are {mesh.fields()}; "
                             f"or region, id, quality:<measure>")


class Condition:
    """A parsed condition on the cells of a mesh. Conditions combine with `&`, `|` and `~`
    (with each other or with condition text); `mask(mesh)` applies one."""

    def mask(self, mesh: MeshArrays) -> np.ndarray:
        """One uint8 per tetrahedron of `mesh` (a korvel.Mesh or (points, tets)): 1 where the
        condition holds. ConditionError (a ValueError) names an unknown field or region, or an
        id outside the mesh."""
        return (mesh if isinstance(mesh, Chooser) else Chooser(mesh)).mask(self)

    def _cells(self, mesh: Chooser) -> np.ndarray:
        raise NotImplementedError

    def _points(self, mesh: Chooser) -> np.ndarray:
        raise ConditionError(f"any(...) and all(...) hold conditions on point fields, not {self}")

    def __and__(self, other: Condition | str) -> "Condition":
        return _Both(self, condition(other))

    def __rand__(self, other: str) -> "Condition":
        return _Both(condition(other), self)

    def __or__(self, other: str) -> "Condition":
        return _Either(self, condition(other))

    def __ror__(self, other: Condition | str) -> "Condition":
        return _Either(condition(other), self)

    def __invert__(self) -> "Condition":
        return _Not(self)

    def __repr__(self) -> str:
        return f"korvel.where({str(self)!r})"


def _number(value: float) -> str:
    """A bound as text that reads back as the same number."""
    return str(int(value)) if float(value).is_integer() and abs(value) < 1e16 else repr(float(value))


@dataclass(frozen=True, repr=False)
class _Compare(Condition):
    quantity: _Quantity
    operator: str
    bound: float

    def __str__(self) -> str:
        return f"{self.quantity} {self.operator} {_number(self.bound)}"

    def _test(self, values: np.ndarray) -> np.ndarray:
        return _COMPARISONS[self.operator](values, self.bound)

    def _cells(self, mesh: Chooser) -> np.ndarray:
        values, per_point = self.quantity.values(mesh)
        if self.operator == "==":
            _check_members(self, (self.bound,), values, mesh)
        passed = self._test(values)
        return mesh.every_corner(passed) if per_point else passed

    def _points(self, mesh: Chooser) -> np.ndarray:
        return self._test(_point_values(self, mesh))


@dataclass(frozen=True, repr=False)
class _Within(Condition):
    quantity: _Quantity
    members: Tuple[float, ...]
    negated: bool = False

    def __str__(self) -> str:
        members = ", ".join(_number(v) for v in self.members)
        return f"{self.quantity} {'not in' if self.negated else 'in'} ({members})"

    def _test(self, values: np.ndarray) -> np.ndarray:
        found = np.isin(values, np.asarray(self.members, dtype=np.float64))
        return (~found & ~np.isnan(values)) if self.negated else found

    def _cells(self, mesh: Chooser) -> np.ndarray:
        values, per_point = self.quantity.values(mesh)
        _check_members(self, self.members, values, mesh)
        passed = self._test(values)
        return mesh.every_corner(passed) if per_point else passed

    def _points(self, mesh: Chooser) -> np.ndarray:
        return self._test(_point_values(self, mesh))


def _point_values(node: Union[_Compare, _Within], mesh: Chooser) -> np.ndarray:
    values, per_point = node.quantity.values(mesh)
    if not per_point:
        what = "a cell field" if node.quantity.kind == "field" else "per cell"
        raise ConditionError(f"any(...) and all(...) hold conditions on point fields; {node.quantity} is {what} "
                             f"(in {node})")
    return values


def _check_members(node: Union[_Compare, _Within], members: Sequence[float], values: np.ndarray, mesh: Chooser) -> None:
    """Ids and regions asked for by name must exist: a cell id names one cell of the mesh, and
    a region that is not in the file is more likely a slip than a wish for nothing."""
    kind = node.quantity.kind
    if kind == "id":
        for value in members:
            if not float(value).is_integer():
                raise ConditionError(f"cell ids are whole numbers, not {_number(value)} (in {node})")
            if not 0 <= value < len(mesh.tets):
                raise ConditionError(f"no cell {_number(value)}: this mesh's cells are 0 to {len(mesh.tets) - 1:,}")
    elif kind == "region":
        present = np.unique(values[~np.isnan(values)])
        missing = [v for v in members if v not in present]
        if missing:
            raise ConditionError(f"no region {', '.join(_number(v) for v in missing)} in this mesh "
                                 f"(its regions: {', '.join(_number(v) for v in present) or 'none'})")


@dataclass(frozen=True, repr=False)
class _Corners(Condition):
    """any(...) or all(...): a condition on points, asked of each cell's four corners."""

    every: bool
    inner: Condition

    def __str__(self) -> str:
        return f"{'all' if self.every else 'any'}({self.inner})"

    def _cells(self, mesh: Chooser) -> np.ndarray:
        passed = self.inner._points(mesh)
        return mesh.every_corner(passed) if self.every else mesh.any_corner(passed)


def _grouped(node: Condition, parent: type) -> str:
    return f"({node})" if isinstance(node, _Chain) and not isinstance(node, parent) else str(node)


class _Chain(Condition):
    """Conditions joined by one operator, held flat however many: a chain of a thousand `|`
    is one node, worked out in a loop rather than a thousand nested calls."""

    symbol = ""

    def __init__(self, *parts: Condition) -> None:
        flat: List[Condition] = []
        for part in parts:
            flat.extend(part.parts if type(part) is type(self) else (part,))
        self.parts: Tuple[Condition, ...] = tuple(flat)

    def __eq__(self, other: object) -> bool:
        return type(other) is type(self) and other.parts == self.parts

    def __hash__(self) -> int:
        return hash((type(self), self.parts))

    def __str__(self) -> str:
        return f" {self.symbol} ".join(_grouped(part, type(self)) for part in self.parts)

    def _join(self, masks: Iterable[NDArray[np.bool_]]) -> NDArray[np.bool_]:
        raise NotImplementedError

    def _cells(self, mesh: Chooser) -> NDArray[np.bool_]:
        return self._join(part._cells(mesh) for part in self.parts)

    def _points(self, mesh: Chooser) -> NDArray[np.bool_]:
        return self._join(part._points(mesh) for part in self.parts)


class _Both(_Chain):
    symbol = "&"

    def _join(self, masks: Iterable[NDArray[np.bool_]]) -> NDArray[np.bool_]:
        return functools.reduce(np.logical_and, masks)


class _Either(_Chain):
    symbol = "|"

    def _join(self, masks: Iterable[NDArray[np.bool_]]) -> NDArray[np.bool_]:
        return functools.reduce(np.logical_or, masks)


@dataclass(frozen=True, repr=False)
class _Not(Condition):
    inner: Condition

    def __str__(self) -> str:
        inner = str(self.inner)
        return f"~{inner}" if isinstance(self.inner, (_Corners, _Not)) else f"~({inner})"

    def _cells(self, mesh: Chooser) -> NDArray[np.bool_]:
        return ~self.inner._cells(mesh)

    def _points(self, mesh: Chooser) -> NDArray[np.bool_]:
        return ~self.inner._points(mesh)


@dataclass(frozen=True, repr=False, eq=False)
class _Given(Condition):
    """A mask given as an array, one entry per cell, perhaps with the condition that chose it."""

    chosen: np.ndarray
    text: Optional[str] = None

    def __str__(self) -> str:
        return self.text or f"the given mask of {len(self.chosen):,} cells"

    def _cells(self, mesh: Chooser) -> NDArray[np.bool_]:
        if len(self.chosen) != len(mesh.tets):
            raise ConditionError(f"a mask of {len(self.chosen):,} entries for a mesh of {len(mesh.tets):,} cells "
                                 f"(cell ids go through korvel.cells([...]))")
        return self.chosen.copy()


# ---------------------------------------------------------------------------------------------
# The parser: one function per line of the grammar.


# Parentheses, ~ and any(...) nest at most this deep: far beyond what anyone writes, well
# within what the parser's and the conditions' own calls can hold.
DEEPEST = 100


class _Parser:
    def __init__(self, text: str) -> None:
        self.text = text
        self.tokens = _tokens(text)
        self.position = 0
        self.depth = 0

    def deeper(self, token: _Token) -> None:
        self.depth += 1
        if self.depth > DEEPEST:
            raise self.fail(f"the condition nests more than {DEEPEST} deep (parentheses, ~, any(...) and all(...))",
                            token)

    @property
    def token(self) -> _Token:
        return self.tokens[self.position]

    def take(self) -> _Token:
        token = self.token
        self.position += 1
        return token

    def accept(self, *texts: str) -> Optional[_Token]:
        if self.token.kind in ("op", "name") and self.token.text in texts:
            return self.take()
        return None

    def fail(self, message: str, token: Optional[_Token] = None) -> ConditionError:
        return _error(self.text, (token or self.token).at, message)

    def found(self, token: Optional[_Token] = None) -> str:
        token = token or self.token
        return "the end" if token.kind == "end" else repr(self.text[token.at:token.end])

    def expect(self, text: str, what: str) -> _Token:
        token = self.accept(text)
        if token is None:
            raise self.fail(f"expected {what}, found {self.found()}")
        return token

    def condition(self) -> Condition:
        if self.token.kind == "end":
            raise self.fail("the condition is empty")
        node = self.either()
        if self.token.kind != "end":
            token = self.token
            if token.kind == "name" and self.tokens[self.position + 1].text == "(":
                raise self.fail(f"{token.text}(...) is not part of conditions (only any(...) and all(...))")
            raise self.fail(f"expected '&', '|' or the end, found {self.found()}")
        return node

    def either(self) -> Condition:
        node = self.both()
        while self.accept("|", "or"):
            node = _Either(node, self.both())
        return node

    def both(self) -> Condition:
        node = self.negation()
        while self.accept("&", "and"):
            node = _Both(node, self.negation())
        return node

    def negation(self) -> Condition:
        token = self.token
        if self.accept("~", "not"):
            self.deeper(token)
            node = _Not(self.negation())
            self.depth -= 1
            return node
        return self.atom()

    def atom(self) -> Condition:
        token = self.token
        if self.accept("("):
            self.deeper(token)
            grouped = self.either()
            self.expect(")", "')' to close the '(' at column %d" % (token.at + 1))
            self.depth -= 1
            return grouped
        if token.kind == "name" and token.text in ("any", "all") and self.tokens[self.position + 1].text == "(":
            self.take()
            opening = self.take()
            self.deeper(opening)
            inner = self.either()
            self.expect(")", "')' to close the '(' at column %d" % (opening.at + 1))
            self.depth -= 1
            corners = _Corners(token.text == "all", inner)
            if _holds(inner, _Corners):
                raise self.fail(f"any(...) and all(...) do not nest: {corners}", token)
            return corners
        if token.kind == "number":
            # A bound first: 0.1 < quality:x, or 0.1 < quality:x < 0.3.
            low = self.number()
            operator = self.comparison()
            quantity = self.quantity()
            node: Condition = _Compare(quantity, _MIRRORED[operator], low)
            if self.token.kind == "op" and self.token.text in _COMPARISONS:
                node = _Both(node, _Compare(quantity, self.comparison(), self.number()))
            return node
        quantity = self.quantity()
        negated = self.accept("not") is not None
        if negated or self.token.text == "in" and self.token.kind == "name":
            self.expect("in", "'in' after 'not'")
            return _Within(quantity, self.members(), negated)
        operator = self.comparison()
        return _Compare(quantity, operator, self.number())

    def quantity(self) -> _Quantity:
        token = self.token
        if token.kind == "string":
            self.take()
            return _Quantity(token.text)
        if token.kind != "name" or token.text in _KEYWORDS:
            raise self.fail(f"expected a field, region, id or quality:<measure>, found {self.found()}")
        self.take()
        if self.token.text == "(":
            raise self.fail(f"{token.text}(...) is not part of conditions (only any(...) and all(...))", token)
        name = token.text
        if "__" in name:
            raise self.fail(f"{name!r} is not a field name", token)
        if name.startswith("quality:"):
            measure_name = name.split(":", 1)[1]
            if measure_name not in MEASURE_NAMES:
                raise self.fail(f"unknown quality measure {measure_name!r}: use one of {', '.join(MEASURE_NAMES)}",
                                token)
        return _Quantity(name)

    def comparison(self) -> str:
        token = self.token
        if token.kind == "op" and token.text in _COMPARISONS:
            return self.take().text
        raise self.fail(f"expected a comparison (< <= > >= == !=) or 'in', found {self.found()}")

    def number(self) -> float:
        token = self.token
        if token.kind != "number":
            raise self.fail(f"expected a number, found {self.found()}")
        self.take()
        return float(token.text)

    def members(self) -> Tuple[float, ...]:
        opening = self.expect("(", "'(' after 'in'")
        values = [self.number()]
        while self.accept(","):
            if self.token.text == ")":
                break
            values.append(self.number())
        self.expect(")", "',' or ')' to close the '(' at column %d" % (opening.at + 1))
        return tuple(values)


def _holds(node: Condition, kind: type) -> bool:
    if isinstance(node, kind):
        return True
    if isinstance(node, _Chain):
        return any(_holds(part, kind) for part in node.parts)
    return any(_holds(child, kind) for child in vars(node).values() if isinstance(child, Condition))


# ---------------------------------------------------------------------------------------------


def where(text: str) -> Condition:
    """The condition that `text` says (see the module's table).

    Fields are looked up when the condition is applied to a mesh.

    Parameters
    ----------
    text : str
        Such as ``"x < 0.5"``, ``"region in (2, 3)"`` or
        ``"quality:scaled_jacobian < 0.2 & T > 300"``.

    Returns
    -------
    Condition
        Combine conditions with ``&``, ``|`` and ``~``.

    Raises
    ------
    ConditionError
        A ValueError naming the offending text, when it is not a condition.

    Examples
    --------
    >>> import korvel
    >>> korvel.where("x < 0.5") & korvel.where("region == 2")
    korvel.where('x < 0.5 & region == 2')
    >>> points, tets = korvel.block(2)
    >>> mesh = korvel.Mesh(points, tets, point_data={"x": points[:, 0].astype(float)})
    >>> len(korvel.extract(mesh, korvel.where("x <= 0.5")).tets)
    24
    """
    if not isinstance(text, str):
        raise TypeError(f"a condition is text such as 'quality:scaled_jacobian < 0.2', not {type(text).__name__}")
    return _Parser(text).condition()


def cells(ids: Sequence[int]) -> Condition:
    """The condition that chooses the cells of these indices.

    Parameters
    ----------
    ids : sequence of int
        Tetrahedra, in the mesh's order.

    Returns
    -------
    Condition

    Examples
    --------
    >>> import korvel
    >>> korvel.cells([0, 3])
    korvel.where('id in (0, 3)')
    >>> korvel.extract(korvel.Mesh(*korvel.block(2)), korvel.cells([0, 3])).tets.shape
    (2, 4)
    """
    indices = np.asarray(ids)
    if indices.ndim != 1 or (len(indices) and indices.dtype.kind not in "iu"):
        raise TypeError("korvel.cells takes a list of whole numbers, the indices of cells")
    if len(indices) == 0:
        raise ValueError("korvel.cells needs at least one cell index")
    return _Within(_Quantity("id"), tuple(float(v) for v in indices))


WhereSpec = Union[str, Condition, np.ndarray, Sequence[bool]]


def condition(spec: WhereSpec) -> Condition:
    """A Condition from condition text, a Condition, or a mask with one entry per cell (bools or
    numbers, non-zero chosen)."""
    if isinstance(spec, Condition):
        return spec
    if isinstance(spec, str):
        return where(spec)
    array = np.asarray(spec)
    if array.ndim != 1 or array.dtype.kind not in "biu":
        raise TypeError("where= takes condition text, a korvel.Condition (korvel.where, korvel.cells), or a mask "
                        "of one bool per cell")
    return _Given(array != 0)


def chosen_by(keep: np.ndarray, text: str) -> Condition:
    """The mask `keep` (one entry per cell), already worked out from the condition `text`: it
    chooses the same cells without working them out again, and says `text` when written."""
    return _Given(np.asarray(keep) != 0, str(text))


def wording(spec: WhereSpec) -> Optional[str]:
    """The condition as text, or None for a mask given without one."""
    if isinstance(spec, str):
        return spec
    if isinstance(spec, _Given):
        return spec.text
    return str(spec) if isinstance(spec, Condition) else None


def mask(mesh: MeshArrays, spec: WhereSpec) -> np.ndarray:
    """The uint8 mask (one per tetrahedron, 1 chosen) that `spec` gives on `mesh`."""
    return condition(spec).mask(mesh)


def neighbours(mesh: MeshArrays, cell: int) -> np.ndarray:
    """The cells that share at least one corner with `cell` (itself left out), as a bool mask
    with one entry per tetrahedron: what `korvel snapshot --focus` shows around a cell."""
    tets = np.asarray(mesh[1])
    if isinstance(cell, bool) or not isinstance(cell, (int, np.integer)):
        raise TypeError(f"a cell is an index, a whole number, not {cell!r}")
    if not 0 <= cell < len(tets):
        raise ValueError(f"no cell {cell}: this mesh's cells are 0 to {len(tets) - 1:,}")
    touching = np.asarray(np.isin(tets, tets[cell]).any(axis=1))
    touching[cell] = False
    return touching
