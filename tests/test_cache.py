"""Which Horavik objects the caches hand out, and how long they keep them."""

from __future__ import annotations

import gc
import io
import weakref
from collections.abc import Callable, Iterable, Iterator
from pathlib import Path

import pytest

from vantrel.horavik import Horavik, _common

pytestmark = pytest.mark.usefixtures("clean_caches")

UTC_BYTES = Path("/usr/share/zoneinfo/UTC").read_bytes()


class Sub(Horavik):
    pass


class OtherSub(Horavik):
    pass


class SubSub(Sub):
    pass


@pytest.fixture(autouse=True)
def clean_subclass_caches() -> Iterator[None]:
    for cls in (Sub, OtherSub, SubSub):
        cls.clear_cache()
    yield
    for cls in (Sub, OtherSub, SubSub):
        cls.clear_cache()


def made(cls: type[Horavik], keys: Iterable[str]) -> list[weakref.ref[Horavik]]:
    """Construct a zone for each key, keeping only weak references."""
    return [weakref.ref(cls(key)) for key in keys]


def alive(refs: Iterable[weakref.ref[Horavik]]) -> list[bool]:
    gc.collect()
    return [ref() is not None for ref in refs]


def equal_copy(key: str) -> str:
    """An equal str that is not the same object."""
    copy = "".join(list(key))
    assert copy == key and copy is not key
    return copy


# The strong list of the base class.


def test_strong_list_keeps_the_eight_most_recent(nine_keys: tuple[str, ...]) -> None:
    refs = made(Horavik, nine_keys)
    assert alive(refs) == [False] + [True] * 8
    for key, ref in zip(nine_keys[1:], refs[1:], strict=True):
        assert Horavik(equal_copy(key)) is ref()


@pytest.mark.parametrize("spelling", [str, equal_copy], ids=["same", "equal"])
def test_a_strong_hit_moves_to_the_front(
    spelling: Callable[[str], str], nine_keys: tuple[str, ...]
) -> None:
    first, second, *rest = nine_keys
    refs = made(Horavik, [first, second, *rest[:6]])
    assert Horavik(spelling(first)) is refs[0]()
    refs += made(Horavik, rest[6:])
    # The ninth key pushed out the least recently used one, which is now the
    # second key, not the first.
    assert alive(refs) == [True, False] + [True] * 7


def test_a_weak_hit_goes_back_on_the_strong_list(nine_keys: tuple[str, ...]) -> None:
    first, *others = nine_keys
    held = Horavik(first)
    made(Horavik, others)  # pushes the first key off the strong list
    assert Horavik(first) is held  # found through the weak cache
    ref = weakref.ref(held)
    del held
    made(Horavik, others[:7])
    assert ref() is not None
    made(Horavik, others[7:])
    assert ref() is None


def test_constructor_arguments() -> None:
    zone = Horavik("UTC")
    assert Horavik(key="UTC") is zone
    assert type(zone) is Horavik and zone.key == "UTC"
    with pytest.raises(TypeError):
        Horavik()  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        Horavik("UTC", "UTC")  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        Horavik(name="UTC")  # type: ignore[call-arg]


# Subclasses: their own weak caches, and no strong list.


def test_subclass_caches_are_fresh_and_separate() -> None:
    caches = [Sub._weak_cache, OtherSub._weak_cache, SubSub._weak_cache]  # type: ignore[attr-defined]
    assert all(isinstance(c, weakref.WeakValueDictionary) for c in caches)
    assert len({id(c) for c in caches}) == 3

    zones = [cls("UTC") for cls in (Horavik, Sub, OtherSub, SubSub)]
    assert len({id(z) for z in zones}) == 4
    assert [type(z) for z in zones] == [Horavik, Sub, OtherSub, SubSub]
    for cls, zone in zip((Sub, OtherSub, SubSub), zones[1:], strict=True):
        assert cls("UTC") is zone
        assert cls(equal_copy("UTC")) is zone
        assert dict(cls._weak_cache) == {"UTC": zone}  # type: ignore[attr-defined]


