"""Scenes, pictures, recordings, cameras, colour bars, annotations, videos, grids, windows and
headless displays. `korvel.render.snapshot` and friends (one mesh's picture, recording and window)
are `korvel.render.single`'s."""
from .single import (
    BACKGROUND,
    Picture,
    Plane,
    Recording,
    check_look,
    frame_name,
    parse_clip,
    record,
    show,
    snapshot,
    view,
)

__all__ = ["Picture", "Recording", "Plane", "snapshot", "show", "record", "view", "frame_name", "parse_clip",
           "check_look", "BACKGROUND"]
