"""A time series whose steps are partitioned meshes, drawn step by step from the pieces on a real
Dask LocalCluster of four workers (and by local worker processes): every frame compared pixel by
pixel with the frame one process draws of the same step read whole."""
import json
import subprocess
import sys

import meshio
import numpy as np
import pytest

import korvel
from conftest import load_png, local_cluster, without_display
from korvel.parallel import pieces as drawing

SIZE = (120, 90)
STEPS = 3


@pytest.fixture(scope="module")
def cluster():
    with local_cluster(4) as client:
        yield client


def step_mesh(n, step):
    """A block whose field T moves with the step, so that each frame shows its own."""
    points, tets = korvel.block(n)
    points = points.astype(np.float64)
    wave = np.sin(4 * points[:, 0] + step) + points[:, 1] * (1 + step)
    return korvel.Mesh(points=points, tets=tets, point_data={"T": wave})


def pvd(path, files, times):
    sets = "".join(f'    <DataSet timestep="{t}" file="{f}"/>\n' for f, t in zip(files, times))
    path.write_text(f'<?xml version="1.0"?>\n<VTKFile type="Collection" version="0.1">\n  <Collection>\n'
                    f'{sets}  </Collection>\n</VTKFile>\n')


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    """The same 3 steps written whole (one .vtu each, listed by a .pvd) and in 4 pieces each (a
    .pvtu each, listed by a .pvd, by a .series index, and numbered)."""
    folder = tmp_path_factory.mktemp("series")
    times = [0.0, 0.5, 1.25]
    whole, parted = [], []
    for step in range(STEPS):
        mesh = step_mesh(8, step)
        whole.append(f"whole_{step}.vtu")
        meshio.write(folder / whole[-1], meshio.Mesh(mesh.points, [("tetra", mesh.tets)], point_data=mesh.point_data))
        parted.append(f"run_{step}.pvtu")
        drawing.split(mesh, 4, folder / parted[-1])
    pvd(folder / "whole.pvd", whole, times)
    pvd(folder / "run.pvd", parted, times)
    (folder / "run.pvtu.series").write_text(json.dumps(
        {"file-series-version": "1.0", "files": [{"name": f, "time": t} for f, t in zip(parted, times)]}))
    return {"whole": folder / "whole.pvd", "whole numbered": str(folder / "whole_*.vtu"), "pvd": folder / "run.pvd",
            "series": folder / "run.pvtu.series", "numbered": str(folder / "run_*.pvtu")}


LOOK = dict(color="T", size=SIZE, clip="x<0.6", edges=True)


@pytest.fixture(scope="module")
def truth(series, tmp_path_factory):
    """The frames one process draws of the steps read whole, timed (by the .pvd) and numbered
    (their times the numbers in their names, which the colour bar says)."""
    return {kind: korvel.record_series(series[source], tmp_path_factory.mktemp("truth"), **LOOK).frames
            for kind, source in (("timed", "whole"), ("numbered", "whole numbered"))}


@pytest.mark.parametrize("index, drawn_by", [("pvd", "cluster"), ("series", "local"), ("numbered", "cluster")])
def test_each_frame_of_a_series_of_pieces_is_the_one_process_frame(series, truth, cluster, tmp_path, index,
                                                                     drawn_by):
    place = dict(client=cluster) if drawn_by == "cluster" else dict(jobs=2)
    ours = korvel.record_series(series[index], tmp_path / "frames", **LOOK, **place)
    frames = truth["numbered" if index == "numbered" else "timed"]
    assert [p.name for p in ours.frames] == [p.name for p in frames]
    pictures = [load_png(p) for p in ours.frames]
    for ours_frame, true_frame in zip(pictures, frames):
        assert np.array_equal(ours_frame, load_png(true_frame))
    # The steps differ, and the camera and the colours are held: the outline of the block is
    # the same in every frame, only its colours move.
    assert not np.array_equal(pictures[0], pictures[-1])


def test_the_range_of_a_series_of_pieces_is_the_whole_series(series, cluster):
    whole = korvel.read_series(series["whole"]).range("T")
    ours = korvel.PiecesSeries(korvel.read_series(series["pvd"]), client=cluster)
    assert ours.range("T") == pytest.approx(whole, rel=0, abs=1e-12)
    assert len(ours) == STEPS and len(ours[1]) == 4 and ours.fields == ["T", "GlobalPointIds"]


def test_a_series_of_whole_steps_is_refused_on_a_client(series, cluster, tmp_path):
    with pytest.raises(ValueError, match=r"client= draws a series whose steps are partitioned"):
        korvel.record_series(series["whole"], tmp_path / "frames", client=cluster, **LOOK)
    assert not (tmp_path / "frames").exists()


def test_the_command_records_a_series_of_pieces(series, truth, cluster, tmp_path):
    for place in (["--jobs", "2"], ["--scheduler", cluster.scheduler_info()["address"]]):
        out = tmp_path / place[0].strip("-")
        done = subprocess.run([sys.executable, "-m", "korvel", "record", str(series["pvd"]), "-o", str(out), "--time",
                               "--color", "T", "--size", f"{SIZE[0]}x{SIZE[1]}", "--clip", "x<0.6", "--edges",
                               *place], capture_output=True, text=True, env=without_display(), timeout=180)
        assert done.returncode == 0, done.stderr
        assert "4 pieces" in done.stdout
        for frame in truth["timed"]:
            assert np.array_equal(load_png(out / frame.name), load_png(frame))
