"""`korvel probe`, `korvel line` and `korvel integrate` end to end in subprocesses: text, CSV and
JSON against arithmetic, and the user's mistakes as one line and status 2."""
import csv
import io
import json
import os
import subprocess
import sys

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel

KORVEL = [sys.executable, "-m", "korvel"]


def korvel_run(*args, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    return subprocess.run(KORVEL + [str(a) for a in args], env=env, capture_output=True, text=True, timeout=120,
                          cwd=cwd)


@pytest.fixture(scope="module")
def result(tmp_path_factory):
    """A unit cube of 384 tetrahedra with T = 300 + 100 x and two regions split at x = 1/2."""
    points, tets = korvel.block(4)
    points = points.astype(np.float64)
    region = np.where(points[tets].mean(axis=1)[:, 0] < 0.5, 1, 2)
    path = tmp_path_factory.mktemp("numbers") / "result.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)], point_data={"T": 300 + 100 * points[:, 0]},
                                   cell_data={"CellEntityIds": [region]}))
    return path


def test_probe_prints_values_and_flags_points_outside(result):
    done = korvel_run("probe", result, "--at", "0.25,0.5,0.5", "--at=-1,0,0", "--field", "T", "--json")
    assert done.returncode == 0, done.stderr
    table = json.loads(done.stdout)
    assert table["values"]["T"] == [pytest.approx(325.0, rel=1e-12), None]
    assert table["inside"] == [True, False] and table["cells"][1] == -1
    text = korvel_run("probe", result, "--at", "0.25,0.5,0.5", "--at=-1,0,0").stdout.splitlines()
    assert text[0].split() == ["x", "y", "z", "cell", "T", "CellEntityIds"]
    assert text[1].split()[-2:] == ["325", "1"] and text[2].split()[-3:] == ["outside", "-", "-"]


def test_line_writes_its_table_as_csv_and_its_plot(result, tmp_path):
    done = korvel_run("line", result, "--from", "0,0.5,0.5", "--to", "1,0.5,0.5", "-n", "11", "--field", "T",
                      "-o", tmp_path / "line.png", "--csv", tmp_path / "line.csv")
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(io.StringIO((tmp_path / "line.csv").read_text())))
    assert len(rows) == 11
    np.testing.assert_allclose([float(r["T"]) for r in rows], 300 + 100 * np.linspace(0, 1, 11), rtol=1e-12)
    np.testing.assert_allclose([float(r["distance"]) for r in rows], np.linspace(0, 1, 11), atol=1e-15)
    with Image.open(tmp_path / "line.png") as plot:
        assert plot.size[0] > 100
    bent = korvel_run("line", result, "--from", "0,0,0", "--through", "1,0,0", "--to", "1,1,0", "-n", "3",
                      "--csv", "-")
    rows = list(csv.DictReader(io.StringIO(bent.stdout)))
    assert [r["x"] for r in rows] == ["0.0", "1.0", "1.0"] and rows[-1]["distance"] == "2.0"
    # By cells: across x, an entry and an exit in each of the cells along it; T is linear, so
    # its values there are exact.
    cells = korvel_run("line", result, "--from=-0.5,0.3,0.6", "--to", "1.5,0.3,0.6", "--cells", "--csv", "-")
    assert cells.returncode == 0, cells.stderr
    rows = list(csv.DictReader(io.StringIO(cells.stdout)))
    x = np.array([float(r["x"]) for r in rows])
    assert x[0] == pytest.approx(0.0, abs=1e-15) and x[-1] == pytest.approx(1.0) and len(rows) % 2 == 0
    np.testing.assert_allclose([float(r["T"]) for r in rows], 300 + 100 * x, rtol=1e-12)
    assert rows[0]["cell"] == rows[1]["cell"] != rows[2]["cell"]


def test_integrate_by_region_as_json_text_and_csv(result):
    done = korvel_run("integrate", result, "--by", "region", "--json")
    assert done.returncode == 0, done.stderr
    rows = json.loads(done.stdout)["rows"]
    assert [r["group"] for r in rows] == ["1", "2"]
    # T = 300 + 100 x over the halves of the unit cube: 150 + 12.5 and 150 + 37.5.
    assert [r["integral"]["T"] for r in rows] == [pytest.approx(162.5, rel=1e-12), pytest.approx(187.5, rel=1e-12)]
    assert [r["mean"]["T"] for r in rows] == [pytest.approx(325.0), pytest.approx(375.0)]
    text = korvel_run("integrate", result).stdout.splitlines()
    assert text[0].split()[:3] == ["group", "cells", "volume"] and text[1].split()[:3] == ["all", "384", "1"]
    chosen = korvel_run("integrate", result, "--by", "T >= 350", "--csv", "-").stdout
    assert float(list(csv.DictReader(io.StringIO(chosen)))[0]["volume"]) == pytest.approx(0.5, rel=1e-12)


@pytest.mark.parametrize("args, message", [
    (["probe", "{mesh}", "--at", "1,2"], "a point is x,y,z"),
    (["probe", "{mesh}", "--at", "0,0,0", "--field", "nope"], "no field 'nope'"),
    (["probe", "missing.vtu", "--at", "0,0,0"], "missing.vtu"),
    (["line", "{mesh}", "--from", "0,0,0", "--to", "0,0,0"], "no length"),
    (["line", "{mesh}", "--from", "0,0,0", "--to", "1,1,1", "-n", "1"], "2 or more"),
    (["line", "{mesh}", "--from", "0,0,0", "--to", "1,1,1", "-o", "{mesh}"], "is a file being read"),
    (["integrate", "{mesh}", "--by", "region <"], "expected"),
    (["integrate", "{mesh}", "--csv", "{mesh}"], "is a file being read"),
])
def test_mistakes_end_in_one_line_and_status_2(result, args, message):
    done = korvel_run(*(a.format(mesh=result) for a in args), cwd=result.parent)
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1 and message in done.stderr and done.stderr.startswith("korvel: error:")
    assert result.stat().st_size > 0
