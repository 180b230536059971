"""Tetrahedral meshes made on the spot: structured blocks and the built-in sample."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import NDArray

# Six tetrahedra around the main diagonal (0-7) of a hexahedron whose corners are numbered
# x fastest, then y, then z. Neighbouring hexahedra of a structured grid split their shared
# faces alike, so the tetrahedra form a conforming mesh. In a right-handed grid all six have
# positive volume.
_KUHN = np.array([[0, 1, 3, 7], [0, 1, 7, 5], [0, 2, 7, 3], [0, 2, 6, 7], [0, 4, 5, 7], [0, 4, 7, 6]])


def _grid_hexahedra(shape: tuple[int, int, int], index: Callable[..., Any]) -> NDArray[np.int64]:
    """Corner ids (x fastest, then y, then z) of the cells of a structured grid."""
    ni, nj, nk = shape
    i, j, k = (a.ravel() for a in np.meshgrid(np.arange(ni), np.arange(nj), np.arange(nk), indexing="ij"))
    return np.stack([index(i + a, j + b, k + c) for c in (0, 1) for b in (0, 1) for a in (0, 1)], axis=1)


def grid_to_tetrahedra(hexahedra: np.ndarray) -> NDArray[np.int64]:
    """Splits the hexahedra of a structured grid (corner ids x fastest, then y, then z) into
    six tetrahedra each, conforming across shared faces."""
    hexahedra = np.asarray(hexahedra)
    return hexahedra[:, _KUHN].reshape(-1, 4)


def block(n: int, size: float = 1.0) -> tuple[NDArray[np.float32], NDArray[np.int32]]:
    """A cube of n x n x n hexahedra, each split into 6 tetrahedra.

    Parameters
    ----------
    n : int
        Cells along each side (at least 1).
    size : float, optional
        The length of a side; the cube spans [0, size] on each axis.

    Returns
    -------
    points : numpy.ndarray
        (N, 3) float32, N = (n + 1)^3.
    tets : numpy.ndarray
        (M, 4) int32 corner indices, M = 6 n^3.

    Raises
    ------
    ValueError
        For n below 1.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.block(2)
    >>> points.shape, tets.shape
    ((27, 3), (48, 4))
    """
    if n < 1:
        raise ValueError(f"a block needs at least one cell along each side, not {n}")
    axis = np.linspace(0.0, size, n + 1, dtype=np.float64)
    z, y, x = np.meshgrid(axis, axis, axis, indexing="ij")
    points = np.stack([x, y, z], axis=-1).reshape(-1, 3).astype(np.float32)

    def index(i: np.ndarray, j: np.ndarray, k: np.ndarray) -> NDArray[np.int64]:
        return (k * (n + 1) + j) * (n + 1) + i

    tets = grid_to_tetrahedra(_grid_hexahedra((n, n, n), index))
    return points, np.ascontiguousarray(tets, dtype=np.int32)


def torus(major: float = 1.0, minor: float = 0.45, n_around: int = 48, n_tube: int = 16,
          n_radial: int = 3) -> tuple[NDArray[np.float32], NDArray[np.int32]]:
    """A solid torus around the z axis, a structured grid of hexahedra split into tetrahedra.

    The innermost ring of the tube is left out, so the tube is a thick-walled pipe.

    Parameters
    ----------
    major : float, optional
        The radius of the tube's centre line.
    minor : float, optional
        The tube's outer radius.
    n_around, n_tube, n_radial : int, optional
        Cells around the z axis, around the tube and through its wall.

    Returns
    -------
    points : numpy.ndarray
        (N, 3) float32.
    tets : numpy.ndarray
        (M, 4) int32 corner indices.

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.torus(n_around=8, n_tube=6, n_radial=1)
    >>> points.shape, tets.shape
    ((96, 3), (288, 4))
    """
    u = np.linspace(0, 2 * np.pi, n_around, endpoint=False)
    v = np.linspace(0, 2 * np.pi, n_tube, endpoint=False)
    r = np.linspace(0.15, 1.0, n_radial + 1) * minor
    U, V, R = np.meshgrid(u, v, r, indexing="ij")
    ring = major + R * np.cos(V)
    points = np.stack([ring * np.cos(U), ring * np.sin(U), R * np.sin(V)], axis=-1).reshape(-1, 3)

    def index(i: np.ndarray, j: np.ndarray, k: np.ndarray) -> NDArray[np.int64]:
        return ((i % n_around) * n_tube + (j % n_tube)) * (n_radial + 1) + k

    # Grid axes: around (u), then along the tube's circle (v), then radius; x fastest.
    tets = grid_to_tetrahedra(_grid_hexahedra((n_around, n_tube, n_radial), index))
    return points.astype(np.float32), np.ascontiguousarray(tets, dtype=np.int32)


def sample() -> tuple[NDArray[np.float32], NDArray[np.int32]]:
    """The built-in sample: a thick-walled torus of 13,824 tetrahedra.

    About the size of a small simulation mesh, and recognisable from every side.

    Returns
    -------
    points : numpy.ndarray
        (3072, 3) float32.
    tets : numpy.ndarray
        (13824, 4) int32 corner indices.

    See Also
    --------
    torus, block

    Examples
    --------
    >>> import korvel
    >>> points, tets = korvel.sample()
    >>> len(points), len(tets)
    (3072, 13824)
    """
    return torus()
