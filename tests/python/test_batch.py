"""Many pictures at once: one command over many files with local worker processes, the same on
a real dask.distributed LocalCluster (one of whose workers is killed mid-run), and recordings
cut into ranges of frames."""
import os
import signal
import subprocess
import sys
import threading

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel
from conftest import descendants, load_png, local_cluster, wait_for, without_display

KORVEL = [sys.executable, "-m", "korvel"]
SIZE = (96, 72)


def write_mesh(path, n, stretch=1.0):
    points, tets = korvel.block(n)
    points = points * np.array([stretch, 1.0, 1.0], dtype=np.float32)
    meshio.write(path, meshio.Mesh(points.astype(np.float64), [("tetra", tets)]))
    return path


@pytest.fixture
def meshes(tmp_path):
    """Mesh files of three formats and shapes, and a file that is no mesh."""
    folder = tmp_path / "in"
    folder.mkdir()
    files = [write_mesh(folder / "a.msh", 2), write_mesh(folder / "b.vtu", 3, 2.0), write_mesh(folder / "c.mesh", 2, 0.5),
             write_mesh(folder / "d.vtu", 1)]
    bad = folder / "bad.vtu"
    bad.write_text("<VTKFile>not a mesh at all")
    return [str(f) for f in files], str(bad)


def pixels_and_text(path):
    with Image.open(path) as image:
        return np.asarray(image).copy(), dict(image.text)


def leftovers(directory):
    return [name for name in os.listdir(directory) if ".part-" in name]


def test_one_command_draws_each_file_names_the_bad_one_and_exits_1(tmp_path, meshes):
    good, bad = meshes
    out = tmp_path / "figs"
    result = subprocess.run(KORVEL + ["snapshot", good[0], bad, *good[1:], "-o", f"{out}/", "--size", "96x72",
                                      "--edges", "--jobs", "2"],
                            capture_output=True, text=True, env=without_display(), timeout=300)
    assert result.returncode == 1, result.stderr
    failures = [line for line in result.stderr.splitlines() if line.startswith("korvel: failed:")]
    assert len(failures) == 1 and bad in failures[0] and "not drawn" not in failures[0], result.stderr
    assert sorted(os.listdir(out)) == ["a.png", "b.png", "c.png", "d.png"]
    for path in good:
        name = os.path.splitext(os.path.basename(path))[0] + ".png"
        alone = korvel.snapshot(path, size=SIZE, edges=True)
        drawn, text = pixels_and_text(out / name)
        assert np.array_equal(drawn, alone.array), name
        assert '"mesh": "' + os.path.basename(path) in text["korvel:options"]


def test_the_batch_in_python_and_the_mistakes_refused_before_any_work(tmp_path, meshes):
    good, bad = meshes
    out = tmp_path / "figs"
    seen = []
    result = korvel.snapshot_many([os.path.dirname(good[0]) + "/*.vtu"], out, size=SIZE, jobs=2,
                                  progress=lambda done, total: seen.append((done, total)))
    assert [p.name for p in result.written] == ["b.png", "d.png"]
    assert list(result.failed) == [bad] and result.failed[bad].startswith(bad)
    assert seen[-1] == (3, 3) and not leftovers(out)
    env = without_display()
    for arguments, message in [
        ([good[0], good[0].replace("a.msh", "b.vtu"), good[0].replace(".msh", ".vtu")], "would both be drawn"),
        ([str(tmp_path / "nothing" / "*.msh"), good[0]], "matches no file"),
        ([*good, "--save-camera", str(tmp_path / "c.json")], "--save-camera takes one mesh"),
        ([*good, "--cmap", "no-such-map"], "unknown colour map"),
        ([*good, "--clip", "w<2"], "a cut looks like"),
        ([*good, "--scale-bar", "-1"], "positive number"),
        ([*good, "--jobs", "0"], "at least 1"),
    ]:
        result = subprocess.run(KORVEL + ["snapshot", *arguments, "-o", str(tmp_path / "refused") + "/"],
                                capture_output=True, text=True, env=env, timeout=120)
        assert result.returncode == 2 and message in result.stderr, (arguments, result.stderr)
        assert not (tmp_path / "refused").exists()


