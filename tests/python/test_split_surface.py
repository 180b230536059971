"""The surface of split hexahedra, wedges and pyramids found from their own faces is the one the
search of their tetrahedra finds: the same faces in the same order, the same tetrahedra, the
same pictures, for whole meshes, cuts and conditions."""
import dataclasses

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel
import meshers
from conftest import run_python
from korvel import _native
from korvel.core.planes import cut_mask
from test_split_cells import GMSH_MIXED, block, drawn, written


def _wobbled_block(tmp_path):
    points, cells = block(6, shear=0.3)
    rng = np.random.default_rng(7)
    points = points + rng.uniform(-0.15, 0.15, points.shape)
    return written(tmp_path, points, [("hexahedron", cells)], "block.vtu")


def _mixed(tmp_path):
    read = meshio.read(meshers.gmsh(tmp_path, GMSH_MIXED, "mixed.msh"))
    volume = [(b.type, b.data) for b in read.cells if b.type in ("tetra", "hexahedron", "wedge", "pyramid")]
    return written(tmp_path, read.points, volume, "mixed.vtu")


@pytest.fixture(params=["hexahedra", "mixed"])
def mesh(request, tmp_path):
    return korvel.read((_wobbled_block if request.param == "hexahedra" else _mixed)(tmp_path))


@pytest.mark.parametrize("add", [{}, dict(clip="x>0.9"), dict(where="id < 100")],
                         ids=["whole", "cut", "condition"])
def test_the_cells_faces_give_the_tetrahedras_surface_and_picture(mesh, tmp_path, add):
    assert mesh.split_blocks
    tetrahedra = dataclasses.replace(mesh, split_blocks=())
    layer = korvel.Scene(size=(8, 8)).add(mesh, **add)
    keep = layer.keep if layer.keep is not None else cut_mask(mesh, layer.clip) if layer.clip else None
    assert (keep is None) == (not add) and (keep is None or 0 < keep.sum() < len(keep))
    points = np.ascontiguousarray(mesh.points, dtype=np.float32)
    found = _native.split_surface_faces(points, mesh.tets, list(mesh.split_blocks), keep)
    assert found is not None  # found from the cells' faces, not left to the tetrahedra
    expected = _native.surface_faces(points, mesh.tets, keep)
    for got, want in zip(found, expected):
        assert np.array_equal(got, want)
    # What a picture's layer draws, and the picture, with and without the cells' blocks.
    for a, b in zip(drawn(mesh, **add), drawn(tetrahedra, **add)):
        assert np.array_equal(a, b)
    pictures = []
    for name, source in (("cells", mesh), ("tets", tetrahedra)):
        path = tmp_path / f"{name}.png"
        korvel.snapshot(source, path, size=(160, 120), edges=True, **add)
        pictures.append(np.asarray(Image.open(path)))
    assert np.array_equal(*pictures)


def test_a_choice_of_no_cells_has_an_empty_surface():
    # In a process of its own: an empty answer must not be read through a null pointer (the
    # sanitizers' build aborts on that).
    done = run_python("""
import numpy as np
import korvel
from korvel import _native
points, tets = korvel.block(2)
points = np.ascontiguousarray(points, dtype=np.float32)
none = np.zeros(len(tets), np.uint8)
faces, owners, _ = _native.surface_faces(points, tets, none)
assert faces.shape == (0, 3) and owners.shape == (0,), (faces.shape, owners.shape)
print("empty")
""")
    assert done.returncode == 0 and done.stdout.strip() == "empty", done.stderr
