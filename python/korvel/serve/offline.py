"""Notebooks made into pages that open offline. A page that nbconvert makes of a notebook saved
with its widgets' state draws each widget with a script it fetches from the internet; offline,
the widget's cell stays empty, though korvel's widget also gives its last picture as a PNG.

    jupyter nbconvert --to html --Exporter.preprocessors=korvel.serve.offline.PictureFallback run.ipynb

keeps, of each output that offers both a widget view and a PNG, the PNG alone."""
from __future__ import annotations

from typing import Any, Dict, Tuple

from nbconvert.preprocessors import Preprocessor

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"


class PictureFallback(Preprocessor):
    """An nbconvert preprocessor: an output with a widget view and a picture (image/png) keeps
    the picture only; every other output is left as it is."""

    def preprocess_cell(self, cell: Any, resources: Dict[str, Any], index: int) -> Tuple[Any, Dict[str, Any]]:
        for output in cell.get("outputs", []):
            data = output.get("data", {})
            if WIDGET_VIEW in data and "image/png" in data:
                del data[WIDGET_VIEW]
        return cell, resources
