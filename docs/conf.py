"""Sphinx configuration of korvel's documentation site (make docs).

Sphinx, because its gallery extension runs each example at build time and puts the pictures it
draws on the example's page, as PyVista's and Matplotlib's galleries do, and autodoc with
numpydoc reads the API reference from the docstrings. The pages are Markdown (MyST) so that the
architecture page and the changelog are the files the repository holds.
"""
from __future__ import annotations

import os
import sys
from pathlib import Path

import korvel
from korvel.cli import build_parser

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE))
from gallery_scraper import korvel_scraper  # noqa: E402

project = "Korvel"
author = "Korvel's developers"
release = version = korvel.__version__
extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "reference/cli-parts", "**/*.ipynb"]
myst_heading_anchors = 3
suppress_warnings = ["myst.xref_missing", "myst.header"]
html_theme = "pydata_sphinx_theme"
html_title = "Korvel"
html_logo = None
html_static_path: list = []
html_theme_options = {"navigation_depth": 2, "show_toc_level": 2, "header_links_before_dropdown": 6}
html_show_sourcelink = False
autodoc_default_options = {"members": False}
autodoc_typehints = "none"
numpydoc_show_class_members = False
numpydoc_validation_checks: set = set()

# The pictures of the gallery are drawn headless (EGL); the examples run in this process.
os.environ.pop("DISPLAY", None)
sphinx_gallery_conf = {
    "examples_dirs": str(HERE.parent / "examples"),
    "gallery_dirs": "gallery",
    "filename_pattern": r"/plot_",
    "ignore_pattern": r"orbit\.py",
    "image_scrapers": (korvel_scraper,),
    "abort_on_example_error": True,
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "FileNameSortKey",
}


def _write_cli_reference() -> None:
    """The command line's reference, from the parser itself: every subcommand's --help."""
    parser = build_parser()
    os.environ["COLUMNS"] = "100"
    parts = ["# Command line reference", "",
             "Generated from `korvel`'s own parser: what each command's `--help` prints.", "",
             "```text", parser.format_help().rstrip(), "```", ""]
    commands = next(a for a in parser._actions if a.__class__.__name__ == "_SubParsersAction")
    for name, sub in commands.choices.items():
        parts += [f"## korvel {name}", "", "```text", sub.format_help().rstrip(), "```", ""]
    target = HERE / "reference" / "cli.md"
    text = "\n".join(parts)
    if not target.exists() or target.read_text() != text:
        target.write_text(text)


_write_cli_reference()
