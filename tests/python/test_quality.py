"""korvel.quality against shapes worked out by hand, and against VTK's vtkMeshQuality."""
import itertools
import os
import subprocess
import sys
import textwrap

import meshio
import numpy as np
import pytest

import korvel
import meshers
from conftest import run_python
from korvel.core.quality import REGULAR_DIHEDRAL_ANGLE, Quality, measure, measures

SQRT2, SQRT3, SQRT6 = np.sqrt(2), np.sqrt(3), np.sqrt(6)


def disphenoid(h):
    """(±1, 0, h) and (0, ±1, -h): regular at h = 1/sqrt(2), a sliver as h goes to 0 (its four
    points nearly on a plane, no edge short), a needle when h is large, flat at 0."""
    points = np.array([[1, 0, h], [-1, 0, h], [0, 1, -h], [0, -1, -h]])
    longest = max(2.0, np.sqrt(2 + 4 * h * h))
    r = h / np.sqrt(1 + 4 * h * h)  # inradius: 3 V / S with V = 4h/3 and S = 4 sqrt(1 + 4h^2)
    side_angle = np.degrees(np.arctan(2 * h * np.sqrt(2 + 4 * h * h)))
    top_angle = np.degrees(np.arccos((4 * h * h - 1) / (4 * h * h + 1)))  # at the edges 0-1 and 2-3
    return points, {
        "normalized_radius_ratio": 3 * r / np.sqrt(1 + h * h),
        "min_dihedral_angle": min(side_angle, top_angle),
        "aspect_ratio": longest / (2 * SQRT6 * r),
        "scaled_jacobian": 2 * SQRT2 * h / (1 + 2 * h * h),
        "volume": 4 * h / 3,
        "relative_volume": 6 * SQRT2 * (4 * h / 3) / longest**3,
    }


def cap(h):
    """An equilateral triangle of inradius 1 (sides 2 sqrt(3)) with a fourth point at height h
    over its centre: as h goes to 0, a cap whose side faces open to nearly 180 degrees."""
    points = np.array([[2, 0, 0], [-1, SQRT3, 0], [-1, -SQRT3, 0], [0, 0, h]])
    r = h / (1 + np.sqrt(1 + h * h))  # 3 V / S, V = sqrt(3) h, S = 3 sqrt(3) (1 + sqrt(1 + h^2))
    return points, {
        "normalized_radius_ratio": 3 * r / ((h * h + 4) / (2 * h)),  # R = (h^2 + 4) / 2h
        "min_dihedral_angle": np.degrees(np.arctan(h)),  # at the base's edges
        "aspect_ratio": 2 * SQRT3 / (2 * SQRT6 * r),
        "scaled_jacobian": SQRT6 * h / (2 * np.sqrt(4 + h * h)),  # smallest at the base's corners
        "volume": SQRT3 * h,
        "relative_volume": SQRT2 * h / 4,
    }


CORNER = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1.0]])
CASES = {
    "regular": disphenoid(1 / SQRT2),
    "inverted regular": (disphenoid(1 / SQRT2)[0][[1, 0, 2, 3]],
                         {**disphenoid(1 / SQRT2)[1], "scaled_jacobian": -1.0, "volume": -4 / (3 * SQRT2)}),
    "right corner": (CORNER, {"normalized_radius_ratio": SQRT3 - 1, "min_dihedral_angle": np.degrees(np.arccos(1 / SQRT3)),
                              "aspect_ratio": (SQRT3 + 1) / 2, "scaled_jacobian": 1 / SQRT2, "volume": 1 / 6,
                              "relative_volume": 0.5}),
    "sliver": disphenoid(0.01),
    "needle": disphenoid(50.0),
    "cap": cap(0.05),
    "flat": (np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0.0]]),
             {"normalized_radius_ratio": 0.0, "min_dihedral_angle": 0.0, "aspect_ratio": np.inf,
              "scaled_jacobian": 0.0, "volume": 0.0, "relative_volume": 0.0}),
    "two points at one place": (np.array([[0, 0, 0], [0, 0, 0], [0, 1, 0], [0, 0, 1.0]]),
                                {"normalized_radius_ratio": 0.0, "min_dihedral_angle": 0.0, "aspect_ratio": np.inf,
                                 "scaled_jacobian": 0.0, "volume": 0.0, "relative_volume": 0.0}),
}


