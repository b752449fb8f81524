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
ASAN := $(BUILD)/asan
FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
SOAK_FRAMES ?= 100000000

.PHONY: all setup native armhf test test-native test-armhf clean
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

# -g only for readable sanitizer reports; the optimisation is that of Release.
$(ASAN)/CMakeCache.txt: | setup
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Release -DMARROWLIGHT_SANITIZE=ON \
	  -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS)

test-asan: setup $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --no-tests=error --output-on-failure -j $(JOBS)

test: test-native test-armhf test-asan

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
