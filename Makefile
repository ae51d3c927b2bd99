# make test  : install what is missing, configure, build, run the whole suite
# make bench : build and run the benchmarks
# SANITIZE=address|thread builds into its own folder with ASan+UBSan or TSan.
SANITIZE ?=
BUILD_TYPE ?= Debug
BUILD_DIR ?= build$(if $(SANITIZE),-$(SANITIZE),)
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test bench clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPLEXO_SANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@BUILD_DIR=$(BUILD_DIR) bash scripts/test

bench: setup
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-release -j $(JOBS) --target run_benchmarks

clean:
	rm -rf build build-address build-thread build-release
