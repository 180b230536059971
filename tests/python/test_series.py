"""Time series written at test time, as solvers write them (meshio's writers, ParaView
collections, numbered files, Gmsh data sections), read back step for step."""
import struct

import meshio
import numpy as np
import pytest

import korvel
from korvel import series as series_module


@pytest.fixture
def block():
    points, tets = korvel.block(2)
    return points.astype(np.float64), tets


def step_fields(points, tets, k):
    """Step k's fields: a temperature per point, a velocity per point, a pressure per cell."""
    temperature = points[:, 0] + 10.0 * k
    velocity = np.stack([points[:, 1], np.full(len(points), float(k)), np.zeros(len(points))], axis=1)
    pressure = np.arange(len(tets), dtype=np.float64) * (k + 1)
    return temperature, velocity, pressure


def expect_steps(series, points, tets, times):
    assert len(series) == len(times)
    np.testing.assert_allclose(series.times, times)
    for k, step in enumerate(series):
        temperature, velocity, pressure = step_fields(points, tets, k)
        np.testing.assert_allclose(step.point_data["temperature"], temperature)
        np.testing.assert_allclose(step.point_data["velocity"], velocity)
        np.testing.assert_allclose(step.cell_data["pressure"], pressure)
        np.testing.assert_array_equal(step.tets, tets)
        # One topology: every step shares the first step's arrays.
        assert step.points is series.mesh.points and step.tets is series.mesh.tets
    assert len(series._held) <= series_module.STEPS_HELD


def write_vtu(path, points, tets, k):
    temperature, velocity, pressure = step_fields(points, tets, k)
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)], point_data={"temperature": temperature,
                                                                          "velocity": velocity},
                                   cell_data={"pressure": [pressure]}))


def test_a_paraview_collection_reads_back_step_for_step(tmp_path, block):
    points, tets = block
    times = [0.0, 0.25, 0.5, 1.5]
    (tmp_path / "steps").mkdir()
    for k in range(len(times)):
        write_vtu(tmp_path / "steps" / f"run_{k}.vtu", points, tets, k)
    # Listed out of order, as nothing forbids: the steps come in the order of their times.
    entries = "".join(f'<DataSet timestep="{times[k]}" group="" part="0" file="steps/run_{k}.vtu"/>\n'
                      for k in (2, 0, 3, 1))
    (tmp_path / "run.pvd").write_text(f'<?xml version="1.0"?>\n<VTKFile type="Collection" version="0.1">\n'
                                      f"<Collection>\n{entries}</Collection>\n</VTKFile>\n")
    series = korvel.read_series(tmp_path / "run.pvd")
    expect_steps(series, points, tets, times)
    assert series.range("temperature") == pytest.approx((0.0, 31.0))
    assert series.range("velocity") == pytest.approx((0.0, np.sqrt(1 + 9)))


def test_an_xdmf_file_with_time_steps_reads_back_step_for_step(tmp_path, block, monkeypatch):
    points, tets = block
    times = [0.0, 0.1, 0.3, 0.6, 1.0]
    monkeypatch.chdir(tmp_path)  # meshio writes the HDF5 file beside the working directory
    with meshio.xdmf.TimeSeriesWriter("run.xdmf") as writer:
        writer.write_points_cells(points, [("tetra", tets)])
        for k, t in enumerate(times):
            temperature, velocity, pressure = step_fields(points, tets, k)
            writer.write_data(t, point_data={"temperature": temperature, "velocity": velocity},
                              cell_data={"pressure": [pressure]})
    series = korvel.read_series(tmp_path / "run.xdmf")
    expect_steps(series, points, tets, times)
    assert series[-1] is series[4]


def test_numbered_files_come_in_the_order_of_their_numbers(tmp_path, block):
    points, tets = block
    numbers = [1, 2, 10, 20]
    for k, number in enumerate(numbers):
        write_vtu(tmp_path / f"out_{number}.vtu", points, tets, k)
    series = korvel.read_series(str(tmp_path / "out_*.vtu"))
    expect_steps(series, points, tets, numbers)


def append_gmsh_data(path, kind, name, step, time, rows, binary):
    """A data section as solvers append them: tags 1..n, one row per node or element."""
    rows = np.asarray(rows, dtype=np.float64)
    components = 1 if rows.ndim == 1 else rows.shape[1]
    header = (f"${kind}\n1\n\"{name}\"\n1\n{time!r}\n3\n{step}\n{components}\n{len(rows)}\n").encode()
    table = rows.reshape(len(rows), components)
    if binary:
        body = b"".join(struct.pack("<i", i + 1) + struct.pack(f"<{components}d", *row)
                        for i, row in enumerate(table))
    else:
        body = "".join(f"{i + 1} " + " ".join(repr(float(v)) for v in row) + "\n"
                       for i, row in enumerate(table)).encode()
    with open(path, "ab") as file:
        file.write(header + body + (b"\n" if binary else b"") + f"$End{kind}\n".encode())


