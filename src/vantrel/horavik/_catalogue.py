"""The zone catalogue: canonical names and aliases, the zones of each
country, where a zone lies, the zones of present-day timekeeping, and the
data's release.

Everything is read from the data files that ship beside the zone files (see
``_catalogue_files``), on first use; no zone query reads any of them.

The lookups by key (``canonical_key``, ``key_aliases``, ``zone_details``,
``tzdata_version``) treat a key as ``Horavik(key)`` does: one that is not a
str is a TypeError, one that is no valid key (empty, absolute, with a ".."
component...) a ValueError, and a valid key that names no zone a
``HoravikNotFoundError``.  ``find_key``, a search, gives None when nothing
matches, whatever the text.
"""

from __future__ import annotations

import os
from datetime import UTC, datetime

from . import _catalogue_files as files
from ._common import HoravikNotFoundError

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable

__all__ = [
    "ZoneDetails",
    "canonical_key",
    "countries",
    "country_name",
    "country_zones",
    "find_key",
    "key_aliases",
    "present_zones",
    "tzdata_version",
    "zone_details",
]


class ZoneDetails(tuple[str, str, tuple[str, ...], float, float, str | None]):
    """Where a zone's tables place it: ``key``, its ``canonical_key``, the
    ``countries`` (ISO 3166 codes) it serves, its principal location's
    ``latitude`` and ``longitude`` in degrees (north and east positive), and
    the tables' ``comment`` (None when they give none)."""

    __slots__ = ()

    def __new__(
        cls,
        key: str,
        canonical_key: str,
        countries: tuple[str, ...],
        latitude: float,
        longitude: float,
        comment: str | None,
    ) -> ZoneDetails:
        return super().__new__(
            cls, (key, canonical_key, countries, latitude, longitude, comment)
        )

    def __getnewargs__(self) -> tuple[object, ...]:
        return tuple(self)

    @property
    def key(self) -> str:
        return self[0]

    @property
    def canonical_key(self) -> str:
        return self[1]

    @property
    def countries(self) -> tuple[str, ...]:
        return self[2]

    @property
    def latitude(self) -> float:
        return self[3]

    @property
    def longitude(self) -> float:
        return self[4]

    @property
    def comment(self) -> str | None:
        return self[5]

    def __repr__(self) -> str:
        return (
            f"ZoneDetails(key={self.key!r}, canonical_key={self.canonical_key!r},"
            f" countries={self.countries!r}, latitude={self.latitude!r},"
            f" longitude={self.longitude!r}, comment={self.comment!r})"
        )


# Known by its public name, as the package exports it.
ZoneDetails.__module__ = "vantrel.horavik"


