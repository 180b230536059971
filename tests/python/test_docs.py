"""The documentation site, built from the sources as `make docs` builds it, read in Chromium:
every page's links lead to a page (and an anchor) that exists, every picture decodes, and every
example of the gallery ran and drew its picture."""
import os
import shutil
import subprocess
import sys
from pathlib import Path
from urllib.parse import unquote, urlsplit

import pytest

ROOT = Path(__file__).resolve().parents[2]
pytest.importorskip("sphinx")
pytest.importorskip("sphinx_gallery")


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    # Built from a copy, so that the gallery's generated sources stay out of the tree.
    source = tmp_path_factory.mktemp("docs-source")
    shutil.copytree(ROOT / "docs", source / "docs", ignore=shutil.ignore_patterns("_build", "gallery"))
    shutil.copytree(ROOT / "examples", source / "examples")
    shutil.copy(ROOT / "CHANGELOG.md", source / "CHANGELOG.md")
    (source / "bench").mkdir()
    for picture in (ROOT / "bench").glob("*.png"):
        shutil.copy(picture, source / "bench" / picture.name)
    html = source / "html"
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    build = subprocess.run([sys.executable, "-m", "sphinx", "-q", "-b", "html", "-d", str(source / "doctrees"),
                            str(source / "docs"), str(html)], capture_output=True, text=True, env=env, timeout=600)
    assert build.returncode == 0, build.stderr[-3000:]
    return html


def test_the_site_has_no_broken_link_picture_or_example(site):
    from conftest import chromium_driver

    pages = sorted(p for p in site.rglob("*.html") if "_static" not in p.parts and "_sources" not in p.parts)
    assert {"index.html", "getting-started.html", "architecture.html", "performance.html", "changelog.html"} <= {
        p.name for p in pages if p.parent == site}
    driver = chromium_driver("--window-size=1200,900")
    anchors, links, broken_pictures = {}, [], []
    try:
        for page in pages:
            driver.get(page.as_uri())
            found = driver.execute_script(
                "return {ids: Array.from(document.querySelectorAll('[id]')).map(e => e.id),"
                " links: Array.from(document.querySelectorAll('a[href]')).map(a => a.href),"
                " pictures: Array.from(document.images).map(i => [i.currentSrc || i.src,"
                " i.complete && i.naturalWidth > 0])}")
            anchors[page.resolve()] = set(found["ids"])
            links += [(page, href) for href in found["links"]]
            broken_pictures += [(page.name, src) for src, ok in found["pictures"] if not ok]
        gallery = {}
        for example in sorted((ROOT / "examples").glob("plot_*.py")):
            page = site / "gallery" / (example.stem + ".html")
            driver.get(page.as_uri())
            gallery[example.stem] = driver.execute_script(
                "return Array.from(document.querySelectorAll('img.sphx-glr-single-img, img.sphx-glr-multi-img'))"
                ".filter(i => i.complete && i.naturalWidth >= 320).length")
        driver.get((site / "gallery" / "index.html").as_uri())
        thumbnails = driver.execute_script(
            "return Array.from(document.querySelectorAll('.sphx-glr-thumbcontainer img'))"
            ".filter(i => i.complete && i.naturalWidth > 0).length")
    finally:
        driver.quit()
    assert broken_pictures == []
    broken_links = []
    for page, href in links:
        parts = urlsplit(href)
        if parts.scheme != "file":
            continue  # the site is read offline: addresses elsewhere are not followed
        target = Path(unquote(parts.path)).resolve()
        if not target.exists():
            broken_links.append((page.name, href))
        elif parts.fragment and target.suffix == ".html" and target in anchors \
                and unquote(parts.fragment) not in anchors[target]:
            broken_links.append((page.name, href))
    assert broken_links == []
    # Every example ran and drew at least one picture of its own, and shows in the gallery.
    assert gallery and all(count >= 1 for count in gallery.values()), gallery
    assert thumbnails == len(gallery)


def test_the_command_line_reference_is_the_parser_s_own_help(site):
    text = (site / "reference" / "cli.html").read_text()
    from korvel.cli import build_parser

    parser = build_parser()
    commands = next(a for a in parser._actions if a.__class__.__name__ == "_SubParsersAction").choices
    for name in commands:
        assert f"korvel {name}" in text
    assert "--max-mb" in text and "--edge-width" in text
