"""Draw the ratios of a benchmark's JSON (``python bench/bench_X.py --json``)
as an SVG bar chart: one bar a row that has a reference, on a log scale with
1 (as fast as the reference) marked, its IQR as a whisker, its goal as a tick,
and the figures and the reference beside it.

    python bench/bench_queries.py --json > docs/benchmarks/bench_queries.json
    python bench/plot_ratios.py docs/benchmarks/*.json

writes ``docs/benchmarks/bench_queries.svg`` beside each JSON file. SVG is
written by hand: a plotting library's import would load other time zone code.
"""

from __future__ import annotations

import json
import math
import sys
from html import escape
from pathlib import Path
from typing import Any

# Each row: its label, and the reference in grey below it.
ROW_HEIGHT = 34
BAR_WIDTH = 280
# About the width of a character of the 12 px font, to size the columns.
CHAR_WIDTH = 6.6
FONT = "font-family='DejaVu Sans, Arial, sans-serif' font-size='12'"


def ratio_rows(payload: dict[str, Any]) -> list[dict[str, Any]]:
    return [row for row in payload["rows"] if row.get("ratio") is not None]


def figures(row: dict[str, Any]) -> str:
    text = f"{row['ratio']:.2f}"
    if row.get("iqr"):
        low, high = row["iqr"]
        text += f" (IQR {low:.2f}-{high:.2f})"
    if row.get("goal") is not None:
        text += f", goal <= {row['goal']:.2f}" + ("" if row.get("met") else ", missed")
    return text


def svg(payload: dict[str, Any], title: str) -> str:
    rows = ratio_rows(payload)
    values = [r["ratio"] for r in rows] + [
        v for r in rows for v in (r.get("iqr") or []) + [r.get("goal") or 1.0]
    ]
    low = math.floor(math.log10(min([*values, 1.0])))
    high = math.ceil(math.log10(max([*values, 1.0])))
    high = max(high, low + 1)
    # A run may have no ratio at all (a bench whose reference could not be
    # timed on this machine): its chart is the axis alone.
    label_width = 16 + CHAR_WIDTH * max(
        (len(text) for r in rows for text in (r["label"], f"against {r['reference']}")),
        default=0,
    )
    figures_width = 16 + CHAR_WIDTH * max((len(figures(r)) for r in rows), default=0)

    def x(value: float) -> float:
        fraction = (math.log10(max(value, 10.0**low)) - low) / (high - low)
        return label_width + fraction * BAR_WIDTH

    top = 34
    height = top + ROW_HEIGHT * len(rows) + 28
    width = round(max(label_width + BAR_WIDTH + figures_width, CHAR_WIDTH * len(title)))
    parts = [
        f"<svg xmlns='http://www.w3.org/2000/svg' width='{width}' height='{height}' "
        f"viewBox='0 0 {width} {height}' {FONT}>",
        f"<rect width='{width}' height='{height}' fill='white'/>",
        f"<text x='8' y='18' font-weight='bold'>{escape(title)}</text>",
    ]
    for power in range(low, high + 1):
        gx = x(10.0**power)
        stroke = "#444" if power == 0 else "#ddd"
        parts.append(
            f"<line x1='{gx:.1f}' y1='{top - 4}' x2='{gx:.1f}' "
            f"y2='{height - 22}' stroke='{stroke}'/>"
        )
        parts.append(
            f"<text x='{gx:.1f}' y='{height - 8}' text-anchor='middle' "
            f"fill='#555'>{10.0**power:g}</text>"
        )
    for index, row in enumerate(rows):
        y = top + index * ROW_HEIGHT
        missed = row.get("goal") is not None and not row.get("met")
        colour = "#c0392b" if missed else "#2e86c1"
        start, end = sorted((x(1.0), x(row["ratio"])))
        parts.append(
            f"<text x='{label_width - 8:.1f}' y='{y + 13}' text-anchor='end'>"
            f"{escape(row['label'])}</text>"
        )
        parts.append(
            f"<text x='{label_width - 8:.1f}' y='{y + 27}' text-anchor='end' "
            f"fill='#777' font-size='11'>against {escape(row['reference'])}</text>"
        )
        parts.append(
            f"<rect x='{start:.1f}' y='{y + 7}' width='{max(end - start, 1):.1f}' "
            f"height='{ROW_HEIGHT - 14}' fill='{colour}'/>"
        )
        middle = y + ROW_HEIGHT / 2
        if row.get("iqr"):
            a, b = (x(v) for v in row["iqr"])
            parts.append(
                f"<line x1='{a:.1f}' y1='{middle}' x2='{b:.1f}' y2='{middle}' "
                "stroke='black'/>"
            )
        if row.get("goal") is not None:
            g = x(row["goal"])
            parts.append(
                f"<line x1='{g:.1f}' y1='{y + 3}' x2='{g:.1f}' "
                f"y2='{y + ROW_HEIGHT - 3}' stroke='black' stroke-width='2'/>"
            )
        parts.append(
            f"<text x='{label_width + BAR_WIDTH + 10:.1f}' y='{middle + 4}'>"
            f"{escape(figures(row))}</text>"
        )
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def chart(path: Path) -> str:
    """The chart of the JSON file ``path``, titled with its name."""
    payload = json.loads(path.read_text(encoding="utf-8"))
    title = f"{path.stem}, Python {payload['python']}: ratio to the reference"
    return svg(payload, title)


def main(paths: list[str]) -> None:
    for name in paths:
        path = Path(name)
        path.with_suffix(".svg").write_text(chart(path), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1:])
