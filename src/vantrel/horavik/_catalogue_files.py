"""The data files beside the zone files, read once and kept while unchanged.

A zone root may hold, besides its TZif files, ``tzdata.zi`` (whose first line
states the data's release and whose ``L TARGET LINK`` lines are the links),
``zone1970.tab``, ``zone.tab``, ``iso3166.tab`` and, in releases from 2023
on, ``zonenow.tab``.  Each file is looked for in the roots of TZPATH in
order, then in the tzdata package; the first copy found is read and parsed on
first use and kept, keyed by its path and its stat, so that a reset_tzpath()
that changes where it is found, or a change of the file itself, is seen at
the next call, and nothing is read again otherwise.

A damaged line (too few fields, bad coordinates) is kept aside rather than
refused: only a question that needs it raises, with a ValueError that names
the file and the line (see ``DamagedLine``).
"""

from __future__ import annotations

import os
import stat

from . import _tzpath

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable

ZI_FILE = "tzdata.zi"
ZONE1970_FILE = "zone1970.tab"
ZONE_FILE = "zone.tab"
ISO3166_FILE = "iso3166.tab"
ZONENOW_FILE = "zonenow.tab"


class DamagedLine:
    """A line of a data file that could not be read, and why."""

    __slots__ = ("names", "number", "path", "reason", "text")

    def __init__(
        self, path: str, number: int, text: str, reason: str, names: list[str]
    ) -> None:
        self.path = path
        self.number = number
        self.text = text
        self.reason = reason
        self.names = names  # the keys or codes the line still shows

    def may_concern(self, name: str) -> bool:
        """Whether the line could have been about ``name``: one of its names
        is ``name`` or the start of it (the rest cut off), in any case."""
        wanted = name.casefold()
        return any(wanted.startswith(word.casefold()) for word in self.names)

    def error(self) -> ValueError:
        return ValueError(
            f"{self.path}, line {self.number}: {self.reason}: {self.text!r}"
        )


def raise_if_needed(damaged: Iterable[DamagedLine], name: str | None = None) -> None:
    """Raise for the first damaged line that ``name`` may need (any, when
    ``name`` is None: the question needs every line)."""
    for line in damaged:
        if name is None or line.may_concern(name):
            raise line.error()


def _tzdata_package_dir() -> str | None:
    """The tzdata package's zoneinfo directory, found without importing it."""
    import importlib.util

    try:
        spec = importlib.util.find_spec("tzdata")
    except (ImportError, ValueError):
        return None
    if spec is None or not spec.submodule_search_locations:
        return None
    for location in spec.submodule_search_locations:
        candidate = os.path.join(location, "zoneinfo")
        if os.path.isdir(candidate):
            return candidate
    return None


_package_dir: list[str | None] = []


def tzdata_package_dir() -> str | None:
    # The package does not move while the process runs; looking it up costs
    # more than all the rest of a call.
    if not _package_dir:
        _package_dir.append(_tzdata_package_dir())
    return _package_dir[0]


def roots() -> tuple[str, ...]:
    """Where the data files are looked for, in order."""
    package = tzdata_package_dir()
    return _tzpath.TZPATH if package is None else (*_tzpath.TZPATH, package)


def root_of_key(key: str) -> str | None:
    """The root whose file ``Horavik(key)`` reads: the first of TZPATH that
    holds it, else the tzdata package's when that has it."""
    path = _tzpath.find_tzfile(key)
    if path is not None:
        for root in _tzpath.TZPATH:
            if os.path.join(root, key) == path:
                return root
    package = tzdata_package_dir()
    if package is not None and os.path.isfile(os.path.join(package, key)):
        return package
    return None


# What a file's stat must match for its parse to be used again.
_Signature = tuple[str, int, int, int, int]
_parsed: dict[tuple[str, object], tuple[_Signature, object]] = {}


