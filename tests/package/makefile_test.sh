#!/bin/sh
# The Makefile's conventions, on a copy of it with cmake, ctest and
# scripts/test-deps as stubs that log their calls: `make -j2 check` installs
# before it configures; make's -j is what the build and ctest get unless
# JOBS is given; `make test` runs the tests of a built tree and says so
# when there is none; `make clean` removes every folder and file the
# targets make, and nothing else; `make deb` and `make check-deb` ask
# scripts/test-deps for what they use and no more (the real script and table
# on a PATH of only those commands), and `make deb` as root in a clone of
# another user's builds as that user.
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

# make deb and make check-deb with the packing tools as stubs; each stub
# also notes the uid it ran as. cpack leaves a package where it runs.
printf '#!/bin/sh\necho "$(id -u) ${0##*/}" >>%s\n' "$scratch/uids" >"$scratch/bin/dpkg-buildflags"
printf '#!/bin/sh\necho "$(id -u) cpack" >>%s\n: >halvorn_0.1.0_amd64.deb\n' "$scratch/uids" >"$scratch/bin/cpack"
printf '#!/bin/sh\necho "check-deb $*" >>%s\n' "$log" >"$tree/scripts/check-deb"
chmod +x "$scratch/bin/dpkg-buildflags" "$scratch/bin/cpack" "$tree/scripts/check-deb"
# asks TARGET ROLES MISSING: the roles `make TARGET` gives test-deps (its
# last call) must be met on a PATH with the commands of those rows of the
# real table alone (the ones this machine lacks as stubs), and with MISSING
# taken away must name it.
asks() {
    target=$1 roles=$2 missing=$3
    mk "$target"
    [ "$status" = 0 ] || { fail "make $target: exit $status: $out"; return; }
    args=$(sed -n 's/^test-deps //p' "$log" | tail -n 1)
    only=$scratch/only
    rm -rf "$only" && mkdir "$only"
    for c in sh awk tr dirname id pkg-config g++ $(awk -v r=",$roles," '
            /^[ \t]*(#|$)/ { next }
            { n = split($1, a, ","); for (i = 1; i <= n; i++) if (index(r, "," a[i] ",")) { print $2; next } }' \
            "$src/packaging/dependencies" | sed -n 's/^cmd://p' | tr ',' ' '); do
        if real=$(command -v "$c"); then ln -sf "$real" "$only/$c"; else printf '#!/bin/sh\n' >"$only/$c" && chmod +x "$only/$c"; fi
    done
    # shellcheck disable=SC2086 # one word an argument
    got=$(PATH=$only "$only/sh" "$src/scripts/test-deps" $args 2>&1) ||
        fail "make $target asks test-deps for more than the $roles rows ($args): $got"
    rm "$only/$missing"
    # shellcheck disable=SC2086
    got=$(PATH=$only "$only/sh" "$src/scripts/test-deps" $args 2>&1) &&
        fail "make $target asks test-deps ($args) for no $missing"
    case "$got" in *"Not found: $missing (command)"*) ;; *) fail "make $target without $missing: $got" ;; esac
}
asks deb build,base,deb file
asks check-deb build,test,base,deb,check-deb lintian

# As root in a clone of another user's (sudo make deb), test-deps runs as
# root and the build as that user, who owns every file it made.
if [ "$(id -u)" = 0 ]; then
    owned=$scratch/owned
    cp -a "$tree" "$owned" && rm -rf "$owned/build-deb" "$owned"/halvorn_*.deb
    chown -R 65534:65534 "$owned" && chmod 0755 "$scratch"
    : >"$scratch/uids" && chmod 0666 "$scratch/uids" "$log"
    # The system's folders on PATH: the caller's may be ones only root can enter.
    out=$(unset MAKEFLAGS MFLAGS MAKELEVEL; cd "$owned" &&
          PATH=$scratch/bin:/usr/local/bin:/usr/bin:/bin make --no-print-directory deb 2>&1) ||
        fail "make deb as root in another user's clone: $out"
    [ "$(grep -c '^test-deps ' "$log")" -ge 1 ] || fail "make deb as root ran no test-deps: $(cat "$log")"
    [ "$(sort -u "$scratch/uids")" = "65534 cpack
65534 dpkg-buildflags" ] || fail "make deb as root built as: $(cat "$scratch/uids")"
    [ -e "$owned/halvorn_0.1.0_amd64.deb" ] || fail "make deb as root copied no package: $out"
    not_owned=$(find "$owned" ! -user 65534)
    [ -z "$not_owned" ] || fail "make deb as root left files the clone's owner does not own: $not_owned"
else
    echo "skipped: make deb as root in another user's clone (the test does not run as root)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "Makefile: all cases as expected"
