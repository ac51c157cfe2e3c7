"""The ``horavik`` command: zones and times from a shell.

Every answer comes from Horavik's public queries: ``now`` reads wall times
through ``utcoffset``/``dst``/``tzname`` and ``fromutc``, ``convert`` asks
the zone too whether a wall time repeats or falls in a gap and which change
makes it so, and ``transitions`` lists the zone's changes, the rule after its
last listed transition included.  ``info`` puts the zone's rule into words
and reads the TZif data itself only to count what the file lists.

Exit status: 0 on success, 1 for an unknown zone or an input that is not a
time, 2 for bad usage; every failure is one line on stderr, and so is every
warning.

Offsets are written with the ASCII hyphen-minus (UTC-05:00), as in the JSON,
the zone abbreviations (-05) and the offsets --to takes, so that what the
tool prints can be grepped for and pasted back into it.

This module runs a command line; ``quick_lines`` reads the plain ones of
now and convert, ``parser`` every other, each module of ``commands`` does one
command, and the rest serve them.
"""

from __future__ import annotations

import os
import sys
import warnings

from .errors import CommandError, UsageError
from .quick_lines import parsed

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable, Sequence
    from typing import IO

    from .output import Output
    from .rule_words import describe_tz_string

__all__ = ["describe_tz_string", "main"]


def __getattr__(name: str) -> object:
    # Imported when asked for: the commands that need no rule in words
    # start sooner without it.
    if name == "describe_tz_string":
        from .rule_words import describe_tz_string

        return describe_tz_string
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _fail(message: str) -> None:
    sys.stderr.write(f"horavik: error: {message}\n")


def _show_warning(
    message: Warning | str,
    category: type[Warning],
    filename: str,
    lineno: int,
    file: IO[str] | None = None,
    line: str | None = None,
) -> None:
    """Warnings as one line each, like the errors, without a source line."""
    text = " ".join(str(message).split())
    (sys.stderr if file is None else file).write(f"horavik: warning: {text}\n")


def _write(text: str) -> None:
    if not text:
        return
    encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
    try:
        text.encode(encoding)
    except UnicodeEncodeError:
        # A file name the terminal's encoding cannot show: escaped, not a
        # traceback.
        text = text.encode(encoding, "backslashreplace").decode(encoding)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line ``argv`` (default: ``sys.argv[1:]``) and return
    the exit status."""
    with warnings.catch_warnings():
        warnings.showwarning = _show_warning
        return _main(argv)


def _main(argv: Sequence[str] | None) -> int:
    if argv is None:
        argv = sys.argv[1:]
    args = parsed(argv)
    if args is None:
        # Any line but a plain now or convert: argparse reads it, or says
        # what is wrong with it.
        from .parser import build_parser, command_named

        parser = build_parser(only=command_named(argv))
        try:
            args = parser.parse_args(argv)
        except SystemExit as stop:
            return stop.code if isinstance(stop.code, int) else 2
    run: Callable[[argparse.Namespace], Output] = args.run
    try:
        output = run(args)
    except CommandError as error:
        _fail(str(error))
        return 1
    except UsageError as error:
        _fail(f"{error} (see 'horavik {args.command} --help')")
        return 2
    if output.note:
        sys.stderr.write(f"horavik: {output.note}\n")
    try:
        if args.json:
            import json

            _write(json.dumps(output.data, indent=2))
        else:
            _write(output.text)
    except BrokenPipeError:
        # The reader went away (as with "horavik list | head"): say nothing
        # more, and keep the interpreter from failing to flush at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return 0
