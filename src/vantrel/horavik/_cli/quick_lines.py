"""The plain command lines of ``now`` and ``convert``, read without argparse.

argparse, with the re and gettext it brings, costs more of the tool's
start-up than everything else it does for ``horavik now UTC``.  A command
line made only of the words these two commands take, written out in full, is
read here into what argparse would have made of it; any other (a help
option, an abbreviated or unknown option, a value that looks like an option,
a missing value, a second TIME) returns None and goes to argparse, which
reads it or says what is wrong with it exactly as before.
"""

from __future__ import annotations

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from argparse import Namespace
    from collections.abc import Sequence
else:

    class Namespace:
        """argparse's record of parsed values, without argparse."""

        def __init__(self, **values: object) -> None:
            self.__dict__.update(values)


__all__ = ["parsed"]


def _now(words: Sequence[str]) -> dict[str, object] | None:
    keys: list[str] = []
    json = ended = False
    for word in words:
        if word == "--json":
            json = True
            ended = bool(keys)
        elif word.startswith("-") or ended:
            # argparse takes the keys in one run: a key after a --json that
            # follows keys is its error to report.
            return None
        else:
            keys.append(word)
    return {"keys": keys, "json": json}


def _convert(words: Sequence[str]) -> dict[str, object] | None:
    times: list[str] = []
    targets: list[str] = []
    source: str | None = None
    fold: int | None = None
    json = False
    rest = iter(words)
    for word in rest:
        if word == "--json":
            json = True
            continue
        if not word.startswith("-"):
            times.append(word)
            continue
        name, equals, value = word.partition("=")
        if not equals:
            value = next(rest, "-")
        if value.startswith("-"):
            return None
        if name == "--from":
            source = value
        elif name == "--to":
            targets.append(value)
        elif name == "--fold" and value in ("0", "1"):
            fold = int(value)
        else:
            return None
    if len(times) != 1:
        return None
    return {
        "time": times[0],
        "source": source,
        "to": targets or None,
        "fold": fold,
        "json": json,
    }


_READERS = {"now": _now, "convert": _convert}


def parsed(argv: Sequence[str]) -> Namespace | None:
    """What argparse makes of ``argv`` when it is a plain ``now`` or
    ``convert`` line, with ``run`` the command's; None for any other."""
    position = 0
    while position < len(argv) and argv[position] == "--json":
        position += 1
    if position == len(argv) or argv[position] not in _READERS:
        return None
    command = argv[position]
    values = _READERS[command](argv[position + 1 :])
    if values is None:
        return None
    if position:
        values["json"] = True
    import importlib

    module = importlib.import_module(f"{__package__}.commands.{command}")
    return Namespace(command=command, run=module.run, **values)
