# One entry point for both builds and every test suite.
#   make          build the host tools (build/host) and the Windows programs (build/win), and put
#                 what a publisher ships or uses into build/dist: stub.exe, stubpack,
#                 debugview.exe, agentctl.exe (the test tools stay in build/win)
#   make test     unit tests (sanitized), the examples of docs/, Windows-side tests and end-to-end tests under Wine
#   make docs-test  every INI example of docs/ built or parsed as a publisher would paste it (host only)
#   make demo     build the example product into a setup executable and run it under Wine
#   make demo-update  the example product installed with its agent, then updated from a local server
#   make fuzz     run the fuzz targets (FUZZ_SECONDS each, default 600)
#   make screenshots  retake the pictures under docs/img
#   make bench-extract  the extraction benchmark (bench/README.md)
#   make bench-download the download benchmark (bench/README.md)
#   make bench-agent    what an idle agent costs (bench/README.md)
#   make bench-signing  a signed download against an unsigned one (bench/README.md)
#   make bench-delta    a differential update against a full download of the same release (bench/README.md)
#   make bench-fleet    a million simulated installations over 30 days: what a CDN serves (bench/README.md)

JOBS ?= 2
# End-to-end workers (pytest-xdist), each with its own Wine prefix,
# wineserver, X display and ports. The scenarios mostly wait (for Wine, for
# the stub's own pauses), so more workers than cores pay off; the README's
# test section gives the measured time.
E2E_WORKERS ?= 4
FUZZ_SECONDS ?= 600
PYTHON ?= /usr/bin/python3
PYTEST ?= $(PYTHON) -m pytest
FUZZ_TARGETS := $(basename $(notdir $(wildcard tests/fuzz/fuzz_*.cpp)))


.PHONY: all dist bootstrap host win wintest asan unit docs-test e2e test demo demo-update screenshots bench-extract bench-download bench-agent bench-signing bench-delta bench-fleet fuzz fuzz-smoke clean

all: dist

# What a publisher uses, in one folder; the test tools (testengine.exe,
# boxdriver.exe, testproduct.exe and the helpers the tests start) are not
# among them.
DIST_PROGRAMS := build/win/stub.exe build/host/stubpack build/win/debugview.exe build/win/agentctl.exe
dist: host win
	mkdir -p build/dist
	cp -p $(DIST_PROGRAMS) build/dist/

bootstrap:
	bash scripts/bootstrap.sh

build/host/Makefile:
	cmake -S . -B build/host -DCMAKE_BUILD_TYPE=Release
build/win/Makefile:
	cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
build/wintest/Makefile:
	cmake -S . -B build/wintest -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686-posix.cmake -DCMAKE_BUILD_TYPE=Release -DSTUB_WIN_TESTS=ON
build/asan/Makefile:
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSTUB_SANITIZE=ON
build/fuzz/Makefile:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DSTUB_FUZZ=ON -DSTUB_SANITIZE=ON

host: build/host/Makefile
	cmake --build build/host -j $(JOBS)
win: build/win/Makefile
	cmake --build build/win -j $(JOBS)
asan: build/asan/Makefile
	cmake --build build/asan -j $(JOBS) --target unit_tests

unit: asan
	build/asan/unit_tests

wintest: build/wintest/Makefile
	cmake --build build/wintest -j $(JOBS) --target win_unit_tests testproduct chatty finisher

docs-test: host
	$(PYTEST) -q tests/docs

e2e: all wintest
	$(PYTEST) -q -n $(E2E_WORKERS) tests/e2e

fuzz-smoke: build/fuzz/Makefile
	cmake --build build/fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	FUZZ_SECONDS=20 tests/fuzz/run.sh build/fuzz

fuzz: build/fuzz/Makefile
	cmake --build build/fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run.sh build/fuzz

test: bootstrap
	$(MAKE) unit docs-test fuzz-smoke e2e

demo: bootstrap
	$(MAKE) all
	$(PYTHON) scripts/demo.py

demo-update: bootstrap
	$(MAKE) all
	$(PYTHON) scripts/demo_update.py

bench-extract: bootstrap
	$(MAKE) all
	$(PYTHON) bench/extract/run.py

bench-download: bootstrap
	$(MAKE) all
	$(PYTHON) bench/download/run.py

bench-agent: bootstrap
	$(MAKE) all
	$(PYTHON) bench/agent/run.py

bench-signing: bootstrap
	$(MAKE) all
	$(PYTHON) bench/signing/run.py

bench-delta: bootstrap
	$(MAKE) all
	$(PYTHON) bench/delta/run.py

# Host only: no Wine, no server. FLEET_ARGS passes options (bench/fleet/fleet.cpp).
bench-fleet: bootstrap
	$(MAKE) host
	build/host/bench_fleet $(FLEET_ARGS)
	build/host/bench_fleet --scenario recall $(FLEET_ARGS)

screenshots: all
	$(PYTHON) scripts/screenshots.py

clean:
	rm -rf build