def test_subclass_zone_dies_when_unreferenced() -> None:
    ref: weakref.ref[Horavik] = weakref.ref(Sub("UTC"))
    assert alive([ref]) == [False]
    assert len(Sub._weak_cache) == 0  # type: ignore[attr-defined]
    assert Sub("UTC").key == "UTC"


def test_subclasses_leave_the_strong_list_alone(nine_keys: tuple[str, ...]) -> None:
    base = made(Horavik, nine_keys[:8])
    made(Sub, nine_keys)
    made(SubSub, nine_keys)
    assert alive(base) == [True] * 8


def test_subclass_with_class_keyword() -> None:
    class Flavoured(Horavik, flavour="sour", level=3):
        pass

    zone = Flavoured("UTC")
    assert type(zone) is Flavoured and Flavoured("UTC") is zone
    assert Flavoured._weak_cache is not Sub._weak_cache  # type: ignore[attr-defined]
    assert dict(Flavoured._weak_cache) == {"UTC": zone}  # type: ignore[attr-defined]


def test_subclass_hooks_of_other_bases_run() -> None:
    seen: list[tuple[str, dict[str, object]]] = []

    class Mixin:
        def __init_subclass__(cls, **kwargs: object) -> None:
            seen.append((cls.__name__, kwargs))
            super().__init_subclass__()

    class Mixed(Horavik, Mixin, tag="x"):
        pass

    class Deeper(Mixed):
        pass

    assert seen == [("Mixed", {"tag": "x"}), ("Deeper", {})]
    caches = [cls._weak_cache for cls in (Mixed, Deeper)]  # type: ignore[attr-defined]
    assert caches[0] is not caches[1]
    assert Deeper("UTC") is Deeper("UTC") and type(Deeper("UTC")) is Deeper


# clear_cache.


def test_full_clear_empties_both_caches(nine_keys: tuple[str, ...]) -> None:
    held = {key: Horavik(key) for key in nine_keys[:3]}
    refs = made(Horavik, nine_keys[3:6])
    Horavik.clear_cache()
    for key, zone in held.items():
        assert Horavik(key) is not zone
    assert alive(refs) == [False] * 3


def test_clear_with_none_is_a_full_clear() -> None:
    zone = Horavik("UTC")
    Horavik.clear_cache(only_keys=None)
    assert Horavik("UTC") is not zone


@pytest.mark.parametrize(
    "collection",
    [list, tuple, set, lambda keys: (key for key in keys), dict.fromkeys],
    ids=["list", "tuple", "set", "generator", "dict"],
)
@pytest.mark.parametrize("cls", [Horavik, Sub])
def test_clear_only_keys(
    cls: type[Horavik],
    collection: Callable[[list[str]], Iterable[str]],
    nine_keys: tuple[str, ...],
) -> None:
    kept, dropped = nine_keys[:3], nine_keys[3:6]
    kept_zones = [cls(key) for key in kept]
    dropped_refs = made(cls, dropped)
    held = [ref() for ref in dropped_refs]
    cls.clear_cache(
        only_keys=collection([equal_copy(k) for k in dropped] + ["Not/Cached"])
    )
    assert all(cls(k) is z for k, z in zip(kept, kept_zones, strict=True))
    assert all(cls(key) is not zone for key, zone in zip(dropped, held, strict=True))
    # Nothing of the cleared keys' old zones stays referenced by the caches.
    del held
    assert alive(dropped_refs) == [False] * 3


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((), {"only_keys": 5}),
        ((["UTC"],), {}),
        ((None,), {}),
        ((), {"keys": ["UTC"]}),
        ((), {"only_keys": "UTC"}),
        ((), {"only_keys": b"UTC"}),
    ],
    ids=[
        "not-iterable",
        "positional",
        "positional-none",
        "unknown-keyword",
        "single-str",
        "single-bytes",
    ],
)
def test_clear_argument_errors(args: tuple[object], kwargs: dict[str, object]) -> None:
    zone = Horavik("UTC")
    clear: Callable[..., None] = Horavik.clear_cache
    with pytest.raises(TypeError):
        clear(*args, **kwargs)
    assert Horavik("UTC") is zone


