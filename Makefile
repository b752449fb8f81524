# make          set up what is missing, build both targets
# make test     build and run every test on both targets (armhf under qemu-arm)
#               and the native tests under AddressSanitizer and UBSan
# make fuzz     run each fuzz target for FUZZ_SECONDS (clang, libFuzzer)
# make soak     SOAK_FRAMES of randomly automated audio through the plug-in
# make bench    cost of the plug-in beside a pass-through and a peer compressor
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

NATIVE := $(BUILD)/native
ARMHF := $(BUILD)/armhf
TSAN := $(BUILD)/tsan
ASAN := $(BUILD)/asan
FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
SOAK_FRAMES ?= 100000000

.PHONY: all setup native armhf test test-native test-armhf test-cross test-tsan bench-engine clean
.PHONY: test-asan fuzz soak bench

all: native armhf

setup:
	@sh scripts/setup.sh

$(NATIVE)/CMakeCache.txt: | setup
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

$(ARMHF)/CMakeCache.txt: | setup
	cmake -S . -B $(ARMHF) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-linux-gnueabihf.cmake $(CMAKE_FLAGS)

native: setup $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)

armhf: setup $(ARMHF)/CMakeCache.txt
	cmake --build $(ARMHF) -j $(JOBS)

test-native: native
	cd $(NATIVE) && ctest --no-tests=error --output-on-failure -j $(JOBS)

test-armhf: armhf
	cd $(ARMHF) && ctest --no-tests=error --output-on-failure -j $(JOBS)

test: test-native test-armhf test-cross test-tsan test-asan

# The engine's output on both targets: one scenario rendered natively and
# under qemu-arm, compared sample by sample.
test-cross: native armhf
	$(NATIVE)/tests/engine/engine_cross_render $(BUILD)/cross-native.raw
	qemu-arm $(ARMHF)/tests/engine/engine_cross_render $(BUILD)/cross-armhf.raw
	$(NATIVE)/tests/engine/engine_cross_compare $(BUILD)/cross-native.raw $(BUILD)/cross-armhf.raw

# The engine's cost: Google Benchmark natively, instruction counts under
# callgrind, and the armhf figures under qemu-arm (instructions there are
# emulated: compare ratios, not times).
bench-engine: native armhf
	sh bench/run.sh $(NATIVE) $(ARMHF)

# The native tests again with ThreadSanitizer in every target; the binary
# checks are about the deliverable and do not apply to this build.
$(TSAN)/CMakeCache.txt: | setup
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Release -DMARROWLIGHT_TSAN=ON $(CMAKE_FLAGS)

test-tsan: setup $(TSAN)/CMakeCache.txt
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --no-tests=error --output-on-failure -j $(JOBS) -E '^binary_checks$$'

# -g only for readable sanitizer reports; the optimisation is that of Release.
$(ASAN)/CMakeCache.txt: | setup
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Release -DMARROWLIGHT_SANITIZE=ON \
	  -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)

test-asan: setup $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --no-tests=error --output-on-failure -j $(JOBS)

$(FUZZ)/CMakeCache.txt: | setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=Release \
	  -DMARROWLIGHT_FUZZ=ON -DBUILD_TESTING=OFF

fuzz: setup $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers
	sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

soak: native
	$(NATIVE)/soak/marrowlight-soak --frames $(SOAK_FRAMES) $(NATIVE)/Marrowlight.so

bench: native armhf
	sh perf/bench.sh $(NATIVE) $(ARMHF)

clean:
	rm -rf $(BUILD)
