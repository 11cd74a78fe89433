#!/bin/sh
# scripts/uninstall on made-up install records: it removes every recorded
# file below the root and nothing else, keeps directories, and refuses a
# record that reaches outside the root before removing anything.
# Usage: uninstall_test.sh <scripts/uninstall>
set -u
uninstall=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A fresh tree per case: d/ as the install root, d2/ beside it (its name
# starts like d's), and a record listing the given files.
setup() {
    rm -rf "$scratch/t" && mkdir -p "$scratch/t/d/bin" "$scratch/t/d/share/man 1" "$scratch/t/d2/bin"
    t=$scratch/t
    : >"$t/d/bin/halvorn"; : >"$t/d/share/man 1/halvorn.1.gz"; : >"$t/d/bin/other"; : >"$t/d2/bin/halvorn"
}

# Two files, one with a blank in its path, the record without a final newline.
setup
printf '%s\n%s' "$t/d/bin/halvorn" "$t/d/share/man 1/halvorn.1.gz" >"$t/record"
out=$("$uninstall" "$t/record" "$t/d" 2>&1) || fail "a record below the root: exit $?: $out"
[ ! -e "$t/d/bin/halvorn" ] || fail "bin/halvorn was not removed"
[ ! -e "$t/d/share/man 1/halvorn.1.gz" ] || fail "the last line (no newline) was not removed"
[ -e "$t/d/bin/other" ] || fail "a file not in the record was removed"
[ -d "$t/d/bin" ] && [ -d "$t/d/share/man 1" ] || fail "a directory was removed"
[ ! -e "$t/record" ] || fail "the record was kept after the uninstall"

# The root given with a final slash, and a recorded file already gone.
setup
printf '%s\n%s\n' "$t/d/share/man 1/gone.1.gz" "$t/d/bin/halvorn" >"$t/record"
out=$("$uninstall" "$t/record" "$t/d/" 2>&1) || fail "root with a final slash: exit $?: $out"
[ ! -e "$t/d/bin/halvorn" ] || fail "root with a final slash: bin/halvorn was not removed"

# Records that reach outside the root: refused, nothing removed, record kept.
for outside in "$t/d2/bin/halvorn" "$t/bin/halvorn" "$t/d"; do
    setup
    printf '%s\n%s\n' "$t/d/bin/halvorn" "$outside" >"$t/record"
    if out=$("$uninstall" "$t/record" "$t/d" 2>&1); then
        fail "a record with $outside was accepted for root $t/d"
    fi
    case "$out" in *"$outside was not installed below $t/d"*) ;; *) fail "no reason given for $outside: $out" ;; esac
    [ -e "$t/d/bin/halvorn" ] || fail "a refused record still removed bin/halvorn"
    [ -e "$t/d2/bin/halvorn" ] || fail "a refused record removed d2/bin/halvorn"
    [ -e "$t/record" ] || fail "a refused record was deleted"
done

# No record: nothing was installed from this tree.
setup
if out=$("$uninstall" "$t/record" "$t/d" 2>&1); then fail "a missing record was accepted"; fi
case "$out" in *"nothing to remove"*) ;; *) fail "a missing record gave: $out" ;; esac

[ "$failures" -eq 0 ] || exit 1
echo "uninstall: all cases as expected"
