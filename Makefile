# make          set up what is missing, build both targets
# make test     build and run every test on both targets (armhf under qemu-arm)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

NATIVE := $(BUILD)/native
ARMHF := $(BUILD)/armhf

.PHONY: all setup native armhf test test-native test-armhf clean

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

test: test-native test-armhf

clean:
	rm -rf $(BUILD)
