# Quick start (Debian 12 or 13, as root):  make demo   and   make test
.PHONY: setup demo test test-sanitize bench clean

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

# The same suite against AddressSanitizer and UndefinedBehaviorSanitizer builds.
test-sanitize: .venv-sanitize/.korvel-installed
	VENV=.venv-sanitize KORVEL_SANITIZE=1 scripts/run-tests.sh

.venv-sanitize/.korvel-installed: $(SOURCES) scripts/setup.sh
	VENV=.venv-sanitize KORVEL_SANITIZE=1 scripts/setup.sh
	touch $@

# Prints the performance tables and writes bench/ingestion.png (a few minutes). The display is
# for the hidden GLFW windows it compares with EGL's. PyVista is the yardstick for PNG sizes and
# snapshots; it goes into the environment here only, never as a dependency.
bench: setup
	.venv/bin/python -m pip install -q "matplotlib>=3.5" pyvista
	scripts/with-display.sh .venv/bin/python bench/run.py
	scripts/with-display.sh .venv/bin/python bench/render_bench.py

clean:
	rm -rf build .venv .venv-sanitize
