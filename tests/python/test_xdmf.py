"""XDMF files of time steps, written at test time by meshio's TimeSeriesWriter (as scikit-fem and
others write them), read back against the HDF5 arrays they point to."""
import subprocess

import h5py
import meshio
import numpy as np
import pytest

import korvel
from korvel.io.meshfile import read_file

SIDE = 3
GRID = np.stack(np.meshgrid(*[np.linspace(0, 1, SIDE)] * 3, indexing="ij"), -1).reshape(-1, 3)


def _hexahedra():
    at = lambda i, j, k: (i * SIDE + j) * SIDE + k
    return np.array([[at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k),
                      at(i, j, k + 1), at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)]
                     for i in range(SIDE - 1) for j in range(SIDE - 1) for k in range(SIDE - 1)])


@pytest.fixture
def steps(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # meshio writes the HDF5 file beside the working folder's
    path = tmp_path / "run.xdmf"
    hexahedra = _hexahedra()
    with meshio.xdmf.TimeSeriesWriter(path) as writer:
        writer.write_points_cells(GRID, [("hexahedron", hexahedra)])
        for time in (0.0, 0.5, 1.5):
            writer.write_data(time, point_data={"u": GRID[:, 0] * (1 + time)},
                              cell_data={"c": [np.arange(len(hexahedra)) + time]})
    return path


def test_a_file_of_steps_reads_as_its_first_step_and_as_a_series(steps):
    found = read_file(steps)  # what `korvel info` and `korvel snapshot` read
    with h5py.File(steps.with_suffix(".h5")) as raw:
        first = sorted(name for name in raw if name.startswith("data"))[0]
        assert found.mesh.point_data["u"].max() == raw[first][()].max()
    assert any("3 time steps" in note for note in found.notes)
    series = korvel.read_series(steps)
    assert list(series.times) == [0.0, 0.5, 1.5]
    # Every step keeps the hexahedra's own edges, not their split's.
    for step in series:
        assert step.edge_mask is not None and np.array_equal(step.edge_mask, found.mesh.edge_mask)
    assert series[2].point_data["u"].max() == pytest.approx(2.5)


def test_a_checkpoint_function_is_left_out_and_said(steps):
    # FEniCS's checkpoints keep a function as several arrays (its values, dof map and cells).
    text = steps.read_text().replace(
        "<Time ", '<Attribute Name="f" ItemType="FiniteElementFunction" Center="Other">'
                  '<DataItem Dimensions="1" Format="XML">0</DataItem><DataItem Dimensions="1" Format="XML">0'
                  "</DataItem></Attribute><Time ", 1)
    steps.write_text(text)
    found = read_file(steps)
    assert "u" in found.mesh.point_data
    assert any("'f'" in note and "checkpoint" in note for note in found.notes)
    assert len(korvel.read_series(steps)) == 3


# dolfinx (Debian's python3-dolfinx, in the system's Python) writes the mesh once and a temporal
# collection for each function: T of degree 1 per point, rho of degree 0 per cell.
DOLFINX = """
import sys
from mpi4py import MPI
import dolfinx, dolfinx.fem, dolfinx.io, dolfinx.mesh
space = getattr(dolfinx.fem, "functionspace", None) or dolfinx.fem.FunctionSpace
mesh = dolfinx.mesh.create_unit_cube(MPI.COMM_WORLD, 3, 3, 3, dolfinx.mesh.CellType.tetrahedron)
T = dolfinx.fem.Function(space(mesh, ("Lagrange", 1)), name="T")
rho = dolfinx.fem.Function(space(mesh, ("DG", 0)), name="rho")
with dolfinx.io.XDMFFile(MPI.COMM_WORLD, sys.argv[1], "w") as out:
    out.write_mesh(mesh)
    for t in (0.0, 0.5, 1.0):
        T.interpolate(lambda x: x[0] + t)
        rho.interpolate(lambda x: 2 * x[1] + t)
        out.write_function(T, t)
        out.write_function(rho, t)
"""


def test_a_dolfinx_output_gives_every_function_at_every_step(tmp_path):
    from meshers import _environment

    python = "/usr/bin/python3"
    script = tmp_path / "write.py"
    script.write_text(DOLFINX)
    environment = dict(_environment(), XDG_CACHE_HOME=str(tmp_path / "cache"))
    done = subprocess.run([python, str(script), str(tmp_path / "run.xdmf")], cwd=tmp_path, env=environment,
                          capture_output=True, text=True)
    if "No module named 'dolfinx'" in done.stderr or "No module named 'mpi4py'" in done.stderr:
        pytest.fail("dolfinx is not installed (Debian package 'python3-dolfinx'; scripts/setup.sh installs it)")
    assert done.returncode == 0, done.stderr
    found = read_file(tmp_path / "run.xdmf")
    assert sorted(found.mesh.point_data) == ["T"] and sorted(found.mesh.cell_data) == ["rho"]
    series = korvel.read_series(tmp_path / "run.xdmf")
    assert list(series.times) == [0.0, 0.5, 1.0]
    for time, step in zip(series.times, series):
        points, tets = step[0], step[1]
        np.testing.assert_allclose(np.ravel(step.point_data["T"]), points[:, 0] + time, atol=1e-12)
        np.testing.assert_allclose(np.ravel(step.cell_data["rho"]), 2 * points[tets].mean(axis=1)[:, 1] + time, atol=1e-12)
