# make demo  : install what is missing, build the bundle and the emulator, run the demo (scripts/demo)
# make test  : install what is missing, configure, build, run the whole suite
# make bench : build and run the benchmarks
# make fuzz  : build the libFuzzer harnesses with clang (build-fuzz/) and run each FUZZ_TIME s
# SANITIZE=address|thread builds into its own folder with ASan+UBSan or TSan.
SANITIZE ?=
BUILD_TYPE ?= Debug
BUILD_DIR ?= build$(if $(SANITIZE),-$(SANITIZE),)
JOBS ?= $(shell nproc)
# Links at once (0: from the machine's memory; see cmake/Plexo.cmake).
LINK_JOBS ?= 0
FUZZ_TIME ?= 60
FUZZ_DIR ?= build-fuzz

.PHONY: all setup configure build demo test bench fuzz clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPLEXO_SANITIZE=$(SANITIZE) \
	  -DPLEXO_LINK_JOBS=$(LINK_JOBS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target demo_programs
	@BUILD_DIR=$(BUILD_DIR) bash scripts/demo

test: build
	@BUILD_DIR=$(BUILD_DIR) bash scripts/test

bench: setup
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-release -j $(JOBS) --target run_benchmarks

# Only the harnesses and the libraries they link are built in the clang tree.
fuzz: setup
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DPLEXO_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	@bash scripts/fuzz $(FUZZ_DIR) $(FUZZ_TIME)

clean:
	rm -rf build build-address build-thread build-release build-fuzz
