# Top-level entry points: make (build), make run, make test, make test-under-load,
# make target, make qemu, make example, make fuzz, make tsan.
BUILD ?= build
# make run: an optimised simulator without sanitizers or tests, in its own
# build directory, from the run set of packages only.
RUN_BUILD ?= $(BUILD)/run
JOBS ?= $(shell nproc)
# make run: the control socket, and more simulator options (ARGS="--world w.toml").
RUN_CONTROL ?= $(BUILD)/control
ARGS ?=

FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps deps-run build run-build run test test-under-load target qemu example fuzz tsan tsan-build lwip-build clean

all: build

deps:
	@scripts/install-deps.sh test

deps-run:
	@scripts/install-deps.sh run

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(RUN_BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DTARKO_SANITIZE=OFF -DTARKO_TESTS=OFF

run-build: deps-run $(RUN_BUILD)/build.ninja
	cmake --build $(RUN_BUILD) -j $(JOBS) --target tarko310-sim

run: run-build
	@echo "make run: control socket $(RUN_CONTROL) (echo help | socat - UNIX-CONNECT:$(RUN_CONTROL)); Ctrl-] quits" >&2
	$(RUN_BUILD)/tarko310-sim --uart stdio --control $(RUN_CONTROL) $(ARGS)

# Every suite, then under ThreadSanitizer the unit and host tests and the
# threaded system tests (make tsan runs every system test there), then the
# lwIP stack's build with its own tests. The stages run whatever the ones
# before gave; make test fails if one failed.
test: build target tsan-build lwip-build
	@scripts/test-stages.sh \
	  suites "cd $(BUILD) && ctest --output-on-failure -j $(JOBS)" \
	  ThreadSanitizer "cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS) -E '^system$$'" \
	  lwIP "cd $(BUILD)/lwip && ctest --output-on-failure -j $(JOBS) -R '^(system_lwip|fuzz_replay_frames)$$'"

# The system suite with twice as many busy CPU workers as cores (stress-ng).
test-under-load: build target
	scripts/test-under-load.sh $(BUILD)

# The simulator on the lwIP network stack (TARKO_NET_STACK=lwip) in its own
# build directory $(BUILD)/lwip: the simulator and the frame fuzz target only.
$(BUILD)/lwip/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD)/lwip -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARKO_NET_STACK=lwip

lwip-build: deps $(BUILD)/lwip/build.ninja
	cmake --build $(BUILD)/lwip -j $(JOBS) --target tarko310-sim fuzz_frames

# The unit, host and system suites under ThreadSanitizer: clang, in its own
# build directory $(BUILD)/tsan (tests/tsan.supp lists what is left out).
$(BUILD)/tsan/build.ninja: CMakeLists.txt
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARKO_SANITIZE=OFF -DTARKO_TSAN=ON

tsan-build: deps $(BUILD)/tsan/build.ninja
	cmake --build $(BUILD)/tsan -j $(JOBS)

tsan: tsan-build
	cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS) -E '^system_threaded$$'

# Cross-build of the firmware core for the Cortex-M3, with its size report.
$(BUILD)/target/build.ninja: target/CMakeLists.txt cmake/arm-none-eabi.cmake
	cmake -S target -B $(BUILD)/target -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake

target: deps $(BUILD)/target/build.ninja
	cmake --build $(BUILD)/target -j $(JOBS)
	@cat $(BUILD)/target/size.txt
	@echo "example host program (examples/host-qemu), flash = text + data, RAM = data + bss:"
	@arm-none-eabi-size $(BUILD)/target/host-qemu.elf

# The QEMU image on the emulated STM32F205, USART1 on the terminal; the port's
# debug console (USART2) goes to QEMU_DEBUG (a QEMU character device).
QEMU_DEBUG ?= null
qemu: target
	qemu-system-arm -M netduino2 -display none -monitor none \
	  -kernel $(BUILD)/target/tarko310-qemu.elf -serial stdio -serial $(QEMU_DEBUG)

# The example host program (examples/host-qemu) on QEMU drives the virtual
# module over an emulated UART; its console on this terminal (docs/qemu.md).
example: build target
	examples/host-qemu/run.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS each (FUZZ_JOBS at a time), built with
# clang, libFuzzer, ASan and UBSan in $(BUILD)/fuzz; reports executions and
# findings per target.
$(BUILD)/fuzz/build.ninja: CMakeLists.txt
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARKO_FUZZ=ON

fuzz: deps $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz_targets
	scripts/fuzz.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD)
