"""A time series whose steps are partitioned meshes (a .pvd or .series index of .pvtu files, or
numbered .pvtu files), drawn step by step from the pieces: korvel.record_series(..., client=) or
(..., jobs=) with such a series, and `korvel record SERIES --time --scheduler/--jobs`.

    korvel.record_series("run.pvd", "frames", color="T", client=Client("tcp://scheduler:8786"))

The colour range is the whole series', found first from every piece of every step at once (their
ranges joined); the camera is fitted to the first step's surface, joined from its pieces, and held.
Each step is then a scene layer made by the workers from its pieces (korvel.parallel.pieces), and
its frame is written here as soon as it is drawn: this process holds one step's surfaces, never
its cells.
"""
from __future__ import annotations

import os
from typing import Any, List, Optional, Sequence, Tuple

from ..io.meshfile import Mesh
from ..io.pieces import Pieces, is_partitioned, pieces
from ..io.series import Series
from ..render import series_video
from .pieces import read_piece, survey


class PiecesSeries(Series):
    """A korvel.Series whose steps are korvel.Pieces (series[i] is step i's pieces, drawn by the
    workers of `client` or by `jobs` local processes)."""

    def __init__(self, series: Series, client: Any = None, jobs: Optional[int] = None):
        step_files = series.step_files or []
        if not is_partitioned_series(series):
            raise ValueError(f"{series.path}: a series drawn from pieces has a partitioned mesh (.pvtu) for "
                             f"every step")
        steps = [pieces(f, client=client, jobs=jobs) for f in step_files]
        self.steps: List[Pieces] = steps
        files = list(series.files) + [p for step in steps for p in step.paths]
        # The steps are never loaded as meshes: __getitem__ hands out their pieces.
        super().__init__(series.path, series.times, self._no_mesh, files=files, step_files=step_files)

    def _no_mesh(self, index: int) -> Mesh:
        raise TypeError(f"step {index} of {self.path} is drawn from its pieces, never read whole")

    def __getitem__(self, index: int) -> Pieces:  # type: ignore[override]
        index = int(index)
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError(f"step {index} of a series of {len(self)}")
        return self.steps[index]

    @property
    def mesh(self) -> Pieces:  # type: ignore[override]
        """The first step's pieces."""
        return self.steps[0]

    @property
    def fields(self) -> List[str]:
        """The fields of the first step's first piece (read alone), per point then per cell."""
        first = read_piece(self.steps[0].paths[0])
        return list(first.point_data) + [n for n in first.cell_data if n not in first.point_data]

    def range(self, name: str) -> Tuple[float, float]:
        """The lowest and highest finite value of the field `name` over every step, from the
        ranges of all the pieces of all the steps, found by the workers at once."""
        first = self.steps[0]
        everything = Pieces(tuple(p for step in self.steps for p in step.paths), first.source, first.client,
                            first.jobs)
        whole = survey(everything, name)
        if whole.categories is not None:
            raise ValueError(f"{self.path}: {name!r} colours by region, not a field of the series")
        return whole.color_range if whole.color_range is not None else (0.0, 1.0)


def pieces_series(series: Series, client: Any = None, jobs: Optional[int] = None) -> Optional[PiecesSeries]:
    """The series drawn from its steps' pieces: a PiecesSeries as it is (on this client or jobs
    when given); a series whose every step is a partitioned mesh, when a client or jobs are given
    to draw its pieces; else None (a series drawn as its steps are read)."""
    if isinstance(series, PiecesSeries):
        return series if client is None and jobs is None else PiecesSeries(series, client, jobs)
    if client is None and jobs is None or not is_partitioned_series(series):
        return None
    return PiecesSeries(series, client, jobs)


def is_partitioned_series(series: Series) -> bool:
    """Whether every step of `series` is a partitioned mesh of its own."""
    files: Optional[Sequence[str]] = series.step_files
    return bool(files) and all(is_partitioned(os.fspath(f)) for f in files or ())


# korvel.record_series hands a series of partitioned steps, with a client or jobs, to this layer.
series_video.pieces_series = pieces_series

__all__ = ["PiecesSeries", "pieces_series", "is_partitioned_series"]
