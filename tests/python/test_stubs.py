"""The type stubs say what the native modules really take: names, order, kinds and defaults."""
import ast
import importlib
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

STUBBED = ["_pykorvel", "korvel._native"]


def stub_path(module_name):
    module = importlib.import_module(module_name)
    return Path(module.__file__).with_name(module_name.rsplit(".", 1)[-1] + ".pyi")


def stub_functions(tree):
    """{qualified name: [(parameter name, default source or None, positional only)] per overload}."""
    found = {}

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                visit(node.body, prefix + node.name + ".")
            elif isinstance(node, ast.FunctionDef):
                if any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list):
                    continue
                args = node.args
                positional = args.posonlyargs + args.args
                defaults = [None] * (len(positional) - len(args.defaults)) + [ast.unparse(d) for d in args.defaults]
                params = [(a.arg, d, i < len(args.posonlyargs)) for i, (a, d) in enumerate(zip(positional, defaults))]
                params += [(a.arg, None if d is None else ast.unparse(d), False)
                           for a, d in zip(args.kwonlyargs, args.kw_defaults)]
                static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in node.decorator_list)
                found.setdefault(prefix + node.name, []).append(params[1:] if prefix and not static else params)

    visit(tree.body, "")
    return found


def top_level_parts(text):
    """The comma-separated parts of a parameter list, commas inside brackets left alone."""
    parts, depth, start = [], 0, 0
    for at, char in enumerate(text):
        depth += char in "[("
        depth -= char in "])"
        if char == "," and depth == 0:
            parts.append(text[start:at].strip())
            start = at + 1
    parts.append(text[start:].strip())
    return parts


def runtime_signatures(function):
    """The overloads pybind11 writes into the docstring, as [(name, default text or None)]."""
    name = function.__name__
    overloads = []
    for line in (function.__doc__ or "").splitlines():
        match = re.match(rf"^(?:\d+\. )?{re.escape(name)}\((.*)\) -> ", line)
        if not match:
            continue
        params = []
        for part in top_level_parts(match.group(1)):
            if not part or part == "*":
                continue
            head, _, default = part.partition(" = ")
            params.append((head.split(":")[0].strip(), default or None))
        if params and params[0][0] == "self":
            params = params[1:]
        overloads.append(params)
    return overloads


def same_default(stub_text, runtime_text):
    """Defaults as written in the stub and as pybind11 shows them (single-precision floats
    printed in full, None for empty optionals)."""
    stub, runtime = ast.literal_eval(stub_text), ast.literal_eval(runtime_text)
    if isinstance(stub, (list, tuple, float)) and not isinstance(stub, bool):
        import numpy as np

        return np.allclose(np.asarray(stub, dtype=float), np.asarray(runtime, dtype=float), rtol=1e-6)
    return stub == runtime


@pytest.mark.parametrize("module_name", STUBBED)
def test_stub_parameters_and_defaults_match_the_generated_signatures(module_name):
    module = importlib.import_module(module_name)
    stubbed = stub_functions(ast.parse(stub_path(module_name).read_text()))
    assert stubbed, "the stub declares nothing"
    for qualified, overloads in stubbed.items():
        target = module
        for part in qualified.split("."):
            target = getattr(target, part)
        runtime = runtime_signatures(target)
        if qualified.endswith(".__init__") and not runtime and overloads == [[]]:
            continue  # no constructor of its own: made by its static methods
        assert len(runtime) == len(overloads), qualified
        for stub_params, runtime_params in zip(overloads, runtime):
            assert [p[0] for p in stub_params] == [p[0] for p in runtime_params], qualified
            for (name, stub_default, positional_only), (_, runtime_default) in zip(stub_params, runtime_params):
                # Unnamed arguments (arg0, arg1) cannot be passed by keyword.
                assert positional_only == bool(re.fullmatch(r"arg\d+", name)), f"{qualified}({name})"
                if runtime_default is None:
                    assert stub_default is None, f"{qualified}({name})"
                else:
                    assert stub_default is not None, f"{qualified}({name}) has a default"
                    assert same_default(stub_default, runtime_default), f"{qualified}({name}): {stub_default} != {runtime_default}"


@pytest.mark.parametrize("module_name", STUBBED)
def test_stubtest_finds_every_member_and_nothing_more(module_name, tmp_path):
    if shutil.which("stubtest", path=str(Path(sys.executable).parent)) is None:
        pytest.skip("mypy's stubtest is not installed (pip install 'korvel[test]')")
    # The stub alone on mypy's path: stubtest compares it with the module it imports.
    stub = stub_path(module_name)
    target = tmp_path.joinpath(*module_name.split(".")[:-1])
    target.mkdir(parents=True, exist_ok=True)
    shutil.copy(stub, target / stub.name)
    if "." in module_name:
        (target / "__init__.pyi").write_text("")
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", module_name, "--ignore-missing-stub"],
                            capture_output=True, text=True, cwd=tmp_path, timeout=300,
                            env={**os.environ, "MYPYPATH": str(tmp_path)})
    errors = [block for block in result.stdout.split("error: ")[1:]
              # pybind11's classes have a metaclass of their own, which stubs do not spell out.
              if "metaclass differs" not in block]
    assert not errors, result.stdout


def test_the_package_is_marked_typed():
    import korvel

    assert (Path(korvel.__file__).parent / "py.typed").exists()


def test_calls_with_what_the_functions_take_type_check(tmp_path):
    # The package's hints take what its functions take: floats for points and camera fields,
    # any value in a page's message.
    if shutil.which("mypy", path=str(Path(sys.executable).parent)) is None:
        pytest.skip("mypy is not installed (pip install 'korvel[test]')")
    (tmp_path / "use.py").write_text(
        "import korvel\n"
        "from korvel.core.quality import measure, measures\n"
        "from korvel.serve import messages\n"
        "camera = korvel.Camera.from_dict({'position': [3.0, 0.5, 0.5], 'focal_point': [0.5, 0.5, 0.5],\n"
        "                                  'up': [0.0, 0.0, 1.0], 'view_angle': 30.0})\n"
        "corners = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]\n"
        "volumes = measure(corners, [[0, 1, 2, 3]], 'volume')\n"
        "quality = measures(corners, [[0, 1, 2, 3]])\n"
        "zoom = messages.parse({'type': 'zoom', 'steps': 1.5})\n"
        # A path or (points, tets) wherever a mesh is taken.
        "points, tets = korvel.block(2)\n"
        "for mesh in ('part.vtu', (points, tets)):\n"
        "    korvel.integrate(mesh), korvel.stats(mesh, 'T'), korvel.difference(mesh, mesh, 'T')\n"
        "    korvel.clip(mesh, 'x<0.5'), korvel.slice(mesh, 'z=0.5'), korvel.shrink(mesh, 0.5)\n"
        "    korvel.warp(mesh, 'U'), korvel.contour(mesh, ('T', [300.0, 400.0]))\n")
    result = subprocess.run([sys.executable, "-m", "mypy", "--python-version", "3.11", "--no-incremental", "use.py"],
                            capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stdout
