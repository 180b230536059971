"""Shape measures of tetrahedra, as the Verdict library (VTK's vtkMeshQuality) defines them.

Every measure is computed per tetrahedron, vectorised over the whole mesh. The ratios are
scaled so that the regular tetrahedron scores 1:

- normalized_radius_ratio: 3 r / R, r the inradius and R the circumradius. 1 regular, 0 flat.
  This is the reciprocal of Verdict's tetrahedron "radius ratio" R / (3 r), which is 1 regular
  and grows without bound, so that all the ratios here fall in [0, 1] except the aspect ratio.
- min_dihedral_angle: the smallest angle between two faces, in degrees (Verdict's "minimum
  angle" of a tetrahedron, its minimum nonoriented dihedral angle): arccos(1/3) = 70.53
  degrees regular, 0 flat. (Verdict as VTK 9.1 ships it takes the supplement at the edges 0-2
  and 1-3, where its two face normals both point in or both out; this is the true angle.)
- aspect_ratio: L_max / (2 sqrt(6) r), L_max the longest edge (Verdict's tetrahedron aspect
  ratio). 1 regular, infinite flat.
- scaled_jacobian: the Jacobian at the corner where it is smallest relative to the three edges
  there, times sqrt(2): 6 V sqrt(2) / max over corners of the product of the corner's three
  edge lengths. 1 regular, 0 flat, negative inverted.
- volume: signed, positive when the fourth point sees the first three counterclockwise
  (VTK's orientation).
- relative_volume: 6 sqrt(2) |V| / L_max^3, the volume against that of the regular
  tetrahedron on the longest edge (not one of Verdict's): 1 regular, 0 flat, whatever the
  cell's size. It tells a truly degenerate cell from a small one.

The first three do not depend on orientation: an inverted tetrahedron has the shape of its
mirror image. A flat one (zero volume) has radius ratio 0, aspect ratio infinity (Verdict
gives its "huge" value 1e30 for both ratios) and dihedral angle 0. Points that are not finite
give NaN.
"""
from __future__ import annotations

from typing import NamedTuple

import numpy as np

REGULAR_DIHEDRAL_ANGLE = float(np.degrees(np.arccos(1.0 / 3.0)))

# Corner pairs of the six edges, and for each edge the other two corners.
_EDGES = np.array([(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)])
_OPPOSITE = np.array([(2, 3), (1, 3), (1, 2), (0, 3), (0, 2), (0, 1)])
# The three edges (indices into _EDGES) that meet at each corner.
_AT_CORNER = np.array([(0, 1, 2), (0, 3, 4), (1, 3, 5), (2, 4, 5)])
# Chunks keep the temporaries of a million tetrahedra in the cache's neighbourhood.
_CHUNK = 1 << 13


class Quality(NamedTuple):
    """Per-tetrahedron measures, each a float64 array of the mesh's length."""

    normalized_radius_ratio: np.ndarray
    min_dihedral_angle: np.ndarray
    aspect_ratio: np.ndarray
    scaled_jacobian: np.ndarray
    volume: np.ndarray
    relative_volume: np.ndarray


# Names for people, and what the regular tetrahedron scores.
LABELS = {
    "normalized_radius_ratio": ("normalized radius ratio 3r/R", 1.0),
    "min_dihedral_angle": ("minimum dihedral angle (degrees)", REGULAR_DIHEDRAL_ANGLE),
    "aspect_ratio": ("aspect ratio", 1.0),
    "scaled_jacobian": ("scaled Jacobian", 1.0),
    "volume": ("volume", None),
    "relative_volume": ("volume / regular on longest edge", 1.0),
}


def measures(points, tets) -> Quality:
    """All the measures of every tetrahedron: points (N, 3), tets (M, 4) indices into them."""
    points = np.asarray(points, dtype=np.float64)
    tets = np.asarray(tets)
    if points.ndim != 2 or points.shape[1] != 3 or tets.ndim != 2 or tets.shape[1] != 4:
        raise ValueError(f"points must be (N, 3) and tets (M, 4), not {points.shape} and {tets.shape}")
    # Coordinates apart (x, y and z each a row), so that the vector arithmetic below runs on
    # long rows rather than on triples.
    coordinates = np.ascontiguousarray(points.T)
    out = Quality(*(np.empty(len(tets)) for _ in Quality._fields))
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        for start in range(0, len(tets), _CHUNK):
            part = slice(start, start + _CHUNK)
            ids = np.ascontiguousarray(tets[part].T)
            corners = [np.take(coordinates, ids[k], axis=1) for k in range(4)]  # four (3, m) arrays
            for name, values in _measure(corners)._asdict().items():
                getattr(out, name)[part] = values
    return out


def _dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def _cross(a, b):
    return np.stack([a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]])


def _measure(corners) -> Quality:
    """The measures for the corners of m tetrahedra: four arrays of shape (3, m)."""
    edges = [corners[j] - corners[i] for i, j in _EDGES]
    length2 = np.stack([_dot(e, e) for e in edges])  # (6, m)
    a, b, c = edges[:3]  # from corner 0
    bxc, cxa, axb = _cross(b, c), _cross(c, a), _cross(a, b)
    jacobian = _dot(a, bxc)  # 6 V
    volume = jacobian / 6.0
    size = np.abs(jacobian)

    # Twice the face areas: the three faces at corner 0, and the face of corners 1, 2 and 3.
    opposite = _cross(edges[3], edges[4])
    area2 = sum(np.sqrt(_dot(n, n)) for n in (bxc, cxa, axb, opposite))
    inradius = size / area2  # 3 V / (area2 / 2)
    circum = length2[0] * bxc + length2[1] * cxa + length2[2] * axb
    circumradius = np.sqrt(_dot(circum, circum)) / (2.0 * size)  # |...| / (12 V)
    radius_ratio = 3.0 * inradius / circumradius

    longest = np.sqrt(length2.max(axis=0))
    relative_volume = size * np.sqrt(2.0) / longest**3
    aspect_ratio = longest / (2.0 * np.sqrt(6.0) * inradius)

    # The dihedral angle at edge e, between the faces through e and the other corners p and q:
    # the angle between e x p and e x q, whose dot product is |e|^2 (p.q) - (e.p)(e.q) and whose
    # cross product has length |e| |6V|.
    angles = []
    for e, (i, _), (m, n), e2 in zip(edges, _EDGES, _OPPOSITE, length2):
        p, q = corners[m] - corners[i], corners[n] - corners[i]
        angles.append(np.arctan2(np.sqrt(e2) * size, e2 * _dot(p, q) - _dot(e, p) * _dot(e, q)))
    min_dihedral = np.degrees(np.min(angles, axis=0))

    corner_products = np.max([length2[i] * length2[j] * length2[k] for i, j, k in _AT_CORNER], axis=0)
    scaled_jacobian = np.where(corner_products == 0, 0.0, jacobian * np.sqrt(2.0) / np.sqrt(corner_products))

    # A flat tetrahedron: 0/0 in the ratios where its points coincide; it is as bad as they come.
    radius_ratio = np.where(size == 0, 0.0, radius_ratio)
    aspect_ratio = np.where(size == 0, np.inf, aspect_ratio)
    relative_volume = np.where(size == 0, 0.0, relative_volume)
    return Quality(radius_ratio, min_dihedral, aspect_ratio, scaled_jacobian, volume, relative_volume)
