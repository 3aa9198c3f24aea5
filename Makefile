# The README's two commands: `make run` installs only what builds and runs the node and relaynode-auth;
# `make test` adds what the tests use. Each installs what is missing first (scripts/setup.sh).
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60

.PHONY: configure build run test test-asan test-tsan fuzz bench deb clean

# configure: the tree with its tests; run and deb configure it without them, so that they need no test
# package.
configure:
	@scripts/setup.sh test
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRELAYNODE_TESTS=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run:
	@scripts/setup.sh run
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRELAYNODE_TESTS=OFF >/dev/null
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

test-asan:
	@scripts/setup.sh test
	$(call sanitized_test,address,build-asan)

test-tsan:
	@scripts/setup.sh test
	$(call sanitized_test,thread,build-tsan)

# Every fuzz target for FUZZ_SECONDS each, built with clang in build-fuzz; never part of make test.
fuzz:
	@scripts/setup.sh fuzz
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DRELAYNODE_SANITIZE=fuzzer >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# BENCH_URING=1 adds a column for the node on Asio's io_uring backend, built in $(BUILD)-uring.
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_loadgen bench_bareforward bench_relayforward bench_metrics_scrape
ifeq ($(BENCH_URING),1)
	@cmake -S . -B $(BUILD)-uring -DCMAKE_BUILD_TYPE=Release -DRELAYNODE_TESTS=OFF -DRELAYNODE_IO_URING=ON >/dev/null
	@cmake --build $(BUILD)-uring -j $(JOBS) --target relaynode
	@bench/run.sh $(BUILD) $(BUILD)-uring
else
	@bench/run.sh $(BUILD)
endif

# The Debian package, in $(BUILD): relaynode_<version>_<arch>.deb
deb:
	@scripts/setup.sh deb
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRELAYNODE_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target relaynode relaynode-auth
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-uring build-asan build-tsan build-fuzz
