# Two entry points: `make run` builds and starts Halvorn, `make check` installs
# what the tests need (when missing), builds and runs every test. Both use
# $(BUILD): `make run` configures it without the tests (it needs no test
# packages), `make check` with them, whatever an earlier `make run`,
# `make install` or `make deb` left in its cache; and a check that found no
# test fails instead of passing. `make test` runs the tests of the tree
# built last, without building.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
WERROR ?= OFF
CMAKE_ARGS ?=
# The jobs of every build and of ctest: make's own -j (`make check -j4`),
# else one a processor; `JOBS=4` sets them outright. make shows its -j in
# MAKEFLAGS only while a recipe runs, so JOBS is expanded there; a -j
# without a number is taken as one a processor.
NPROC := $(shell nproc 2>/dev/null || echo 2)
JOBS ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(NPROC))

.PHONY: all run program build configure check deps test clean install uninstall version screenshot \
    fuzz check-asan bench deb deb-package deb-as-owner check-deb check-on-debian dist arch rpm rpm-package check-rpm \
    check-without-dpkg check-test-programs check-dist check-install check-arch

all: build

# $(call configure,FOLDER,SETTINGS): cmake's configure step for the build
# folder FOLDER with the -D options SETTINGS, then CMAKE_ARGS, last so that
# they win. Every target configures through it.
define configure
cmake -S . -B $(1) $(2) $(CMAKE_ARGS)
endef
# The settings of the test tree in $(BUILD), and of the program alone.
TEST_TREE = -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHALVORN_TESTS=ON -DHALVORN_WERROR=$(WERROR)
PROGRAM_ONLY = -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHALVORN_TESTS=OFF

configure:
	$(call configure,$(BUILD),$(TEST_TREE))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# `make program`: what `make run` does before it starts Halvorn.
program:
	$(call configure,$(BUILD),$(PROGRAM_ONLY))
	cmake --build $(BUILD) -j $(JOBS) --target halvorn

run: program
	./$(BUILD)/halvorn

deps:
	./scripts/test-deps install

# The packages first, then the build: even under -j the configure step must
# not start before they are installed.
check: deps
	@$(MAKE) --no-print-directory build
	@$(MAKE) --no-print-directory test

# `make check-without-dpkg`: make check through scripts/without-dpkg, so
# that it must find what the tests need by looking (make deps first).
check-without-dpkg:
	./scripts/without-dpkg $(BUILD)/path-without-dpkg $(MAKE) --no-print-directory check

# `make check-test-programs`: scripts/check-test-programs on the tests built in $(BUILD).
check-test-programs:
	./scripts/test-deps install trace
	./scripts/check-test-programs $(BUILD)

test:
	@[ -f $(BUILD)/CTestTestfile.cmake ] || { echo "make test: no tests built in $(BUILD); make check builds and runs them" >&2; exit 1; }
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Every folder and file the targets below make.
clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) $(DEB_BUILD) $(ARCH_BUILD) $(RPM_BUILD) $(FUZZ_BUILD) $(ASAN_BUILD) $(BENCH_BUILD)
	rm -f halvorn_*.deb halvorn-*$(PKGEXT) halvorn-*.rpm halvorn-*.tar.gz

# The version, written once in CMakeLists.txt; `make -s version` prints it.
VERSION := $(shell sed -n 's/^project(halvorn VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

version:
	@echo $(VERSION)

# `make install PREFIX=/opt/halvorn DESTDIR=/tmp/stage`: the program,
# stripped, its man page and desktop entry, no tests, built in
# $(INSTALL_BUILD) so that the test build keeps its own settings. The files
# installed are recorded (with DESTDIR) in $(INSTALL_RECORD); `make
# uninstall` with the same PREFIX and DESTDIR removes exactly those and
# leaves directories in place.
# `make run` and `make install` link the C++ runtime into the program
# (HALVORN_STATIC_RUNTIME, on by default): it starts with far less work for
# the dynamic loader. CMAKE_ARGS=-DHALVORN_STATIC_RUNTIME=OFF links it shared.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_BUILD ?= build-install
INSTALL_RECORD = $(INSTALL_BUILD)/installed-files

install:
	$(call configure,$(INSTALL_BUILD),$(PROGRAM_ONLY))
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target halvorn halvorn_man
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)" --strip
	sed 's|^|$(abspath $(DESTDIR))|' $(INSTALL_BUILD)/install_manifest.txt >$(INSTALL_RECORD)

uninstall:
	./scripts/uninstall $(INSTALL_RECORD) "$(abspath $(DESTDIR))$(abspath $(PREFIX))"

# `make check-install PREFIX=/usr`: scripts/check-install, with that PREFIX.
check-install:
	./scripts/check-install $(PREFIX)

