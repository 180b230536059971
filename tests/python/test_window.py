"""Window construction, argument conversion, the run loop and lifetimes."""
import os
import subprocess

import numpy as np
import pytest

import _pykorvel
from conftest import first_frame, run_python


def visible_korvel_windows():
    result = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Korvel$"], capture_output=True, text=True
    )
    return result.stdout.split()


@pytest.mark.parametrize(
    "args, kwargs, size, visible",
    [
        ((), {}, (800, 600), True),
        ((800, 600, True), {}, (800, 600), True),
        ((640,), {}, (640, 600), True),
        ((), {"height": 300}, (800, 300), True),
        ((), {"isVisible": False}, (800, 600), False),
        ((400, 300, None), {}, (400, 300), False),
        ((400, 300, 0), {}, (400, 300), False),
        ((400, 300, np.bool_(False)), {}, (400, 300), False),
        ((np.int32(500), np.int64(200)), {"isVisible": False}, (500, 200), False),
    ],
)
def test_constructor_overloads_and_conversions(args, kwargs, size, visible, tmp_path, capsys):
    window = _pykorvel.Window(*args, **kwargs)
    assert bool(visible_korvel_windows()) == visible
    image = first_frame(window, tmp_path)
    assert image.shape == (size[1], size[0], 4)
    del window
    capsys.readouterr()


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((800.0, 600), {}),
        ((800, 600, "yes"), {}),
        ((800, 600, [1]), {}),
        ((2**31, 600), {}),
        (("800",), {}),
        ((), {"title": "Korvel"}),
        ((1, 2, True, 4), {}),
    ],
)
def test_constructor_refuses_wrong_types(args, kwargs):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        _pykorvel.Window(*args, **kwargs)
    assert not visible_korvel_windows()


def test_run_conversions_and_counts(window, capsys):
    window.run()  # hidden: run() is run(0), which refuses to loop forever
    window.run(0)
    window.run(-1)
    window.run(nFrames=3)
    window.run(True)
    message = "Cannot run without gui in endless loop. Please specify a number of frames to run for.\n"
    assert capsys.readouterr().out == message * 2
    for bad in (2.0, "3", None, 2**31):
        with pytest.raises(TypeError):
            window.run(bad)
    with pytest.raises(TypeError):
        _pykorvel.Window.run(object(), 1)


def test_console_messages_keep_their_order_with_python_output():
    result = run_python(
        """
        import _pykorvel
        print("before")
        w = _pykorvel.Window(isVisible=False)
        w.run(0)
        print("after")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "before",
        "Cannot run without gui in endless loop. Please specify a number of frames to run for.",
        "after",
    ]


def test_no_display_prints_the_glfw_message_and_raises():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = run_python(
        """
        import _pykorvel
        try:
            _pykorvel.Window(isVisible=False)
        except RuntimeError as error:
            print("RuntimeError:", error)
        try:
            _pykorvel.TetMeshBuffer()
        except RuntimeError as error:
            print("RuntimeError:", error)
        """,
        env=env,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Could not initialize glfw."
    assert lines[1].startswith("RuntimeError: Could not initialize glfw.") and "DISPLAY" in lines[1]
    assert lines[2] == "RuntimeError: TetMeshBuffer needs an OpenGL context: create a Window first"


@pytest.mark.parametrize("size", [(0, 600), (800, 0), (-800, -600)])
def test_size_glfw_refuses_prints_and_raises(size):
    result = run_python(
        f"""
        import _pykorvel
        try:
            _pykorvel.Window({size[0]}, {size[1]}, False)
        except RuntimeError as error:
            print("RuntimeError:", error)
        w = _pykorvel.Window(64, 48, False)  # GLFW is still usable afterwards
        w.run(1)
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Could not create a window"
    assert lines[1].startswith("RuntimeError: Could not create a window")


def test_windows_side_by_side_and_in_a_loop_exit_cleanly():
    result = run_python(
        """
        import gc, _pykorvel
        w = _pykorvel.Window(200, 150, False)
        w = _pykorvel.Window(200, 150, False)  # the second is built before the first dies
        w.run(2)
        a = _pykorvel.Window(160, 120, False)
        b = _pykorvel.Window(160, 120, False)
        a.run(2); b.run(2); del a; b.run(2); w.run(1)
        for i in range(15):
            x = _pykorvel.Window(64, 48, i % 2 == 0)
            buf = _pykorvel.TetMeshBuffer()
            x.setData(buf)
            x.run(1)
            if i % 3 == 0:
                del x
            gc.collect()
        print("done")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n" and result.stderr == ""


@pytest.mark.parametrize(
    "ending",
    [
        "pass",
        "import sys; sys.exit(0)",
        "keep = [w, buf, _pykorvel.Window(64, 48, True)]",
        "cycle = [w]; cycle.append(cycle)",
    ],
)
def test_interpreter_exit_with_windows_alive_is_clean(ending):
    result = run_python(
        f"""
        import _pykorvel
        w = _pykorvel.Window(200, 150, False)
        buf = _pykorvel.TetMeshBuffer()
        w.setData(buf)
        w.run(1)
        {ending}
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
