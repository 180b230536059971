"""The modules that moved into packages, under their old names: `from korvel.scene import Scene`
still works, with a DeprecationWarning naming the new home, for one release or more."""

from __future__ import annotations

import importlib
import sys
import types
import warnings
from typing import Any, Dict, List, Tuple

# The old module -> where its names live now (the first that has a name gives it).
MOVED: Dict[str, Tuple[str, ...]] = {
    "cells": ("korvel.core.cell_kinds",),
    "quality": ("korvel.core.quality",),
    "select": ("korvel.core.conditions",),
    "planes": ("korvel.core.planes",),
    "coloring": ("korvel.core.coloring",),
    "shapes": ("korvel.core.shapes",),
    "meshfile": ("korvel.io.meshfile",),
    "formats": ("korvel.io.formats",),
    "series": ("korvel.io.series", "korvel.render.series_video"),
    "results": ("korvel.filters.geometry",),
    "describe": ("korvel.analysis.summary",),
    "scene": ("korvel.render.scene",),
    "camera": ("korvel.render.camera",),
    "outputs": ("korvel.render.outputs",),
    "annotate": ("korvel.render.annotate",),
    "video": ("korvel.render.video",),
    "picking": ("korvel.render.picking",),
    "focus": ("korvel.render.focus",),
    "grid": ("korvel.render.grid",),
    "headless": ("korvel.render.headless",),
    "workers": ("korvel.parallel.workers",),
    "batch": ("korvel.parallel.batch",),
    "serve.scene": ("korvel.serve.served",),
}


class MovedModule(types.ModuleType):
    """Stands for a module under its old name: each name is looked up where it lives now."""

    def __init__(self, name: str, homes: Tuple[str, ...]) -> None:
        super().__init__(name, f"Moved to {' and '.join(homes)}.")
        self._homes = homes
        self._warned = False

    def __getattr__(self, attribute: str) -> Any:
        if attribute.startswith("__"):
            raise AttributeError(attribute)
        if not self._warned:
            self._warned = True
            warnings.warn(
                f"{self.__name__} is now {' and '.join(self._homes)}: import from there",
                DeprecationWarning,
                stacklevel=2,
            )
        for home in self._homes:
            module = importlib.import_module(home)
            if hasattr(module, attribute):
                return getattr(module, attribute)
        raise AttributeError(f"module {self.__name__!r} has no attribute {attribute!r}")

    def __dir__(self) -> List[str]:
        names = set()
        for home in self._homes:
            names.update(dir(importlib.import_module(home)))
        return sorted(names)


def install() -> None:
    """Registers the old names, so that `import korvel.scene` finds them without a search."""
    for old, homes in MOVED.items():
        sys.modules.setdefault(f"korvel.{old}", MovedModule(f"korvel.{old}", homes))


def old_module(name: str) -> types.ModuleType:
    """korvel.<name> for an old module name (korvel.scene, ...); AttributeError otherwise."""
    if name not in MOVED or name == "cells":
        raise AttributeError(f"module 'korvel' has no attribute {name!r}")
    return sys.modules[f"korvel.{name}"]