# `make deb`: the Debian package halvorn_<version>_<arch>.deb with
# /usr/bin/halvorn, the man page, the desktop entry, the copyright file and
# changelog.gz, built in $(DEB_BUILD) and copied here
# (`sudo apt install ./halvorn_*.deb`). It is built as Debian builds
# packages: with the flags of dpkg-buildflags (DEB_BUILD_MAINT_OPTIONS, and
# DEB_CXXFLAGS_APPEND and the like, are read by it) and build type None, so
# that no project flags come after them. It links the shared C++ runtime,
# as Debian packages do, so libstdc++ fixes reach it through libstdc++6; the
# library dependencies are computed by dpkg-shlibdeps. `make check-deb`
# builds it and checks it with scripts/check-deb.
# `make deb` runs no test: it asks only for the build's packages and
# packing's (dpkg-dev, file); check-deb adds the tests' and lintian's. Run
# as root (sudo make deb) in a clone of another user's, it installs what is
# missing and builds as the clone's owner, so that it leaves nothing there
# that the owner cannot remove.
DEB_BUILD ?= build-deb
DEB_BUILD_MAINT_OPTIONS ?= hardening=+all

# The packages each asks for: scripts/test-deps runs once a target.
DEB_ROLES = build base deb
CHECK_DEB_ROLES = build test base deb check-deb

deb:
	./scripts/test-deps install --only $(DEB_ROLES)
	@$(MAKE) --no-print-directory deb-as-owner

# deb-package, as the owner of the clone when run as root in another user's.
deb-as-owner:
	@owner=$$(stat -c %u .); if [ "$$(id -u)" = 0 ] && [ "$$owner" != 0 ]; then \
	    echo "deb: building as the owner of $$(pwd), uid $$owner"; \
	    exec setpriv --reuid=$$owner --regid=$$(stat -c %g .) --clear-groups $(MAKE) --no-print-directory deb-package; \
	fi; exec $(MAKE) --no-print-directory deb-package

deb-package:
	@set -e; flags=$$(DEB_BUILD_MAINT_OPTIONS='$(DEB_BUILD_MAINT_OPTIONS)' dpkg-buildflags --export=sh); eval "$$flags"; \
	echo "deb: CPPFLAGS=$$CPPFLAGS"; echo "deb: CXXFLAGS=$$CXXFLAGS"; echo "deb: LDFLAGS=$$LDFLAGS"; \
	$(call configure,$(DEB_BUILD),-DCMAKE_BUILD_TYPE=None -DHALVORN_TESTS=OFF \
	    -DHALVORN_STATIC_RUNTIME=OFF -DHALVORN_DEB_DOCS=ON -DHALVORN_WERROR=$(WERROR) \
	    -DCMAKE_CXX_FLAGS="$$CPPFLAGS $$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$$LDFLAGS")
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_BUILD)/halvorn_*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	cp $(DEB_BUILD)/halvorn_*.deb .

check-deb:
	./scripts/test-deps install --only $(CHECK_DEB_ROLES)
	@$(MAKE) --no-print-directory deb-as-owner
	$(call configure,$(BUILD),$(TEST_TREE))
	cmake --build $(BUILD) -j $(JOBS) --target start_quit
	./scripts/check-deb $(DEB_BUILD)/halvorn_$(VERSION)_*.deb $(BUILD)/tests/package/start_quit

# `make check-on-debian DEBIAN_RELEASE=trixie` (as root): scripts/check-on-debian
# on a fresh minimal system of that Debian release, by default unstable.
DEBIAN_RELEASE ?= unstable

check-on-debian:
	./scripts/check-on-debian $(DEBIAN_RELEASE)

# `make dist`: the release tarball halvorn-<version>.tar.gz of the committed
# tree (HEAD; uncommitted changes are not in it), files under halvorn-<version>/.
# git archive gives the same bytes for the same commit, so its checksum holds.
# An unpacked tarball has no history to archive (and may sit inside some
# other repository), so this must be the top of a checkout.
DIST = halvorn-$(VERSION).tar.gz

dist:
	@[ "$$(git rev-parse --show-toplevel 2>/dev/null)" = "$$(pwd -P)" ] || \
	    { echo "make dist: a release tarball is made from a git checkout of Halvorn, and this tree is not one" >&2; exit 1; }
	@git diff --quiet HEAD -- || echo "dist: uncommitted changes are not in $(DIST)"
	git archive --format=tar.gz --prefix=halvorn-$(VERSION)/ -o $(DIST) HEAD

# `make check-dist`: scripts/check-dist on that tarball, inside the checkout below $(BUILD).
check-dist: dist
	./scripts/check-dist $(DIST) $(BUILD)

# `make arch`: the Arch Linux package, built by scripts/arch (its head
# says how) in $(ARCH_BUILD) from the release tarball, then copied here
# (`sudo pacman -U halvorn-*.pkg.tar.zst`). makepkg refuses to run as root;
# scripts/test-deps names what it needs on Debian.
ARCH_BUILD ?= build-arch
PKGEXT ?= .pkg.tar.zst

