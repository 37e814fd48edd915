# Top-level entry points: make (build), make run, make test, make target.
BUILD ?= build
JOBS ?= $(shell nproc)
# make run: the control socket, and more simulator options (ARGS="--world w.toml").
RUN_CONTROL ?= $(BUILD)/control
ARGS ?=

.PHONY: all deps build run test target clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@echo "make run: control socket $(RUN_CONTROL) (echo help | socat - UNIX-CONNECT:$(RUN_CONTROL)); Ctrl-] quits" >&2
	$(BUILD)/tarko310-sim --uart stdio --control $(RUN_CONTROL) $(ARGS)

test: build target
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Cross-build of the firmware core for the Cortex-M3, with its size report.
$(BUILD)/target/build.ninja: target/CMakeLists.txt cmake/arm-none-eabi.cmake
	cmake -S target -B $(BUILD)/target -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake

target: deps $(BUILD)/target/build.ninja
	cmake --build $(BUILD)/target -j $(JOBS)
	@cat $(BUILD)/target/size.txt

clean:
	rm -rf $(BUILD)
