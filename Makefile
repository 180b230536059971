# Quick start (Debian 12 or 13, as root):  make demo   and   make test
.PHONY: setup demo test test-sanitize lint docs bench bench-scale bench-pieces clean wheels check-wheels

VENV_STAMP := .venv/.korvel-installed
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml $(shell find python -type f 2>/dev/null)

setup: $(VENV_STAMP)

$(VENV_STAMP): $(SOURCES) scripts/setup.sh
	scripts/setup.sh
	touch $@

# korvel record needs no display: its hidden window renders through EGL.
demo: setup
	.venv/bin/korvel record -o demo-output --gif demo-output/orbit.gif --axis 0.3 -1 1 --edges --clip "y>0.45" \
		--color quality:scaled_jacobian
	@echo "Frames: $(CURDIR)/demo-output/output-frame-*.png   Preview: $(CURDIR)/demo-output/orbit.gif"

# Hidden windows need no display; run-tests.sh starts a private one for the tests of visible windows.
test: setup
	scripts/run-tests.sh

# ruff, mypy, clang-format and the layer rule on includes.
lint: setup
	scripts/lint.sh

# The documentation site into docs/_build/html: the guide, the gallery (every example in
# examples/ run headless, its pictures drawn now), the API and command line references.
docs: setup
	.venv/bin/sphinx-build -q -b html docs docs/_build/html
	@echo "The site: $(CURDIR)/docs/_build/html/index.html"

# The same suite against AddressSanitizer and UndefinedBehaviorSanitizer builds.
test-sanitize: .venv-sanitize/.korvel-installed
	VENV=.venv-sanitize KORVEL_SANITIZE=1 scripts/run-tests.sh

.venv-sanitize/.korvel-installed: $(SOURCES) scripts/setup.sh
	VENV=.venv-sanitize KORVEL_SANITIZE=1 scripts/setup.sh
	touch $@

# Prints every table of docs/performance.md that is measured now (not the before/after tables of
# one change, which need the build from before; 23 minutes with everything on two cores) and writes bench/ingestion.png and
# bench/first-picture.png. Every two-core figure runs on BENCH_CORES (make bench BENCH_CORES=6,7),
# both sides alike; the pieces on PIECES_CORES. The display is for the hidden GLFW windows it
# compares with EGL's. PyVista is the yardstick (imageio writes its GIFs); it goes into the
# environment here only, never as a dependency. The files of scale_bench.py and
# questions_bench.py are made once into /tmp/korvel-scale and /tmp/korvel-questions (about 1 GB).
BENCH_CORES ?= 0,1
PIECES_CORES ?= 4,5,6,7
PIN := taskset -c $(BENCH_CORES)
bench: setup
	.venv/bin/python -m pip install -q "matplotlib>=3.5" pyvista imageio
	$(PIN) scripts/with-display.sh .venv/bin/python bench/run.py
	$(PIN) scripts/with-display.sh .venv/bin/python bench/render_bench.py
	.venv/bin/python bench/results_bench.py
	KORVEL_BENCH_CORES=$(BENCH_CORES) .venv/bin/python bench/analysis_bench.py
	scripts/with-display.sh .venv/bin/python bench/select_bench.py
	scripts/with-display.sh .venv/bin/python bench/serve_bench.py
	scripts/with-display.sh .venv/bin/python bench/batch_bench.py
	$(PIN) .venv/bin/python bench/readers_bench.py
	.venv/bin/python bench/volume_bench.py --cores $(BENCH_CORES)
	.venv/bin/python bench/streamlines_bench.py --cores $(BENCH_CORES)
	$(PIN) .venv/bin/python bench/scale_bench.py picture --cells 1e5 1e6 1e7 --formats vtk
	$(PIN) .venv/bin/python bench/scale_bench.py quality --cells 1e5 1e6 1e7 --formats vtk
	$(PIN) .venv/bin/python bench/scale_bench.py picture --cells 1e5 1e6 --formats hex mixed
	$(PIN) .venv/bin/python bench/scale_bench.py stages --cells 1e6 1e7 --formats vtk
	$(PIN) .venv/bin/python bench/questions_bench.py --cells 1e6 1e7
	taskset -c $(PIECES_CORES) .venv/bin/python bench/pieces_bench.py --cells 2e6 --pieces 16

# One mesh of 2 x 10^7 tetrahedra drawn from 16 pieces by 1, 2 and 4 Dask workers, against one
# process reading it whole (about three minutes; the pieces, 0.9 GB, are made once into
# /tmp/korvel-pieces, one at a time).
bench-pieces: setup
	taskset -c 4,5,6,7 .venv/bin/python bench/pieces_bench.py --cells 2e7 --pieces 16 --keep /tmp/korvel-pieces

# File to PNG from 10^6 to 5 x 10^7 tetrahedra against PyVista, with memory, and bench/scale.png
# (about five minutes on two cores at a load of 6, the files made; the files, 340 MB for the
# biggest, are made once into /tmp/korvel-scale). Both sides run on BENCH_CORES, the two cores
# the project is built for.
bench-scale: setup
	.venv/bin/python -m pip install -q "matplotlib>=3.5" pyvista meshio
	$(PIN) .venv/bin/python bench/scale_bench.py picture --cells 1e6 1e7 5e7 --formats vtk --json bench/scale-picture.json
	$(PIN) .venv/bin/python bench/scale_bench.py quality --cells 1e6 1e7 5e7 --formats vtk --json bench/scale-quality.json
	$(PIN) .venv/bin/python bench/scale_bench.py stages --cells 1e6 1e7 5e7 --formats vtk
	.venv/bin/python bench/scale_bench.py picture --plot bench/scale-picture.json bench/scale-quality.json

# The sdist and a manylinux wheel for each CPython from 3.10 to 3.13 (pyenv's), into dist/.
wheels:
	scripts/build-wheels.sh

# Each wheel in dist/ installed into a fresh venv of its own Python, outside the clone, with no
# compiler at hand; it draws a picture through EGL and records an orbit.
check-wheels:
	scripts/check-wheels.sh

clean:
	rm -rf build .venv .venv-sanitize dist docs/_build docs/gallery
