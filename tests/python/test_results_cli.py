"""`korvel snapshot` with a simulation's results: slices, level surfaces, arrows, warps, end to
end in subprocesses, and the user's mistakes as one line and status 2."""
import os
import subprocess
import sys

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel

KORVEL = [sys.executable, "-m", "korvel"]


def korvel_run(*args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run(KORVEL + [str(a) for a in args], env=env, capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def result_file(tmp_path_factory):
    points, tets = korvel.block(4)
    points = points.astype(np.float64)
    path = tmp_path_factory.mktemp("results") / "result.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)], point_data={
        "temperature": points @ [1.0, 2.0, 3.0],
        "velocity": points - 0.5,
    }, cell_data={"heat": [np.arange(len(tets), dtype=np.float64)]}))
    return path


@pytest.mark.parametrize("options", [
    ["--slice", "x=0.5,z=0.3", "--color", "temperature"],
    ["--clip", "x<0.5", "--smooth-clip", "--color", "temperature"],
    ["--contour", "temperature=1,3", "--edges"],
    ["--glyphs", "velocity", "--glyph-scale", "0.3"],
    ["--warp", "velocity", "--scale", "0.2", "--color", "temperature"],
])
def test_snapshot_draws_results(tmp_path, result_file, options):
    target = tmp_path / "out.png"
    done = korvel_run("snapshot", result_file, "-o", target, "--size", "240x180", *options)
    assert done.returncode == 0, done.stderr
    image = np.asarray(Image.open(target))
    assert image.shape[:2] == (180, 240) and len(np.unique(image.reshape(-1, 4), axis=0)) > 20


@pytest.mark.parametrize("options, message", [
    (["--contour", "pressure=1"], "no field 'pressure'"),
    (["--contour", "heat=1"], "'heat' has one value per cell"),
    (["--glyphs", "temperature"], "'temperature' has a scalar"),
    (["--slice", "x<0.5"], "x=0.5"),
    (["--smooth-clip"], "--clip"),
    (["--slice", "x=0.5", "--contour", "temperature=1"], "one of slice="),
])
def test_results_mistakes_are_one_line_and_status_2(tmp_path, result_file, options, message):
    target = tmp_path / "out.png"
    done = korvel_run("snapshot", result_file, "-o", target, *options)
    assert done.returncode == 2
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("korvel: error: ") and message in lines[0]
    assert not target.exists()


def test_record_time_writes_a_frame_per_step_in_order(tmp_path):
    points, tets = korvel.block(2)
    for k in range(5):
        meshio.write(tmp_path / f"out_{k}.vtu", meshio.Mesh(points.astype(np.float64), [("tetra", tets)],
                                                              point_data={"f": np.full(len(points), float(k))}))
    done = korvel_run("record", tmp_path / "out_*.vtu", "--time", "--color", "f", "-o", tmp_path / "frames",
                      "--size", "160x120", "--no-colorbar", "--gif", tmp_path / "run.gif")
    assert done.returncode == 0, done.stderr
    assert "5 steps of the time series" in done.stdout
    frames = sorted((tmp_path / "frames").glob("output-frame-*.png"), key=lambda p: int(p.stem.split("-")[-1]))
    assert len(frames) == 5 and (tmp_path / "run.gif").stat().st_size > 0
    colours = [np.asarray(Image.open(f))[60, 80, :3].astype(int) for f in frames]
    assert len({tuple(c) for c in colours}) == 5
    # Along viridis, from dark purple to yellow: green and red grow step by step.
    assert all(b[1] > a[1] for a, b in zip(colours, colours[1:]))


def test_record_time_over_a_chosen_length_while_orbiting(tmp_path):
    points, tets = korvel.block(2)
    for k in range(3):
        meshio.write(tmp_path / f"out_{k}.vtu", meshio.Mesh(points.astype(np.float64), [("tetra", tets)],
                                                              point_data={"f": np.full(len(points), float(k))}))
    done = korvel_run("record", tmp_path / "out_*.vtu", "--time", "--color", "f", "-o", tmp_path / "frames",
                      "--size", "160x120", "--frames", "12", "--orbit", "--axis", "0", "1", "0")
    assert done.returncode == 0, done.stderr
    assert "12 frames of the 3 steps of the time series, orbiting," in done.stdout
    assert len(list((tmp_path / "frames").glob("output-frame-*.png"))) == 12


@pytest.mark.parametrize("options, message", [
    (["--time"], "--time needs --color"),
    (["--time", "--color", "nope"], "no field 'nope'"),
    (["--frames", "10"], "--frames goes with --time"),
    (["--orbit"], "--orbit goes with --time"),
    (["--time", "--color", "temperature", "--frames", "0"], "--frames must lie between 1 and"),
])
def test_record_time_mistakes(tmp_path, result_file, options, message):
    done = korvel_run("record", result_file, "-o", tmp_path / "frames", *options)
    assert done.returncode == 2 and message in done.stderr and len(done.stderr.strip().splitlines()) == 1


def test_snapshot_of_several_meshes_is_a_grid(tmp_path, result_file):
    target = tmp_path / "cmp.png"
    done = korvel_run("snapshot", result_file, result_file, "-o", target, "--grid", "2x1", "--size", "400x200",
                      "--color", "temperature")
    assert done.returncode == 0, done.stderr
    assert np.asarray(Image.open(target)).shape == (200, 400, 4)
    done = korvel_run("snapshot", result_file, result_file, result_file, "-o", target, "--grid", "2x1")
    assert done.returncode == 2 and "no room for 3 views" in done.stderr


def test_where_and_a_cut_choose_the_cells_of_the_results(tmp_path, result_file):
    """--where with --slice and --clip with --contour draw the results of the chosen cells, as the
    Python API's filters do: a faint hull of the whole mesh around them."""
    target = tmp_path / "out.png"
    done = korvel_run("snapshot", result_file, "-o", target, "--size", "240x180", "--where", "temperature > 2",
                      "--slice", "z=0.5", "--color", "temperature", "--no-colorbar")
    assert done.returncode == 0, done.stderr
    assert "cells chosen by 'temperature > 2'" in done.stdout
    mesh = korvel.read(result_file)
    scene = korvel.Scene(size=(240, 180), colorbar=False)
    scene.add(mesh, opacity=0.15)
    scene.add(korvel.extract(mesh, "temperature > 2"), slice="z=0.5", color="temperature")
    np.testing.assert_array_equal(np.asarray(Image.open(target)), scene.snapshot(view="iso").array)
