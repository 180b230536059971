# Quick start (Debian 12 or 13, as root):  make demo   and   make test
.PHONY: setup demo test test-sanitize clean

VENV_STAMP := .venv/.korvel-installed
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml $(shell find python -type f 2>/dev/null)

setup: $(VENV_STAMP)

$(VENV_STAMP): $(SOURCES) scripts/setup.sh
	scripts/setup.sh
	touch $@

demo: setup
	scripts/with-display.sh .venv/bin/python examples/demo.py demo-output

test: setup
	scripts/with-display.sh scripts/run-tests.sh

# The same suite against AddressSanitizer and UndefinedBehaviorSanitizer builds.
test-sanitize: .venv-sanitize/.korvel-installed
	VENV=.venv-sanitize KORVEL_SANITIZE=1 scripts/with-display.sh scripts/run-tests.sh

.venv-sanitize/.korvel-installed: $(SOURCES) scripts/setup.sh
	VENV=.venv-sanitize KORVEL_SANITIZE=1 scripts/setup.sh
	touch $@

clean:
	rm -rf build .venv .venv-sanitize
