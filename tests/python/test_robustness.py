"""Nothing a script does crashes the interpreter; no recording leaves a torn file."""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from PIL import Image

import _pykorvel
from conftest import SANITIZED, display, run_python, start_python

ERROR = "Error while opening file and writing png. Exiting..."
WORKER = Path(__file__).with_name("fuzz_worker.py")


@pytest.mark.parametrize(
    "name, examples",
    [
        ("buffer_cells", 60),
        ("array_paths", 300),
        pytest.param("window_and_run", 80, marks=display),  # visible and hidden windows
        ("highlight", 60),
        ("legacy_vtk", 400),
        pytest.param("lifetimes", 60, marks=display),
    ],
)
def test_generated_calls_never_kill_the_worker(name, examples, tmp_path):
    result = subprocess.run(
        [sys.executable, str(WORKER), name, str(examples)], capture_output=True, text=True, timeout=600, cwd=tmp_path
    )
    last_case = [line for line in result.stdout.splitlines() if line.startswith("case ")][-1:]
    assert result.returncode == 0, f"worker ended with {result.returncode} at {last_case}\n{result.stderr[-3000:]}"
    assert "cases: " in result.stdout
    print(name, result.stdout.splitlines()[-1])


def assert_every_png_decodes(directory):
    pngs = sorted(Path(directory).glob("output-frame-*.png"))
    for path in pngs:
        with Image.open(path) as image:
            image.load()
            assert image.size == (160, 120)
    return pngs


def test_killed_recordings_leave_only_whole_files(tmp_path):
    for delay in (0.7, 1.3, 2.1):
        recorder = start_python(
            """
            import _pykorvel
            w = _pykorvel.Window(160, 120, False)
            w.highlight()
            """,
            cwd=tmp_path,
        )
        time.sleep(delay)
        recorder.send_signal(signal.SIGKILL)
        recorder.communicate()
    pngs = assert_every_png_decodes(tmp_path)
    assert len(pngs) > 10


def record_into(prefix, cwd):
    """Runs a short default recording into prefix and returns (seconds, stdout)."""
    result = subprocess.run(
        [sys.executable, "-c", f"import _pykorvel; _pykorvel.Window(160, 120, False).highlight(prefixPath={prefix!r})"],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize("kind", ["regular-file", "too-long"])
def test_unwritable_prefixes_stop_after_one_frame_with_one_message(kind, tmp_path):
    if kind == "regular-file":
        (tmp_path / "plain").write_text("not a directory")
        prefix = str(tmp_path / "plain")
    else:
        prefix = str(tmp_path / ("d" * 250))
        os.mkdir(prefix)
        prefix = os.path.join(prefix, "e" * 250)
        os.mkdir(prefix)
        prefix = prefix + "/" + "f" * 3000
    assert record_into(prefix, tmp_path) == ERROR + "\n"
    leftovers = [p for p in tmp_path.rglob("*") if p.is_file() and p.name != "plain"]
    assert leftovers == []


def test_full_file_system_stops_the_recording_and_leaves_no_partial_file(tmp_path):
    mount_point = tmp_path / "tiny"
    mount_point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount_point)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
    try:
        assert record_into(str(mount_point), tmp_path) == ERROR + "\n"
        pngs = assert_every_png_decodes(mount_point)
        assert len(pngs) >= 1
        assert sorted(p.name for p in mount_point.iterdir()) == sorted(p.name for p in pngs)
    finally:
        subprocess.run(["umount", str(mount_point)], check=False)


