"""Meshes as users hold them (meshio, PyVista, scikit-fem, arrays, paths) go through one
conversion and draw as the same cells read from a file do; meshes go back out to meshio and
PyVista; pictures work with numpy and Pillow and are written in the format their name says."""
import subprocess
import sys

import meshio
import numpy as np
import pytest
import pyvista
import skfem
from PIL import Image

import korvel
from conftest import load_png, run_python, without_display
from korvel.core.quality import measure
from korvel.io.interop import as_mesh

pyvista.OFF_SCREEN = True
SIZE = (120, 90)


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    """A block of 2 x 2 x 3 cells with a value per cell (voxels, as an image holds them), and the
    VTU of its hexahedra that VTK writes."""
    image = pyvista.ImageData(dimensions=(3, 3, 4), spacing=(0.5, 0.5, 0.25))
    image.cell_data["id"] = np.arange(image.n_cells, dtype=float)
    path = tmp_path_factory.mktemp("box") / "box.vtu"
    image.cast_to_structured_grid().cast_to_unstructured_grid().save(path)
    return image, path


@pytest.mark.parametrize("kind", ["ImageData", "StructuredGrid", "UnstructuredGrid", "meshio.Mesh", "korvel.Mesh"])
def test_other_libraries_meshes_draw_as_their_file_does(box, kind):
    image, path = box
    source = {"ImageData": lambda: image, "StructuredGrid": image.cast_to_structured_grid,
              "UnstructuredGrid": lambda: pyvista.read(path), "meshio.Mesh": lambda: meshio.read(path),
              "korvel.Mesh": lambda: korvel.read(path)}[kind]()
    expected = korvel.snapshot(path, size=SIZE, color="id", edges=True)
    picture = korvel.snapshot(source, size=SIZE, color="id", edges=True)
    assert np.array_equal(picture.array, expected.array)
    assert np.array_equal(as_mesh(source).cell_data["id"], korvel.read(path).cell_data["id"])
    # The filters take it too, and keep the same cells.
    kept = korvel.extract(source, "id < 5")
    assert np.array_equal(kept.tets, korvel.extract(path, "id < 5").tets) and len(kept.tets)


def test_scikit_fem_meshes_keep_their_cells():
    tet = skfem.MeshTet().refined(1)
    picture = korvel.snapshot(tet, size=SIZE, edges=True)
    assert np.array_equal(picture.array, korvel.snapshot((tet.p.T.copy(), tet.t.T.astype(np.int32)), size=SIZE,
                                                         edges=True).array)
    # scikit-fem numbers a hexahedron's corners otherwise than VTK: split the wrong way round,
    # the tetrahedra of the unit cube would overlap or turn inside out.
    hexes = as_mesh(skfem.MeshHex().refined(2))
    volumes = measure(hexes.points, hexes.tets, "volume")
    assert len(hexes.tets) == 64 * 12 and volumes.min() > 0 and volumes.sum() == pytest.approx(1.0)


