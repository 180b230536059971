"""The examples in the API's docstrings run as written: each module's doctests in a fresh
interpreter (they draw through EGL), from an empty directory of their own."""
import doctest
import importlib
import importlib.util
import inspect
import pkgutil
import subprocess
import sys

import pytest

import korvel


def _modules_with_examples():
    names = []
    for info in pkgutil.walk_packages(korvel.__path__, "korvel."):
        spec = importlib.util.find_spec(info.name)
        if not spec.origin.endswith(".py") or info.name.rsplit(".", 1)[-1] in ("__main__", "_batch_worker",
                                                                                "_record_worker", "_display_watch"):
            continue
        module = importlib.import_module(info.name)
        if any(test.examples for test in doctest.DocTestFinder().find(module)):
            names.append(info.name)
    return names


RUN = """
import doctest, importlib, sys
module = importlib.import_module(sys.argv[1])
result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
print(f"{result.attempted} examples, {result.failed} failed")
sys.exit(1 if result.failed or not result.attempted else 0)
"""


@pytest.mark.parametrize("name", _modules_with_examples())
def test_the_examples_in_the_docstrings_run_as_written(name, tmp_path):
    done = subprocess.run([sys.executable, "-c", RUN, name], cwd=tmp_path, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


def _listed_parameters(doc):
    """The names a docstring's Parameters section lists ("a, b : ..." lists two)."""
    lines = inspect.cleandoc(doc).splitlines()
    for at, line in enumerate(lines[:-1]):
        if line.strip() == "Parameters" and set(lines[at + 1].strip()) == {"-"}:
            names = []
            for entry in lines[at + 2:]:
                if entry and not entry.startswith(" "):
                    if set(entry.strip()) == {"-"}:  # the next section's underline: its title was no name
                        names.pop()
                        break
                    names += [n.strip() for n in entry.split(" : ")[0].split(",") if n.strip() not in ("", "...")]
            return names
    return []


def test_the_parameters_a_docstring_lists_are_its_own():
    wrong = []
    for name in _public_modules():
        for function in _functions(importlib.import_module(name)):
            try:
                parameters = inspect.signature(function).parameters
            except (TypeError, ValueError):
                continue
            if any(p.kind is p.VAR_KEYWORD for p in parameters.values()):
                continue
            others = [n for n in _listed_parameters(function.__doc__ or "") if n not in parameters]
            if others:
                wrong.append(f"{name}.{function.__qualname__}: {others}")
    assert not wrong


def _public_modules():
    return [info.name for info in pkgutil.walk_packages(korvel.__path__, "korvel.")
            if not info.name.rsplit(".", 1)[-1].startswith("_")
            and importlib.util.find_spec(info.name).origin.endswith(".py")]


def _functions(module):
    for value in vars(module).values():
        if inspect.isclass(value):
            yield from (v for v in vars(value).values() if inspect.isfunction(v))
        elif inspect.isfunction(value):
            yield value
