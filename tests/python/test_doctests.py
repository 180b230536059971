"""The examples in the API's docstrings run as written: each module's doctests in a fresh
interpreter (they draw through EGL), from an empty directory of their own."""
import doctest
import importlib
import importlib.util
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
