"""``horavik completion``: a shell completion script."""

from __future__ import annotations

import argparse

from ..output import Output

NAME = "completion"
SUMMARY = "a shell completion script"
DESCRIPTION = (
    "Print a script that completes horavik's commands, options and zone"
    " keys in SHELL. For bash, add to ~/.bashrc:"
    ' eval "$(horavik completion bash)". For zsh, save it as _horavik in'
    " a directory of your $fpath (before compinit runs), or add"
    ' eval "$(horavik completion zsh)" after compinit in ~/.zshrc.'
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "shell", metavar="SHELL", choices=("bash", "zsh"), help="bash or zsh"
    )


def run(args: argparse.Namespace) -> Output:
    # Imported here: the parser lists this command, and the script writer is
    # needed only when a script is asked for.
    from ..parser import build_parser
    from ..shell_completion import script

    text = script(args.shell, build_parser())
    return Output(text, {"shell": args.shell, "script": text})
