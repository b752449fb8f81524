# make          set up what is missing, build both targets
# make test     build and run every test on both targets (armhf under qemu-arm)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

NATIVE := $(BUILD)/native
ARMHF := $(BUILD)/armhf
TSAN := $(BUILD)/tsan

.PHONY: all setup native armhf test test-native test-armhf test-tsan clean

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

# Every target built again with ThreadSanitizer, the plug-in included, and
# the shell's tests run on it: they drive the host's two threads into one
# instance. The binary checks are about the deliverable and do not apply.
$(TSAN)/CMakeCache.txt: | setup
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Release -DMARROWLIGHT_TSAN=ON $(CMAKE_FLAGS)

test-tsan: setup $(TSAN)/CMakeCache.txt
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --no-tests=error --output-on-failure -j $(JOBS) -L '^shell$$'

test: test-native test-armhf test-tsan

clean:
	rm -rf $(BUILD)