@pytest.mark.parametrize(
    "call, error",
    [
        ("_pykorvel.Window.__new__(_pykorvel.Window).run(1)", "never initialised"),
        ("_pykorvel.Window.__new__(_pykorvel.Window).highlight(prefixPath='.')", "never initialised"),
        ("_pykorvel.Window.__new__(_pykorvel.Window).setData(_pykorvel.TetMeshBuffer())", "never initialised"),
        ("_pykorvel.TetMeshBuffer.__new__(_pykorvel.TetMeshBuffer).bufferCells([], [])", "never initialised"),
        ("w.setData(_pykorvel.TetMeshBuffer.__new__(_pykorvel.TetMeshBuffer))", "Unable to cast"),
    ],
)
def test_objects_whose_init_never_ran_are_refused(call, error, tmp_path):
    result = run_python(
        f"""
        import _pykorvel
        w = _pykorvel.Window(64, 48, False)
        try:
            {call}
        except (TypeError, RuntimeError) as refused:
            print("refused:", refused)
        w.run(1)
        """,
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.startswith("refused:") and error in result.stdout
    assert list(tmp_path.iterdir()) == []


def test_a_forked_child_exits_normally_and_the_parent_keeps_drawing(tmp_path):
    result = run_python(
        """
        import os, sys, time
        import _pykorvel
        kept = _pykorvel.Window(64, 48, False)
        gone = _pykorvel.Window(64, 48, False)
        del gone
        pid = os.fork()
        if pid == 0:
            sys.exit(0)  # a normal exit, with the interpreter's whole teardown
        for _ in range(200):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(pid, 9)
            print("child hung")
        print("child status", os.waitstatus_to_exitcode(status) if done else None)
        kept.run(2)
        kept.highlight(prefixPath="missing-directory")
        print("parent done")
        """,
        cwd=tmp_path,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert "child status 0" in result.stdout and "parent done" in result.stdout


FORKED_POOLS = """
    import multiprocessing, sys
    import _pykorvel, korvel

    def snapshot(_):
        return bool(korvel.snapshot(korvel.block(1), size=(32, 24)).array.any())

    def window(_):
        return _pykorvel.Window(32, 24, False) is not None

    def outcome(pool, task):
        try:
            return repr(pool.apply_async(task, (0,)).get(timeout=60))
        except multiprocessing.TimeoutError:
            return "hung"
        except RuntimeError as error:
            return f"refused: {error}"

    fork = multiprocessing.get_context("fork")
    with fork.Pool(1) as early:  # forked before anything was drawn
        korvel.snapshot(korvel.block(1), size=(32, 24))
        with fork.Pool(1) as late:  # forked after
            results = [outcome(early, snapshot), outcome(late, snapshot), outcome(late, window)]
            for line in results:
                print(line, flush=True)
            if "hung" in results:
                late.terminate()
    print("parent", bool(korvel.snapshot(korvel.block(1), size=(32, 24)).array.any()), flush=True)
"""


def test_forked_children_draw_on_their_own_or_are_refused_at_once(tmp_path):
    """A child forked before the first picture draws with a context of its own; one forked
    after inherits a driver whose threads stayed in the parent, and is refused."""
    result = run_python(FORKED_POOLS, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    early, late, window, parent = result.stdout.splitlines()
    assert early == "True" and parent == "parent True"
    for refused in (late, window):
        assert refused.startswith("refused: this process was forked from one that had already loaded the OpenGL "
                                  "driver") and "'spawn'" in refused, refused


def test_links_planted_under_frame_names_are_replaced_never_followed(tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("precious")
    frames = tmp_path / "frames"
    frames.mkdir()
    for n in range(3):
        os.symlink(victim, frames / f"output-frame-{n}.png.part")
    os.symlink(victim, frames / "output-frame-1.png")
    (frames / "output-frame-2.png").mkdir()  # stops the recording after two frames
    result = run_python(
        f"import _pykorvel; _pykorvel.Window(64, 48, False).highlight(prefixPath={str(frames)!r})", cwd=tmp_path
    )
    assert result.returncode == 0, result.stderr
    assert victim.read_text() == "precious"
    assert not (frames / "output-frame-1.png").is_symlink()
    with Image.open(frames / "output-frame-1.png") as image:
        assert image.size == (64, 48)
    assert not [p for p in frames.iterdir() if ".part-" in p.name], "a temporary file was left"


def test_an_empty_prefix_is_refused_before_any_frame(tmp_path):
    result = run_python(
        """
        import _pykorvel
        w = _pykorvel.Window(64, 48, False)
        try:
            w.highlight(prefixPath="")
        except ValueError as error:
            print("ValueError:", error)
        """,
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ValueError:") and "empty" in result.stdout
    assert not Path("/output-frame-0.png").exists()


@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves the address space")
def test_a_load_the_driver_cannot_hold_raises_and_keeps_the_previous_mesh(tmp_path):
    # The address space is capped at margins around what a load of 1.3M tetrahedra needs
    # (374 MB of triangles here, as much again in the driver): at each, the load either
    # succeeds or raises MemoryError, and either way the window still draws a mesh. Without
    # the driver's error being checked, some margins load "successfully" into empty frames.
    result = run_python(
        """
        import resource, sys
        import korvel, _pykorvel
        sys.path.insert(0, %r)
        from conftest import first_frame, lit_mask
        points, tets = korvel.block(60)
        outcomes = []
        for margin_mb in range(340, 480, 20):
            w = _pykorvel.Window(96, 72, False)
            buffer = _pykorvel.TetMeshBuffer()
            buffer.bufferCells(*korvel.block(1))
            w.setData(buffer)
            size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (size + margin_mb * 2**20, resource.RLIM_INFINITY))
            try:
                buffer.bufferCells(points, tets)
                outcome = "loaded"
            except MemoryError:
                outcome = "refused"
            lit = int(lit_mask(first_frame(w, "f%%d" %% margin_mb)).sum())
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            outcomes.append((margin_mb, outcome, lit))
            del w, buffer
        print(outcomes)
        assert all(lit > 100 for _, _, lit in outcomes), outcomes
        """ % str(Path(__file__).parent),
        cwd=tmp_path,
        timeout=600,
    )
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]


def test_arrays_behind_memoryviews_load_like_the_arrays(tmp_path):
    import numpy as np

    import korvel

    points, tets = korvel.block(2)
    window = _pykorvel.Window(64, 48, False)
    buffer = _pykorvel.TetMeshBuffer()
    buffer.bufferCells(memoryview(points), memoryview(tets))
    buffer.bufferCells(memoryview(points.astype(np.float64)), memoryview(tets.astype(np.int64)))
    three_columns = memoryview(np.ascontiguousarray(tets[:, :3]))
    for points_arg, cells_arg in [(memoryview(points), three_columns), (memoryview(b"abc"), tets)]:
        with pytest.raises(TypeError):
            buffer.bufferCells(points_arg, cells_arg)
    del window


def test_arrays_at_odd_addresses_draw_and_measure_like_aligned_ones(tmp_path):
    # Arrays unpickled from a byte stream (as Dask ships them) or read with frombuffer at an
    # offset start at any address; native code reads them only through aligned copies, which
    # the sanitizer run checks. Run apart: a misaligned read there ends the interpreter.
    result = run_python(
        """
        import numpy as np
        import _pykorvel, korvel
        from korvel import _native

        def odd(array):
            stream = bytearray(array.nbytes + 1)
            copy = np.frombuffer(stream, dtype=array.dtype, offset=1, count=array.size).reshape(array.shape)
            copy[...] = array
            assert not copy.flags.aligned
            return copy

        points, tets = korvel.block(3)
        shifted = odd(points), odd(tets)
        for args in [dict(), dict(color="quality:scaled_jacobian", clip="x>0.4", edges=True, colorbar=False)]:
            want = korvel.snapshot((points, tets), size=(64, 48), **args).array
            got = korvel.snapshot(shifted, size=(64, 48), **args).array
            assert (want == got).all(), args
        for name in _native.QUALITY_MEASURES:
            assert np.array_equal(_native.quality(*shifted, name), _native.quality(points, tets, name))
        assert np.array_equal(_native.used_points(shifted[1], len(points)), _native.used_points(tets, len(points)))
        window = _pykorvel.Window(64, 48, False)
        buffer = _pykorvel.TetMeshBuffer()
        buffer.bufferCells(memoryview(shifted[0]), memoryview(shifted[1]))
        buffer.bufferCells(*shifted)
        window.setData(buffer)
        window.run(1)
        print("ok")
        """,
        cwd=tmp_path,
    )
    assert result.returncode == 0 and "ok" in result.stdout, result.stderr[-3000:]


def test_windows_and_scenes_dropped_on_another_thread_close_at_exit(tmp_path):
    # Their contexts cannot be released on the dropping thread; the exit closes them on the
    # thread that made them, through what the process's list of windows holds, never through
    # the objects gone (a freed window's close() ran at exit: a crash, or a sanitizer report).
    result = run_python(
        """
        import threading
        import _pykorvel, korvel

        window = _pykorvel.Window(64, 48, False)
        window.run(1)
        scene = korvel.Scene(size=(64, 48))
        scene.add(korvel.block(2))
        scene.snapshot()
        held = [window, scene]
        del window, scene
        dropper = threading.Thread(target=held.clear)
        dropper.start()
        dropper.join()
        korvel.snapshot(korvel.block(2), size=(64, 48))
        _pykorvel.Window(64, 48, False).run(1)
        print("ok")
        """,
        cwd=tmp_path,
        env={**os.environ, "MALLOC_PERTURB_": "165"},  # freed memory is scribbled over, so a read of it shows
    )
    assert (result.returncode, result.stdout) == (0, "ok\n"), result.stderr[-3000:]


def test_a_new_buffer_attaches_to_a_window_still_open():
    kept = _pykorvel.Window(64, 48, False)
    other = _pykorvel.Window(64, 48, False)
    del other
    buffer = _pykorvel.TetMeshBuffer()
    kept.setData(buffer)
    kept.run(1)
