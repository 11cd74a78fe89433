#!/bin/sh
# The Makefile's conventions, on a copy of it with cmake, ctest and
# scripts/test-deps as stubs that log their calls: `make -j2 check` installs
# before it configures; make's -j is what the build and ctest get unless
# JOBS is given; `make test` runs the tests of a built tree and says so
# when there is none; `make clean` removes every folder and file the
# targets make, and nothing else.
# Usage: makefile_test.sh <source folder>
set -u
src=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
log=$scratch/log
mkdir -p "$tree/scripts" "$scratch/bin"
cp "$src/Makefile" "$src/CMakeLists.txt" "$tree/"
# The package step takes $DEPS_SECONDS, so that a configure run beside it shows.
printf '#!/bin/sh\nsleep "${DEPS_SECONDS:-0}"\necho "test-deps $*" >>%s\n' "$log" >"$tree/scripts/test-deps"
# Configuring leaves what a configured test tree has.
printf '#!/bin/sh\necho "cmake $*" >>%s\n[ "$1" != -S ] || { mkdir -p "$4" && : >"$4/CTestTestfile.cmake"; }\n' "$log" \
    >"$scratch/bin/cmake"
printf '#!/bin/sh\necho "ctest in ${PWD##*/}: $*" >>%s\n' "$log" >"$scratch/bin/ctest"
chmod +x "$tree/scripts/test-deps" "$scratch/bin/cmake" "$scratch/bin/ctest"
# mk ARG...: make in the copy, the stubs first on PATH, none of the settings
# of a make this test may run under; sets $out and $status, empties the log first.
deps_seconds=0
mk() {
    : >"$log"
    out=$(unset MAKEFLAGS MFLAGS MAKELEVEL BUILD BUILD_TYPE WERROR JOBS CMAKE_ARGS
          cd "$tree" && PATH=$scratch/bin:$PATH DEPS_SECONDS=$deps_seconds make --no-print-directory "$@" 2>&1)
    status=$?
}

# Under -j2 the packages come first, then configure, build and the tests, each with make's -j.
deps_seconds=1; mk -j2 check; deps_seconds=0
[ "$status" = 0 ] || fail "make -j2 check: exit $status: $out"
expected="test-deps install
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_TESTS=ON -DHALVORN_WERROR=OFF
cmake --build build -j 2
ctest in build: --output-on-failure --no-tests=error -j 2"
[ "$(cat "$log")" = "$expected" ] || fail "make -j2 check ran, in this order:
$(cat "$log")"

# The jobs: make's -j, JOBS over it, one a processor without either (and for a -j without a number).
nproc=$(nproc)
for case in "-j1|1" "-j3|3" "JOBS=5 -j2|5" "JOBS=4|4" "-j|$nproc" "|$nproc"; do
    # shellcheck disable=SC2086
    mk check ${case%|*}
    jobs=${case#*|}
    grep -qx "cmake --build build -j $jobs" "$log" && grep -qx "ctest in build: .* -j $jobs" "$log" ||
        fail "make check ${case%|*}: not $jobs jobs: $(cat "$log")"
done

# make test: the built tree's tests, nothing built; with no tree, a reason and a failure.
mk test -j3
[ "$status" = 0 ] && [ "$(cat "$log")" = "ctest in build: --output-on-failure --no-tests=error -j 3" ] ||
    fail "make test on a built tree: exit $status, ran: $(cat "$log")"
rm -rf "$tree/build"
mk test
[ "$status" != 0 ] && [ ! -s "$log" ] || fail "make test without a build: exit $status, ran: $(cat "$log")"
case "$out" in *"make test: no tests built in build; make check builds and runs them"*) ;;
    *) fail "make test without a build said: $out" ;; esac

# make clean: every build folder and product, here as make leaves them; the rest stays.
made="build build-install build-deb build-arch build-rpm build-fuzz build-asan build-bench"
products="halvorn_0.1.0_amd64.deb halvorn-0.1.0-1-x86_64.pkg.tar.zst halvorn-0.1.0-1.fc.x86_64.rpm halvorn-0.1.0.tar.gz"
mkdir -p "$tree/docs"
for d in $made; do mkdir -p "$tree/$d/sub" && : >"$tree/$d/sub/file"; done
for f in $products docs/screen.svg notes.txt; do : >"$tree/$f"; done
mk clean
[ "$status" = 0 ] || fail "make clean: exit $status: $out"
for p in $made $products; do [ ! -e "$tree/$p" ] || fail "make clean left $p"; done
for f in Makefile CMakeLists.txt scripts/test-deps docs/screen.svg notes.txt; do
    [ -e "$tree/$f" ] || fail "make clean removed $f"
done

[ "$failures" -eq 0 ] || exit 1
echo "Makefile: all cases as expected"