def test_clear_stops_at_the_iterator_error(nine_keys: tuple[str, ...]) -> None:
    first, second = nine_keys[:2]
    zones = [Horavik(first), Horavik(second)]

    def keys() -> Iterator[str]:
        yield first
        raise RuntimeError("iteration broke")
        yield second

    with pytest.raises(RuntimeError, match="iteration broke"):
        Horavik.clear_cache(only_keys=keys())
    assert Horavik(first) is not zones[0]
    assert Horavik(second) is zones[1]


@pytest.mark.parametrize("kwargs", [{}, {"only_keys": ["UTC"]}], ids=["all", "only"])
def test_clears_keep_to_their_own_class(kwargs: dict[str, list[str]]) -> None:
    base, sub, other = Horavik("UTC"), Sub("UTC"), OtherSub("UTC")
    Sub.clear_cache(**kwargs)
    assert Horavik("UTC") is base and OtherSub("UTC") is other
    new_sub = Sub("UTC")
    assert new_sub is not sub
    Horavik.clear_cache(**kwargs)
    assert Sub("UTC") is new_sub and OtherSub("UTC") is other
    assert Horavik("UTC") is not base


# Zones made outside the caches.


def from_file(cls: type[Horavik], key: str) -> Horavik:
    return cls.from_file(io.BytesIO(UTC_BYTES), key=key)


@pytest.mark.parametrize(
    "build",
    [
        lambda cls, key: cls.no_cache(key),
        lambda cls, key: cls.no_cache(key=key),
        from_file,
    ],
    ids=["no_cache", "no_cache-keyword", "from_file"],
)
@pytest.mark.parametrize("cls", [Horavik, Sub])
def test_uncached_zones_bypass_the_caches(
    cls: type[Horavik],
    build: Callable[[type[Horavik], str], Horavik],
    nine_keys: tuple[str, ...],
) -> None:
    last = nine_keys[8]
    cached = [cls(key) for key in nine_keys[:8]]
    refs = made(cls, nine_keys[:8])
    built = [build(cls, nine_keys[0]) for _ in range(3)] + [build(cls, last)]
    assert len({id(zone) for zone in [*built, *cached]}) == 12
    assert all(type(zone) is cls for zone in built)
    assert [zone.key for zone in built] == [nine_keys[0]] * 3 + [last]
    # The cached zones are still the ones handed out, and the new zones
    # neither pushed anything off the strong list nor entered a cache.
    assert all(cls(k) is z for k, z in zip(nine_keys, cached, strict=False))
    del cached
    built_refs = [weakref.ref(zone) for zone in built]
    del built
    assert alive(built_refs) == [False] * 4
    assert alive(refs) == [cls is Horavik] * 8
    assert cls(last).key == last


def test_a_key_built_twice_at_once_keeps_one_node(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    # A second construction of the key starts while the first is reading the
    # file (as another thread could): both end with the zone stored first,
    # and clearing the key must not leave a second node behind.
    real_load_data = _common.load_data
    nested: list[Horavik] = []
    started: list[bool] = []

    def load_data(fobj: object) -> object:
        if not started:
            started.append(True)
            nested.append(Horavik("Europe/Oslo"))
        return real_load_data(fobj)

    monkeypatch.setattr(_common, "load_data", load_data)
    outer = Horavik("Europe/Oslo")
    assert outer is nested[0]
    monkeypatch.setattr(_common, "load_data", real_load_data)
    Horavik.clear_cache(only_keys=["Europe/Oslo"])
    assert Horavik("Europe/Oslo") is not outer
