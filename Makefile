# make run   - install what is missing, build the Release node, start a local network of 4 nodes (scripts/devnet)
# make node  - install what is missing, build the Release node, start one node on the embedded database
# make test  - install what is missing, build, run every test (a throw-away PostgreSQL server included)
# make test SAN=address|thread|undefined  - the same under a sanitizer (address includes UndefinedBehaviorSanitizer)
# make san-test - the unit and system tests under AddressSanitizer and UBSan, as CI runs them
# make tsan-test - the same tests under ThreadSanitizer (build/debug-thread), as CI runs them
# make soak  - build like make test, then run the fault tests and the consensus simulation (ctest -L 'fault|sim')
#              in their long form (VELMORA_SOAK=1)
# make bench - build Release and run the benchmarks
# make format - apply .clang-format to src, tests, bench and fuzz
# make fuzz  - build the fuzz targets with clang and run them side by side (JOBS at once) for FUZZ_SECONDS each
#              (part of make test)
#
# CTEST_ARGS narrows unit-test (e.g. CTEST_ARGS="-LE system"); SAN_TEST_SAN picks san-test's sanitizer.

BUILD_TYPE ?= Debug
SAN ?=
JOBS ?= $(shell nproc)
BUILD_DIR ?= build/$(shell echo $(BUILD_TYPE) | tr A-Z a-z)$(if $(SAN),-$(SAN))
RELEASE_DIR ?= build/release
RUN_DIR ?= $(RELEASE_DIR)/run
# The tests' PostgreSQL server: by default on a free port in a new folder of its own per run (scripts/test-pg).
PG_PORT ?=
PG_DIR ?=
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 30
CTEST_ARGS ?=
SAN_TEST_SAN ?= address

.PHONY: all setup build release node-binary run node test unit-test san-test tsan-test soak fuzz bench format clean

all: build

setup:
	@scripts/setup

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELMORA_SANITIZER=$(SAN)

build: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

release: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Only the node binary, so that a first run is quick.
node-binary: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target velmora-node

run: node-binary
	exec scripts/devnet --binary $(RELEASE_DIR)/velmora-node $(ARGS)

node: node-binary
	mkdir -p $(RUN_DIR)
	cd $(RUN_DIR) && exec ../velmora-node $(ARGS)

test: unit-test fuzz

# Stops only the server it started: a run beside it keeps its own.
unit-test: build
	@set -e; started=$$(scripts/test-pg start "$(PG_DIR)" "$(PG_PORT)"); dir=$${started%% *}; url=$${started#* }; \
	trap "$(CURDIR)/scripts/test-pg stop '$$dir'" EXIT; \
	cd $(BUILD_DIR) && { VELMORA_TEST_PG="$$url" ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS) || \
	  { $(CURDIR)/scripts/failed-checks .; exit 1; }; }

# The source checks give the same answer in every build, and the fault tests take minutes: they run once, in
# make test.
san-test:
	@$(MAKE) --no-print-directory unit-test SAN=$(SAN_TEST_SAN) CTEST_ARGS="-LE 'format|layering|fault'"

# Data races and lock-order inversions in the same tests; a system test fails when any process it started
# reported (tests/system/tsan_reports.py). It fits CI's time: from a cold compiler cache the tree builds in
# about 13 min and the tests run in 5 to 6 min with 5 jobs on the shared 15-core machine (README, CI).
tsan-test:
	@$(MAKE) --no-print-directory san-test SAN_TEST_SAN=thread

# The fault tests in their long form: VELMORA_SOAK=1 scales their kills, floods and load up, and runs the consensus
# simulation's schedules on real SQLite ledgers (a database of its own per simulated node) for a few minutes.
soak:
	@VELMORA_SOAK=1 $(MAKE) --no-print-directory unit-test CTEST_ARGS="-L 'fault|sim'"

format: setup
	@scripts/check-format --apply

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)

bench: release
	@scripts/setup bench
	@for b in $(RELEASE_DIR)/bench_*; do echo "== $$b"; $$b; done
	@echo "== bench/rpc_http.py"; python3 bench/rpc_http.py $(RELEASE_DIR)/velmora-node
	@echo "== bench/catch_up_two_nodes.py"; python3 bench/catch_up_two_nodes.py $(RELEASE_DIR)/velmora-node \
	  $(RELEASE_DIR)/velmora-test-peer $(RELEASE_DIR)/velmora-chain-builder
	@echo "== bench/catch_up_two_nodes.py, empty blocks"; python3 bench/catch_up_two_nodes.py \
	  $(RELEASE_DIR)/velmora-node $(RELEASE_DIR)/velmora-test-peer $(RELEASE_DIR)/velmora-chain-builder \
	  --blocks 2000 --transfers 0

clean:
	rm -rf build
