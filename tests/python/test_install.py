"""Installing from a checkout: `pip install` builds out of the source tree, so a read-only
checkout installs and two installs at once never share a build."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# What a build reads from a checkout.
SOURCES = ["pyproject.toml", "CMakeLists.txt", "README.md", "src", "python"]


def test_a_read_only_checkout_builds(tmp_path, small_fs):
    checkout = small_fs("checkout", size="64m")
    for name in SOURCES:
        (shutil.copytree if (ROOT / name).is_dir() else shutil.copy2)(ROOT / name, checkout / name)
    subprocess.run(["mount", "-o", "remount,ro", str(checkout)], check=True, capture_output=True)
    # Only the GL loader is compiled: what is checked is where the build goes, not the build.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    built = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-deps", "-q", "-w", str(tmp_path / "wheels"),
         "-C", "cmake.define.KORVEL_BUILD_MODULE=OFF", "-C", "build.targets=korvel_glad", str(checkout)],
        env=environment, capture_output=True, text=True, timeout=600)
    assert built.returncode == 0, built.stdout[-2000:] + built.stderr[-2000:]
    assert [p.name for p in (tmp_path / "wheels").iterdir()][0].startswith("korvel-")
