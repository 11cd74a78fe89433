# Two entry points: `make run` builds and starts Halvorn, `make check` installs
# what the tests need (when missing), builds and runs every test.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all run build configure check deps test clean install screenshot

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHALVORN_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHALVORN_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target halvorn
	./$(BUILD)/halvorn

deps:
	./scripts/test-deps install

check: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# `make install PREFIX=/opt/halvorn`: the program and its man page, no tests.
PREFIX ?= /usr/local

install:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHALVORN_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target halvorn
	cmake --install $(BUILD) --prefix $(PREFIX)

# `make screenshot`: run the built program in a pseudo-terminal and redraw
# docs/screen.svg, the picture in the README, from its real screen.
screenshot:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHALVORN_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target halvorn screenshot_svg
	HALVORN_BIN=$(BUILD)/halvorn $(BUILD)/docs/screenshot_svg docs/screen.svg
