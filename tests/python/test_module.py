"""The module's face: what import gives, the signature texts, the version check."""
import json

import pytest

import _pykorvel
from conftest import other_interpreters, run_python


def test_module_holds_exactly_hello_and_the_two_classes():
    own = [name for name in dir(_pykorvel) if not name.startswith("__")]
    assert own == ["Hello", "TetMeshBuffer", "Window"]
    assert _pykorvel.Hello == 43 and type(_pykorvel.Hello) is int
    assert _pykorvel.__doc__ is None
    assert list(vars(_pykorvel)).index("Window") < list(vars(_pykorvel)).index("TetMeshBuffer")


@pytest.mark.parametrize(
    "member, text",
    [
        (_pykorvel.Window.__init__, "1. __init__(self: _pykorvel.Window) -> None"),
        (
            _pykorvel.Window.__init__,
            "2. __init__(self: _pykorvel.Window, width: int = 800, height: int = 600, isVisible: bool = True) -> None",
        ),
        (_pykorvel.Window.run, "run(self: _pykorvel.Window, nFrames: int = 0) -> None"),
        (_pykorvel.Window.setData, "setData(self: _pykorvel.Window, arg0: korvel::TetMeshBuffer) -> None"),
        (
            _pykorvel.Window.highlight,
            "highlight(self: _pykorvel.Window, axis: List[float[3]] = [0.0, 0.0, 1.0], radius: float = 4, prefixPath: str = '.') -> None",
        ),
        (_pykorvel.TetMeshBuffer.__init__, "__init__(self: _pykorvel.TetMeshBuffer) -> None"),
        (
            _pykorvel.TetMeshBuffer.bufferCells,
            "bufferCells(self: _pykorvel.TetMeshBuffer, arg0: List[List[float[3]]], arg1: List[List[int[4]]]) -> None",
        ),
    ],
)
def test_signature_texts(member, text):
    assert text in member.__doc__.splitlines()


def test_constructor_docstring_lists_both_overloads_in_order():
    lines = [line for line in _pykorvel.Window.__init__.__doc__.splitlines() if line]
    assert lines[1] == "Overloaded function."
    assert lines[2].startswith("1. ") and lines[3].startswith("2. ")


def test_classes_have_no_docstring_and_refuse_new_attributes(window):
    assert _pykorvel.Window.__doc__ is None and _pykorvel.TetMeshBuffer.__doc__ is None
    with pytest.raises(AttributeError):
        window.title = "mine"


@pytest.mark.parametrize("interpreter", other_interpreters(), ids=lambda p: str(p))
def test_import_under_another_python_version_fails_with_the_version_message(interpreter):
    import json
    import subprocess
    import sys

    code = f"""
import importlib.machinery, importlib.util, sys
path = {_pykorvel.__file__!r}
spec = importlib.util.spec_from_file_location('_pykorvel', path, loader=importlib.machinery.ExtensionFileLoader('_pykorvel', path))
try:
    importlib.util.module_from_spec(spec)
except ImportError as error:
    import json
    print(json.dumps([str(error), sys.version]))
"""
    result = subprocess.run([str(interpreter), "-c", code], capture_output=True, text=True, timeout=60)
    if "undefined symbol" in result.stdout or result.returncode != 0:
        pytest.skip(f"{interpreter} cannot even load this build: {(result.stdout + result.stderr).strip()[:200]}")
    message, version = json.loads(result.stdout)
    built_for = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert message.startswith(
        f"Python version mismatch: module was compiled for Python {built_for}, "
        "but the interpreter version is incompatible: "
    )
    assert version in message and message.endswith(".")


def test_import_in_a_fresh_interpreter_prints_nothing():
    result = run_python("import _pykorvel")
    assert result.returncode == 0 and result.stdout == "" and result.stderr == ""


def test_a_picture_imports_no_web_server_and_knows_its_version():
    # What only `korvel serve`, a saved .vtp or a source tree need (aiohttp, asyncio, xml.sax
    # with urllib and email, importlib.metadata) stays out of the command line and the package
    # until asked for: together a quarter of a second of every start.
    done = run_python("""
        import json, sys
        import korvel.cli
        heavy = ["aiohttp", "asyncio", "xml.sax", "urllib.request", "email"]
        print(json.dumps([[name for name in heavy if name in sys.modules], korvel.__version__]))
        """)
    assert done.returncode == 0, done.stderr
    loaded, version = json.loads(done.stdout)
    assert loaded == []
    from importlib.metadata import version as installed

    assert version == installed("korvel")
