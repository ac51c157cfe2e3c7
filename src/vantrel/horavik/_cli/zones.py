"""The zones a command line names: a key, a fixed UTC offset, a zone file,
the system's local zone or a TZ rule, and the keys an unknown one may have
meant."""

from __future__ import annotations

import os
from datetime import UTC, timedelta, timezone, tzinfo

from .. import Horavik, HoravikNotFoundError
from .._tzpath import _open_regular_stream
from .errors import NO_ZONE_DATA, CommandError, shown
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
    from .._catalogue import close_keys

    try:
        return close_keys(key)
    except (OSError, ValueError):
        return []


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
    from .. import available_timezones

    try:
        if not available_timezones():
            return NO_ZONE_DATA
    except OSError:
        pass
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


def open_zone_file(path: str) -> IO[bytes]:
    """``path`` opened for reading bytes if it is a regular file; anything
    else, a FIFO above all, is an OSError rather than a wait for ever."""
    return _open_regular_stream(path)


def machine_zone() -> tuple[str, Horavik]:
    """The machine's zone (see local_zone), with the name to show it by: its
    key, else the TZ setting or the file it was read from."""
    from .._local_zone import local_zone

    setting = os.environ.get("TZ")
    try:
        zone = local_zone()
    except OSError as error:
        if isinstance(error.filename, str):
            message = f"cannot read {error.filename!r}: {error.strerror}"
        else:
            message = f"cannot read the machine's zone: {error}"
        raise CommandError(message) from None
    except ValueError as error:
        # A TZ that is no key, file or rule carries the rule's fault as cause.
        if setting is None or not isinstance(error.__cause__, ValueError):
            raise CommandError(f"cannot read the machine's zone: {error}") from None
        raise CommandError(
            f"TZ={shown(setting)} is no zone key, zone file or TZ rule"
            f" ({_rule_fault(error.__cause__)}). {TZ_FORMS}; or give a key, as in"
            " 'horavik now Europe/Paris'"
        ) from None
    if zone.key is not None:
        return zone.key, zone
    return (setting.removeprefix(":") if setting else "/etc/localtime"), zone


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
