"""The boundary patches of OpenFOAM's results as foamToVTK writes them: each patch a surface file
(`case_100/boundary/movingWall.vtp`), listed as a block of the step's multiblock file
(`case_100.vtm`). Which files hold a result's patches, and their polygons."""
from __future__ import annotations

import os
from pathlib import Path
from typing import List, Optional, Tuple

from .composite import surface_blocks
from .formats import read_vtp_polygons
from .meshfile import refuse_special_file
from .series import read_series

__all__ = ["patch_files", "read_vtp_polygons"]


def patch_files(path: str | os.PathLike[str], step: Optional[int] = None) -> List[Tuple[str, str]]:
    """(name, file) of each boundary patch of a result: a step's multiblock file (.vtm), a
    folder's internal.vtu beside its boundary folder, one surface file (.vtp), or a series (an
    OpenFOAM case folder, its VTK folder, a .series index or a .pvd) at step `step` (an index
    into its steps; None: the last). ValueError naming what is wrong when there are none."""
    path = os.fspath(path)
    suffix = Path(path).suffix.lower()
    if suffix == ".vtp":
        refuse_special_file(path)
        return [(Path(path).stem, path)]
    if suffix == ".vtm":
        refuse_special_file(path)
        found = surface_blocks(path)
        if not found:
            raise ValueError(f"{path}: a multiblock file without surface blocks (.vtp), so without patches")
        return found
    if suffix == ".vtu" and (Path(path).parent / "boundary").is_dir():
        found = [(file.stem, os.fspath(file)) for file in sorted((Path(path).parent / "boundary").glob("*.vtp"))]
        if not found:
            raise ValueError(f"{path}: its boundary folder holds no surface files (.vtp)")
        return found
    if os.path.isdir(path) or suffix in (".series", ".pvd"):
        series = read_series(path)
        files = [f for f in series.files if f != series.path]
        if not files:
            raise ValueError(f"{path}: a series without step files")
        index = len(files) - 1 if step is None else step
        if not -len(files) <= index < len(files):
            raise ValueError(f"{path}: no step {step} (it has {len(files)}: 0 to {len(files) - 1})")
        return patch_files(files[index])
    raise ValueError(f"{path}: korvel reads boundary patches from foamToVTK's results (a case folder, a .vtm "
                     f"or .series file, a boundary .vtp), not from this file")
