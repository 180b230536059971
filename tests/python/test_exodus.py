"""Exodus II files, written at test time with netCDF4 as the Exodus library lays them out, and
read back against netCDF4's raw variables."""
import json
import subprocess
import sys

import numpy as np
import pytest

import korvel
from korvel.io.meshfile import read_file

netCDF4 = pytest.importorskip("netCDF4")

# Two unit cubes side by side along x: a hexahedron (block 10, "steel") and, split into six
# tetrahedra, the second (block 20, "Al"); a shell on the first's bottom (block 30).
CUBE = np.array([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)], float)
POINTS = np.concatenate([CUBE, CUBE[[1, 2, 5, 6]] * 0 + CUBE[[1, 2, 5, 6]] + [1, 0, 0]])
# Second cube's corners: 1, 8, 9, 2 (bottom), 5, 10, 11, 6 (top); six tetrahedra around 1-11.
SECOND = [1, 8, 9, 2, 5, 10, 11, 6]
TETS = [[SECOND[i] for i in t] for t in ([0, 1, 2, 6], [0, 2, 3, 6], [0, 3, 7, 6], [0, 7, 4, 6], [0, 4, 5, 6],
                                          [0, 5, 1, 6])]
TIMES = [0.0, 0.5, 2.0]


def _names(data, dim, name, values):
    variable = data.createVariable(name, "S1", (dim, "len_name"))
    for k, value in enumerate(values):
        variable[k] = netCDF4.stringtoarr(value, 33)


def write_exodus(path, *, shell=True, nodes=None, offset=0, elements=None):
    """An Exodus II file of the two cubes (or `elements`, a subset of the blocks' cells), three
    time steps, a temperature and a velocity per node, a stress per element on block 10 only."""
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as data:
        data.api_version, data.version, data.floating_point_word_size = 8.0, 8.0, 8
        points = POINTS if nodes is None else POINTS[nodes]
        blocks = [(10, "steel", "HEX8", [list(range(8))]), (20, "Al", "TETRA4", TETS)]
        if shell:
            blocks.append((30, "skin", "SHELL4", [[0, 1, 2, 3]]))
        if elements is not None:
            blocks = [(i, n, t, [c for k, c in enumerate(cells) if (i, k) in elements]) for i, n, t, cells in blocks]
            blocks = [b for b in blocks if b[3]]
        data.createDimension("len_name", 33)
        data.createDimension("len_string", 33)
        data.createDimension("time_step", None)
        data.createDimension("num_dim", 3)
        data.createDimension("num_nodes", len(points))
        data.createDimension("num_elem", sum(len(b[3]) for b in blocks))
        data.createDimension("num_el_blk", len(blocks))
        data.createDimension("num_nod_var", 4)
        data.createDimension("num_elem_var", 1)
        data.createDimension("num_node_sets", 1)
        data.createDimension("num_side_sets", 1)
        for axis, name in enumerate(("coordx", "coordy", "coordz")):
            data.createVariable(name, "f8", ("num_nodes",))[:] = points[:, axis]
        data.createVariable("eb_prop1", "i4", ("num_el_blk",))[:] = [b[0] for b in blocks]
        _names(data, "num_el_blk", "eb_names", [b[1] for b in blocks])
        global_ids = np.arange(len(POINTS)) if nodes is None else np.asarray(nodes)
        data.createVariable("node_num_map", "i4", ("num_nodes",))[:] = global_ids + 1
        local = {int(g): k for k, g in enumerate(global_ids)}
        for number, (_, _, kind, cells) in enumerate(blocks, start=1):
            data.createDimension(f"num_el_in_blk{number}", len(cells))
            data.createDimension(f"num_nod_per_el{number}", len(cells[0]))
            connect = data.createVariable(f"connect{number}", "i4", (f"num_el_in_blk{number}", f"num_nod_per_el{number}"))
            connect.elem_type = kind
            connect[:] = np.array([[local[c] for c in cell] for cell in cells]) + 1
        data.createVariable("time_whole", "f8", ("time_step",))[:] = TIMES
        _names(data, "num_nod_var", "name_nod_var", ["temp", "vel_x", "vel_y", "vel_z"])
        _names(data, "num_elem_var", "name_elem_var", ["stress"])
        x = points[:, 0]
        for k, values in enumerate([[x * (1 + t) for t in TIMES], [x * 0 + t for t in TIMES],
                                    [x * 0 + 2 * t for t in TIMES], [x * 0 for t in TIMES]], start=1):
            data.createVariable(f"vals_nod_var{k}", "f8", ("time_step", "num_nodes"))[:] = np.array(values)
        data.createVariable("elem_var_tab", "i4", ("num_el_blk", "num_elem_var"))[:] = \
            [[1 if b[0] == 10 else 0] for b in blocks]
        if any(b[0] == 10 for b in blocks):
            number = 1 + [b[0] for b in blocks].index(10)
            data.createVariable(f"vals_elem_var1eb{number}", "f8", ("time_step", f"num_el_in_blk{number}"))[:] = \
                [[100 + t] for t in TIMES]
        _names(data, "num_node_sets", "ns_names", ["inlet"])
        data.createVariable("ns_prop1", "i4", ("num_node_sets",))[:] = [1]
        _names(data, "num_side_sets", "ss_names", ["wall"])
        data.createVariable("ss_prop1", "i4", ("num_side_sets",))[:] = [7]
    return path


