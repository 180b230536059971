"""How the korvel command helps its user: examples that parse, defaults as written, a pointer to
the help after a mistake, shell completion, --quiet and --verbose, and one progress bar."""
import fcntl
import os
import pty
import re
import shlex
import struct
import subprocess
import sys
import termios

import meshio
import pytest

import korvel as package
from conftest import without_display
from korvel.cli import build_parser

KORVEL = [sys.executable, "-m", "korvel"]
COMMANDS = ["view", "snapshot", "record", "info", "serve", "completion"]


def korvel(*args, cwd=None, **run):
    return subprocess.run(KORVEL + [str(a) for a in args], cwd=cwd, env=without_display(), capture_output=True,
                          text=True, timeout=120, **run)


def example_commands(help_text):
    """The commands of a help's examples: each line's `korvel ...`, up to a pipe or a comment
    (set off by two spaces or more)."""
    examples = help_text.split("examples:\n", 1)[1]
    for line in examples.splitlines():
        command = re.split(r"\s{2,}|\s\|\s|\s>>?\s", line.strip())[0]
        if command.startswith("korvel ") and "COMMAND" not in command:
            yield shlex.split(command)[1:]


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_has_examples_that_parse_and_round_defaults(command):
    help_text = korvel(command, "--help").stdout
    examples = list(example_commands(help_text))
    assert len(examples) >= 2
    for words in examples:
        args = build_parser().parse_args(words)  # a UserError if an example no longer parses
        assert args.command == command
    # Single-precision facts print as they were written (0.15, not 0.15000000596046448).
    assert not re.findall(r"\d\.\d{7,}", help_text)


def test_a_mistake_ends_in_one_line_that_points_to_the_help(tmp_path):
    for args, words in [(["record", "--bogus", "-o", "x"], "unrecognized arguments: --bogus"),
                        (["snapshot", "--view", "top", "-o", "x.png"], "invalid choice: 'top'"),
                        (["info"], "the following arguments are required: MESH")]:
        result = korvel(*args, cwd=tmp_path)
        assert result.returncode == 2
        assert result.stderr.count("\n") == 1 and words in result.stderr
        assert result.stderr.endswith(f" (see 'korvel {args[0]} --help')\n")


def test_bash_completes_commands_options_and_choices(tmp_path):
    script = tmp_path / "korvel.bash"
    script.write_text(korvel("completion", "bash").stdout)

    def completions(*words):
        line = " ".join(["korvel", *words])
        code = (f"source {shlex.quote(str(script))}; COMP_WORDS=({line}); COMP_CWORD={len(words)}; "
                f"COMP_LINE={shlex.quote(line)}; COMP_POINT={len(line)}; _shtab_korvel; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
        return subprocess.run(["bash", "-c", code], capture_output=True, text=True, check=True).stdout.split()

    assert "snapshot" in completions("sn") and "serve" not in completions("sn")
    assert completions("snapshot", "--vie") == ["--view"]
    assert set(completions("snapshot", "--view", "")) == {"iso", "+x", "-x", "+y", "-y", "+z", "-z"}
    for shell in ("zsh", "fish", "tcsh"):
        generated = korvel("completion", shell)
        assert generated.returncode == 0 and "snapshot" in generated.stdout and "--view" in generated.stdout


def test_quiet_says_nothing_and_verbose_says_what_was_read(tmp_path):
    quiet = korvel("snapshot", "-o", "a.png", "--size", "80x60", "-q", cwd=tmp_path)
    assert quiet.returncode == 0 and quiet.stdout == quiet.stderr == ""
    assert (tmp_path / "a.png").read_bytes()[:4] == b"\x89PNG"
    refused = korvel("snapshot", "-o", "b.vtk", "--size", "80x60", "-q", cwd=tmp_path)  # errors are still said
    assert refused.returncode == 2 and refused.stderr.startswith("korvel: error: b.vtk: korvel writes pictures as .png")
    points, tets = package.block(2)
    meshio.write(tmp_path / "block.vtu", meshio.Mesh(points.astype(float), [("tetra", tets)]))
    verbose = korvel("snapshot", "block.vtu", "-o", "c.png", "--size", "80x60", "-v", cwd=tmp_path)
    assert verbose.returncode == 0
    assert re.search(rf"korvel: read block.vtu in \d+\.\d\d s: {len(points)} points, {len(tets)} tetrahedra\n",
                     verbose.stderr)
    assert verbose.stdout == "Wrote c.png: block.vtu at 80x60\n"


def on_a_terminal(*args, cwd):
    """Runs korvel with a terminal as its standard error, as a user sees it; returns all it printed."""
    main, child = pty.openpty()
    fcntl.ioctl(child, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))  # a terminal has a size
    process = subprocess.Popen(KORVEL + list(args), cwd=cwd, env=without_display(), stdin=subprocess.DEVNULL,
                               stdout=child, stderr=child)
    os.close(child)
    output = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        output += chunk
    os.close(main)
    assert process.wait(timeout=120) == 0, output[-2000:]
    return output.decode(errors="replace")


def test_recording_shows_one_tqdm_bar_and_none_when_quiet(tmp_path):
    from korvel import _native

    total = _native.ORBIT_FRAMES
    shown = on_a_terminal("record", "-o", "frames", "--size", "64x48", cwd=tmp_path)
    # tqdm's bar, drawn again as frames come, ending at the whole orbit.
    assert re.search(rf"100%\|[^|]*\| {total}/{total} \[", shown), shown[-500:]
    assert "frame/s" in shown and "Recording [" not in shown
    assert shown.rstrip().splitlines()[-1].startswith(f"Wrote {total} frames in ")
    quiet = on_a_terminal("record", "-o", "frames", "--size", "64x48", "-q", cwd=tmp_path)
    assert quiet == ""
