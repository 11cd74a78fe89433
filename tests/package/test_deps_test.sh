#!/bin/sh
# scripts/test-deps with a PATH of its own: no dpkg, no apt, and the package
# managers as stubs that log how they were called (and, where a case says
# so, "install" by linking the real command in). With the real table and
# every command it names it finds nothing missing; with one missing it names
# it and this system's install line, or as root runs that manager and looks
# again; pkg-config modules, headers and files are looked for as such; and
# the packages' dependency lists leave out what a distribution need not
# declare; the README's set-up names them all for each distribution.
# Usage: test_deps_test.sh <scripts/test-deps> <packaging/dependencies> <README.md>
set -u
script=$1
real_table=$2
readme=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bin=$scratch/bin
log=$scratch/log

# The commands the real table looks for on PATH, for the build, the tests and the program.
commands=$(awk '$1 ~ /^(build|test|check|run|base)$/ && $2 ~ /^cmd:/ { sub(/^cmd:/, "", $2); gsub(/,/, " ", $2); print $2 }' "$real_table")
# stub NAME LINE...: a script of these lines in the PATH folder. Whatever
# was there goes first: writing into a link to the real command would
# overwrite that command.
stub() {
    name=$1
    shift
    rm -f "$bin/$name" && printf '%s\n' '#!/bin/sh' "$@" >"$bin/$name" && chmod +x "$bin/$name"
}
# A fresh PATH folder with the given real commands (but `id`: a stub that
# answers $FAKE_UID); no package manager unless a case adds one.
fresh_bin() {
    rm -rf "$bin" && mkdir -p "$bin" && : >"$log"
    for c in "$@"; do
        [ "$c" != id ] || continue
        real=$(command -v "$c") || { fail "this machine lacks $c, which the table names"; continue; }
        ln -s "$real" "$bin/$c"
    done
    stub id 'echo "$FAKE_UID"'
}
# stub_manager NAME [COMMAND]: a package manager that logs its arguments and
# then "installs" COMMAND (links the real one into the PATH folder).
stub_manager() {
    linked=""
    [ -z "${2-}" ] || linked="[ -e $bin/$2 ] || $(command -v ln) -s $(command -v "$2") $bin/$2"
    stub "$1" "echo \"$1 \$*\" >>$log" "$linked"
}
# run [ARG...]: the script with only $bin on PATH; sets $out and $status.
run() { out=$(PATH=$bin FAKE_UID=${FAKE_UID:-0} "$bin/sh" "$script" "$@" 2>&1); status=$?; }
expect_in() { case "$out" in *"$1"*) ;; *) fail "$2: no \"$1\" in: $out" ;; esac; }

# Every command of the table there, dpkg and apt hidden: nothing to do.
# shellcheck disable=SC2086
fresh_bin $commands
PATH=$bin command -v dpkg-query >/dev/null && fail "dpkg-query is still on the test PATH"
run install
[ "$status" = 0 ] && [ -z "$out" ] || fail "with every tool there: exit $status: $out"

# screen missing, as an ordinary user: named, with the line of the
# distribution whose manager is on PATH (each one's with none), nothing run.
without_screen=$(echo $commands | tr ' ' '\n' | grep -vx screen)
for manager in apt-get pacman dnf none; do
    case $manager in
        apt-get) lines="sudo apt-get install screen" ;;
        pacman) lines="sudo pacman -S --needed screen" ;;
        dnf) lines="sudo dnf install screen" ;;
        none) lines="sudo apt-get install screen|sudo pacman -S --needed screen|sudo dnf install screen" ;;
    esac
    # shellcheck disable=SC2086
    fresh_bin $without_screen
    [ "$manager" = none ] || stub_manager "$manager"
    FAKE_UID=1000 run install
    [ "$status" = 1 ] || fail "$manager, screen missing: exit $status, not 1"
    expect_in "Not found: screen (command)" "$manager"
    echo "$lines" | tr '|' '\n' | while read -r line; do
        printf '%s\n' "$out" | grep -qxF -e "Install them with:  $line" -e "  Debian, Ubuntu:  $line" \
            -e "  Arch Linux:      $line" -e "  Fedora:          $line" ||
            echo "$manager: no line \"$line\" in: $out" >>"$scratch/missed"
    done
    [ -s "$log" ] && fail "$manager: a package manager ran for an ordinary user: $(cat "$log")"
done
[ ! -s "$scratch/missed" ] || { fail "install lines: $(cat "$scratch/missed")"; rm "$scratch/missed"; }

