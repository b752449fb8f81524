# make          set up what is missing, build all three targets
# make test     build and run every test on every target (armhf under qemu-arm,
#               arm64 under qemu-aarch64)
#               and the native tests under AddressSanitizer and UBSan
# make check-math  every float through the portable functions, the double ones densely (minutes)
# make fuzz     run each fuzz target for FUZZ_SECONDS (clang, libFuzzer)
# make soak     SOAK_FRAMES of randomly automated audio through the plug-in
# make bench    cost of the plug-in beside a pass-through and the peer compressors,
#               written into docs/costs.md as well (make bench-engine: the engine's)
# make plots    the README's pictures of the sound, measured through the plug-in
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

NATIVE := $(BUILD)/native
ARMHF := $(BUILD)/armhf
ARM64 := $(BUILD)/arm64
TSAN := $(BUILD)/tsan
ASAN := $(BUILD)/asan
FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
SOAK_FRAMES ?= 100000000

.PHONY: all setup native armhf arm64 test test-native test-armhf test-arm64 test-cross test-tsan \
	check-math bench-engine \
	profile-armhf profile-arm64 clean \
	demo install uninstall package plots
.PHONY: test-asan fuzz soak bench

all: native armhf arm64

# The packages of packages.txt. The ARM builds of Debian's lv2apply and of
# the peer plug-ins are fetched by what needs them (scripts/foreign-debs.sh):
# the ARM trees' tests and make bench.
setup:
	@sh scripts/setup.sh

# A tree counts as configured once CMake has generated its Makefile, which
# it writes last. A configure that fails takes its cache with it, so what it
# found (or did not) is not reused, and the next make configures again.
configure = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=Release $(2) || { rm -f $(1)/CMakeCache.txt; exit 1; }

$(NATIVE)/Makefile: | setup
	$(call configure,$(NATIVE),$(CMAKE_FLAGS))

$(ARMHF)/Makefile: | setup
	$(call configure,$(ARMHF),-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-linux-gnueabihf.cmake $(CMAKE_FLAGS))

$(ARM64)/Makefile: | setup
	$(call configure,$(ARM64),-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(CMAKE_FLAGS))

native: setup $(NATIVE)/Makefile
	cmake --build $(NATIVE) -j $(JOBS)

armhf: setup $(ARMHF)/Makefile
	cmake --build $(ARMHF) -j $(JOBS)

arm64: setup $(ARM64)/Makefile
	cmake --build $(ARM64) -j $(JOBS)

test-native: native
	cd $(NATIVE) && ctest --no-tests=error --output-on-failure -j $(JOBS)

test-armhf: armhf
	cd $(ARMHF) && ctest --no-tests=error --output-on-failure -j $(JOBS)

test-arm64: arm64
	cd $(ARM64) && ctest --no-tests=error --output-on-failure -j $(JOBS)

test: test-native test-armhf test-arm64 test-cross test-tsan test-asan

# The portable exponentials and logarithms over every float, natively, on
# MATH_THREADS threads, and pow over every exponent it gets: the worst error
# in ulp of each, against a reference in higher precision; the double
# exp, sin and cos densely against long double. About 24 minutes of
# processor time, so a target of its own; the test suites run a dense sweep
# on every target.
MATH_THREADS ?= 4
check-math: native
	$(NATIVE)/tests/engine/engine_math_exhaustive $(MATH_THREADS)

# The engine's output on every target: one scenario rendered natively, under
# qemu-arm and under qemu-aarch64, each compared sample by sample with the
# native render.
test-cross: native armhf arm64
	$(NATIVE)/tests/engine/engine_cross_render $(BUILD)/cross-native.raw
	qemu-arm $(ARMHF)/tests/engine/engine_cross_render $(BUILD)/cross-armhf.raw
	qemu-aarch64 $(ARM64)/tests/engine/engine_cross_render $(BUILD)/cross-arm64.raw
	$(NATIVE)/tests/engine/engine_cross_compare $(BUILD)/cross-native.raw $(BUILD)/cross-armhf.raw
	$(NATIVE)/tests/engine/engine_cross_compare $(BUILD)/cross-native.raw $(BUILD)/cross-arm64.raw

# The engine's cost: Google Benchmark natively, instruction counts under
# callgrind, and the armhf and arm64 figures under qemu-arm and
# qemu-aarch64 (instructions there are emulated: compare ratios, not times).
# Printed, and written into docs/costs.md's bench-engine section.
bench-engine: native armhf arm64
	sh bench/run.sh $(NATIVE) $(ARMHF) $(ARM64)

