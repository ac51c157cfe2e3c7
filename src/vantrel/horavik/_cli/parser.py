"""The command line: the options every command shares, --version, and each
command's own arguments, with bad usage reported in one line."""

from __future__ import annotations

import argparse
import importlib
import re
import sys

from .output import terminal_columns

# True only to type checkers: typing costs the tool's start-up more than its
# own modules do.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any, NoReturn, Protocol

    from .output import Output

    class _Command(Protocol):
        """What the parser needs of a command module."""

        NAME: str
        SUMMARY: str
        DESCRIPTION: str

        def add_arguments(self, parser: argparse.ArgumentParser) -> None: ...

        def run(self, args: argparse.Namespace) -> Output: ...

    from .commands import completion, convert, info, now, transitions, vtimezone
    from .commands import list as list_command

    # Holds each command module to _Command for the type checker; the tool
    # imports a module only when its command is named.
    _CHECKED_COMMANDS: tuple[_Command, ...] = (
        now,
        convert,
        transitions,
        list_command,
        info,
        vtimezone,
        completion,
    )


# In the order the help lists them; each is the module of that name in
# .commands, imported only when the parser needs it.
_COMMAND_NAMES = (
    "now",
    "convert",
    "transitions",
    "list",
    "info",
    "vtimezone",
    "completion",
)


def _command(name: str) -> _Command:
    module: Any = importlib.import_module(f"{__package__}.commands.{name}")
    command: _Command = module
    return command


class _Formatter(argparse.HelpFormatter):
    """argparse's own layout, with the terminal's width found without
    shutil: argparse makes a formatter for every argument it is given, and
    shutil's import (bz2, lzma, zlib with it) would be a good part of the
    tool's start-up."""

    def __init__(self, prog: str) -> None:
        super().__init__(prog, width=terminal_columns() - 2)


class _Parser(argparse.ArgumentParser):
    """Reports bad usage in one line, with status 2."""

    def __init__(self, **kwargs: Any) -> None:
        kwargs.setdefault("formatter_class", _Formatter)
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


def _data_release() -> str:
    """The release of the zone data that zones are read from."""
    from .._catalogue import tzdata_version

    try:
        release = tzdata_version()
    except (OSError, ValueError):
        release = None
    return f"zone data {release}" if release else "zone data of no stated release"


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
        sys.stdout.write(f"horavik {_version()} ({_data_release()})\n")
        parser.exit(0)


_JSON_HELP = "print JSON (stable keys, ISO 8601 times) instead of text"


def command_named(argv: Sequence[str]) -> str | None:
    """The command that ``argv`` runs, when nothing before it but --json
    could need the other commands (--help lists them all)."""
    for word in argv:
        if word != "--json":
            return word if word in _COMMAND_NAMES else None
    return None


def build_parser(only: str | None = None) -> argparse.ArgumentParser:
    """The parser of the whole command line; each command's ``run`` is the
    default ``run`` of the namespace it parses.

    With ``only``, a command's name, the parser knows that command alone:
    building them all would be most of the tool's start-up, and a command
    line that names its command needs no other."""
    common = _Parser(add_help=False)
    common.add_argument(
        "--json", action="store_true", default=argparse.SUPPRESS, help=_JSON_HELP
    )
    parser = _Parser(
        prog="horavik",
        description="Look at time zones: current times, conversions,"
        " transitions, zone data and iCalendar VTIMEZONE blocks.",
        epilog="Each command has its own --help. --json may come before the"
        " command or after it.",
    )
    parser.add_argument("--json", action="store_true", help=_JSON_HELP)
    parser.add_argument(
        "--version",
        action=_VersionAction,
        help="print the version and the zone data's release, and exit",
    )
    commands = parser.add_subparsers(
        title="commands", metavar="COMMAND", dest="command", required=True
    )
    for name in _COMMAND_NAMES if only is None else (only,):
        command = _command(name)
        sub = commands.add_parser(
            command.NAME,
            parents=[common],
            help=command.SUMMARY,
            description=command.DESCRIPTION,
        )
        sub.set_defaults(run=command.run)
        command.add_arguments(sub)
    return parser