def _signature(path: str) -> _Signature | None:
    """The path and stat of a regular file, or None when there is none."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    if not stat.S_ISREG(st.st_mode):
        return None
    return (path, st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _located(name: str, in_roots: Iterable[str] | None) -> _Signature | None:
    # One stat a root tried: system calls are most of what a kept answer costs.
    for root in roots() if in_roots is None else in_roots:
        signature = _signature(os.path.join(root, name))
        if signature is not None:
            return signature
    return None


def find(name: str, in_roots: Iterable[str] | None = None) -> str | None:
    """The path of the first data file ``name`` of the roots."""
    signature = _located(name, in_roots)
    return None if signature is None else signature[0]


def load[Parsed](
    name: str,
    parser: Callable[[str, list[str]], Parsed],
    in_roots: Iterable[str] | None = None,
) -> Parsed | None:
    """``parser(path, lines)`` of the first data file ``name`` of the roots,
    kept while the file is unchanged; None when no root has one.  A file
    that cannot be read is an OSError naming it."""
    signature = _located(name, in_roots)
    if signature is None:
        return None
    path = signature[0]
    cache_key = (path, parser)
    kept = _parsed.get(cache_key)
    if kept is not None and kept[0] == signature:
        result: Parsed = kept[1]  # type: ignore[assignment]
        return result
    with open(path, encoding="utf-8", errors="replace") as stream:
        lines = stream.read().splitlines()
    result = parser(path, lines)
    _parsed[cache_key] = (signature, result)
    return result


def forget() -> None:
    """Drop everything read, so that the next call reads the files afresh."""
    _parsed.clear()
    _package_dir.clear()


def data_lines(lines: list[str]) -> Iterable[tuple[int, str]]:
    """The numbered lines that are neither blank nor comments."""
    for number, line in enumerate(lines, 1):
        if line.strip() and not line.startswith("#"):
            yield number, line


class TabRow:
    """One row of zone1970.tab, zone.tab or zonenow.tab."""

    __slots__ = ("codes", "comment", "coordinates", "key", "number", "path")

    def __init__(
        self,
        path: str,
        number: int,
        codes: tuple[str, ...],
        coordinates: str,
        key: str,
        comment: str | None,
    ) -> None:
        self.path = path
        self.number = number
        self.codes = codes
        self.coordinates = coordinates
        self.key = key
        self.comment = comment

    def position(self) -> tuple[float, float]:
        """Latitude and longitude in degrees, from ±DDMM±DDDMM or
        ±DDMMSS±DDDMMSS; a ValueError naming the line when they are bad."""
        text = self.coordinates
        # The longitude starts at the second sign.
        split = max(text.rfind("+"), text.rfind("-"))
        found = None
        if split > 0:
            found = _angle(text[:split], 2, 90), _angle(text[split:], 3, 180)
        if found is None or found[0] is None or found[1] is None:
            raise DamagedLine(
                self.path, self.number, text, "bad coordinates", []
            ).error()
        return found[0], found[1]


def _angle(text: str, degree_digits: int, limit: int) -> float | None:
    sign, digits = text[:1], text[1:]
    if sign not in ("+", "-") or not digits.isascii() or not digits.isdigit():
        return None
    if len(digits) not in (degree_digits + 2, degree_digits + 4):
        return None
    degrees, minutes = int(digits[:degree_digits]), int(digits[degree_digits:][:2])
    seconds = int(digits[degree_digits + 2 :] or 0)
    if minutes > 59 or seconds > 59:
        return None
    value = degrees + minutes / 60 + seconds / 3600
    if value > limit:
        return None
    return -value if sign == "-" else value


class TabFile:
    """The rows of a zone table, and the lines too damaged to be rows."""

    __slots__ = ("damaged", "path", "rows")

    def __init__(self, path: str, rows: list[TabRow], damaged: list[DamagedLine]):
        self.path = path
        self.rows = rows
        self.damaged = damaged


def parse_tab(path: str, lines: list[str]) -> TabFile:
    rows: list[TabRow] = []
    damaged: list[DamagedLine] = []
    for number, line in data_lines(lines):
        fields = line.split("\t")
        if len(fields) < 3 or not all(fields[:3]):
            names = [fields[0], *fields[0].split(","), *fields[2:3]]
            damaged.append(DamagedLine(path, number, line, "too few fields", names))
            continue
        codes = tuple(fields[0].split(","))
        comment = fields[3] if len(fields) > 3 and fields[3] else None
        rows.append(TabRow(path, number, codes, fields[1], fields[2], comment))
    return TabFile(path, rows, damaged)


class CountryFile:
    """iso3166.tab: the country names by upper-case code."""

    __slots__ = ("damaged", "names")

    def __init__(self, names: dict[str, str], damaged: list[DamagedLine]) -> None:
        self.names = names
        self.damaged = damaged


def parse_countries(path: str, lines: list[str]) -> CountryFile:
    names: dict[str, str] = {}
    damaged: list[DamagedLine] = []
    for number, line in data_lines(lines):
        code, _, name = line.partition("\t")
        if not name or len(code) != 2:
            damaged.append(
                DamagedLine(path, number, line, "too few fields", [code.strip()])
            )
            continue
        names[code.upper()] = name.strip()
    return CountryFile(names, damaged)


class ZiFile:
    """What tzdata.zi says: its release, its zones and its links."""

    __slots__ = (
        "by_target",
        "by_text",
        "damaged",
        "link_lines",
        "links",
        "path",
        "version",
        "zones",
    )

    def __init__(self, path: str) -> None:
        self.path = path
        self.version: str | None = None
        self.zones: set[str] = set()
        # Each link's target, and the line that gives it.
        self.links: dict[str, str] = {}
        self.link_lines: dict[str, int] = {}
        self.damaged: list[DamagedLine] = []
        # Built on first use by the catalogue: the links of each zone, and
        # every name by its text without case or spaces.
        self.by_target: dict[str, list[str]] | None = None
        self.by_text: dict[str, str] | None = None


def parse_zi(path: str, lines: list[str]) -> ZiFile:
    zi = ZiFile(path)
    if lines and lines[0].startswith("# version "):
        zi.version = lines[0].removeprefix("# version ").strip() or None
    for number, line in enumerate(lines, 1):
        if line.startswith("Z"):
            words = line.split()
            if words[0] != "Z" or len(words) < 3:
                zi.damaged.append(
                    DamagedLine(path, number, line, "a damaged Zone line", words[1:])
                )
            else:
                zi.zones.add(words[1])
        elif line.startswith("L"):
            words = line.split()
            if words[0] != "L" or len(words) != 3:
                zi.damaged.append(
                    DamagedLine(path, number, line, "a damaged Link line", words[1:])
                )
            else:
                zi.links[words[2]] = words[1]
                zi.link_lines[words[2]] = number
    return zi


def link_target(zi: ZiFile, key: str) -> str:
    """Where the chain of links from ``key`` ends (``key`` itself when it is
    no link); a ValueError naming a line of the chain when it loops."""
    seen: list[str] = []
    name = key
    while name in zi.links:
        if name in seen:
            raise DamagedLine(
                zi.path,
                zi.link_lines[name],
                f"L {zi.links[name]} {name}",
                "a loop of links",
                [],
            ).error()
        seen.append(name)
        name = zi.links[name]
    return name