def test_measures_of_shapes_worked_out_by_hand():
    points = np.concatenate([p for p, _ in CASES.values()])
    tets = np.arange(len(points)).reshape(-1, 4)
    # Far from the origin and in random order: nothing may depend on either.
    order = np.random.default_rng(7).permutation(len(tets))
    quality = measures(points + [1000.0, -2000.0, 500.0], tets[order])
    for row, (name, (_, expected)) in zip(np.argsort(order), CASES.items()):
        got = {field: getattr(quality, field)[row] for field in expected}
        for field, value in expected.items():
            assert got[field] == pytest.approx(value, rel=1e-6, abs=1e-9), (name, field, got)
    assert CASES["regular"][1]["min_dihedral_angle"] == pytest.approx(REGULAR_DIHEDRAL_ANGLE)


def test_points_that_are_not_finite_give_nan_not_a_score():
    quality = measures([[0, 0, 0], [1, 0, 0], [0, 1, 0], [np.nan, 0, 1]], [[0, 1, 2, 3]])
    assert all(np.isnan(values[0]) for values in quality)


def test_every_tetrahedron_of_a_large_mesh_keeps_its_own_values():
    """The mesh is measured on two threads: each cell's values must come back in its own row."""
    points, tets = korvel.block(24)
    points = points + np.random.default_rng(3).normal(scale=0.02, size=points.shape)
    quality = measures(points, tets)
    for i in [0, len(tets) // 2 - 1, len(tets) // 2, len(tets) - 1]:
        alone = measures(points, tets[i:i + 1])
        assert [values[i] for values in quality] == [values[0] for values in alone]


# Corner pairs of the six edges, and for each edge the other two corners.
_EDGES = np.array([(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)])
_OPPOSITE = np.array([(2, 3), (1, 3), (1, 2), (0, 3), (0, 2), (0, 1)])
# The three edges (indices into _EDGES) that meet at each corner.
_AT_CORNER = np.array([(0, 1, 2), (0, 3, 4), (1, 3, 5), (2, 4, 5)])
def _dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def _cross(a, b):
    return np.stack([a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]])


def numpy_measures(corners) -> Quality:
    """The measures as korvel computed them in NumPy before its native kernel, for the corners
    of m tetrahedra (four arrays of shape (3, m)): the kernel must give the same values."""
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


def test_the_native_kernel_gives_the_values_of_the_numpy_formulation(tmp_path):
    """Distorted cells of a Gmsh mesh, the hand-worked shapes, cells with a point at NaN and at
    infinity: every measure to 1e-12, from float64 and float32 points, int32 and int64 ids."""
    points, tets = korvel.read(meshers.gmsh(tmp_path, meshers.TWO_BOXES, "boxes.msh"))
    rng = np.random.default_rng(11)
    points = points.astype(np.float64) + rng.normal(scale=0.03, size=points.shape)
    tets = tets.copy()
    tets[::5] = tets[::5][:, [1, 0, 2, 3]]
    hand = np.concatenate([p for p, _ in CASES.values()])
    odd = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [np.nan, 0, 1], [np.inf, 0, 0]])
    points = np.concatenate([points, hand, odd])
    first_hand, first_odd = len(points) - len(hand) - len(odd), len(points) - len(odd)
    tets = np.concatenate([tets, first_hand + np.arange(len(hand)).reshape(-1, 4),
                           first_odd + np.array([[0, 1, 2, 3], [0, 1, 2, 4], [4, 0, 1, 2]])])
    for real, index in [(np.float64, np.int64), (np.float32, np.int32)]:
        given = points.astype(real)
        corners = [given.astype(np.float64)[tets[:, k]].T for k in range(4)]
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            expected = numpy_measures(corners)
        for name in Quality._fields:
            got = measure(given, tets.astype(index), name)
            np.testing.assert_allclose(got, getattr(expected, name), rtol=1e-12, atol=0, err_msg=name)
            assert got.dtype == np.float64


@pytest.mark.parametrize("index", [-1, 12, 2**32 + 4])
def test_a_corner_outside_the_points_is_refused_naming_it(index):
    points, tets = korvel.block(1)
    tets = tets.astype(np.int64)
    tets[3, 2] = index
    with pytest.raises(ValueError, match=f"cell 3 has vertex index {index}, outside"):
        measure(points, tets, "volume")


def dihedral_angles(corners):
    """The six dihedral angles (degrees) of tetrahedra (M, 4, 3), edge (i, j) by edge, from the
    faces' outward normals: independent of korvel.quality's formula."""
    angles = {}
    for i, j in itertools.combinations(range(4), 2):
        k, m = (n for n in range(4) if n not in (i, j))
        normals = []
        for other, opposite in ((k, m), (m, k)):
            n = np.cross(corners[:, j] - corners[:, i], corners[:, other] - corners[:, i])
            n *= -np.sign(np.einsum("ij,ij->i", n, corners[:, opposite] - corners[:, i]))[:, None]
            normals.append(n / np.linalg.norm(n, axis=1)[:, None])
        angles[i, j] = 180 - np.degrees(np.arccos(np.clip(np.einsum("ij,ij->i", *normals), -1, 1)))
    return angles