def _check_str(value: object, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    return value


def _zi() -> files.ZiFile | None:
    return files.load(files.ZI_FILE, files.parse_zi)


def _tab(name: str) -> files.TabFile | None:
    return files.load(name, files.parse_tab)


def _loads(key: str) -> bool:
    """Whether ``Horavik(key)`` finds a file for ``key``."""
    try:
        return files.root_of_key(key) is not None
    except ValueError:  # not a valid key at all
        return False


def _not_found(key: str) -> HoravikNotFoundError:
    return HoravikNotFoundError(f"No time zone found with key {key!r}", key=key)


def _valid_key(key: object) -> str:
    """``key``, when it is a valid key; else the error Horavik(key) gives."""
    from ._tzpath import validate_key

    return validate_key(key)


def canonical_key(key: str) -> str:
    """The canonical name of the zone ``key`` names, from the links of
    ``tzdata.zi``: ``"US/Eastern"`` gives ``"America/New_York"``, and a
    canonical key gives itself, as does a key that loads but that
    ``tzdata.zi`` does not list.  An invalid key is a ValueError, and a
    valid one that names no zone a HoravikNotFoundError."""
    _valid_key(key)
    zi = _zi()
    if zi is not None:
        if key in zi.links:
            return files.link_target(zi, key)
        if key in zi.zones:
            return key
        files.raise_if_needed(zi.damaged, key)
    if _loads(key):
        return key
    raise _not_found(key)


def key_aliases(key: str) -> list[str]:
    """Every link to the zone of ``key``, sorted: the other names it loads
    by (``key`` among them when it is a link itself).  An invalid key is a
    ValueError, and a valid one that names no zone a HoravikNotFoundError."""
    target = canonical_key(key)
    zi = _zi()
    if zi is None:
        return []
    files.raise_if_needed(zi.damaged, target)
    if zi.by_target is None:
        by_target: dict[str, list[str]] = {}
        for link in sorted(zi.links):
            try:
                by_target.setdefault(files.link_target(zi, link), []).append(link)
            except ValueError:
                continue  # a loop of other links, which never reaches a zone
        zi.by_target = by_target
    return list(zi.by_target.get(target, ()))


def _known_keys() -> Iterable[str]:
    zi = _zi()
    if zi is not None:
        yield from zi.zones
        yield from zi.links


def _normal(text: str) -> str:
    return "_".join(text.strip().split()).casefold()


def find_key(text: str) -> str | None:
    """The key a person meant by ``text``, matched without regard to case
    or to spaces in place of underscores (``"america/new york"`` gives
    ``"America/New_York"``); text without a "/" may also be the last part
    of a key (``"new york"``, ``"Paris"``), when only one zone's keys end
    so (``"Indianapolis"`` gives the canonical ``"America/Indiana/Indianapolis"``,
    not its link ``"America/Indianapolis"``).  None when no zone, or more
    than one, has such a name; a search, it gives None for any text that
    is no key at all."""
    _check_str(text, "text")
    zi = _zi()
    if zi is not None and (text in zi.zones or text in zi.links):
        return text
    wanted = _normal(text)
    if zi is not None:
        if zi.by_text is None:
            names = sorted({*zi.zones, *zi.links})
            zi.by_text = {_normal(name): name for name in names}
        found = zi.by_text.get(wanted)
        if found is not None:
            return found
    # Zones that tzdata.zi does not list, on a root of one's own.
    from ._tzpath import available_timezones

    try:
        keys = available_timezones()
    except OSError:
        keys = set()
    if text in keys:
        return text
    found = next((key for key in sorted(keys) if _normal(key) == wanted), None)
    if found is not None or "/" in wanted or not wanted:
        return found
    return _by_last_part(wanted, {*_known_keys(), *keys}, zi)


def _by_last_part(
    wanted: str, keys: Iterable[str], zi: files.ZiFile | None
) -> str | None:
    """The one key whose last part is ``wanted`` (normalised), or the
    canonical one of several that name one zone; else None."""
    fits = sorted(key for key in keys if _normal(key.rpartition("/")[2]) == wanted)
    zones = {_canonical_or_self(key, zi) for key in fits}
    if len(zones) != 1:
        return None
    (zone,) = zones
    if len(fits) == 1:
        return fits[0]
    return zone if zone in fits else None


def close_keys(key: str, limit: int = 3) -> list[str]:
    """The keys ``key`` may have meant: the one it matches without regard to
    case, else up to ``limit`` close spellings."""
    found = find_key(key)
    if found is not None and found != key:
        return [found]
    import difflib

    from ._tzpath import available_timezones

    try:
        names = {*_known_keys(), *available_timezones()}
    except (OSError, ValueError):
        return []
    known = {name.casefold(): name for name in sorted(names)}
    close = difflib.get_close_matches(key.casefold(), known, n=limit, cutoff=0.75)
    return [known[name] for name in close]


def _code(code: object) -> str:
    return _check_str(code, "country code").strip().upper()


def _country_file() -> files.CountryFile | None:
    return files.load(files.ISO3166_FILE, files.parse_countries)


def country_name(code: str) -> str:
    """The name iso3166.tab gives the country ``code`` (ISO 3166 alpha-2, in
    any case); a KeyError for a code it does not list."""
    wanted = _code(code)
    table = _country_file()
    if table is not None:
        if wanted in table.names:
            return table.names[wanted]
        files.raise_if_needed(table.damaged, wanted)
    raise KeyError(code)


def countries() -> dict[str, str]:
    """Every country of iso3166.tab: its name by upper-case code."""
    table = _country_file()
    if table is None:
        return {}
    files.raise_if_needed(table.damaged)
    return dict(table.names)


def _rows_for(table: files.TabFile | None, code: str) -> list[files.TabRow]:
    if table is None:
        return []
    files.raise_if_needed(table.damaged, code)
    return [row for row in table.rows if code in row.codes]


def country_zones(code: str) -> list[str]:
    """The keys of the zones the country ``code`` (ISO 3166 alpha-2, in any
    case) uses: its own entries of zone.tab, then the zones of zone1970.tab
    that serve it too (one zone may serve several countries) and that none
    of those names already.  A country with no zone of its own gives an
    empty list; a code that neither iso3166.tab nor the zone tables know is
    a KeyError, as in pytz."""
    wanted = _code(code)
    own = [row.key for row in _rows_for(_tab(files.ZONE_FILE), wanted)]
    shared = [row.key for row in _rows_for(_tab(files.ZONE1970_FILE), wanted)]
    keys = list(dict.fromkeys(own))
    zi = _zi()
    named = {_canonical_or_self(key, zi) for key in keys}
    for key in shared:
        canonical = _canonical_or_self(key, zi)
        if key not in keys and canonical not in named:
            keys.append(key)
            named.add(canonical)
    if not keys:
        country_name(code)  # the KeyError of an unknown code
    return keys


def _canonical_or_self(key: str, zi: files.ZiFile | None) -> str:
    if zi is None or key not in zi.links:
        return key
    return files.link_target(zi, key)


def _row_of(table: files.TabFile | None, key: str) -> files.TabRow | None:
    if table is None:
        return None
    for row in table.rows:
        if row.key == key:
            return row
    files.raise_if_needed(table.damaged, key)
    return None


def _details(
    key: str, row: files.TabRow, codes: tuple[str, ...], zi: files.ZiFile | None
) -> ZoneDetails:
    latitude, longitude = row.position()
    canonical = _canonical_or_self(key, zi)
    return ZoneDetails(key, canonical, codes, latitude, longitude, row.comment)


def zone_details(key: str) -> ZoneDetails | None:
    """Where the tables place the zone ``key``: its row of zone1970.tab,
    else of zone.tab, else the zone1970.tab row of its canonical key; None
    for a zone they do not list, such as ``"UTC"`` or ``"Etc/GMT+3"``.  An
    invalid key is a ValueError, and a valid one that names no zone a
    HoravikNotFoundError."""
    _valid_key(key)
    zi, zone1970 = _zi(), _tab(files.ZONE1970_FILE)
    row = _row_of(zone1970, key)
    if row is None:
        row = _row_of(_tab(files.ZONE_FILE), key)
    if row is None:
        canonical = _canonical_or_self(key, zi)
        row = None if canonical == key else _row_of(zone1970, canonical)
    if row is not None:
        return _details(key, row, row.codes, zi)
    canonical_key(key)  # the HoravikNotFoundError of a key that names no zone
    return None


def present_zones() -> list[ZoneDetails]:
    """The zones of present-day timekeeping: one for each set of clocks that
    agree from now on, with the comment that tells it apart, as a zone
    picker offers them (zonenow.tab).

    The table comes from the root that holds zone1970.tab when it has a
    zonenow.tab, else from the tzdata package when that is installed;
    failing both, it is derived from the zones of zone1970.tab, those that
    keep the same time from now on forming one entry (see
    ``present_zones_source``)."""
    source = present_zones_source()
    if source is None:
        return _derived_present_zones()
    table = files.load(files.ZONENOW_FILE, files.parse_tab, [os.path.dirname(source)])
    if table is None:  # gone since it was found
        return _derived_present_zones()
    files.raise_if_needed(table.damaged)
    zi, zone1970 = _zi(), _tab(files.ZONE1970_FILE)
    # The first column of zonenow.tab is not the countries; zone1970.tab's is.
    countries = {} if zone1970 is None else {r.key: r.codes for r in zone1970.rows}
    return [
        _details(row.key, row, countries.get(row.key, ()), zi) for row in table.rows
    ]


def present_zones_source() -> str | None:
    """The zonenow.tab that present_zones() reads, or None when it derives
    the table from the zone data."""
    zone1970 = files.find(files.ZONE1970_FILE)
    root = None if zone1970 is None else os.path.dirname(zone1970)
    if root is not None:
        found = files.find(files.ZONENOW_FILE, [root])
        if found is not None:
            return found
    package = files.tzdata_package_dir()
    return None if package is None else files.find(files.ZONENOW_FILE, [package])


# Zones that agree on every change until then and on the rule that follows
# agree for ever: the listed data ends in 2037 at the latest.
_DERIVED_UNTIL = datetime(2040, 1, 1, tzinfo=UTC)


def _derived_present_zones() -> list[ZoneDetails]:

    from ._choravik import Horavik

    table = _tab(files.ZONE1970_FILE)
    if table is None:
        return []
    files.raise_if_needed(table.damaged)
    zi = _zi()
    now = datetime.now(UTC)
    groups: dict[object, ZoneDetails] = {}
    for row in table.rows:
        try:
            zone = Horavik(row.key)
        except (KeyError, OSError, ValueError):
            continue  # listed, but not on this machine
        # The same answers from now on: the same changes, in the same order,
        # to the same types, and the same rule after them.
        changes = tuple(
            (t.instant, t.after) for t in zone.transitions(now, _DERIVED_UNTIL)
        )
        signature = (now.astimezone(zone).utcoffset(), changes, zone.rule)
        if signature not in groups:
            groups[signature] = _details(row.key, row, row.codes, zi)
    return list(groups.values())


def tzdata_version(key: str | None = None) -> str | None:
    """The release of the zone data that ``Horavik(key)`` reads, such as
    ``"2025b"``: from the ``# version`` line of the tzdata.zi in the root
    that holds the key, or from the tzdata package's ``IANA_VERSION`` when
    the data is the package's.  With no key, the release of the first root
    that states one.  None where nothing states a release.  An invalid key
    is a ValueError, and a valid one that names no zone a
    HoravikNotFoundError."""
    if key is None:
        for root in files.roots():
            version = _root_version(root)
            if version is not None:
                return version
        return None
    _valid_key(key)
    holder = files.root_of_key(key)
    if holder is None:
        raise _not_found(key)
    return _root_version(holder)


def _root_version(root: str) -> str | None:
    if root == files.tzdata_package_dir():
        try:
            import tzdata  # type: ignore[import-untyped, unused-ignore]
        except ImportError:
            pass
        else:
            version = getattr(tzdata, "IANA_VERSION", None)
            if isinstance(version, str):
                return version
    zi = files.load(files.ZI_FILE, files.parse_zi, [root])
    return None if zi is None else zi.version
