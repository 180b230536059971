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
from conftest import display, start_python

ERROR = "Error while opening file and writing png. Exiting..."
WORKER = Path(__file__).with_name("fuzz_worker.py")


@pytest.mark.parametrize(
    "name, examples",
    [
        ("buffer_cells", 60),
        ("array_paths", 300),
        pytest.param("window_and_run", 80, marks=display),  # visible and hidden windows
        ("highlight", 60),
        pytest.param("lifetimes", 60, marks=display),
    ],
)
def test_generated_calls_never_kill_the_worker(name, examples):
    result = subprocess.run(
        [sys.executable, str(WORKER), name, str(examples)], capture_output=True, text=True, timeout=600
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
    start = time.monotonic()
    assert record_into(prefix, tmp_path) == ERROR + "\n"
    assert time.monotonic() - start < 10
    leftovers = [p for p in tmp_path.rglob("*") if p.is_file() and p.name != "plain"]
    assert leftovers == []


def test_full_file_system_stops_the_recording_and_leaves_no_partial_file(tmp_path):
    mount_point = tmp_path / "tiny"
    mount_point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount_point)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
    try:
        start = time.monotonic()
        assert record_into(str(mount_point), tmp_path) == ERROR + "\n"
        assert time.monotonic() - start < 15
        pngs = assert_every_png_decodes(mount_point)
        assert len(pngs) >= 1
        assert sorted(p.name for p in mount_point.iterdir()) == sorted(p.name for p in pngs)
    finally:
        subprocess.run(["umount", str(mount_point)], check=False)