def test_a_worker_that_dies_takes_only_its_file(tmp_path, meshes):
    good, _ = meshes
    out = tmp_path / "figs"
    files = [write_mesh(tmp_path / "in" / f"m{i}.vtu", 6) for i in range(6)]
    command = KORVEL + ["snapshot", *map(str, files), "-o", f"{out}/", "--size", "320x240", "--jobs", "1"]
    process = subprocess.Popen(command, env=without_display(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    wait_for(lambda: out.is_dir() and any(name.endswith(".png") for name in os.listdir(out)), "a first picture")
    workers = [pid for pid, line in descendants(process.pid).items() if "korvel.parallel._batch_worker" in " ".join(line)]
    assert len(workers) == 1
    os.kill(workers[0], signal.SIGKILL)
    _, stderr = process.communicate(timeout=300)
    assert process.returncode == 1
    failures = [line for line in stderr.splitlines() if line.startswith("korvel: failed:")]
    assert len(failures) == 1 and "killed by SIGKILL" in failures[0], stderr
    assert len([n for n in os.listdir(out) if n.endswith(".png")]) == 5 and not leftovers(out)


def test_a_recording_drawn_in_ranges_by_local_processes_is_the_recording(tmp_path):
    mesh = korvel.block(2)
    whole = korvel.record(mesh, tmp_path / "one", size=(48, 36), edges=True)
    split = korvel.record(mesh, tmp_path / "two", size=(48, 36), edges=True, jobs=3)
    assert [p.name for p in split.frames] == [p.name for p in whole.frames]
    for number in (0, 1, 177, 178, 400, len(whole.frames) - 1):
        assert np.array_equal(load_png(split.frames[number]), load_png(whole.frames[number])), number


def test_the_record_command_draws_its_frames_in_ranges(tmp_path):
    result = subprocess.run(KORVEL + ["record", "-o", str(tmp_path / "frames"), "--size", "48x36", "--jobs", "2",
                                      "--ortho", "--title", "T"],
                            capture_output=True, text=True, env=without_display(), timeout=600)
    assert result.returncode == 0, result.stderr
    frames = sorted(os.listdir(tmp_path / "frames"))
    assert len(frames) == korvel._native.ORBIT_FRAMES
    alone = korvel.record(korvel.sample(), tmp_path / "alone", size=(48, 36), projection="ortho", title="T")
    for number in (0, 400):
        assert np.array_equal(load_png(tmp_path / "frames" / alone.frames[number].name),
                              load_png(alone.frames[number]))


# ---------------------------------------------------------------------------------------------
# A real cluster


@pytest.fixture(scope="module")
def cluster():
    with local_cluster(2) as client:
        yield client


@pytest.mark.parametrize("write_on", ["client", "workers"])
def test_a_batch_on_a_local_cluster_writes_the_local_pictures(tmp_path, meshes, cluster, write_on):
    good, bad = meshes
    local = korvel.snapshot_many(good, tmp_path / "local", size=SIZE, edges=True, progress=False)
    remote = korvel.snapshot_many([*good, bad], tmp_path / "remote", size=SIZE, edges=True, client=cluster,
                                  write_on=write_on, progress=False)
    assert [p.name for p in remote.written] == [p.name for p in local.written]
    assert list(remote.failed) == [bad]
    for mine, theirs in zip(local.written, remote.written):
        assert pixels_and_text(mine)[0].tobytes() == pixels_and_text(theirs)[0].tobytes()
        assert pixels_and_text(mine)[1] == pixels_and_text(theirs)[1]
    assert not leftovers(tmp_path / "remote")


def test_a_cluster_batch_survives_a_worker_killed_mid_run(tmp_path, cluster):
    files = [str(write_mesh(tmp_path / f"m{i}.vtu", 8, 1.0 + i / 10)) for i in range(8)]
    result = {}
    run = threading.Thread(target=lambda: result.update(
        done=korvel.snapshot_many(files, tmp_path / "out", size=(320, 240), client=cluster, progress=False)))
    run.start()
    pids = cluster.run(os.getpid)

    def busy_worker():
        for address, keys in cluster.processing().items():
            if keys and address in pids:
                return address
        return None

    wait_for(lambda: busy_worker() is not None, "a worker at work")
    victim = busy_worker()
    os.kill(pids[victim], signal.SIGKILL)
    run.join(timeout=300)
    assert not run.is_alive()
    done = result["done"]
    assert not done.failed and len(done.written) == len(files)
    assert not leftovers(tmp_path / "out")
    for path, picture in zip(files, done.written):
        assert np.array_equal(load_png(picture), korvel.snapshot(path, size=(320, 240)).array)
    wait_for(lambda: len(cluster.scheduler_info()["workers"]) == 2, "the nanny's new worker", timeout=120)


def test_a_recording_split_across_the_cluster_is_the_recording(tmp_path, cluster):
    mesh = korvel.sample()
    whole = korvel.record(mesh, tmp_path / "one", size=(48, 36))
    split = korvel.record(mesh, tmp_path / "two", size=(48, 36), client=cluster)
    assert len(split.frames) == len(whole.frames)
    for number in (0, 66, 67, 300, len(whole.frames) - 1):
        assert np.array_equal(load_png(split.frames[number]), load_png(whole.frames[number])), number
    assert not leftovers(tmp_path / "two")


def test_the_command_sends_its_pictures_to_the_scheduler_named(tmp_path, meshes, cluster):
    good, bad = meshes
    address = cluster.scheduler_info()["address"]
    result = subprocess.run(KORVEL + ["snapshot", *good, bad, "-o", str(tmp_path / "figs") + "/", "--size", "96x72",
                                      "--scheduler", address],
                            capture_output=True, text=True, env=without_display(), timeout=300)
    assert result.returncode == 1 and f"on the cluster at {address}" in result.stdout, result.stderr
    failures = [line for line in result.stderr.splitlines() if line.startswith("korvel: failed:")]
    assert len(failures) == 1 and bad in failures[0], result.stderr
    assert sorted(os.listdir(tmp_path / "figs")) == ["a.png", "b.png", "c.png", "d.png"]


def test_a_name_as_long_as_names_go_is_written_from_the_cluster(tmp_path, cluster):
    # 251 bytes, a legal name, whose partial file must stay one too.
    mesh = write_mesh(tmp_path / ("m" * 247 + ".vtu"), 1)
    result = korvel.snapshot_many([str(mesh)], tmp_path / "out", size=SIZE, client=cluster, write_on="client",
                                  progress=False)
    assert not result.failed, result.failed
    assert [p.name for p in result.written] == ["m" * 247 + ".png"] and result.written[0].is_file()
    assert not leftovers(tmp_path / "out")


def test_what_is_not_a_dask_scheduler_is_refused_in_one_line(tmp_path, meshes):
    """A listener that takes the connection and never answers, and a web server, are each a
    user's mistake said in one line: neither hangs nor reads a reply as a length of exabytes."""
    import http.server
    import socket

    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen()
    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
    serving = threading.Thread(target=web.serve_forever, daemon=True)
    serving.start()
    good, _ = meshes
    try:
        for port in (silent.getsockname()[1], web.server_address[1]):
            result = subprocess.run(KORVEL + ["snapshot", *good[:2], "-o", str(tmp_path / "figs") + "/",
                                              "--scheduler", f"tcp://127.0.0.1:{port}"],
                                    capture_output=True, text=True, env=without_display(), timeout=120)
            assert result.returncode == 2, result.stderr
            assert result.stderr.count("\n") == 1 and "cannot reach the Dask scheduler" in result.stderr, result.stderr
            assert not (tmp_path / "figs").exists()
    finally:
        web.shutdown()
        web.server_close()
        silent.close()
