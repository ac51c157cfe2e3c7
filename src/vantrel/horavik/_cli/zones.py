"""The zones a command line names: a key, a fixed UTC offset, a zone file,
the system's local zone or a TZ rule, and the keys an unknown one may have
meant."""

from __future__ import annotations

import io
import os
from datetime import UTC, timedelta, timezone, tzinfo

from .. import Horavik, HoravikNotFoundError, available_timezones
from .._tzpath import _open_regular
from .errors import CommandError, shown
from .output import offset_label

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO

KEY_OR_OFFSET_HELP = (
    "a zone key, or a UTC offset such as +05:30, -0800, UTC+2 or Z"
    " (write a negative one as -05:00 or UTC-5)"
)


def _suggestions(key: str) -> list[str]:
    """The known keys ``key`` may have meant: the one that differs only in
    case, else up to three close spellings."""
    import difflib

    wanted = key.casefold()
    try:
        known = {name.casefold(): name for name in available_timezones()}
    except OSError:
        return []
    if wanted in known:
        return [known[wanted]]
    close = difflib.get_close_matches(wanted, known, n=3, cutoff=0.75)
    return [known[name] for name in close]


# GMT+3 as people write it: three hours ahead of UTC, which in the POSIX
# sign of the Etc/GMT keys is Etc/GMT-3.
_GMT_OFFSET = "GMT([+\\-\N{MINUS SIGN}])(\\d{1,2})"
# The Etc/GMT keys run from 14 hours ahead of UTC to 12 behind.
_ETC_HOURS = {"+": 14, "-": 12}


def _gmt_hint(key: str) -> str | None:
    """For a key such as GMT+3: the Etc/ key of that offset, and why its
    sign is the other way round; None for any other key."""
    import re

    found = re.fullmatch(_GMT_OFFSET, key, re.IGNORECASE)
    if found is None:
        return None
    sign, hours_text = found.groups()
    sign, hours = ("+" if sign == "+" else "-"), int(hours_text)
    where = "ahead of" if sign == "+" else "behind"
    offset = f"UTC{sign}{hours}"
    if hours > _ETC_HOURS[sign]:
        return f"no zone named {shown(key)}; {hours} hours {where} UTC is {offset}"
    if hours == 0:
        return f"no zone named {shown(key)}; did you mean 'Etc/GMT' or 'UTC'?"
    posix = f"Etc/GMT{'-' if sign == '+' else '+'}{hours}"
    return (
        f"no zone named {shown(key)}; did you mean {posix!r} or {offset!r}? The"
        f" Etc/GMT keys have the POSIX sign, positive west of Greenwich:"
        f" {posix} is {hours} hour{'s' * (hours != 1)} {where} UTC"
    )


def _not_found(key: str) -> str:
    hint = _gmt_hint(key)
    if hint is not None:
        return hint
    names = [repr(name) for name in _suggestions(key)]
    if not names:
        return f"no zone named {shown(key)} (see 'horavik list' for the known keys)"
    choices = names[0] if len(names) == 1 else f"{', '.join(names[:-1])} or {names[-1]}"
    return f"no zone named {shown(key)}; did you mean {choices}?"


def zone(key: str) -> Horavik:
    """The zone of ``key``, or the command's error that says why not."""
    try:
        return Horavik(key)
    except HoravikNotFoundError:
        raise CommandError(_not_found(key)) from None
    except ValueError as error:
        raise CommandError(str(error)) from None
    except OSError as error:
        raise CommandError(f"cannot read the zone {shown(key)}: {error}") from None


# A fixed offset in place of a key: +05:30, -0800, UTC+2, UTC-05:00 (the
# minus sign U+2212 too, as text pasted from elsewhere may have it). The
# sign is given as the character itself, since re would import unicodedata
# to read \N{...}; re is imported, and the pattern compiled, only for a
# text that has a sign, as a key seldom does.
_SIGNS = "+-\N{MINUS SIGN}"
_OFFSET = "(?:UTC)?([+\\-\N{MINUS SIGN}])" r"(\d{1,2})(?::?(\d\d))?"