# screen missing, as root with `install`: the manager runs with exactly
# these arguments, and once it has installed screen all is found.
for case in "apt-get|apt-get update -qq;apt-get install -y -qq --no-install-recommends screen" \
            "pacman|pacman -S --needed --noconfirm screen" \
            "dnf|dnf install -y screen"; do
    manager=${case%%|*}
    # shellcheck disable=SC2086
    fresh_bin $without_screen
    stub_manager "$manager" screen
    run install
    [ "$status" = 0 ] || fail "$manager as root: exit $status: $out"
    expect_in "Installing: screen" "$manager as root"
    [ "$(cat "$log")" = "$(echo "${case#*|}" | tr ';' '\n')" ] || fail "$manager as root ran: $(cat "$log")"
done
# A manager that leaves it missing (a wrong package name, say) fails the run.
# shellcheck disable=SC2086
fresh_bin $without_screen
stub_manager pacman
run install
[ "$status" = 1 ] || fail "screen still missing after pacman: exit $status"
expect_in "Still missing after pacman: screen (command)" "screen still missing"
# Without `install`, root is only told.
# shellcheck disable=SC2086
fresh_bin $without_screen
stub_manager pacman
run
[ "$status" = 1 ] && [ ! -s "$log" ] || fail "without install, as root: exit $status, ran: $(cat "$log")"

# Each kind of probe on a table of its own: the ones there are not named,
# the missing ones are, with their packages in the table's order, the
# parentheses of a package the distribution need not declare dropped; one
# with no package on this distribution is named as such.
mkdir -p "$scratch/pc" "$scratch/include/halvorn-fixture" "$scratch/opt"
printf 'Name: present\nDescription: fixture\nVersion: 1\n' >"$scratch/pc/halvorn-present.pc"
: >"$scratch/include/halvorn-fixture/present.h"
printf '#!/bin/sh\n' >"$scratch/opt/present" && chmod +x "$scratch/opt/present"
: >"$scratch/opt/keys" && chmod 0644 "$scratch/opt/keys"
cat >"$scratch/table" <<EOF
# role probe debian arch fedora note
check  cmd:sh,true           (dash)    (bash)       (bash)       present
check  cmd:sh,halvorn-absent a-deb     a-arch       a-fedora     one of two missing
test   pc:halvorn-present    p-deb     p-arch       p-fedora     present
test   pc:halvorn-absent     pc-deb    pc-arch      pc-fedora    missing module
test   hdr:halvorn-fixture/present.h  h-deb  h-arch  h-fedora   present

test   hdr:halvorn-fixture/absent.h   hdr-deb  (hdr-arch)  hdr-fedora  missing header
check  file:$scratch/opt/present  f-deb  f-arch  f-fedora  present
check  file:$scratch/opt/absent   file-deb  file-arch  file-fedora  missing file
check  data:$scratch/opt/keys     d-deb  d-arch  d-fedora  present, read and not run
check  data:$scratch/opt/gone     data-deb  data-arch  data-fedora  missing data file
check  cmd:halvorn-absent|file:$scratch/opt/present  e-deb  e-arch  e-fedora  either, the second there
check  file:$scratch/opt/absent|cmd:halvorn-absent  ee-deb  ee-arch  ee-fedora  either, neither there
run,fuzz  -                  (libc6)   glibc        (glibc)      nothing to look for
deb    cmd:halvorn-debian-only  only-deb  -         -            no package elsewhere
EOF
# fixture MANAGER [ROLE...]: the script on that table (roles: deb).
fixture() {
    fresh_bin sh awk tr dirname pkg-config g++ true
    stub_manager "$1"
    shift
    [ $# -gt 0 ] || set -- deb
    out=$(PATH=$bin FAKE_UID=1000 HALVORN_DEPS_TABLE=$scratch/table PKG_CONFIG_PATH=$scratch/pc \
          CPLUS_INCLUDE_PATH=$scratch/include "$bin/sh" "$script" "$@" 2>&1)
    status=$?
}
fixture pacman
[ "$status" = 1 ] || fail "fixture table: exit $status, not 1"
expect_in "Not found: halvorn-absent (command), halvorn-absent (pkg-config module), <halvorn-fixture/absent.h> (header), $scratch/opt/absent, $scratch/opt/gone, $scratch/opt/absent or halvorn-absent (command), halvorn-debian-only (command)
" "fixture table"
expect_in "No package of this distribution is known for halvorn-debian-only (command): install it by hand." "fixture table"
expect_in "Install them with:  sudo pacman -S --needed a-arch pc-arch hdr-arch file-arch data-arch ee-arch" "fixture table"
case "$out" in *present*|*true*|*keys*) fail "fixture table: something present was named: $out" ;; esac
fixture apt-get
expect_in "Install them with:  sudo apt-get install a-deb pc-deb hdr-deb file-deb data-deb ee-deb only-deb" "fixture table on Debian"
case "$out" in *"install it by hand"*) fail "fixture table on Debian: a Debian package was taken as unknown" ;; esac
# --only: the roles given and no others, the default ones included.
for case in "--only deb|1|Not found: halvorn-debian-only (command);Install them with:  sudo apt-get install only-deb" \
            "--only test|1|Not found: halvorn-absent (pkg-config module), <halvorn-fixture/absent.h> (header);Install them with:  sudo apt-get install pc-deb hdr-deb" \
            "--only run deb|1|Not found: halvorn-debian-only (command);Install them with:  sudo apt-get install only-deb" \
            "--only fuzz|0|"; do
    args=${case%%|*} rest=${case#*|}
    # shellcheck disable=SC2086
    fixture apt-get $args
    [ "$status" = "${rest%%|*}" ] && [ "$out" = "$(echo "${rest#*|}" | tr ';' '\n')" ] ||
        fail "$args: exit $status, said: $out"
done

# The packages' fields: those a distribution declares, once each, in order.
for case in "list check,test arch|a-arch p-arch pc-arch h-arch f-arch file-arch d-arch data-arch e-arch ee-arch" \
            "list run arch|glibc" "list fuzz arch|glibc" "list run debian|" "list run,deb fedora|" \
            "list deb,check debian|a-deb f-deb file-deb d-deb data-deb e-deb ee-deb only-deb" \
            "describe test arch|p-arch: present;pc-arch: missing module;h-arch: present"; do
    # shellcheck disable=SC2086
    got=$(HALVORN_DEPS_TABLE=$scratch/table sh "$script" ${case%%|*} 2>&1) || fail "${case%%|*}: exit $?"
    [ "$got" = "$(echo "${case#*|}" | tr ';' '\n')" ] || fail "${case%%|*} gave: $got"
done
# The real table gives the Debian package its Depends and Recommends as
# before, and the Arch package the check tools its tests start.
[ "$(sh "$script" list run debian)" = rclone ] || fail "Debian's run packages: $(sh "$script" list run debian)"
[ "$(sh "$script" list recommends debian)" = libnotify-bin ] || fail "Debian's recommends: $(sh "$script" list recommends debian)"
for p in tmux screen; do
    sh "$script" list check arch | tr ' ' '\n' | grep -qx "$p" || fail "Arch's check packages lack $p"
done

# The README's set-up line for each distribution installs every package
# its packages declare for the build, the tests and the program.
for case in "debian|- Debian, Ubuntu: \`sudo apt-get install " "arch|- Arch Linux: \`sudo pacman -S --needed " \
            "fedora|- Fedora: \`sudo dnf install "; do
    line=$(grep -F -- "${case#*|}" "$readme") || { fail "the README has no line \"${case#*|}...\""; continue; }
    for p in $(sh "$script" list build,test,check,run "${case%%|*}"); do
        case " ${line#*${case#*|}}" in *" $p "*|*" $p\`"*) ;; *) fail "the README's ${case%%|*} line lacks $p" ;; esac
    done
done

# A malformed table stops every use, naming its line; so does a wrong argument.
for row in "check cmd:x a b c" "checks cmd:x a b c note" "check cmd x a b c note" "check cmd:x a - c note" \
           "run cmd:x a b (c note" "check cmd:x|nothing a b c note" "check -|cmd:x a b c note" "check cmd:x a B c note" "deb,nosuch cmd:x a b c note" "deb,base cmd:x a - c note"; do
    printf '# fine\n%s\n' "$row" >"$scratch/bad"
    if got=$(HALVORN_DEPS_TABLE=$scratch/bad sh "$script" list deb debian 2>&1); then
        fail "the row \"$row\" was accepted"
    fi
    case "$got" in "$scratch/bad:2: "*) ;; *) fail "the row \"$row\" gave: $got" ;; esac
done
for args in "frobnicate" "list nosuch arch" "list run suse" "list run" "describe run,nosuch debian" "--only" "install --only"; do
    # shellcheck disable=SC2086
    sh "$script" $args >/dev/null 2>&1
    [ $? = 2 ] || fail "\"$args\" was not refused with exit 2"
done

[ "$failures" -eq 0 ] || exit 1
echo "test-deps: all cases as expected"