VTK_SCRIPT = """
    import sys
    import vtk

    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    reader.Update()
    for measure in ["RadiusRatio", "MinAngle", "AspectRatio", "ScaledJacobian", "Volume"]:
        quality = vtk.vtkMeshQuality()
        quality.SetInputData(reader.GetOutput())
        getattr(quality, "SetTetQualityMeasureTo" + measure)()
        quality.Update()
        values = quality.GetOutput().GetCellData().GetArray("Quality")
        print(" ".join(repr(values.GetValue(i)) for i in range(values.GetNumberOfTuples())))
"""


def test_measures_agree_with_vtk_on_a_gmsh_mesh(tmp_path):
    python, environment = meshers.python_with_vtk()
    points, tets = korvel.read(meshers.gmsh(tmp_path, meshers.TWO_BOXES.replace("0.25", "0.07"), "boxes.msh"))
    # Some cells turned inside out, squashed and stretched, so that the comparison also sees
    # negative and poor cells.
    tets = tets.copy()
    tets[::7] = tets[::7][:, [1, 0, 2, 3]]
    points = points.astype(np.float64) * [1.0, 1.0, 0.2]
    meshio.write(tmp_path / "boxes.vtu", meshio.Mesh(points, [("tetra", tets)]))
    result = subprocess.run([python, "-c", textwrap.dedent(VTK_SCRIPT), str(tmp_path / "boxes.vtu")],
                            env=environment, capture_output=True, text=True, timeout=300, check=True)
    radius_ratio, min_angle, aspect_ratio, scaled_jacobian, volume = (
        np.array(line.split(), dtype=float) for line in result.stdout.splitlines())
    assert len(volume) == len(tets) > 8192 and (volume < 0).sum() > 100

    quality = measures(points, tets)
    np.testing.assert_allclose(1 / quality.normalized_radius_ratio, radius_ratio, rtol=1e-9)
    np.testing.assert_allclose(quality.aspect_ratio, aspect_ratio, rtol=1e-9)
    np.testing.assert_allclose(quality.scaled_jacobian, scaled_jacobian, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(quality.volume, volume, rtol=1e-9, atol=1e-15)
    # Verdict's minimum angle takes the supplement at the edges 0-2 and 1-3 (both of its face
    # normals there point the same way); with that slip, the true angles give VTK's values.
    angles = dihedral_angles(points[tets])
    np.testing.assert_allclose(quality.min_dihedral_angle, np.min(list(angles.values()), axis=0), atol=1e-7)
    as_vtk = {e: (180 - a if e in [(0, 2), (1, 3)] else a) for e, a in angles.items()}
    np.testing.assert_allclose(np.min(list(as_vtk.values()), axis=0), min_angle, atol=1e-7)


HEX_VTK_SCRIPT = """
    import sys
    import vtk

    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(sys.argv[1])
    reader.Update()
    quality = vtk.vtkMeshQuality()
    quality.SetInputData(reader.GetOutput())
    quality.SetHexQualityMeasureToScaledJacobian()
    quality.Update()
    values = quality.GetOutput().GetCellData().GetArray("Quality")
    print(" ".join(repr(values.GetValue(i)) for i in range(values.GetNumberOfTuples())))
"""

CUBE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
# The right wedge on an equilateral triangle with square sides, and the pyramid of equal edges:
# Verdict's ideal shapes of their kinds, scoring 1.
WEDGE = np.array([[0, 0, 0], [1, 0, 0], [0.5, SQRT3 / 2, 0], [0, 0, 1], [1, 0, 1], [0.5, SQRT3 / 2, 1]])
PYRAMID = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, np.sqrt(0.5)]])


