"""The fuzz corpus replays through the fuzz harness's own checks, so that the
normal suite (and its sanitizer run) keeps every seed honest; and the
harness tells an allowed rejection from a finding."""

from __future__ import annotations

import random
import sys
from pathlib import Path

import pytest

# The harness's package, and the corpus writer it imports, live in fuzz/.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fuzz"))

from horavik_fuzz.exercise import ALLOWED, Finding, Stats, run_input
from horavik_fuzz.mutator import Mutator

from vantrel.horavik import _common

CORPUS = Path(__file__).resolve().parents[1] / "fuzz" / "corpus" / "tzif"
CORPUS_FILES = sorted(CORPUS.glob("*.tzif"))

# What each kind of corpus file must do: real and crafted zones load, the
# reject- files are refused as bad data. regress- files are inputs the fuzzer
# found; they must only end in an allowed outcome.
EXPECTED_BY_PREFIX = {
    "sys": "ok",
    "slim": "ok",
    "crafted": "ok",
    "reject": "ValueError",
    "regress": None,
}


def _prefix(path: Path) -> str:
    return path.name.split("-", 1)[0]


def test_corpus_has_every_kind_of_file() -> None:
    prefixes = {_prefix(path) for path in CORPUS_FILES}
    assert prefixes <= set(EXPECTED_BY_PREFIX), prefixes
    assert {"sys", "slim", "crafted", "reject"} <= prefixes


@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda path: path.name)
@pytest.mark.parametrize("key", [None, "fuzz"])
def test_corpus_file_replays_with_allowed_outcomes(path: Path, key: str | None) -> None:
    stats = Stats()
    # A Finding (an exception of a type outside ALLOWED, a result of the
    # wrong type, a file zone that pickles) fails the test by itself.
    outcome, _ = run_input(path.read_bytes(), key, stats)
    expected = EXPECTED_BY_PREFIX[_prefix(path)]
    if expected is not None:
        assert outcome == expected, stats.classes
    if outcome == "ok":
        # The whole exercise ran, up to the pickling at its end.
        assert stats.queries["pickle:PicklingError"] == 1
    else:
        assert outcome in {error.__name__ for error in ALLOWED}


def _us_zone() -> bytes:
    return (CORPUS / "crafted-v3-footer.tzif").read_bytes()


@pytest.mark.parametrize(
    ("error", "is_finding"),
    [
        (ValueError("bad data"), False),
        (KeyError("bad data"), False),
        (OverflowError("bad data"), False),
        (RuntimeError("not for bad data"), True),
        (AttributeError("not for bad data"), True),
        (IndexError("not for bad data"), True),
    ],
    ids=[
        "ValueError",
        "KeyError",
        "OverflowError",
        "RuntimeError",
        "AttributeError",
        "IndexError",
    ],
)
def test_harness_tells_rejections_from_findings(
    monkeypatch: pytest.MonkeyPatch, error: Exception, is_finding: bool
) -> None:
    # The core calls the reader through the module attribute on each load.
    def load_data(fobj: object) -> object:
        raise error

    monkeypatch.setattr(_common, "load_data", load_data)
    stats = Stats()
    if is_finding:
        with pytest.raises(Finding) as excinfo:
            run_input(_us_zone(), None, stats)
        assert excinfo.value.stage == "from_file"
        assert type(error).__name__ in excinfo.value.detail
    else:
        outcome, new = run_input(_us_zone(), None, stats)
        assert (outcome, new) == (type(error).__name__, True)
        assert stats.loads == {type(error).__name__: 1}


@pytest.mark.parametrize("seed", [0, 1, 2**32 - 1])
def test_mutator_is_reproducible_from_its_seed(seed: int) -> None:
    seeds = [path.read_bytes() for path in CORPUS_FILES]

    def inputs(seed: int) -> list[bytes]:
        mutator = Mutator(random.Random(seed), seeds)
        return [mutator.next()[0] for _ in range(200)]

    first = inputs(seed)
    assert first == inputs(seed)
    assert first != inputs(seed + 1)
    # Mutations change the inputs: most differ from every seed.
    assert sum(data not in seeds for data in first) > 150
