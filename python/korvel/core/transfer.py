"""Transfer functions of volume renderings: how much light the matter of each value stops.

An opacity is what one unit length of matter (``opacity_unit`` mesh units) of that value does
not let through, so a picture is the same however finely the volume is meshed: the renderer
turns it into an extinction per mesh unit, -ln(1 - opacity) / opacity_unit, and integrates it
exactly along each ray through each cell.

    scene.add(mesh, volume="temperature", opacity="linear")           # a named ramp
    scene.add(mesh, volume="temperature", opacity=0.3)                # the same everywhere
    scene.add(mesh, volume="temperature", opacity=[(300, 0), (400, 0.8)], opacity_unit=0.05)
"""
from __future__ import annotations

from typing import Sequence, Tuple, Union

import numpy as np

# Opacities over the colour range, from its low end to its high end.
RAMPS = {
    "linear": lambda u: u,
    "linear_r": lambda u: 1.0 - u,
    "geom": lambda u: np.expm1(3.0 * u) / np.expm1(3.0),
    "geom_r": lambda u: np.expm1(3.0 * (1.0 - u)) / np.expm1(3.0),
    "sigmoid": lambda u: 1.0 / (1.0 + np.exp(-12.0 * (u - 0.5))),
    "sigmoid_r": lambda u: 1.0 / (1.0 + np.exp(12.0 * (u - 0.5))),
}
SAMPLES = 256
# Without opacity_unit, one tenth of the box's diagonal: a volume of the default opacity looks
# the same at any size and in any units.
UNIT_FRACTION = 0.1

Opacity = Union[float, str, Sequence[float], Sequence[Tuple[float, float]]]


def opacity_curve(opacity: Opacity, value_range: Tuple[float, float]) -> np.ndarray:
    """SAMPLES opacities spread evenly over value_range (float32) for `opacity`: a number in
    [0, 1] (the same for every value), the name of a ramp (RAMPS), opacities spread evenly over
    the range, or (value, opacity) points in the field's units (interpolated between, the end
    points' opacities beyond them). ValueError naming the problem otherwise."""
    u = np.linspace(0.0, 1.0, SAMPLES)
    if isinstance(opacity, str):
        if opacity not in RAMPS:
            raise ValueError(f"unknown opacity ramp {opacity!r}: use a number, points or one of "
                             f"{', '.join(RAMPS)}")
        curve = RAMPS[opacity](u)
    elif np.ndim(opacity) == 0:
        curve = np.full(SAMPLES, float(opacity))  # type: ignore[arg-type]
    else:
        given = np.asarray(opacity, dtype=np.float64)
        if given.ndim == 1 and len(given) >= 1:
            curve = np.interp(u, np.linspace(0.0, 1.0, len(given)), given) if len(given) > 1 else \
                np.full(SAMPLES, given[0])
        elif given.ndim == 2 and given.shape[1] == 2 and len(given) >= 1:
            order = np.argsort(given[:, 0], kind="stable")
            values, alphas = given[order, 0], given[order, 1]
            if not np.all(np.isfinite(values)):
                raise ValueError("the values of opacity points must be finite")
            low, high = value_range
            curve = np.interp(low + u * (high - low), values, alphas)
        else:
            raise ValueError("opacity is a number, a ramp's name, opacities spread over the range, or "
                             f"(value, opacity) points, not an array of shape {given.shape}")
    if not np.all((curve >= 0.0) & (curve <= 1.0)):
        raise ValueError(f"opacities lie in [0, 1], not {opacity!r}")
    return curve.astype(np.float32)


def unit_length(points: np.ndarray, opacity_unit: float | None) -> float:
    """The length in mesh units over which matter stops its opacity of the light: opacity_unit,
    or UNIT_FRACTION of the diagonal of the points' box."""
    if opacity_unit is not None:
        length = float(opacity_unit)
        if not (np.isfinite(length) and length > 0):
            raise ValueError(f"opacity_unit must be a positive length in mesh units, not {opacity_unit!r}")
        return length
    finite = np.asarray(points, dtype=np.float64)
    finite = finite[np.all(np.isfinite(finite), axis=1)]
    diagonal = float(np.linalg.norm(finite.max(axis=0) - finite.min(axis=0))) if len(finite) else 0.0
    return UNIT_FRACTION * diagonal if diagonal > 0 else 1.0
