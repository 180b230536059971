"""The korvel command end to end, in subprocesses, and korvel.headless()."""
import inspect
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path
from types import SimpleNamespace

import meshio
import numpy as np
import pytest
from PIL import Image

import korvel
from conftest import alive, descendants, display, load_png, run_python, wait_for
from korvel import _native

KORVEL = [sys.executable, "-m", "korvel"]
FRAME = re.compile(re.escape(_native.FRAME_PREFIX) + r"(\d+)" + re.escape(_native.FRAME_SUFFIX))
ORBIT_FRAMES = _native.ORBIT_FRAMES


def environment(display=True, extra=None):
    env = dict(os.environ)
    if not display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    env.update(extra or {})
    return env


def korvel_run(*args, cwd=None, display=True, timeout=120, extra_env=None):
    return subprocess.run(KORVEL + [str(a) for a in args], cwd=cwd, env=environment(display, extra_env),
                          capture_output=True, text=True, timeout=timeout)


def start_korvel(*args, cwd=None, display=True):
    return subprocess.Popen(KORVEL + [str(a) for a in args], cwd=cwd, env=environment(display),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def watch(process):
    """Waits for a korvel process to end, noting every process under it on the way."""
    seen = {}
    while process.poll() is None:
        seen.update(descendants(process.pid))
        time.sleep(0.1)
    out, err = process.communicate()
    return SimpleNamespace(returncode=process.returncode, stdout=out, stderr=err, seen=seen)


def servers(processes):
    return {pid for pid, command in processes.items() if command and command[0].endswith("Xvfb")}


def write_block(path, n=3):
    points, tets = korvel.block(n)
    meshio.write(path, meshio.Mesh(points, [("tetra", tets)]))
    return path


def error_lines(stderr):
    """The lines korvel printed about what went wrong (the progress lines aside)."""
    assert "Traceback" not in stderr, stderr
    return [line for line in stderr.splitlines() if line.startswith("korvel:")]


def recording_started(process, output, seen):
    """Whether the recording under process has written a frame into or under output; notes
    the processes under it."""
    seen.update(descendants(process.pid))
    return any(is_png(path) for path in Path(output).rglob(f"{_native.FRAME_PREFIX}*"))


def is_png(path):
    try:
        return path.read_bytes()[:4] == b"\x89PNG"
    except OSError:  # moved or removed meanwhile
        return False


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """One headless `korvel record` of a mesh file, with a GIF, shared by the checks below."""
    directory = tmp_path_factory.mktemp("record")
    write_block(directory / "block.vtu")
    (directory / "frames").mkdir()
    (directory / "frames" / "output-frame-9999.png").write_bytes(b"left from an earlier run")
    result = watch(start_korvel("record", "block.vtu", "-o", "frames", "--size", "320x240", "--gif",
                                "frames/orbit.gif", "--axis", "1", "1", "0.5", "--edges", "--clip", "z<0.6", cwd=directory,
                                display=False))
    result.directory = directory
    return result


def frames_in(directory):
    return sorted((p for p in Path(directory).iterdir() if FRAME.fullmatch(p.name)),
                  key=lambda p: int(FRAME.fullmatch(p.name).group(1)))


def test_record_writes_frames_and_a_gif_without_a_display(recording):
    assert recording.returncode == 0, recording.stderr
    frames = frames_in(recording.directory / "frames")
    assert [p.name for p in frames] == [f"output-frame-{i}.png" for i in range(len(frames))], "stale or missing"
    assert sorted(os.listdir(recording.directory / "frames")) == sorted([p.name for p in frames] + ["orbit.gif"])
    assert f"Wrote {len(frames)} frames" in recording.stdout and "orbit.gif" in recording.stdout
    assert "Removed 1 frame of an earlier recording" in recording.stdout
    with Image.open(frames[len(frames) // 2]) as middle:
        assert middle.size == (320, 240) and middle.mode == "RGBA"
        lit = np.any(np.asarray(middle)[..., :3] != 26, axis=2)
        assert 0.02 < lit.mean() < 0.9
    with Image.open(recording.directory / "frames" / "orbit.gif") as gif:
        assert gif.format == "GIF" and gif.size == (320, 240)
        assert gif.n_frames == (len(frames) + 2) // 3
    # The progress bar is drawn on a terminal only (test_cli_usage); a log gets none.
    assert recording.stderr == ""


def test_record_without_a_display_starts_no_x_server(recording):
    # Frames are drawn offscreen through EGL: every process under korvel was noted while it ran.
    assert recording.seen, "no process under korvel was seen"
    assert not servers(recording.seen), "an X server was started"
    assert not alive(recording.seen), "a process under korvel outlived it"


def test_python_facts_match_the_native_viewer(recording, tmp_path):
    """The names, counts, rates and sizes korvel takes from korvel._native are what the viewer does."""
    names = [p.name for p in frames_in(recording.directory / "frames")]
    assert names == [f"{_native.FRAME_PREFIX}{i}{_native.FRAME_SUFFIX}" for i in range(len(names))]
    assert len(names) == ORBIT_FRAMES == round(_native.ORBIT_SECONDS * _native.CAPTURE_FPS)
    with Image.open(recording.directory / "frames" / "orbit.gif") as gif:
        assert gif.info["duration"] == round(3 * 1000 / _native.CAPTURE_FPS)  # every third frame
    blocker = f"{_native.FRAME_PREFIX}2{_native.FRAME_SUFFIX}"  # stops the orbit after two frames
    result = run_python(f"""
        import os, korvel
        os.makedirs("frames/{blocker}")
        korvel.Window(isVisible=False).highlight(prefixPath="frames")
        """, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    with Image.open(tmp_path / "frames" / f"{_native.FRAME_PREFIX}1{_native.FRAME_SUFFIX}") as frame:
        assert frame.size == _native.DEFAULT_SIZE
    _native.check_window_size(_native.LONGEST_WINDOW_SIDE, _native.LONGEST_WINDOW_SIDE)
    with pytest.raises(ValueError):
        _native.check_window_size(_native.LONGEST_WINDOW_SIDE + 1, 1)


def test_info_reports_counts_box_and_bad_cells(tmp_path):
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [0, 0, -2]], dtype=float)
    cells = np.array([[0, 1, 2, 3], [0, 2, 1, 5], [1, 0, 4, 3], [0, 1, 4, 2]])  # good, good, inverted, flat
    path = tmp_path / "few.vtu"
    meshio.write(path, meshio.Mesh(points, [("tetra", cells), ("triangle", np.array([[0, 1, 2]]))]))
    result = korvel_run("info", path)
    assert result.returncode == 0, result.stderr
    text = result.stdout
    for expected in [r"points:\s+6\b", r"tetra:\s+4\b", r"triangle:\s+1\b", r"bounding box:\s+\[0, 1\] x \[0, 1\] x \[-2, 1\]",
                     r"degenerate:\s+1\b", r"inverted:\s+1\b"]:
        assert re.search(expected, text), (expected, text)


def unusable_places(tmp_path):
    (tmp_path / "junk.msh").write_text("this is not a mesh\n")
    (tmp_path / "dangling").symlink_to("nowhere")
    (tmp_path / "old" / "output-frame-3.png").mkdir(parents=True)
    os.mkfifo(tmp_path / "pipe.msh")
    (tmp_path / "zero.msh").symlink_to("/dev/zero")
    os.mkfifo(tmp_path / "pipe.png")
    (tmp_path / "null.png").symlink_to("/dev/null")


@pytest.mark.parametrize(
    "args, display, words",
    [
        (["info", "missing.msh"], True, "missing.msh: no such file"),
        (["info", "junk.msh"], True, "junk.msh: unreadable mesh"),
        (["info", "pipe.msh"], True, "pipe.msh: is a named pipe, not a mesh file"),
        (["view", "zero.msh"], True, "zero.msh: is a character device, not a mesh file"),
        (["record", "pipe.msh", "-o", "out"], True, "pipe.msh: is a named pipe"),
        (["record", "-o", "out", "--size", "800"], True, "size must look like 800x600"),
        (["record", "-o", "out", "--size", "40000x10"], True, "a window is 1 to 32767 pixels a side, not 40000x10"),
        (["record", "-o", "out", "--size", "0x10"], True, "a window is 1 to 32767 pixels a side, not 0x10"),
        (["record", "-o", "out", "--axis", "0", "0", "0"], True, "axis must be a non-zero direction"),
        (["record", "-o", "out", "--axis", "1", "nan", "0"], True, "axis must be finite numbers, got [1, nan, 0]"),
        (["record", "-o", "out", "--clip", "w<3"], True, "a cut looks like x<0.3"),
        (["snapshot", "-o", "out.png", "--color", "quality:beauty"], True, "unknown quality measure 'beauty'"),
        (["snapshot", "-o", "out.png", "--color", "region"], True, "carries no region ids"),
        (["snapshot", "-o", "out.png", "--edge-width", "0"], True, "edge width must be a positive number"),
        (["snapshot", "-o", "old"], True, "old: is a directory"),
        (["snapshot", "-o", "nowhere/x.png"], True, "nowhere/x.png: its directory does not exist"),
        (["info", "missing.msh", "--plot", "old"], True, "old: is a directory"),
        (["record", "missing.vtu", "-o", "out"], True, "missing.vtu: no such file"),
        (["record", "-o", "junk.msh"], True, "junk.msh: exists and is not a directory"),
        (["record", "-o", "dangling"], True, "dangling: is a symbolic link to nowhere, which does not exist"),
        (["record", "-o", "junk.msh/out"], True, "junk.msh/out: cannot make this directory: Not a directory"),
        (["record", "-o", "old"], True, "old/output-frame-3.png: a directory has a frame's name"),
        (["record", "-o", "out", "--gif", "nowhere/orbit.gif"], True, "nowhere/orbit.gif: its directory does not exist"),
        (["record", "-o", "out", "--gif", "old"], True, "old: is a directory"),
        (["record"], True, "required: -o/--output"),
        (["view"], False, "needs a display"),
        (["view", "--measure", "volume"], True, "--measure orders the cells of --worst N; add --worst"),
        (["frobnicate"], True, "invalid choice"),
        # Pictures are renamed into place, which would replace a device, a pipe or the mesh.
        (["snapshot", "-o", "pipe.png"], True, "pipe.png: is a named pipe, not a file a picture can replace"),
        (["snapshot", "-o", "null.png"], True, "null.png: is a character device (a link to /dev/null)"),
        (["record", "-o", "out", "--gif", "pipe.png"], True, "pipe.png: is a named pipe"),
        (["snapshot", "junk.msh", "-o", "junk.msh"], True, "junk.msh: is a file being read"),
        (["snapshot", "-o", "out.png", "--azimuth", "nan"], True,
         "the azimuth must be a finite number of degrees, not nan"),
        (["snapshot", "-o", "out.png", "--clip", "x<0"], True, "the cut 'x<0' keeps no cells"),
        (["snapshot", "-o", "out.png", "--clip", "x<1e999"], True, "fraction of the box must be a finite number"),
        (["snapshot", "-o", "out.png", "--size", "60x60", "--color", "quality:volume"], True,
         "a picture 60 pixels wide has no room for the mesh beside its colour bar"),
        (["view", "--size", "60x240", "--color", "quality:volume"], False,
         "a window 60 pixels wide has no room for the mesh beside its colour bar"),
        (["info", "junk.msh", "--plot", "q.txt"], True, "q.txt: cannot plot into a .txt file"),
        (["info", "junk.msh", "--plot", "missing/q.png"], True, "missing/q.png: its directory does not exist"),
    ],
    ids=["info-missing", "info-junk", "info-fifo", "view-device", "record-fifo", "bad-size", "size-too-big",
         "size-zero", "zero-axis", "nan-axis", "bad-clip", "bad-measure", "no-regions", "zero-edge-width",
         "snapshot-to-directory", "snapshot-nowhere", "plot-to-directory", "record-missing", "output-is-file",
         "output-dangling-link", "output-under-a-file", "frame-named-directory", "gif-nowhere", "gif-directory",
         "no-output", "view-headless", "view-measure-alone", "unknown-command", "snapshot-to-fifo", "snapshot-to-device", "gif-to-fifo",
         "snapshot-over-its-mesh", "nan-azimuth", "cut-keeps-nothing", "cut-at-infinity", "no-room-for-colour-bar",
         "no-room-in-the-window", "plot-unknown-format", "plot-nowhere"],
)
def test_user_errors_print_one_line_and_exit_2(tmp_path, args, display, words):
    unusable_places(tmp_path)
    result = korvel_run(*args, cwd=tmp_path, display=display, timeout=60)  # a FIFO must not be waited on
    assert result.returncode == 2, result.stderr
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("korvel: error: "), result.stderr
    assert words in result.stderr
    assert "Traceback" not in result.stdout + result.stderr
    assert not (tmp_path / "out").exists() and not (tmp_path / "out.png").exists()
    assert list((tmp_path / "old").iterdir()) == [tmp_path / "old" / "output-frame-3.png"]
    assert stat.S_ISFIFO((tmp_path / "pipe.png").lstat().st_mode) and (tmp_path / "null.png").is_symlink()
    assert (tmp_path / "junk.msh").read_text() == "this is not a mesh\n"


def test_what_cannot_be_drawn_or_read_to_the_end_ends_in_one_line(tmp_path):
    """A frame the driver refuses is one line (status 1, as record's); a reader that leaves
    (korvel info | head) ends korvel quietly as SIGPIPE would; cells of one volume to the last
    digits still make histograms."""
    points, tets = korvel.block(3)
    meshio.write(tmp_path / "equal.vtu", meshio.Mesh(points.astype(float) + [3.3, 0, 0], [("tetra", tets)]))
    refused = korvel_run("snapshot", "-o", "out.png", "--size", "32767x1", cwd=tmp_path, display=False)
    assert refused.returncode == 1 and refused.stderr.count("\n") == 1, refused.stderr
    assert refused.stderr.startswith("korvel: error: the OpenGL driver cannot draw frames of 32767 by 1 pixels")
    reader_gone = subprocess.Popen(KORVEL + ["info", "equal.vtu"], cwd=tmp_path, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
    reader_gone.stdout.close()
    _, errors = reader_gone.communicate(timeout=120)
    assert reader_gone.returncode == 128 + signal.SIGPIPE and errors == "", errors
    plotted = korvel_run("info", "equal.vtu", "--plot", "q.png", cwd=tmp_path)
    assert plotted.returncode == 0, plotted.stderr
    assert (tmp_path / "q.png").read_bytes()[:4] == b"\x89PNG"


def test_read_only_output_is_one_line_and_status_2(tmp_path, small_fs):
    read_only = small_fs("read-only", options=",ro")
    for output in (read_only, read_only / "frames"):
        result = korvel_run("record", "-o", output, cwd=tmp_path)
        assert result.returncode == 2, result.stderr
        assert result.stderr == f"korvel: error: {output}: cannot {'write in' if output == read_only else 'make'} " \
                                "this directory: Read-only file system\n"


def test_a_recording_that_fills_the_disk_fails_and_keeps_the_earlier_frames(tmp_path, small_fs):
    tiny = small_fs("tiny")
    earlier = {f"output-frame-{i}.png": f"earlier frame {i}".encode() for i in range(3)}
    for name, content in earlier.items():
        (tiny / name).write_bytes(content)
    result = korvel_run("record", write_block(tmp_path / "block.vtu", 2), "-o", tiny, "--size", "320x240")
    assert result.returncode == 1, result.stdout + result.stderr
    [line] = error_lines(result.stderr)
    assert re.fullmatch(rf"korvel: error: the recording stopped after \d+ frames?: a frame could not be written "
                        rf"into {re.escape(str(tiny))}/ \(is the disk full\?\); the earlier frames there are kept", line)
    assert {p.name: p.read_bytes() for p in tiny.iterdir()} == earlier  # nothing new, nothing temporary


def test_a_gif_that_cannot_be_finished_leaves_no_file(tmp_path, small_fs):
    tiny = small_fs("tiny", size="64k")
    (tiny / "orbit.gif").write_bytes(b"an earlier GIF")
    result = korvel_run("record", write_block(tmp_path / "block.vtu", 2), "-o", tmp_path / "frames", "--size",
                        "320x240", "--gif", tiny / "orbit.gif")
    assert os.listdir(tiny) == ["orbit.gif"] and (tiny / "orbit.gif").read_bytes() == b"an earlier GIF"
    assert result.returncode == 1, result.stdout + result.stderr
    assert error_lines(result.stderr) == [f"korvel: error: could not write {tiny / 'orbit.gif'}: No space left on device"]
    assert len(frames_in(tmp_path / "frames")) == ORBIT_FRAMES  # the recording itself stands


@pytest.mark.parametrize(
    "signum, display",
    [(signal.SIGTERM, False), (signal.SIGHUP, True), (signal.SIGINT, True), (signal.SIGKILL, True),
     (signal.SIGKILL, False)],
    ids=["SIGTERM", "SIGHUP", "SIGINT", "SIGKILL", "SIGKILL-headless"],
)
def test_a_stopped_recording_ends_its_processes_and_keeps_the_earlier_frames(tmp_path, signum, display):
    (tmp_path / "frames").mkdir()
    (tmp_path / "frames" / "output-frame-0.png").write_bytes(b"earlier")
    process = start_korvel("record", write_block(tmp_path / "block.vtu", 2), "-o", "frames", "--size", "160x120",
                           cwd=tmp_path, display=display)
    seen = {}
    wait_for(lambda: recording_started(process, tmp_path / "frames", seen), "the first frame")
    assert any("korvel.parallel._record_worker" in command for command in seen.values())
    assert not servers(seen)
    process.send_signal(signum)
    out, err = process.communicate(timeout=60)
    wait_for(lambda: not alive(seen), "the end of every process under korvel")
    # Stopped with korvel, not at the end of its orbit (the frames of a killed korvel stay in
    # its work directory).
    assert sum(map(is_png, (tmp_path / "frames").rglob(f"{_native.FRAME_PREFIX}*"))) < ORBIT_FRAMES / 2
    assert (tmp_path / "frames" / "output-frame-0.png").read_bytes() == b"earlier"
    if signum != signal.SIGKILL:
        assert process.returncode == 128 + signum
        assert error_lines(err) == [f"korvel: stopped by {signal.Signals(signum).name}"]
        assert os.listdir(tmp_path / "frames") == ["output-frame-0.png"]


def test_removing_the_output_directory_during_a_recording_is_one_line(tmp_path):
    process = start_korvel("record", write_block(tmp_path / "block.vtu", 2), "-o", "frames", "--size", "160x120",
                           cwd=tmp_path)
    wait_for(lambda: recording_started(process, tmp_path / "frames", {}), "the first frame")

    def removed():  # the recorder may add a file while the tree is being removed
        shutil.rmtree(tmp_path / "frames", ignore_errors=True)
        return not (tmp_path / "frames").exists()

    wait_for(removed, "the removal of the output directory")
    out, err = process.communicate(timeout=120)
    assert process.returncode == 1, out + err
    assert error_lines(err) == ["korvel: error: frames: the directory was removed during the recording"]
    assert not (tmp_path / "frames").exists()


def test_help_lists_commands_and_examples():
    result = korvel_run("--help")
    assert result.returncode == 0
    for word in ("view", "record", "info", "examples:", "korvel record part.vtu -o frames"):
        assert word in result.stdout
    installed = Path(sys.executable).parent / "korvel"
    assert installed.exists(), "the korvel console script is installed beside the interpreter"


HEADLESS = """
import os, korvel
with korvel.headless() as display:
    print("hidden", display, os.environ.get("DISPLAY"))
    window = korvel.Window(64, 48, False)
    window.run(3)
with korvel.headless(visible=True) as display:
    print("visible", display, os.environ.get("DISPLAY"))
    window = korvel.Window(64, 48, True)
    window.run(3)
print("after", os.environ.get("DISPLAY"))
"""


def test_headless_starts_a_private_display_for_visible_windows_only():
    result = run_python(HEADLESS, env=environment(display=False))
    assert result.returncode == 0, result.stderr
    hidden, visible, after = result.stdout.splitlines()
    assert hidden == "hidden None None"
    assert re.fullmatch(r"visible :(\d+) :\1", visible)
    assert after == "after None"


# A window made inside a headless() block on a thread that then ends, and later ones.
THREAD = """
import threading, korvel

def draw():
    with korvel.headless(visible=True):
        korvel.Window(64, 48, True).run(10)

thread = threading.Thread(target=draw)
thread.start()
thread.join()
korvel.Window(64, 48, True).run(100)
print("drawn")
"""


def test_headless_display_outlives_the_thread_that_started_it():
    result = run_python(THREAD, env=environment(display=False))
    assert (result.returncode, result.stdout) == (0, "drawn\n"), result.stderr


SERVERS = "from pathlib import Path\n" + inspect.getsource(descendants) + """
import os, korvel

def servers():
    return sorted(pid for pid, command in descendants(os.getpid()).items() if command[0].endswith("Xvfb"))

for _ in range(3):
    with korvel.headless(visible=True):
        pass
print(len(servers()))
with korvel.headless(visible=True) as first:
    korvel.Window(64, 48, True).run(2)
kept = servers()
with korvel.headless(visible=True) as second:
    korvel.Window(64, 48, True).run(2)
print(first == second, servers() == kept, *kept)
"""


def test_headless_holds_at_most_one_server_and_stops_unused_ones():
    result = run_python(SERVERS, env=environment(display=False))
    assert result.returncode == 0, result.stderr
    unused, used = result.stdout.splitlines()
    assert unused == "0", "blocks without a window left their servers running"
    same_display, same_servers, *kept = used.split()
    assert (same_display, same_servers, len(kept)) == ("True", "True", 1)
    wait_for(lambda: not alive(int(pid) for pid in kept), "the end of the server with its process")


def test_headless_without_xvfb_names_the_package(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["PATH"] = str(tmp_path)  # no Xvfb here
    code = "import korvel\ntry:\n    korvel.headless(visible=True).__enter__()\nexcept korvel.NoDisplayError as e:\n    print(e)\n"
    result = run_python(code, env=env)
    assert result.returncode == 0, result.stderr
    assert "apt-get install xvfb" in result.stdout
    # Hidden windows kept off EGL need a display, as on machines without EGL.
    result = korvel_run("record", "-o", tmp_path / "out", display=False,
                        extra_env={"PATH": str(tmp_path), "KORVEL_HIDDEN_WINDOWS": "glfw"})
    assert result.returncode == 2 and "'xvfb'" in result.stderr


@display
def test_view_shows_the_keys_and_closes_on_escape():
    from test_recording import HOLD_KEY

    view = subprocess.Popen(KORVEL + ["view", "--size", "320x240"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    # The key's release may find the window already gone; only the view's outcome counts.
    subprocess.run(["sh", "-c", HOLD_KEY.format(key="Escape")], timeout=60, capture_output=True)
    out, err = view.communicate(timeout=60)
    assert view.returncode == 0, err
    assert "Showing the built-in sample: 3,072 points, 13,824 tetrahedra" in out
    assert "left drag" in out and "F                     fly camera" in out and "Escape" in out


# -- outputs that must not replace what they are made from, and inputs that must not hang ------

GMSH_TETRA = """$MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
4
1 0 0 0
2 1 0 0
3 0 1 0
4 0 0 1
$EndNodes
$Elements
1
1 4 2 1 1 1 2 3 4
$EndElements
"""


def gmsh_step(step, components):
    values = "".join(f"{node} {node * (step + 1)}\n" for node in range(1, 5))
    return f'$NodeData\n1\n"T"\n1\n{float(step)}\n3\n{step}\n{components}\n4\n{values}$EndNodeData\n'


def pvd(path, steps):
    path.write_text('<?xml version="1.0"?><VTKFile type="Collection"><Collection>'
                    + "".join(f'<DataSet timestep="{time}" file="{name}"/>' for time, name in steps)
                    + "</Collection></VTKFile>")


def hostile_places(tmp_path):
    """A mesh with a field, an XDMF file and its HDF5, a series of three steps, a picture, a
    camera; series and camera files that are wrong in the ways users and attackers make them."""
    points, tets = (np.asarray(a) for a in korvel.block(2))
    mesh = meshio.Mesh(points.astype(float), [("tetra", tets)], point_data={"T": points[:, 0].astype(float)})
    mesh.write(tmp_path / "m.vtu")
    meshio.write(tmp_path / "one.xdmf", mesh)
    for step in range(3):
        meshio.Mesh(mesh.points, mesh.cells, point_data={"T": points[:, 0] * (step + 1.0)}).write(
            tmp_path / f"s{step}.vtu")
    pvd(tmp_path / "run.pvd", [(t, f"s{t}.vtu") for t in range(3)])
    pvd(tmp_path / "nan.pvd", [(3, "s0.vtu"), ("nan", "s1.vtu"), (1, "s2.vtu"), (2, "s0.vtu")])
    pvd(tmp_path / "gone.pvd", [(0, "s0.vtu"), (1, "gone.vtu")])
    (tmp_path / "stepdir").mkdir()
    pvd(tmp_path / "dir.pvd", [(0, "s0.vtu"), (1, "stepdir")])
    (tmp_path / "bad.msh").write_text(GMSH_TETRA + gmsh_step(0, 1) + gmsh_step(1, -1))
    # An XDMF file whose data are a named pipe.
    (tmp_path / "pipe.xdmf").write_text((tmp_path / "one.xdmf").read_text().replace("one.h5", "pipe.h5"))
    os.mkfifo(tmp_path / "pipe.h5")
    os.mkfifo(tmp_path / "cam.fifo")
    (tmp_path / "zero.json").symlink_to("/dev/zero")
    (tmp_path / "null.json").symlink_to("/dev/null")
    (tmp_path / "a.png").write_bytes(korvel.snapshot(korvel.block(1), size=(40, 30)).png())
    korvel.snapshot(korvel.block(1), size=(40, 30)).camera.save(tmp_path / "cam.json")
    good = korvel.Camera.load(tmp_path / "cam.json").to_dict()
    for name, change in [("angle-null", {"view_angle": None}), ("angle-list", {"view_angle": [30]}),
                         ("scale-object", {"parallel_scale": {}}), ("position-text", {"position": "333"})]:
        (tmp_path / f"{name}.json").write_text(__import__("json").dumps({**good, **change}))
    (tmp_path / "deep.json").write_text("[" * 10000 + "]" * 10000)


def files_as_they_are(tmp_path):
    """What every file and link of the directory is: nothing written may change any of them."""
    found = {}
    for path in sorted(tmp_path.rglob("*")):
        mode = path.lstat().st_mode
        if stat.S_ISLNK(mode):
            found[path] = ("link", os.readlink(path))
        elif stat.S_ISREG(mode):
            found[path] = ("file", path.read_bytes())
        else:
            found[path] = (stat.S_IFMT(mode), None)
    return found


DEEP = "(" * 2000 + "id == 1" + ")" * 2000


@pytest.mark.parametrize("args, words", [
    # The camera file over the mesh, over the picture, over a device.
    (["snapshot", "m.vtu", "-o", "b.png", "--save-camera", "m.vtu"], "m.vtu: is a file being read"),
    (["snapshot", "m.vtu", "-o", "b.png", "--save-camera", "b.png"], "b.png: is also where another output"),
    (["snapshot", "m.vtu", "-o", "b.png", "--save-camera", "null.json"], "null.json: is a character device"),
    # An output over a file the picture is made from: XDMF's data, a step, the camera, a frame.
    (["snapshot", "one.xdmf", "-o", "one.h5"], "one.h5: is a file being read"),
    (["snapshot", "m.vtu", "-o", "cam.json", "--camera", "cam.json"], "cam.json: is a file being read"),
    (["record", "run.pvd", "--time", "--color", "T", "-o", "out", "--gif", "s1.vtu"], "s1.vtu: is a file being read"),
    (["record", "one.xdmf", "-o", "out", "--gif", "one.h5"], "one.h5: is a file being read"),
    (["record", "m.vtu", "-o", "out", "--gif", "out/output-frame-1.png"], "is a frame of this very recording"),
    # Files that are not regular files, wherever they are read.
    (["info", "pipe.xdmf"], "pipe.h5: a named pipe"),
    (["record", "pipe.xdmf", "--time", "--color", "T", "-o", "out"], "pipe.h5: a named pipe"),
    (["snapshot", "-o", "b.png", "--camera", "cam.fifo"], "cam.fifo: a named pipe"),
    (["snapshot", "-o", "b.png", "--camera", "zero.json"], "zero.json: a character device"),
    # Camera files of the wrong shape.
    (["snapshot", "-o", "b.png", "--camera", "angle-null.json"], "view_angle is a number, not None"),
    (["snapshot", "-o", "b.png", "--camera", "angle-list.json"], "view_angle is a number, not [30]"),
    (["snapshot", "-o", "b.png", "--camera", "scale-object.json"], "parallel_scale is a number, not {}"),
    (["snapshot", "-o", "b.png", "--camera", "position-text.json"], "position is three numbers, not '333'"),
    (["snapshot", "-o", "b.png", "--camera", "deep.json"], "nested this deep"),
    # Conditions nested beyond reason.
    (["snapshot", "-o", "b.png", "--where", DEEP], "--where: the condition nests more than 100 deep"),
    # Series: a time that is no number, a step missing or a directory, a Gmsh step of no components.
    (["record", "nan.pvd", "--time", "--color", "T", "-o", "out"], "nan.pvd: data set 1 (s1.vtu) has the time step"),
    (["record", "gone.pvd", "--time", "--color", "T", "-o", "out"], "gone.pvd: gone.vtu: no such file"),
    (["record", "dir.pvd", "--time", "--color", "T", "-o", "out"], "dir.pvd: stepdir: is a directory"),
    (["record", "bad.msh", "--time", "--color", "T", "-o", "out"], "of -1 components"),
    # Many pictures into a directory that cannot be one.
    (["snapshot", "m.vtu", "s0.vtu", "-o", "dangling"], "dangling: is a symbolic link to nowhere, which does not exist"),
    (["snapshot", "m.vtu", "s0.vtu", "-o", "m.vtu/x"], "m.vtu/x: cannot make this directory: Not a directory"),
    (["snapshot", "m.vtu", "s0.vtu", "-o", "/proc/self/x"], "/proc/self/x: cannot make this directory"),
    # A scheduler's address that is none.
    (["snapshot", "m.vtu", "s0.vtu", "-o", "many/", "--scheduler", ""], "a scheduler's address is needed"),
    (["snapshot", "m.vtu", "s0.vtu", "-o", "many/", "--scheduler", "ucx://127.0.0.1:1"], "not ucx://"),
], ids=lambda value: None if isinstance(value, list) else "")
def test_what_would_replace_an_input_hang_or_raise_is_refused_in_one_line(tmp_path, args, words):
    hostile_places(tmp_path)
    (tmp_path / "dangling").symlink_to("nowhere")
    before = files_as_they_are(tmp_path)
    result = korvel_run(*args, cwd=tmp_path, display=False, timeout=60)  # a pipe must not be waited on
    assert result.returncode == 2, result.stdout + result.stderr
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("korvel: error: "), result.stderr
    assert words in result.stderr, result.stderr
    assert files_as_they_are(tmp_path) == before
    assert not (tmp_path / "b.png").exists() and not (tmp_path / "many").exists()


def test_a_read_only_directory_for_many_pictures_is_the_users_mistake(tmp_path, small_fs):
    hostile_places(tmp_path)
    read_only = small_fs("ro", options=",ro")
    result = korvel_run("snapshot", "m.vtu", "s0.vtu", "-o", read_only / "figs", cwd=tmp_path, display=False)
    assert result.returncode == 2 and result.stderr.count("\n") == 1, result.stderr
    assert "Read-only file system" in result.stderr


def test_pictures_and_cameras_are_written_through_links_and_within_the_longest_name(tmp_path):
    """A link is written through to the file it names, and stays a link; a name of 251 bytes,
    legal, stays legal with the partial file's mark added."""
    (tmp_path / "old.png").write_bytes(b"old")
    (tmp_path / "link.png").symlink_to("old.png")
    (tmp_path / "new-link.png").symlink_to("new.png")
    (tmp_path / "cam-link.json").symlink_to("cam.json")
    long_png, long_json = "p" * 247 + ".png", "c" * 246 + ".json"
    assert len(long_png) == len(long_json) == 251
    for target in ("link.png", "new-link.png"):
        result = korvel_run("snapshot", "-o", target, "--size", "40x30", "--save-camera", "cam-link.json",
                            cwd=tmp_path, display=False)
        assert result.returncode == 0, result.stderr
    picture = korvel.snapshot(korvel.block(1), str(tmp_path / "link.png"), size=(40, 30))
    picture.camera.save(tmp_path / long_json)
    long = korvel_run("snapshot", "-o", long_png, "--size", "40x30", "--save-camera", "x" + long_json[1:],
                      cwd=tmp_path, display=False)
    assert long.returncode == 0, long.stderr
    for link, target in [("link.png", "old.png"), ("new-link.png", "new.png"), ("cam-link.json", "cam.json")]:
        assert os.readlink(tmp_path / link) == target
    assert np.array_equal(load_png(tmp_path / "old.png"), picture.array)
    assert (tmp_path / "new.png").read_bytes()[:4] == b"\x89PNG"
    for name in ("cam.json", long_json, "x" + long_json[1:]):
        assert korvel.Camera.load(tmp_path / name) is not None
    assert (tmp_path / long_png).is_file()
    assert not [name for name in os.listdir(tmp_path) if ".part-" in name]


def test_a_day_with_a_series_the_negative_views_and_its_only_field(tmp_path):
    """`--view -y` as the README writes it; `record --time` of a series of one field colours by
    it; 21 steps make a GIF that plays long enough to read each step."""
    hostile_places(tmp_path)
    pvd(tmp_path / "long.pvd", [(t, f"s{t % 3}.vtu") for t in range(21)])
    seen = korvel_run("snapshot", "m.vtu", "-o", "y.png", "--view", "-y", "--size", "160x120", cwd=tmp_path,
                      display=False)
    assert seen.returncode == 0, seen.stderr
    assert np.array_equal(load_png(tmp_path / "y.png"),
                          korvel.snapshot(str(tmp_path / "m.vtu"), view="-y", size=(160, 120)).array)
    recorded = korvel_run("record", "long.pvd", "--time", "-o", "frames", "--gif", "long.gif", "--size", "160x120",
                          cwd=tmp_path, display=False)
    assert recorded.returncode == 0, recorded.stderr
    assert "'T', the series' only field" in recorded.stdout
    with Image.open(tmp_path / "long.gif") as gif:
        durations = []
        for index in range(gif.n_frames):
            gif.seek(index)
            durations.append(gif.info["duration"])
    assert len(durations) == 21 and 3000 <= sum(durations) <= 6000, durations
    library = korvel.record_series(str(tmp_path / "long.pvd"), tmp_path / "lib", color="T", size=(160, 120),
                                   gif=tmp_path / "lib.gif")
    with Image.open(library.gif) as gif:
        assert gif.n_frames == 21 and gif.info["duration"] == durations[0]


def test_pictures_reach_pillow_without_its_deprecated_mode_argument(tmp_path, monkeypatch):
    """Older Pillow warns for Image.fromarray(array, mode), an error under -W error; every
    picture korvel hands to Pillow goes without it."""
    from PIL import Image as PillowImage

    from korvel.serve.scene import ServedMesh
    from korvel.serve.server import legend_png
    from korvel.serve.session import encode

    original = PillowImage.fromarray

    def fromarray(array, mode=None):
        assert mode is None, f"fromarray called with mode={mode!r}"
        return original(array)

    monkeypatch.setattr(PillowImage, "fromarray", fromarray)
    mesh = korvel.block(2)
    picture = korvel.snapshot(mesh, size=(120, 90), color="quality:volume", title="t")
    assert picture._repr_png_()[:4] == b"\x89PNG"
    korvel.record(mesh, tmp_path / "frames", size=(48, 36), gif=tmp_path / "orbit.gif")
    hostile_places(tmp_path)
    korvel.record_series(str(tmp_path / "run.pvd"), tmp_path / "series", color="T", size=(160, 120),
                         gif=tmp_path / "series.gif")
    assert encode(picture.array, True)[1] and encode(picture.array, False)[1]
    assert legend_png(ServedMesh(mesh), "quality:volume").startswith("data:image/png")