def test_meshes_go_out_to_meshio_and_pyvista_and_come_back_alike(tmp_path):
    points, tets = korvel.block(3)
    mesh = korvel.Mesh(points.astype(float), tets, point_data={"t": points[:, 2] * 2.0},
                       cell_data={"gmsh:physical": np.repeat([1, 2], [len(tets) // 2, len(tets) - len(tets) // 2])},
                       region_names={1: "steel", 2: "air"})
    out = mesh.to_meshio()
    meshio.write(tmp_path / "out.vtu", out)
    grid = mesh.to_pyvista()
    assert grid.volume == pytest.approx(measure(mesh.points, mesh.tets, "volume").sum())
    for back in (as_mesh(out), as_mesh(grid), korvel.read(tmp_path / "out.vtu")):
        assert np.array_equal(back.points, mesh.points) and np.array_equal(back.tets, mesh.tets)
        assert np.array_equal(back.point_data["t"], mesh.point_data["t"])
        assert np.array_equal(back.cell_data["gmsh:physical"], mesh.cell_data["gmsh:physical"])
    assert as_mesh(out).region_names == {1: "steel", 2: "air"}


def test_what_is_not_a_volume_mesh_is_refused_by_name():
    with pytest.raises(ValueError, match=r"^the PolyData: no volume cells to show \(found \d+ triangle\)"):
        korvel.snapshot(pyvista.Sphere(), size=SIZE)
    for wrong in (42, [np.zeros((4, 3)), np.array([[0, 1, 2, 3]])], {"points": 1}):
        with pytest.raises(TypeError, match="a mesh is a file path, a korvel.Mesh, a .points, tets. pair, a meshio"):
            korvel.snapshot(wrong, size=SIZE)


def test_nothing_of_another_library_is_imported_unless_asked_and_its_absence_is_said():
    run = run_python("""
        import sys
        import korvel
        import korvel.cli
        korvel.snapshot(korvel.sample(), size=(80, 60))
        # aiohttp: the served page's HTTP stack, loaded only when a page is served
        print(sorted(name for name in ("pyvista", "skfem", "vtk", "aiohttp") if name in sys.modules))
        sys.modules["pyvista"] = None  # as where PyVista is not installed
        try:
            korvel.Mesh(*korvel.sample()).to_pyvista()
        except ImportError as error:
            print(error)
        """, env=without_display())
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["[]", "Mesh.to_pyvista needs PyVista, which is not installed: pip install pyvista"]


def test_pictures_are_arrays_pillow_images_and_files_of_their_suffix(tmp_path):
    picture = korvel.snapshot(korvel.sample(), size=SIZE, edges=True)
    array = np.asarray(picture)
    assert array is picture.array and np.asarray(picture, dtype=float).dtype == float
    assert picture.to_pil().mode == "RGBA" and np.array_equal(np.asarray(picture.to_pil()), picture.array)
    # Lossless formats give back the same pixels; JPEG is close; a PNG keeps its text.
    for name, tolerance in [("a.png", 0), ("a.WEBP", 0), ("a.tif", 0), ("a.tiff", 0), ("a.jpg", 12), ("a.jpeg", 12)]:
        picture.save(tmp_path / name)
        with Image.open(tmp_path / name) as image:
            assert image.format == {"png": "PNG", "webp": "WEBP", "tif": "TIFF", "tiff": "TIFF"}.get(
                name.split(".")[1].lower(), "JPEG")
            decoded = np.asarray(image.convert("RGB"), dtype=int)
        assert np.abs(decoded - picture.array[..., :3]).mean() <= tolerance / 4, name
        assert np.abs(decoded - picture.array[..., :3]).max() <= max(tolerance * 8, 0), name
    assert Image.open(tmp_path / "a.png").text.keys() >= {"Software"}
    with pytest.raises(ValueError, match=r"a\.bmp: korvel writes pictures as \.png, \.jpg, \.jpeg, \.webp, \.tif, "):
        korvel.snapshot(korvel.sample(), tmp_path / "a.bmp", size=SIZE)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.WEBP", "a.jpeg", "a.jpg", "a.png", "a.tif", "a.tiff"]


def test_snapshot_to_standard_output(tmp_path):
    command = [sys.executable, "-m", "korvel", "snapshot", "--size", "120x90", "--edges"]
    piped = subprocess.run(command + ["-o", "-"], cwd=tmp_path, capture_output=True, env=without_display(), timeout=120)
    assert piped.returncode == 0, piped.stderr
    assert piped.stderr.decode().startswith("Wrote the picture to standard output: the built-in sample at 120x90")
    (tmp_path / "piped.png").write_bytes(piped.stdout)
    subprocess.run(command + ["-o", "file.png"], cwd=tmp_path, check=True, capture_output=True, env=without_display())
    assert np.array_equal(load_png(tmp_path / "piped.png"), load_png(tmp_path / "file.png"))
    assert not (tmp_path / "-").exists()
