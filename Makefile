# The README's two commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60

.PHONY: setup configure build run test test-asan test-tsan fuzz bench deb clean

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target relaynode relaynode-auth
	@scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite, unit and end to end, under a sanitizer: $(call sanitized_test,<sanitizer>,<build dir>).
define sanitized_test
	@cmake -S . -B $(2) -DCMAKE_BUILD_TYPE=Debug -DRELAYNODE_SANITIZE=$(1) >/dev/null
	@cmake --build $(2) -j $(JOBS)
	@cd $(2) && ctest --output-on-failure -j $(JOBS)
endef

test-asan: setup
	$(call sanitized_test,address,build-asan)

test-tsan: setup
	$(call sanitized_test,thread,build-tsan)

# Every fuzz target for FUZZ_SECONDS each, built with clang in build-fuzz; never part of make test.
fuzz: setup
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DRELAYNODE_SANITIZE=fuzzer >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_loadgen bench_bareforward bench_relayforward
	@bench/run.sh $(BUILD)

# The Debian package, in $(BUILD): relaynode_<version>_<arch>.deb
deb: configure
	@cmake --build $(BUILD) -j $(JOBS) --target relaynode relaynode-auth
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
