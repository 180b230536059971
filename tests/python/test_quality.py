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
from korvel.quality import REGULAR_DIHEDRAL_ANGLE, measures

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
        got = {measure: getattr(quality, measure)[row] for measure in expected}
        for measure, value in expected.items():
            assert got[measure] == pytest.approx(value, rel=1e-6, abs=1e-9), (name, measure, got)
    assert CASES["regular"][1]["min_dihedral_angle"] == pytest.approx(REGULAR_DIHEDRAL_ANGLE)


def test_points_that_are_not_finite_give_nan_not_a_score():
    quality = measures([[0, 0, 0], [1, 0, 0], [0, 1, 0], [np.nan, 0, 1]], [[0, 1, 2, 3]])
    assert all(np.isnan(values[0]) for values in quality)


def test_every_tetrahedron_of_a_large_mesh_keeps_its_own_values():
    """The mesh is measured in chunks: each cell's values must come back in its own row."""
    points, tets = korvel.block(12)
    points = points + np.random.default_rng(3).normal(scale=0.02, size=points.shape)
    quality = measures(points, tets)
    for i in [0, 8191, 8192, 8193, len(tets) - 1]:
        alone = measures(points, tets[i:i + 1])
        assert [values[i] for values in quality] == [values[0] for values in alone]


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
