"""The gallery's image scraper: every korvel.Picture an example's block leaves in its globals
(new since the block before) goes onto the example's page, as the PNG korvel wrote."""
from __future__ import annotations

import korvel

_shown: dict = {}


def korvel_scraper(block, block_vars, gallery_conf) -> str:
    from sphinx_gallery.scrapers import figure_rst

    seen = _shown.setdefault(block_vars["src_file"], set())
    paths = []
    for value in list(block_vars["example_globals"].values()):
        if isinstance(value, korvel.Picture) and id(value) not in seen:
            seen.add(id(value))
            path = next(block_vars["image_path_iterator"])
            value.save(path)
            paths.append(path)
    return figure_rst(paths, gallery_conf["src_dir"])