def test_hexahedra_wedges_and_pyramids_are_judged_as_the_file_gives_them(tmp_path):
    """Verdict's scaled Jacobian of the user's own cells: hexahedra against VTK's
    vtkMeshQuality on shaken, inverted and collapsed cubes, wedges and pyramids against their
    ideal shapes (1) and their mirror images (inverted), whose split tetrahedra are all fine."""
    from korvel.core.quality import hexahedron_quality, pyramid_quality, wedge_quality

    python, environment = meshers.python_with_vtk()
    shaken = [CUBE + np.random.default_rng(s).normal(0, scale, (8, 3)) for s in range(60) for scale in (0.1, 0.3, 0.6)]
    cubes = np.concatenate(shaken + [CUBE[[0, 1, 2, 3, 0, 1, 2, 3]], CUBE[[4, 5, 6, 7, 0, 1, 2, 3]]])
    hexahedra = np.arange(len(cubes)).reshape(-1, 8)
    meshio.write(tmp_path / "hexahedra.vtu", meshio.Mesh(cubes, [("hexahedron", hexahedra)]))
    result = subprocess.run([python, "-c", textwrap.dedent(HEX_VTK_SCRIPT), str(tmp_path / "hexahedra.vtu")],
                            env=environment, capture_output=True, text=True, timeout=300, check=True)
    by_vtk = np.array(result.stdout.split(), dtype=float)
    ours = hexahedron_quality(cubes, hexahedra)
    assert (by_vtk < 0).sum() > 20
    np.testing.assert_allclose(ours.scaled_jacobian, by_vtk, rtol=1e-12, atol=1e-12)
    assert ours.inverted[-1] and not ours.inverted[-2] and ours.scaled_jacobian[-2] == 1e30

    mirror = np.diag([1.0, 1.0, -1.0])  # the same shape seen in a mirror: every corner inverted
    for cell_quality, ideal in ((wedge_quality, WEDGE), (pyramid_quality, PYRAMID)):
        cells = np.arange(len(ideal))[None]
        good, mirrored = cell_quality(ideal, cells), cell_quality(ideal @ mirror, cells)
        assert good.scaled_jacobian[0] == pytest.approx(1.0) and not good.inverted[0]
        assert mirrored.inverted[0] and mirrored.scaled_jacobian[0] <= 0
        assert (measures(*korvel.read(_file(tmp_path, ideal @ mirror, cell_quality))).volume > 0).all()


def _file(directory, points, cell_quality):
    kind = {"wedge_quality": "wedge", "pyramid_quality": "pyramid"}[cell_quality.__name__]
    path = directory / f"{kind}.vtu"
    meshio.write(path, meshio.Mesh(points, [(kind, np.arange(len(points))[None])]))
    return path


def test_quality_is_computed_from_the_files_own_precision(tmp_path):
    """Through the public route alone (import korvel; korvel.quality ...): cells far from the
    origin, whose float32 coordinates would lose most of their shape."""
    result = run_python("""
        import korvel, meshio, numpy as np
        points, tets = korvel.block(3)
        points = points.astype(np.float64) * 1e-3 + [1e4, 0, 0]
        meshio.write("far.vtu", meshio.Mesh(points, [("tetra", tets)]))
        from_file = korvel.quality.measures(*korvel.read("far.vtu"))
        exact = korvel.quality.measures(points, tets)
        print(max(float(np.max(np.abs(a - b) / np.abs(b))) for a, b in zip(from_file, exact)))
    """, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert float(result.stdout) < 1e-12


def test_quality_colours_are_measured_at_the_file_s_own_precision(tmp_path):
    """Small cells far from the origin: narrowed to float32 their points lose digits that matter
    to a measure; the quality: colours take the file's own float64 points."""
    from korvel.core.coloring import resolve

    points, tets = korvel.block(3, size=1e-3)
    points = points.astype(np.float64) + np.random.default_rng(4).normal(scale=1e-5, size=points.shape) + 1000.0
    meshio.write(tmp_path / "far.vtu", meshio.Mesh(points, [("tetra", tets)]))
    mesh = korvel.read(tmp_path / "far.vtu")
    exact = measure(points, tets, "scaled_jacobian")
    narrowed = measure(points.astype(np.float32), tets, "scaled_jacobian")
    assert np.abs(narrowed - exact).max() > 1e-4  # the float32 points tell another story
    np.testing.assert_array_equal(resolve(mesh, "quality:scaled_jacobian").values, exact.astype(np.float32))


def test_split_cells_are_coloured_and_chosen_by_their_own_measure(tmp_path):
    """A hexahedron, a wedge and a pyramid, read from a file: colours and conditions by their
    scaled Jacobian take each cell's own measure, as `info` names it, rather than the measures
    of the tetrahedra they are split into."""
    from korvel.core.coloring import resolve
    from korvel.core.conditions import mask
    from korvel.core.quality import hexahedron_quality, pyramid_quality, wedge_quality

    hexahedron = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1.2, 0, 1], [1, 1.3, 1.1], [0, 1, 1]]
    wedge = [[2, 0, 0], [3, 0, 0], [2, 1, 0], [2, 0, 1], [3, 0, 1], [2, 1, 1.4]]
    pyramid = [[4, 0, 0], [5, 0, 0], [5, 1, 0], [4, 1, 0], [4.5, 0.5, 1]]
    points = np.array(hexahedron + wedge + pyramid, dtype=float)
    cells = [("hexahedron", np.arange(8)[None]), ("wedge", np.arange(8, 14)[None]), ("pyramid", np.arange(14, 19)[None])]
    meshio.write(tmp_path / "mixed.vtu", meshio.Mesh(points, cells))
    mesh = korvel.read(tmp_path / "mixed.vtu")
    own = {"hexahedron_scaled_jacobian": hexahedron_quality(points, cells[0][1]).scaled_jacobian[0],
           "wedge_scaled_jacobian": wedge_quality(points, cells[1][1]).scaled_jacobian[0],
           "pyramid_scaled_jacobian": pyramid_quality(points, cells[2][1]).scaled_jacobian[0]}
    assert len(set(np.round(list(own.values()), 3))) == 3 and all(0.3 < v < 1 for v in own.values())
    values = resolve(mesh, "quality:scaled_jacobian").values
    np.testing.assert_allclose(np.unique(values), sorted(own.values()), rtol=1e-6)
    for name, value in [*own.items(), ("hex_scaled_jacobian", own["hexahedron_scaled_jacobian"])]:
        mine = resolve(mesh, f"quality:{name}").values
        np.testing.assert_allclose(np.unique(mine[np.isfinite(mine)]), [value], rtol=1e-6)
        chosen = mask(mesh, f"quality:{name} < {value + 1e-6}")
        assert chosen.sum() == np.isfinite(mine).sum() > 0
        assert not mask(mesh, f"quality:{name} < {value - 1e-6}").any()
    with pytest.raises(ValueError, match="this mesh has none"):
        resolve(korvel.block(1), "quality:hexahedron_scaled_jacobian")
    result = subprocess.run([sys.executable, "-m", "korvel", "snapshot", str(tmp_path / "mixed.vtu"), "-o",
                             str(tmp_path / "mixed.png"), "--size", "200x150", "--color", "quality:hex_scaled_jacobian",
                             "--where", "quality:wedge_scaled_jacobian < 2 | quality:hexahedron_scaled_jacobian < 2"],
                            capture_output=True, text=True, timeout=120, env={**os.environ, "DISPLAY": ""})
    assert result.returncode == 0, result.stderr