# Where the ARM instructions of music (Manual, Modern) go, per stereo frame:
# by function, then the hottest instructions of the engine's own code with
# their source lines, counted under qemu-arm or qemu-aarch64.
profile-armhf: native armhf
	sh perf/arm-profile.sh $(NATIVE) $(ARMHF) music 1 0

profile-arm64: native arm64
	sh perf/arm-profile.sh $(NATIVE) $(ARM64) music 1 0

# Every target built again with ThreadSanitizer, the plug-in included, and
# the shell's tests run on it: they drive the host's two threads into one
# instance. The binary checks are about the deliverable and do not apply.
$(TSAN)/Makefile: | setup
	$(call configure,$(TSAN),-DMARROWLIGHT_TSAN=ON $(CMAKE_FLAGS))

test-tsan: setup $(TSAN)/Makefile
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --no-tests=error --output-on-failure -j $(JOBS) -L '^shell$$'

# -g only for readable sanitizer reports; the optimisation is that of Release.
$(ASAN)/Makefile: | setup
	$(call configure,$(ASAN),-DMARROWLIGHT_SANITIZE=ON -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g $(CMAKE_FLAGS))

test-asan: setup $(ASAN)/Makefile
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --no-tests=error --output-on-failure -j $(JOBS)

$(FUZZ)/Makefile: | setup
	CC=clang CXX=clang++ $(call configure,$(FUZZ),-DMARROWLIGHT_FUZZ=ON -DBUILD_TESTING=OFF)

fuzz: setup $(FUZZ)/Makefile
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers
	sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

soak: native
	$(NATIVE)/soak/marrowlight-soak --frames $(SOAK_FRAMES) $(NATIVE)/Marrowlight.so

bench: native armhf arm64
	@sh scripts/foreign-debs.sh $(BUILD) armhf lsp-plugins-lv2 x42-plugins
	@sh scripts/foreign-debs.sh $(BUILD) arm64 lsp-plugins-lv2 x42-plugins
	sh perf/bench.sh $(NATIVE) $(ARMHF) $(ARM64)

clean:
	rm -rf $(BUILD)

# The demo: the built-in test signal through the armhf build under qemu-arm,
# the arm64 build under qemu-aarch64 and the native build, with the plot and
# a comparison of each ARM render with the native one. Where the emulated
# tool cannot start gnuplot it leaves the plot's script, which is then drawn
# here.
DEMO := $(BUILD)/demo
demo: native armhf arm64
	@mkdir -p $(DEMO) && rm -f $(DEMO)/demo.gp $(DEMO)/demo.dat
	@echo "== armhf build, under qemu-arm =="
	@qemu-arm $(ARMHF)/marrowlight-render --demo --float --compensate-latency --force \
	  --plot $(DEMO)/demo.png $(DEMO)/demo-armhf.wav
	@if [ -f $(DEMO)/demo.gp ]; then gnuplot $(DEMO)/demo.gp && rm -f $(DEMO)/demo.gp $(DEMO)/demo.dat; fi
	@echo
	@echo "== arm64 build, under qemu-aarch64 =="
	@qemu-aarch64 $(ARM64)/marrowlight-render --demo --float --compensate-latency --force $(DEMO)/demo-arm64.wav
	@echo
	@echo "== native build =="
	@$(NATIVE)/marrowlight-render --demo --float --compensate-latency --force $(DEMO)/demo-native.wav
	@echo
	@echo "== armhf against native =="
	@$(NATIVE)/marrowlight-render diff $(DEMO)/demo-armhf.wav $(DEMO)/demo-native.wav
	@echo
	@echo "== arm64 against native =="
	@$(NATIVE)/marrowlight-render diff $(DEMO)/demo-arm64.wav $(DEMO)/demo-native.wav
	@echo
	@echo "wrote $(DEMO)/demo-armhf.wav, $(DEMO)/demo-arm64.wav, $(DEMO)/demo-native.wav and $(DEMO)/demo.png"

