"""`korvel completion SHELL`: the script that completes korvel's commands, options and their
choices in that shell, generated from the parser itself (by shtab), so that it never falls
behind the options."""
from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import argparse

SHELLS = ("bash", "zsh", "fish", "tcsh")

EXAMPLES = """\
examples:
  korvel completion bash >> ~/.bashrc                     (or: eval "$(korvel completion bash)")
  korvel completion zsh > "${fpath[1]}/_korvel"
  korvel completion fish > ~/.config/fish/completions/korvel.fish
"""


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    completion = commands.add_parser("completion", help="print the shell completion script for bash, zsh, fish or tcsh",
                                     description="Print a script that completes korvel's commands, options and "
                                                 "their choices in SHELL; load it from the shell's start-up file.",
                                     epilog=EXAMPLES)
    completion.add_argument("shell", choices=SHELLS, metavar="SHELL", help="bash, zsh, fish or tcsh")
    completion.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    import shtab

    script = shtab.complete(args.root, shell=args.shell)
    print(script, end="" if script.endswith("\n") else "\n")
    return 0