def colours_by_reference(values, range_=None):
    """What a colouring by `values` (float64) holds: clamped to the range (the ends of the
    values a float32 holds, when not given) in double precision, then rounded to float32."""
    largest = float(np.finfo(np.float32).max)
    if range_ is None:
        finite = (values >= -largest) & (values <= largest)
        low = float(np.min(values, where=finite, initial=np.inf))
        high = float(np.max(values, where=finite, initial=-np.inf))
        range_ = (low, high) if low <= high else (0.0, 1.0)
    return np.clip(values, *range_).astype(np.float32), range_


def test_quality_colours_are_the_measure_clamped_and_rounded():
    """A colouring by quality takes the measure straight into single precision with its ends in
    one pass: its values and range must be those of the measure clamped, then rounded, for every
    measure, with flat cells, corners that are not finite, values beyond a float32 and a mesh
    big enough to be measured on two threads."""
    from korvel.core.coloring import resolve

    points, tets = korvel.block(24)
    points = (points + np.random.default_rng(5).normal(scale=0.02, size=points.shape)).astype(np.float64)
    big = np.array([[0, 0, 0], [1e14, 0, 0], [0, 1e14, 0], [0, 0, 1e14], [np.nan, 0, 0], [2, 0, 0]])
    extra = len(points) + np.array([[0, 1, 2, 3], [0, 1, 2, 5], [0, 1, 2, 4]])  # huge, flat, NaN
    cases = {
        "block with odd cells": (np.vstack([points, big]), np.vstack([tets, extra, tets[:5]])),
        "nothing a float32 holds": (big, np.array([[0, 1, 2, 3], [0, 1, 2, 4]])),
    }
    for (case, (pts, cells)), name, range_ in itertools.product(cases.items(), Quality._fields,
                                                                 [None, (0.1, 0.6)]):
        for given in (pts, pts.astype(np.float32)):
            coloring = resolve((given, cells.astype(np.int32)), f"quality:{name}", range=range_)
            expected, expected_range = colours_by_reference(measure(given, cells, name), range_)
            assert coloring.range == expected_range, (case, name, range_)
            assert coloring.values.dtype == np.float32
            assert coloring.values.tobytes() == expected.tobytes(), (case, name, range_, given.dtype)