@pytest.mark.parametrize("suffix", [".e", ".ex2", ".exo", ".g", ".gen"])
def test_blocks_variables_and_sets_as_netcdf_holds_them(tmp_path, suffix):
    path = write_exodus(tmp_path / f"two{suffix}")
    found = read_file(path)
    with netCDF4.Dataset(path) as raw:
        temp = raw["vals_nod_var1"][0]
        hexes, tets = raw["connect1"].shape[0], raw["connect2"].shape[0]
    assert found.cells_by_type == {"hexahedron": hexes, "tetra": tets}
    mesh = found.mesh
    assert mesh.region_names == {10: "steel", 20: "Al"}
    regions = mesh.cell_data["exodus:block"]
    assert np.count_nonzero(regions == 10) == 12 * hexes and np.count_nonzero(regions == 20) == tets
    # The velocity's components are one vector; the point values are the file's first step's.
    assert mesh.point_data["vel"].shape == (len(mesh.points), 3)
    assert sorted(mesh.point_data["temp"][: len(POINTS)]) == sorted(temp)
    # The stress is the hexahedron's alone: NaN on the tetrahedra, and said so.
    stress = mesh.cell_data["stress"]
    assert np.all(stress[regions == 10] == 100.0) and np.all(np.isnan(stress[regions == 20]))
    notes = " | ".join(found.notes)
    for said in ("'stress' is not defined on Al: NaN there", "skin (SHELL4", "node sets: inlet", "side sets: wall",
                 "3 time steps"):
        assert said in notes


def test_every_time_step_is_a_step_of_the_series(tmp_path):
    path = write_exodus(tmp_path / "run.e")
    series = korvel.read_series(path)
    with netCDF4.Dataset(path) as raw:
        assert list(series.times) == list(raw["time_whole"][:])
        highest = raw["vals_nod_var1"][:].max()
    last = series[2]
    assert last.points is series.mesh.points
    assert last.cell_data["stress"][last.cell_data["exodus:block"] == 10][0] == 102.0
    assert np.allclose(last.point_data["vel"][0], (2.0, 4.0, 0.0))
    assert series.range("temp") == (0.0, pytest.approx(highest))
    assert series.range("vel")[1] == pytest.approx(np.hypot(2.0, 4.0))


def test_a_decomposed_file_reads_as_one_mesh(tmp_path):
    whole = read_file(write_exodus(tmp_path / "whole.e", shell=False))
    # Two pieces that share the face x = 1 (nodes 1, 2, 5, 6), each with its own numbering.
    write_exodus(tmp_path / "cut.e.2.0", shell=False, nodes=list(range(8)), elements={(10, 0)})
    write_exodus(tmp_path / "cut.e.2.1", shell=False, nodes=[1, 2, 5, 6, 8, 9, 10, 11],
                 elements={(20, k) for k in range(6)})
    found = read_file(tmp_path / "cut.e.2.1")
    assert found.cells_by_type == whole.cells_by_type
    assert len(found.points) == len(whole.points)
    assert korvel.quality.measures(*found.mesh).volume.sum() == pytest.approx(2.0)
    assert found.mesh.region_names == {10: "steel", 20: "Al"}


def test_refusals_say_what_the_file_is(tmp_path):
    flat = tmp_path / "flat.exo"
    write_exodus(flat, elements={(30, 0)})
    with pytest.raises(ValueError, match=r"flat\.exo: no volume cells to show \(an Exodus file of skin \(SHELL4\)\)"):
        korvel.read(flat)
    plane = tmp_path / "plane.exo"  # a 2-D file: x and y only, one quadrilateral
    with netCDF4.Dataset(plane, "w") as data:
        data.createDimension("num_nodes", 4)
        data.createDimension("num_dim", 2)
        data.createDimension("num_el_blk", 1)
        data.createDimension("num_el_in_blk1", 1)
        data.createDimension("num_nod_per_el1", 4)
        data.createVariable("coordx", "f8", ("num_nodes",))[:] = [0, 1, 1, 0]
        data.createVariable("coordy", "f8", ("num_nodes",))[:] = [0, 0, 1, 1]
        connect = data.createVariable("connect1", "i4", ("num_el_in_blk1", "num_nod_per_el1"))
        connect.elem_type = "QUAD4"
        connect[:] = [[1, 2, 3, 4]]
    with pytest.raises(ValueError, match=r"plane\.exo: no volume cells to show \(an Exodus file of block 1 \(QUAD4\)\)"):
        korvel.read(plane)
    text = tmp_path / "notes.e"
    text.write_text("not a netCDF file\n")
    with pytest.raises(ValueError, match=r"notes\.e: not an Exodus II file"):
        korvel.read(text)
    with pytest.raises(ValueError, match=r"cut\.e\.3\.0: a piece of a file decomposed into 3; cut\.e\.3\.1 is missing"):
        korvel.read(write_exodus(tmp_path / "cut.e.3.0"))


def test_info_as_json_says_what_the_file_holds(tmp_path):
    path = write_exodus(tmp_path / "run.exo")
    done = subprocess.run([sys.executable, "-m", "korvel", "info", "--json", str(path)], capture_output=True,
                          text=True, timeout=120, check=True)
    said = json.loads(done.stdout)
    with netCDF4.Dataset(path) as raw:
        assert said["times"] == list(raw["time_whole"][:])
        tets = raw["connect2"].shape[0]
    assert said["cells by type"] == {"hexahedron": 1, "tetra": tets}
    assert said["region field"] == "exodus:block"
    assert [(r["id"], r["name"], r["tetrahedra"]) for r in said["regions"]] == [(10, "steel", 12), (20, "Al", tets)]
    stress = next(f for f in said["fields"] if f["name"] == "stress")
    assert (stress["per"], stress["range"], stress["nan"]) == ("cell", [100.0, 100.0], tets)
    assert said["bounding box"] == [[0, 0, 0], [2, 1, 1]]
    assert said["inverted"] == said["degenerate"] == said["duplicates"] == 0
    assert any("side sets: wall" in note for note in said["notes"])
