"""The benchmark scripts still run: each one, briefly, in a subprocess.

This times nothing; it only keeps bench/ from rotting as the package changes.
"""

from __future__ import annotations

import importlib.util
import json
import subprocess
import sys
from pathlib import Path
from xml.etree import ElementTree

import pytest

BENCH = Path(__file__).resolve().parents[1] / "bench"
sys.path.insert(0, str(BENCH))
import plot_ratios  # noqa: E402  (bench/ is no package)

HEADER = ["measurement", "value", "unit", "ratio", "IQR", "reference", "goal", "met?"]
# A row that each script's table must have.
SCRIPTS = {
    "bench_queries.py": "Horavik: aware.utcoffset() [rule]",
    "bench_cache.py": "Horavik(key) strong hit [equal key]",
    "bench_transitions.py": "zone.next_transition(dt) [list]",
    "bench_arrays.py": "zone.to_local(a) [sorted]",
    "bench_load.py": "Horavik.no_cache('America/New_York')",
    "bench_catalogue.py": "local_zone() [kept]",
    "bench_dask.py": "to_local, 1 worker process",
    "bench_vtimezone.py": "every zone: zone.to_vtimezone(), per pass",
}


# The array benches time against numpy, and over dask, which the package
# does not need.
NEEDS = {
    "bench_arrays.py": ("numpy",),
    "bench_dask.py": ("numpy", "dask", "distributed"),
}
SCRIPT_PARAMS = [
    pytest.param(
        script,
        marks=pytest.mark.skipif(
            any(importlib.util.find_spec(m) is None for m in NEEDS.get(script, ())),
            reason=f"{', '.join(NEEDS.get(script, ()))} not installed",
        ),
    )
    for script in sorted(SCRIPTS)
]


def run(script: str, *flags: str) -> str:
    done = subprocess.run(
        [sys.executable, str(BENCH / script), "--quick", *flags],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("script", SCRIPT_PARAMS)
def test_prints_its_table(script: str) -> None:
    row = SCRIPTS[script]
    lines = [line for line in run(script).splitlines() if not line.startswith("#")]
    assert lines[0].split()[: len(HEADER)] == HEADER
    assert set(lines[1]) == {"-", " "}
    assert any(line.startswith(row) for line in lines[2:])
    # Every row that has a goal says whether it was met.
    goal_column = lines[0].index("goal")
    for line in lines[2:]:
        if line[goal_column:].startswith("<="):
            assert line.rstrip().endswith(("yes", "NO")), line


@pytest.mark.parametrize("script", SCRIPT_PARAMS)
def test_json_rows_are_sound(script: str) -> None:
    payload = json.loads(run(script, "--json"))
    rows = payload["rows"]
    # The documentation's chart of the run: a bar for each row with a ratio.
    chart = ElementTree.fromstring(plot_ratios.svg(payload, script))
    bars = chart.findall("{http://www.w3.org/2000/svg}rect")[1:]
    assert len(bars) == sum(row["ratio"] is not None for row in rows)
    labels = {row["label"] for row in rows}
    assert SCRIPTS[script] in labels
    for row in rows:
        assert row["value"] > 0, row
        if row["reference"] is None:
            assert row["ratio"] is None, row
        else:
            assert row["reference"] in labels, row
            assert row["ratio"] > 0, row
            # The median of the per-round ratios lies within their quartiles.
            if row["iqr"] is not None:
                low, high = row["iqr"]
                assert low <= row["ratio"] <= high, row
        if "rounds" in row:
            assert len(row["rounds"]) == 3 and row["loops"] >= 1, row


def test_a_run_without_ratios_draws_an_empty_chart() -> None:
    # As bench_vtimezone.py gives where some zones come from outside TZPATH.
    payload = {"rows": [{"label": "every zone file", "value": 4.2, "ratio": None}]}
    chart = ElementTree.fromstring(plot_ratios.svg(payload, "bench_vtimezone.py"))
    assert chart.findall("{http://www.w3.org/2000/svg}rect")[1:] == []