@pytest.mark.parametrize("binary", [False, True])
def test_a_gmsh_file_with_several_data_steps_gives_one_step_each(tmp_path, block, binary):
    points, tets = block
    path = tmp_path / "run.msh"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)]), file_format="gmsh22", binary=binary)
    times = [0.0, 0.5, 2.0]
    for k, t in enumerate(times):
        temperature, velocity, pressure = step_fields(points, tets, k)
        append_gmsh_data(path, "NodeData", "temperature", k, t, temperature, binary)
        append_gmsh_data(path, "NodeData", "velocity", k, t, velocity, binary)
        append_gmsh_data(path, "ElementData", "pressure", k, t, pressure, binary)
    series = korvel.read_series(path)
    expect_steps(series, points, tets, times)


def test_a_single_mesh_is_a_series_of_one_step(tmp_path, block):
    points, tets = block
    write_vtu(tmp_path / "one.vtu", points, tets, 0)
    series = korvel.read_series(tmp_path / "one.vtu")
    assert len(series) == 1 and series.fields == ["temperature", "velocity", "pressure"]


def test_steps_are_read_when_used_and_only_a_few_are_held(tmp_path, block, monkeypatch):
    points, tets = block
    for k in range(6):
        write_vtu(tmp_path / f"out_{k}.vtu", points, tets, k)
    loads = []
    real_load = series_module._FileSteps.__call__
    monkeypatch.setattr(series_module._FileSteps, "__call__",
                        lambda self, index, fields=None: loads.append((index, fields)) or real_load(self, index, fields))
    series = korvel.read_series(str(tmp_path / "out_*.vtu"))
    assert loads == []
    # The range reads each step once, only the field it is of once the cells are known.
    assert series.range("pressure") == pytest.approx((0.0, (len(tets) - 1) * 6.0))
    assert loads == [(k, ("pressure",)) for k in range(6)] and not series._held
    step = series[5]
    assert step.point_data.keys() == {"temperature", "velocity"} and step.cell_data.keys() == {"pressure"}
    series[4], series[5]
    assert len(loads) == 8 and len(series._held) == series_module.STEPS_HELD  # step 5 still held


def test_steps_that_move_their_points_or_change_their_cells_are_read_whole(tmp_path, block):
    """Steps whose points and cells are stored as the last step read whole have only their
    data read: a step whose points move, or whose cells change, must still come with its own."""
    points, tets = block
    moved = points * 2.0 + 1.0
    fewer = tets[: len(tets) // 2]
    layouts = [(points, tets), (points, tets), (moved, tets), (moved, tets), (moved, fewer), (points, tets)]
    for k, (step_points, step_tets) in enumerate(layouts):
        write_vtu(tmp_path / f"out_{k}.vtu", step_points, step_tets, k)
    series = korvel.read_series(str(tmp_path / "out_*.vtu"))
    for k, step in enumerate(series):
        alone = korvel.read(tmp_path / f"out_{k}.vtu")
        np.testing.assert_array_equal(step.points, alone.points)
        np.testing.assert_array_equal(step.tets, alone.tets)
        for name in ("temperature", "velocity"):
            np.testing.assert_array_equal(step.point_data[name], alone.point_data[name])
        np.testing.assert_array_equal(step.cell_data["pressure"], alone.cell_data["pressure"])
    assert series.range("pressure") == pytest.approx((0.0, (len(tets) - 1) * 6.0))


@pytest.mark.parametrize("suffix", [".vtu", ".vtk"])
def test_every_step_of_split_hexahedra_keeps_the_edges_of_its_own_cells(tmp_path, suffix):
    cube = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]],
                    dtype=np.float64)
    for k in range(3):
        meshio.write(tmp_path / f"out_{k}{suffix}", meshio.Mesh(cube, [("hexahedron", np.arange(8)[None])],
                                                                point_data={"f": cube[:, 0] + k}))
    series = korvel.read_series(str(tmp_path / f"out_*{suffix}"))
    first = series.mesh
    assert first.edge_mask is not None
    for step in series:
        # Only the cube's own twelve edges are drawn, not the diagonals of its split, at every step.
        np.testing.assert_array_equal(step.edge_mask, first.edge_mask)


@pytest.mark.parametrize("make, error, text", [
    (lambda d: d / "missing.pvd", FileNotFoundError, "missing.pvd"),
    (lambda d: str(d / "nothing_*.vtu"), FileNotFoundError, "nothing_"),
    (lambda d: (d / "bad.pvd").write_text("<VTKFile><Coll") and d / "bad.pvd", ValueError, "bad.pvd"),
    (lambda d: (d / "empty.pvd").write_text("<VTKFile><Collection/></VTKFile>") and d / "empty.pvd", ValueError,
     "lists no files"),
    (lambda d: (d / "lost.pvd").write_text('<VTKFile><Collection><DataSet timestep="0" file="gone.vtu"/>'
                                           "</Collection></VTKFile>") and d / "lost.pvd", FileNotFoundError,
     "gone.vtu"),
])
def test_series_that_cannot_be_read_say_which_file(tmp_path, make, error, text):
    with pytest.raises(error) as raised:
        korvel.read_series(make(tmp_path))
    assert text in str(raised.value) and "\n" not in str(raised.value)
