"""Reading TZif zone data, from a file or from the tzdata package.

``load_data`` turns the bytes of a TZif file (versions 1 to 4; later versions
read as 4) into the plain tables the native core builds a zone from; the
reading is the core's own, which the core also uses directly.  It trusts
nothing in the file: every count is checked against the bytes really there
before anything is read, and every fault is a ValueError that says what is
wrong.

A file with leap-second records (the "right" zones) counts leap seconds in
its transition times; they are converted to POSIX time with the file's own
records, since datetime has no leap seconds, so that such a file answers as
its POSIX counterpart does.
"""

from __future__ import annotations

from ._tzpath import validate_key

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, Protocol

    class _BinaryReader(Protocol):
        def read(self) -> bytes: ...


__all__ = ["HoravikNotFoundError", "TZifData", "load_data", "load_tzdata"]

# What one data block holds: (type_indices, transition_times, utc_offsets,
# dst_flags, abbreviations).
_BlockTables = tuple[
    tuple[int, ...],
    tuple[int, ...],
    tuple[int, ...],
    tuple[bool, ...],
    tuple[str, ...],
]
# The block's tables and the footer's tz_string: see load_data.
TZifData = tuple[*_BlockTables, bytes | None]


class HoravikNotFoundError(KeyError):
    """No zone data could be found for a key.

    ``key`` is the key that was asked for (None when the error was made
    without one).  The message suggests the key that was likely meant: the
    one that differs only in case, else close spellings; they are looked up
    only when the message is shown, so a program that tries keys in turn
    pays nothing for them.
    """

    key: str | None

    def __init__(self, *args: object, key: str | None = None) -> None:
        super().__init__(*args)
        self.key = key

    def __str__(self) -> str:
        # KeyError shows a lone argument as its repr, which would wrap the
        # whole message in quotes.
        if len(self.args) != 1:
            return super().__str__()
        message = str(self.args[0])
        if not isinstance(self.key, str):
            return message
        try:
            from ._catalogue import close_keys

            names = [repr(name) for name in close_keys(self.key)]
        except Exception:  # a damaged catalogue must not hide the error itself
            names = []
        if not names:
            return message
        choices = (
            names[0] if len(names) == 1 else f"{', '.join(names[:-1])} or {names[-1]}"
        )
        return f"{message}; did you mean {choices}?"


class _NotTZifError(ValueError):
    """The data does not start with the TZif magic: it is some other kind of
    file, not a damaged zone, so a key that names it names no zone."""


def load_tzdata(key: str) -> IO[bytes]:
    """Open the file of ``key`` in the tzdata package, for reading bytes."""
    validate_key(key)
    # Imported only for this fallback: see _tzpath._tzdata_keys.
    import importlib.resources

    try:
        resource = importlib.resources.files("tzdata.zoneinfo")
    except ImportError:
        hint = " (the tzdata package is not installed)" if _package_has(key) else ""
        raise HoravikNotFoundError(
            f"No time zone found with key {key!r}{hint}", key=key
        ) from None
    for part in key.split("/"):
        resource = resource.joinpath(part)
    try:
        found = resource.is_file()
    except OSError:  # a name too long for the file system, for one
        found = False
    if not found:
        raise HoravikNotFoundError(f"No time zone found with key {key!r}", key=key)
    return resource.open("rb")


# The areas of the IANA names, and the few names that stand alone which a
# person is likely to try: what the tzdata package holds, when no catalogue
# says.
_AREAS = frozenset(
    "Africa America Antarctica Arctic Asia Atlantic Australia Brazil Canada"
    " Chile Etc Europe Indian Mexico Pacific US".split()
)
_SINGLE_NAMES = frozenset({"UTC", "GMT", "EST5EDT", "CST6CDT", "MST7MDT", "PST8PDT"})


def _package_has(key: str) -> bool:
    """Whether the tzdata package would hold ``key``: the catalogue of a root
    (its tzdata.zi) lists it, or, with no catalogue, the key has the form
    of an IANA name."""
    from . import _catalogue_files as files

    try:
        zi = files.load(files.ZI_FILE, files.parse_zi)
    except (OSError, ValueError):
        zi = None
    if zi is not None:
        return key in zi.zones or key in zi.links
    area, slash, place = key.partition("/")
    return (area in _AREAS and bool(slash) and bool(place)) or key in _SINGLE_NAMES


def _read_tzif(data: bytes, /) -> TZifData:
    """The core's TZif reader, which the core puts in this place as it loads
    (the package's import loads it first)."""
    raise RuntimeError("the vantrel.horavik._choravik module is not loaded")


def load_data(fobj: _BinaryReader) -> TZifData:
    """Read a whole TZif file from ``fobj``.

    Returns ``(type_indices, transition_times, utc_offsets, dst_flags,
    abbreviations, tz_string)``: one type index (a raw byte, not checked
    against the number of types) and one UTC time per transition, in POSIX
    time even when the file counts leap seconds; one UTC offset, DST flag and
    abbreviation per local time type; and the footer's TZ string as bytes, or
    None for a version 1 file, which has no footer.
    Version 2 and later files are read from their 64-bit block.
    """
    data = fobj.read()
    if isinstance(data, bytearray):
        data = bytes(data)
    if not isinstance(data, bytes):
        raise TypeError(f"TZif data must be read as bytes, not {type(data).__name__}")
    try:
        return _read_tzif(data)
    except ValueError as error:
        if data.startswith(b"TZif"):
            raise
        # Data that does not even start with the magic is some other file.
        raise _NotTZifError(*error.args) from None
