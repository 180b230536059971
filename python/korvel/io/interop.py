"""Meshes from wherever a user holds them: the one conversion every function that takes a mesh
goes through.

    korvel.snapshot("part.msh")                     # a path: read with korvel.read
    korvel.snapshot(meshio.read("part.vtu"))        # a meshio.Mesh
    korvel.snapshot(pyvista.read("part.vtu"))       # a pyvista.UnstructuredGrid, or a dataset that casts to one
    korvel.snapshot(skfem.MeshTet.init_tensor(*[np.linspace(0, 1, 5)] * 3))   # a scikit-fem mesh
    korvel.snapshot((points, tets))                 # arrays: (N, 3) points and (M, 4) corner ids

Objects of other libraries are turned into a meshio.Mesh (by the library's own converter where
it has one) and from there into a korvel.Mesh exactly as a file of the same cells is read: cells
of other kinds are split into tetrahedra, surface and line cells and unused points are left out,
the data go with the points and cells. Nothing is imported from a library unless the object
given is one of its own.
"""
from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Tuple, Union

import numpy as np

from .meshfile import Mesh, from_meshio, read

if TYPE_CHECKING:
    import meshio
    import pyvista
    import skfem


MeshLike = Union[Mesh, Tuple[np.ndarray, np.ndarray], str, os.PathLike]

_KINDS = "a file path, a korvel.Mesh, a (points, tets) pair, a meshio.Mesh, a PyVista dataset or a scikit-fem mesh"


def _library(source: object) -> str:
    return type(source).__module__.split(".")[0]


def _from_pyvista(source: pyvista.DataSet) -> tuple[meshio.Mesh, str]:
    import pyvista

    grid = source
    if not isinstance(grid, pyvista.UnstructuredGrid):
        cast = getattr(grid, "cast_to_unstructured_grid", None)
        if cast is None:
            raise TypeError(f"a {type(source).__name__} of PyVista has no cells korvel can draw: "
                            f"give a dataset that casts to an UnstructuredGrid")
        grid = cast()
    return pyvista.to_meshio(grid), f"the {type(source).__name__}"


def _from_skfem(source: skfem.Mesh) -> tuple[meshio.Mesh, str]:
    from skfem.io.meshio import to_meshio

    return to_meshio(source), f"the scikit-fem {type(source).__name__}"


def as_mesh(source: Any) -> Any:  # a Mesh or (points, tets); korvel's other kinds (a Surface) as given
    """What korvel draws of `source`: a korvel.Mesh, or the (points, tets) pair as given.

    `source` is a path of a mesh file, a korvel.Mesh, a (points, tets) pair of arrays, a
    meshio.Mesh, a PyVista UnstructuredGrid (or any PyVista dataset that casts to one: an
    ImageData or a StructuredGrid of hexahedra, say) or a scikit-fem mesh. TypeError for
    anything else; ValueError (naming the object) for one without volume cells."""
    if isinstance(source, (str, os.PathLike)):
        return read(source)
    if isinstance(source, Mesh):
        return source
    if isinstance(source, tuple) and len(source) == 2:
        return source
    library = _library(source)
    if library == "meshio" and hasattr(source, "cells"):
        return from_meshio("the meshio.Mesh", source)[0].mesh
    if library == "pyvista":
        converted, name = _from_pyvista(source)
    elif library == "skfem":
        converted, name = _from_skfem(source)
    elif library == "korvel" and hasattr(source, "points"):
        return source  # korvel's own meshes of other kinds (a served mesh, say)
    else:
        raise TypeError(f"a mesh is {_KINDS}, not {type(source).__module__}.{type(source).__qualname__}")
    return from_meshio(name, converted)[0].mesh