arch:
	@if [ "$$(id -u)" = 0 ]; then \
	    echo "make arch: makepkg does not run as root; run make arch as a normal user" >&2; exit 1; fi
	./scripts/test-deps arch
	$(MAKE) dist
	./scripts/arch $(ARCH_BUILD) $(VERSION) '$(PKGEXT)' $(JOBS)

# `make check-arch` (as root in CI): the package made by scripts/arch-as-user
# and checked by scripts/check-arch.
check-arch:
	./scripts/test-deps install arch
	./scripts/arch-as-user PKGEXT='$(PKGEXT)' JOBS=$(JOBS)
	$(call configure,$(BUILD),$(TEST_TREE))
	cmake --build $(BUILD) -j $(JOBS) --target start_quit
	./scripts/check-arch halvorn-$(VERSION)-*$(PKGEXT) $(BUILD)/tests/package/start_quit

# `make rpm`: the Fedora package, built by scripts/rpm (its head says how)
# in $(RPM_BUILD) from the release tarball, then copied here (`sudo dnf
# install ./halvorn-*.rpm`). On Debian, scripts/test-deps installs what it
# needs. `make check-rpm` builds it and checks it with scripts/check-rpm.
RPM_BUILD ?= build-rpm
RPM_RELEASE := $(shell sed -n 's/^Release: *\([0-9]*\).*/\1/p' packaging/rpm/halvorn.spec)

rpm:
	@if command -v dpkg-query >/dev/null; then ./scripts/test-deps install rpm; fi
	@$(MAKE) --no-print-directory rpm-package

rpm-package:
	$(MAKE) dist
	./scripts/rpm $(RPM_BUILD) $(VERSION) $(RPM_RELEASE) $(JOBS)

check-rpm:
	./scripts/test-deps install rpm
	@$(MAKE) --no-print-directory rpm-package
	$(call configure,$(BUILD),$(TEST_TREE))
	cmake --build $(BUILD) -j $(JOBS) --target start_quit
	./scripts/check-rpm $(RPM_BUILD)/RPMS/*/halvorn-$(VERSION)-$(RPM_RELEASE)*.rpm \
	    $(RPM_BUILD)/SRPMS/halvorn-$(VERSION)-$(RPM_RELEASE)*.src.rpm $(BUILD)/tests/package/start_quit

# `make screenshot`: run the built program in a pseudo-terminal and redraw
# docs/screen.svg, the picture in the README, from its real screen.
screenshot:
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHALVORN_TESTS=ON)
	cmake --build $(BUILD) -j $(JOBS) --target halvorn screenshot_svg
	HALVORN_BIN=$(BUILD)/halvorn $(BUILD)/docs/screenshot_svg docs/screen.svg

# `make fuzz FUZZ_SECONDS=60`: the libFuzzer targets built with clang in
# $(FUZZ_BUILD), then scripts/fuzz runs each (its head says how).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = decoder frame

fuzz:
	./scripts/test-deps install fuzz
	$(call configure,$(FUZZ_BUILD),-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DHALVORN_FUZZ=ON -DHALVORN_TESTS=OFF -DHALVORN_WERROR=$(WERROR))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS:%=%_fuzz)
	./scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# `make check-asan`: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer in $(ASAN_BUILD), then run there by
# scripts/check-asan (its head says how reports fail it). Built with clang:
# g++ 12 gives false maybe-uninitialized warnings under the sanitizers.
ASAN_BUILD ?= build-asan
SANITIZER_LOGS = $(abspath $(ASAN_BUILD))/sanitizer-logs

check-asan:
	./scripts/test-deps install fuzz
	$(call configure,$(ASAN_BUILD),-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DHALVORN_SANITIZE=ON -DHALVORN_WERROR=$(WERROR))
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	./scripts/check-asan $(ASAN_BUILD) $(SANITIZER_LOGS) $(JOBS)

# `make bench`: frame_bench (the frame writer alone) and session_bench (the
# real program in a pseudo-terminal through a scripted session) built in
# $(BENCH_BUILD) and run; bench/README.md says what their figures mean.
# session_bench links the pty harness, which needs no test suite; its strace
# and callgrind logs stay in $(BENCH_BUILD)/bench-out. Not part of `make check`.
BENCH_BUILD ?= build-bench

bench:
	./scripts/test-deps install bench
	$(call configure,$(BENCH_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_BENCH=ON -DHALVORN_TESTS=OFF \
	    -DHALVORN_WERROR=$(WERROR))
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target halvorn halvorn_shared_runtime frame_bench session_bench
	$(BENCH_BUILD)/bench/frame_bench
	$(BENCH_BUILD)/bench/session_bench --bin $(BENCH_BUILD)/halvorn --out $(BENCH_BUILD)/bench-out