def _fixed_offset(text: str) -> tuple[str, tzinfo] | None:
    """The name and zone of the offset ``text``, or None when it is none."""
    if text.upper() == "Z":
        return "UTC", UTC
    if not any(sign in text for sign in _SIGNS):
        return None
    import re

    found = re.fullmatch(_OFFSET, text, re.IGNORECASE)
    if found is None:
        return None
    sign, hours, minutes = found.groups()
    if int(hours) > 23 or int(minutes or 0) > 59:
        raise CommandError(
            f"{shown(text)} is no UTC offset: offsets run from -23:59 to +23:59"
        )
    seconds = (int(hours) * 60 + int(minutes or 0)) * 60 * (-1 if sign != "+" else 1)
    if seconds == 0:
        return "UTC", UTC
    return offset_label(seconds), timezone(timedelta(seconds=seconds))


def zone_or_offset(text: str) -> tuple[str, tzinfo]:
    """A zone key, or a fixed UTC offset, with the name to show it by."""
    return _fixed_offset(text) or (text, zone(text))


def _key_of_path(path: str) -> str | None:
    """The key a zone file is known by, from where it really lies: the part
    of its resolved path after the last "zoneinfo" directory."""
    _, found, key = os.path.realpath(path).rpartition(f"{os.sep}zoneinfo{os.sep}")
    return key.replace(os.sep, "/") if found and key else None


def open_zone_file(path: str) -> IO[bytes]:
    """``path`` opened for reading bytes if it is a regular file; anything
    else, a FIFO above all, is an OSError rather than a wait for ever."""
    fd = _open_regular(path)
    try:
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def _zone_from_path(path: str) -> tuple[str, Horavik]:
    key = _key_of_path(path)
    try:
        with open_zone_file(path) as stream:
            zone = Horavik.from_file(stream, key=key)
    except OSError as error:
        raise CommandError(f"cannot read {path!r}: {error.strerror}") from None
    except ValueError as error:
        raise CommandError(f"{path!r} holds no zone data: {error}") from None
    return key or path, zone


def local_zone() -> tuple[str, tzinfo]:
    """The system's zone, as the C library finds it: the TZ variable (a key,
    a file as ":path" or an absolute path, or a rule such as
    "EST5EDT,M3.2.0,M11.1.0"), else /etc/localtime, else UTC."""
    setting = os.environ.get("TZ")
    if setting is None:
        if os.path.exists("/etc/localtime"):
            return _zone_from_path("/etc/localtime")
        return "UTC", UTC
    if setting in ("", ":"):
        return "UTC", UTC
    name = setting.removeprefix(":")
    if os.path.isabs(name):
        return _zone_from_path(name)
    try:
        return name, Horavik(name)
    except (HoravikNotFoundError, ValueError, OSError):
        pass
    try:
        zone = zone_from_rule(name)
    except ValueError as error:
        raise CommandError(
            f"TZ={shown(setting)} is no zone key, zone file or TZ rule"
            f" ({_rule_fault(error)}). {TZ_FORMS}; or give a key, as in"
            " 'horavik now Europe/Paris'"
        ) from None
    return name, zone


TZ_FORMS = (
    "TZ takes a zone key (Europe/Paris), a zone file as :/path or /path, or"
    " a TZ rule such as EST5EDT,M3.2.0,M11.1.0"
)


def _rule_fault(error: ValueError) -> str:
    """What is wrong with TZ read as a rule, in words: the core's message
    without the bytes it quotes, which the message shows as text already."""
    import re

    text = re.sub(r"(?::\s*|\s+in\s+)b?(['\"]).*\1$", "", str(error), flags=re.DOTALL)
    return f"as a rule: {text[:1].lower()}{text[1:]}"


def zone_from_rule(text: str) -> Horavik:
    """A zone that follows the TZ string ``text`` at all times, or a
    ValueError from the core when ``text`` is not one.

    The core reads the rule, so that what it refuses here is what it refuses
    in a footer: the zone is TZif data with no transitions and ``text`` as
    the footer, which then governs every instant.  The one time type the
    format demands is never consulted, and "-00" says as much."""
    if not text.isascii() or "\n" in text:
        # A footer is one line of ASCII; a newline would end it early.
        raise ValueError("a TZ rule is one line of ASCII characters")
    import struct

    chars = b"-00\0"
    block = struct.pack(">lBB", 0, 0, 0) + chars
    header = b"TZif2" + bytes(15) + struct.pack(">6L", 0, 0, 0, 0, 1, len(chars))
    data = header + block + header + block + b"\n" + text.encode("ascii") + b"\n"
    return Horavik.from_file(io.BytesIO(data))
