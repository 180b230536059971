"""Writes python/korvel/core/colormaps.json: the colours of the listed colour maps korvel draws
without importing matplotlib (whose import alone costs more than colouring a million cells),
taken from matplotlib's public ListedColormap.colors, exactly (JSON keeps every float's digits).
Run again after a matplotlib release changes a map; the tests compare the tables with
matplotlib's own."""
import json
import sys
from pathlib import Path

import matplotlib

NAMES = ["viridis", "plasma", "inferno", "magma", "cividis", "turbo", "tab10", "tab20"]
SOURCES = ("viridis, plasma, inferno, magma and cividis: CC0, by Nathaniel J. Smith, Stefan van der Walt, "
           "Eric Firing and Jamie R. Nunez; turbo: Apache-2.0, Google LLC; tab10 and tab20: Tableau's "
           "categorical colours as matplotlib ships them (matplotlib licence)")


def main() -> None:
    target = Path(__file__).resolve().parents[1] / "python" / "korvel" / "core" / "colormaps.json"
    maps = {name: [[float(v) for v in colour[:3]] for colour in matplotlib.colormaps[name].colors] for name in NAMES}
    document = {"from": f"matplotlib {matplotlib.__version__}", "licences": SOURCES, "maps": maps}
    text = "{\n" + ",\n".join(f"{json.dumps(k)}: {json.dumps(v)}" for k, v in document.items() if k != "maps")
    text += ',\n"maps": {\n' + ",\n".join(f"{json.dumps(name)}: {json.dumps(colours)}" for name, colours in maps.items())
    text += "\n}\n}\n"
    target.write_text(text)
    print(f"wrote {target} ({len(text) // 1000} kB)", file=sys.stderr)


if __name__ == "__main__":
    main()
