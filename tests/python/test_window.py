"""Window construction, argument conversion, the run loop and lifetimes."""
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import _pykorvel
from conftest import display, first_frame, has_display, run_python, without_display


def visible_korvel_windows():
    """Korvel's windows on the screen; none where there is no screen."""
    if not has_display():
        return []
    result = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Korvel$"], capture_output=True, text=True
    )
    return result.stdout.split()


@pytest.mark.parametrize(
    "args, kwargs, size, visible",
    [
        pytest.param((), {}, (800, 600), True, marks=display),
        pytest.param((800, 600, True), {}, (800, 600), True, marks=display),
        pytest.param((640,), {}, (640, 600), True, marks=display),
        pytest.param((), {"height": 300}, (800, 300), True, marks=display),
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


NO_EGL_DRIVER = {"__EGL_VENDOR_LIBRARY_FILENAMES": "/nonexistent/egl_vendor.json"}  # glvnd finds no driver


# headless: what korvel._native.headless_rendering_available() answers there.
@pytest.mark.parametrize(
    "visible, extra_env, headless, outcome",
    [
        (False, {}, True, "renders"),
        (False, {"DISPLAY": ":4242"}, True, "renders"),  # a display that does not exist is never asked
        (True, {}, True, "glfw: display"),
        (False, NO_EGL_DRIVER, False, "glfw: display or EGL"),
        (True, NO_EGL_DRIVER, False, "glfw: display"),
        (False, {"KORVEL_HIDDEN_WINDOWS": "glfw"}, False, "glfw: display"),
        (False, {"KORVEL_HIDDEN_WINDOWS": "egl", **NO_EGL_DRIVER}, False, "egl"),
    ],
    ids=["hidden", "hidden-dead-display", "visible", "hidden-no-egl", "visible-no-egl", "hidden-glfw", "hidden-egl-no-egl"],
)
def test_windows_without_a_display(visible, extra_env, headless, outcome):
    env = without_display()
    env.update(extra_env)
    result = run_python(
        f"""
        import _pykorvel
        from korvel import _native
        print(_native.headless_rendering_available())
        try:
            window = _pykorvel.Window(64, 48, {visible})
        except RuntimeError as error:
            print("RuntimeError:", error)
            try:
                _pykorvel.TetMeshBuffer()
            except RuntimeError as error:
                print("RuntimeError:", error)
        else:
            window.run(2)
            print("drawn", _native.display_connected())
        """,
        env=env,
    )
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    assert lines[0] == str(headless)
    if outcome == "renders":
        assert lines[1:] == ["drawn False"]  # nothing printed, and no display connected
        return
    message = "Could not initialize EGL." if outcome == "egl" else "Could not initialize glfw."
    assert lines[1] == message
    assert lines[2].startswith("RuntimeError: " + message)
    if outcome.startswith("glfw"):
        assert "DISPLAY" in lines[2] and "xvfb-run" in lines[2]
    if outcome in ("glfw: display or EGL", "egl"):
        assert "libegl1 libegl-mesa0" in lines[2]
    assert lines[3] == "RuntimeError: TetMeshBuffer needs an OpenGL context: create a Window first"


def test_the_module_loads_egl_only_when_a_hidden_window_needs_it():
    """Nothing of ours links against EGL or GL: the module imports on machines without them."""
    import korvel

    libraries = [Path(_pykorvel.__file__), *Path(korvel.__file__).parent.glob("*.so")]
    assert len(libraries) >= 3
    for library in libraries:
        dynamic = subprocess.run(["readelf", "--dynamic", str(library)], capture_output=True, text=True, check=True)
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic.stdout)
        assert needed, dynamic.stdout
        assert not [name for name in needed if re.match(r"lib(EGL|GL|GLX|OpenGL)\b", name)], (library, needed)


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


@display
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
        pytest.param("keep = [w, buf, _pykorvel.Window(64, 48, True)]", marks=display),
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
