"""korvel.describe: what `korvel info` prints about real mesh files, and the quality histograms."""
import re

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel
import meshers
from conftest import run_python
from korvel.analysis.summary import describe, plot_quality


def counts(text):
    return {name: int(re.search(rf"^  {name}:\s+([\d,]+) ", text, re.M).group(1).replace(",", ""))
            for name in ("inverted", "degenerate", "duplicates")}


@pytest.mark.parametrize("mesher", ["gmsh", "tetgen"])
def test_a_fine_mesh_of_healthy_cells_has_no_bad_ones(tmp_path, mesher):
    if mesher == "gmsh":
        path = meshers.gmsh(tmp_path, meshers.BALL, "ball.msh")
    else:
        path = meshers.tetgen(tmp_path, meshers.cube_smesh(tmp_path), "-pqa0.0002Q")
    text = describe(path)
    assert len(korvel.read(path).tets) > 10000
    assert counts(text) == {"inverted": 0, "degenerate": 0, "duplicates": 0}, text


def test_bad_cells_are_judged_by_their_own_size(tmp_path):
    """A tetrahedron a hundred thousand times smaller than the others is small, not degenerate."""
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [0, 0, -2],
                       [5, 5, 5], [5 + 1e-5, 5, 5], [5, 5 + 1e-5, 5], [5, 5, 5 + 1e-5]], dtype=float)
    cells = np.array([[0, 1, 2, 3], [0, 2, 1, 5], [6, 7, 8, 9],  # healthy, one of them tiny
                      [1, 0, 4, 3],  # inverted
                      [0, 1, 4, 2],  # flat
                      [3, 2, 1, 0]])  # the first again, its corners in another (even) order
    path = tmp_path / "few.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", cells)]))
    assert counts(describe(path)) == {"inverted": 1, "degenerate": 1, "duplicates": 1}
    assert counts(describe(korvel.read(path))) == {"inverted": 1, "degenerate": 1, "duplicates": 1}
    assert counts(describe((points, cells[:3]))) == {"inverted": 0, "degenerate": 0, "duplicates": 0}


def test_the_files_own_hexahedra_are_reported_beside_their_tetrahedra(tmp_path):
    """Two hexahedra turned upside down are inverted by Verdict's measure, although the
    tetrahedra they split into are all positive."""
    mesh = meshio.read(meshers.gmsh(tmp_path, HEXAHEDRA, "cubes.msh"))
    hexahedra = mesh.cells_dict["hexahedron"].copy()
    hexahedra[[3, 17]] = hexahedra[[3, 17]][:, [4, 5, 6, 7, 0, 1, 2, 3]]
    meshio.write(tmp_path / "flipped.vtu", meshio.Mesh(mesh.points, [("hexahedron", hexahedra)]))
    text = describe(tmp_path / "flipped.vtu")
    assert counts(text)["inverted"] == 0
    assert re.search(r"^  inverted hexahedra: 2 \(", text, re.M), text
    low, _, _, high, regular = re.search(r"^    hexahedron scaled Jacobian\s+(.*)$", text, re.M).group(1).split()
    assert (float(low), float(high), float(regular)) == (-1.0, 1.0, 1.0), text


HEXAHEDRA = """\
    Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {1, 1, 0}; Point(4) = {0, 1, 0};
    Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
    Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
    Transfinite Curve{1, 2, 3, 4} = 4; Transfinite Surface{1}; Recombine Surface{1};
    Extrude{0, 0, 1}{ Surface{1}; Layers{3}; Recombine; }
"""


def test_cells_that_msh2_repeats_for_each_physical_group_are_duplicates(tmp_path):
    path = meshers.gmsh(tmp_path, """\
        SetFactory("OpenCASCADE");
        Box(1) = {0, 0, 0, 1, 1, 1};
        Physical Volume(1) = {1};
        Physical Volume(2) = {1};
        Mesh.CharacteristicLengthMax = 0.3;
    """, "twice.msh", "-format", "msh22")
    tets = korvel.read(path).tets
    assert counts(describe(path)) == {"inverted": 0, "degenerate": 0, "duplicates": len(tets) // 2}


def test_the_text_rounds_noise_to_zero_and_counts_in_words(tmp_path):
    points, tets = korvel.block(6)
    points = points.astype(np.float64)
    points[points == 0] = -0.0
    points[0] = [-1.92593e-34, 0, 3e-17]  # rounding noise of a mesher
    points = np.vstack([points, [100, 100, 100]])  # in the file, in no cell
    path = tmp_path / "cube.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)],
                                   point_data={"temperature": 6 * points[:, 0], "velocity": -points},
                                   cell_data={"material": [np.arange(len(tets)) % 3 + 1]}))
    lines = describe(path).splitlines()
    for expected in [
        str(path),
        "  points:          343 (1 more in the file, used by no volume cell)",
        "  tetra:           1,296",
        "  tetrahedra:      1,296 to draw",
        "  bounding box:    [0, 1] x [0, 1] x [0, 1]",
        "    temperature            per point 1 component    0 to 6",
        "    velocity               per point 3 components   -1 to 0",
        "    material               per cell  1 component    1 to 3",
        "  inverted:        0 (negative volume)",
    ]:
        assert expected in lines, (expected, lines)


def test_plot_quality_draws_a_histogram_per_measure(tmp_path):
    plot_quality(korvel.sample(), tmp_path / "quality.png")
    assert [p.name for p in tmp_path.iterdir()] == ["quality.png"]
    with Image.open(tmp_path / "quality.png") as image:
        assert image.format == "PNG" and image.width > 800 and image.height > 500
        pixels = np.asarray(image.convert("RGB"))
    bars = np.all(pixels == [0x48, 0x78, 0xA8], axis=2)  # the bars' colour
    assert bars.mean() > 0.01
    # One figure in each of the six panels (2 rows, 3 columns) draws bars.
    rows, columns = np.array_split(np.arange(pixels.shape[0]), 2), np.array_split(np.arange(pixels.shape[1]), 3)
    assert all(bars[np.ix_(r, c)].any() for r in rows for c in columns)


def test_plot_quality_without_matplotlib_says_how_to_install_it(tmp_path):
    result = run_python("""
        import sys
        sys.modules["matplotlib"] = None  # as if it were not installed
        import korvel
        from korvel.analysis.summary import plot_quality
        try:
            plot_quality(korvel.block(1), "quality.png")
        except ImportError as error:
            print(error)
    """, cwd=tmp_path)
    assert result.stdout.strip() == "plotting the quality needs matplotlib: pip install 'korvel[plot]'", result.stderr
    assert not any(tmp_path.iterdir())


def test_a_surface_is_described_by_its_triangles_area_and_fields():
    points, tets = korvel.block(4)
    points = points.astype(np.float64) * [2.0, 1.0, 1.0]
    mesh = korvel.Mesh(points, tets, point_data={"T": 300 + 100 * points[:, 0]},
                       cell_data={"gmsh:physical": np.ones(len(tets))})
    text = describe(korvel.slice(mesh, "z=0.5")).splitlines()
    assert text[:2] == ["surface", "  triangles:       32"]
    assert text[2].startswith("  area:            2 (smallest triangle 0.0625")  # 2 x 1 in 32 halves of squares
    assert text[3] == "  bounding box:    [0, 2] x [0, 1] x [0.5, 0.5]"
    assert text[4] == "  from cells:      32 of its mesh"
    assert [line.split()[:3] for line in text[6:]] == [["T", "per", "corner"], ["gmsh:physical", "per", "triangle"]]
    assert text[6].endswith("300 to 500")
