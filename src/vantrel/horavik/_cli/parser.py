"""The command line: the options every command shares, --version, and each
command's own arguments, with bad usage reported in one line."""

from __future__ import annotations

import argparse
import re
import sys
from collections.abc import Sequence
from typing import Any, NoReturn, Protocol

from .commands import completion, convert, info, now, transitions
from .commands import list as list_command
from .output import Output


class _Command(Protocol):
    """What the parser needs of a command module."""

    NAME: str
    SUMMARY: str
    DESCRIPTION: str

    def add_arguments(self, parser: argparse.ArgumentParser) -> None: ...

    def run(self, args: argparse.Namespace) -> Output: ...


# In the order the help lists them.
_COMMANDS: tuple[_Command, ...] = (
    now,
    convert,
    transitions,
    list_command,
    info,
    completion,
)


class _Parser(argparse.ArgumentParser):
    """Reports bad usage in one line, with status 2."""

    def __init__(self, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        # A negative offset such as -05:00 is a value (of --to), not an
        # option; argparse takes only plain negative numbers so.
        self._negative_number_matcher = re.compile(
            r"^-\d+$|^-\d*\.\d+$|^-\d\d?(?::?\d\d)?$"
        )

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"horavik: error: {message} (see '{self.prog} --help')\n")


def _version() -> str:
    try:
        from .. import __version__
    except ImportError:
        # Read from the installed metadata only when asked: the import is
        # not free, and start-up time counts.
        from importlib.metadata import PackageNotFoundError, version

        try:
            return version("vantrel-horavik")
        except PackageNotFoundError:
            return "(version unknown)"
    return __version__


class _VersionAction(argparse.Action):
    """--version, with the version looked up only when it is asked for."""

    def __init__(
        self, option_strings: Sequence[str], dest: str, help: str | None = None
    ) -> None:
        super().__init__(
            option_strings, dest, nargs=0, default=argparse.SUPPRESS, help=help
        )

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: object,
        option_string: str | None = None,
    ) -> NoReturn:
        sys.stdout.write(f"horavik {_version()}\n")
        parser.exit(0)


_JSON_HELP = "print JSON (stable keys, ISO 8601 times) instead of text"


def build_parser() -> argparse.ArgumentParser:
    """The parser of the whole command line; each command's ``run`` is the
    default ``run`` of the namespace it parses."""
    common = _Parser(add_help=False)
    common.add_argument(
        "--json", action="store_true", default=argparse.SUPPRESS, help=_JSON_HELP
    )
    parser = _Parser(
        prog="horavik",
        description="Look at time zones: current times, conversions,"
        " transitions and zone data.",
        epilog="Each command has its own --help. --json may come before the"
        " command or after it.",
    )
    parser.add_argument("--json", action="store_true", help=_JSON_HELP)
    parser.add_argument(
        "--version", action=_VersionAction, help="print the version and exit"
    )
    commands = parser.add_subparsers(
        title="commands", metavar="COMMAND", dest="command", required=True
    )
    for command in _COMMANDS:
        sub = commands.add_parser(
            command.NAME,
            parents=[common],
            help=command.SUMMARY,
            description=command.DESCRIPTION,
        )
        sub.set_defaults(run=command.run)
        command.add_arguments(sub)
    return parser
