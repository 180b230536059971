"""Installing from a checkout: `pip install` builds out of the source tree, so a read-only
checkout installs and two installs at once never share a build."""
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# What a build reads from a checkout.
SOURCES = ["pyproject.toml", "CMakeLists.txt", "README.md", "LICENSE", "src", "python"]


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


def hidden(paths, command, **run):
    """Runs `command` in a mount namespace of its own where each of `paths` looks absent (an
    empty folder over a folder, an empty file over a file), as on a machine without that
    package. Skips where namespaces cannot be made (not root)."""
    mounts = []
    for path in paths:
        if not Path(path).exists():
            pytest.skip(f"{path} is not installed here, so hiding it shows nothing")
        mounts.append(f"mount -t tmpfs none {path}" if Path(path).is_dir() else f"mount --bind /dev/null {path}")
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("needs mount namespaces (root) to hide installed packages")
    script = " && ".join(mounts + ['exec "$@"'])
    return subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *command], capture_output=True, text=True,
                          **run)


GLFW = "/usr/lib/x86_64-linux-gnu/libglfw.so.3.3"


def test_without_glfw_pictures_draw_and_a_window_says_what_to_install():
    code = textwrap.dedent("""
        import korvel
        assert "libglfw" not in open("/proc/self/maps").read()
        picture = korvel.snapshot(korvel.sample(), size=(80, 60))
        assert (picture.array[..., :3] != picture.array[0, 0, :3]).any(axis=2).mean() > 0.05
        try:
            korvel.Window(64, 48, True)
        except RuntimeError as error:
            print(error)
        else:
            raise SystemExit("a visible window opened without GLFW")
        """)
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    run = hidden([GLFW], [sys.executable, "-c", code], env=environment, timeout=120)
    assert run.returncode == 0, run.stderr[-3000:]
    message = run.stdout.strip().splitlines()[-1]
    assert message.startswith("Could not initialize glfw. Windows on a display need GLFW, and libglfw.so.3 could not be loaded")
    assert "apt-get install libglfw3" in message and "dnf install glfw" in message
    assert "Hidden windows (isVisible=False) need no GLFW." in message


def test_a_build_without_its_packages_names_them_all_at_once(tmp_path):
    # glm and GLFW by their CMake files, libdeflate by its pkg-config file.
    missing = ["/usr/share/cmake/glm", "/usr/lib/x86_64-linux-gnu/cmake/glfw3",
               "/usr/lib/x86_64-linux-gnu/pkgconfig/libdeflate.pc"]
    run = hidden(missing, ["cmake", "-S", str(ROOT), "-B", str(tmp_path), "-DKORVEL_BUILD_MODULE=OFF"], timeout=120)
    assert run.returncode != 0
    assert "sudo apt-get install libglfw3-dev libglm-dev libdeflate-dev\n" in run.stderr
    assert "sudo dnf install glfw-devel glm-devel libdeflate-devel\n" in run.stderr
    assert "sudo pacman -S glfw glm libdeflate\n" in run.stderr
    # Nothing present is named, and CMake's own message about the first missing package is gone.
    assert "libstb-dev" not in run.stderr and "Could not find a package configuration file" not in run.stderr