# make install: the VST 2 plug-ins (stereo, mono and side-chain) into
# ~/.vst, the LV2 bundle that holds all three into ~/.lv2, the CLAP object
# into ~/.clap, the VST 3 bundle into ~/.vst3 and the tool into
# ~/.local/bin; with PREFIX=/usr (or /usr/local) into PREFIX/lib/vst,
# PREFIX/lib/lv2, PREFIX/lib/clap, PREFIX/lib/vst3 and PREFIX/bin. VSTDIR,
# LV2DIR, CLAPDIR, VST3DIR and BINDIR name the folders directly; DESTDIR
# stages an installation, and
# INSTALL_TARGET=armhf or arm64 installs that ARM build (for a board's file
# system).
PREFIX ?=
INSTALL_TARGET ?= native
VSTFILES := Marrowlight.so MarrowlightMono.so MarrowlightSC.so
VSTDIR ?= $(if $(PREFIX),$(PREFIX)/lib/vst,$(HOME)/.vst)
LV2DIR ?= $(if $(PREFIX),$(PREFIX)/lib/lv2,$(HOME)/.lv2)
CLAPDIR ?= $(if $(PREFIX),$(PREFIX)/lib/clap,$(HOME)/.clap)
BINDIR ?= $(if $(PREFIX),$(PREFIX)/bin,$(HOME)/.local/bin)
VST3DIR ?= $(if $(PREFIX),$(PREFIX)/lib/vst3,$(HOME)/.vst3)
install: $(INSTALL_TARGET)
	install -d "$(DESTDIR)$(VSTDIR)" "$(DESTDIR)$(BINDIR)"
	for so in $(VSTFILES); do install -m 644 $(BUILD)/$(INSTALL_TARGET)/$$so "$(DESTDIR)$(VSTDIR)/$$so" || exit 1; done
	install -m 755 $(BUILD)/$(INSTALL_TARGET)/marrowlight-render "$(DESTDIR)$(BINDIR)/marrowlight-render"
	install -d "$(DESTDIR)$(LV2DIR)/Marrowlight.lv2"
	install -m 644 $(BUILD)/$(INSTALL_TARGET)/Marrowlight.lv2/* "$(DESTDIR)$(LV2DIR)/Marrowlight.lv2/"
	install -d "$(DESTDIR)$(CLAPDIR)"
	install -m 644 $(BUILD)/$(INSTALL_TARGET)/Marrowlight.clap "$(DESTDIR)$(CLAPDIR)/Marrowlight.clap"
	@# The bundle as built: cp -R keeps the armhf folder links as links.
	install -d "$(DESTDIR)$(VST3DIR)"
	cp -R $(BUILD)/$(INSTALL_TARGET)/Marrowlight.vst3 "$(DESTDIR)$(VST3DIR)/"
	chmod 644 "$(DESTDIR)$(VST3DIR)"/Marrowlight.vst3/Contents/*/Marrowlight.so

# The pictures in docs/plots that the README shows, measured through the
# native build with the render tool; prints the figures the README quotes.
plots: setup native
	sh scripts/plots.sh $(NATIVE) docs/plots

# make uninstall, with the same PREFIX, VSTDIR, LV2DIR, CLAPDIR, VST3DIR, BINDIR and DESTDIR:
# removes the files install put in place and the bundle's own folder, and
# leaves the other folders, which may hold other plug-ins and programs.
LV2FILES := Marrowlight.so Marrowlight.ttl manifest.ttl presets.ttl MarrowlightMono.ttl \
	presets-mono.ttl MarrowlightSC.ttl presets-sc.ttl
uninstall:
	rm -f $(foreach f,$(VSTFILES),"$(DESTDIR)$(VSTDIR)/$(f)") "$(DESTDIR)$(BINDIR)/marrowlight-render"
	rm -f "$(DESTDIR)$(CLAPDIR)/Marrowlight.clap"
	rm -f $(foreach f,$(LV2FILES),"$(DESTDIR)$(LV2DIR)/Marrowlight.lv2/$(f)")
	@b="$(DESTDIR)$(LV2DIR)/Marrowlight.lv2"; if [ -d "$$b" ]; then \
	  rmdir "$$b" 2>/dev/null || echo "left $$b: it holds files that make install did not put there"; fi
	@b="$(DESTDIR)$(VST3DIR)/Marrowlight.vst3"; if [ -d "$$b" ]; then \
	  for a in x86_64-linux aarch64-linux armv7l-linux; do rm -f "$$b/Contents/$$a/Marrowlight.so"; \
	    [ ! -d "$$b/Contents/$$a" ] || rmdir "$$b/Contents/$$a" 2>/dev/null; done; \
	  for l in armv8l-linux arm-linux; do [ ! -L "$$b/Contents/$$l" ] || rm -f "$$b/Contents/$$l"; done; \
	  rmdir "$$b/Contents" "$$b" 2>/dev/null || echo "left $$b: it holds files that make install did not put there"; fi

# Debian packages for every target, in build/packages.
package: native armhf arm64
	cd $(NATIVE) && cpack -G DEB -B $(CURDIR)/$(BUILD)/packages
	cd $(ARMHF) && cpack -G DEB -B $(CURDIR)/$(BUILD)/packages
	cd $(ARM64) && cpack -G DEB -B $(CURDIR)/$(BUILD)/packages
	rm -rf $(BUILD)/packages/_CPack_Packages
	@ls -l $(BUILD)/packages/*.deb
