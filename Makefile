# The README's two commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench deb clean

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

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_loadgen bench_bareforward
	@bench/run.sh $(BUILD)

# The Debian package, in $(BUILD): relaynode_<version>_<arch>.deb
deb: configure
	@cmake --build $(BUILD) -j $(JOBS) --target relaynode relaynode-auth
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
