#!/bin/sh
# The sample remote is one text: the rclone.conf entry for "Raspberry PI" in
# the README and in the man page are the same lines, so are their
# `rclone config create` commands, and that command, run by the real rclone
# with a throw-away configuration, writes that entry (its keys in any order).
# Usage: sample_remote_test.sh <README.md> <docs/halvorn.1.in>
set -u
readme=$1
man=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The README's indented block that starts with [Raspberry PI], its four blanks cut.
readme_entry=$(awk '/^    \[Raspberry PI\]$/ { on = 1 } on && !/^    / { exit } on { print substr($0, 5) }' "$readme")
# The man page's example (.EX to .EE) that starts with [Raspberry PI], roff's \- as -.
man_entry=$(awk '/^\.EX$/ { getline; if ($0 == "[Raspberry PI]") on = 1 } on && /^\.EE$/ { exit } on { print }' "$man" |
    sed 's/\\-/-/g')
readme_create=$(sed -n 's/^    \(rclone config create .*\)$/\1/p' "$readme")
man_create=$(sed -n 's/^\$ \(rclone config create .*\)$/\1/p' "$man" | sed 's/\\-/-/g')

[ -n "$readme_entry" ] || fail "no [Raspberry PI] entry in $readme"
[ -n "$man_entry" ] || fail "no [Raspberry PI] entry in $man"
[ "$readme_entry" = "$man_entry" ] || fail "the entries differ:
$readme:
$readme_entry
$man:
$man_entry"
[ "$(echo "$readme_create" | wc -l)" -eq 1 ] && [ -n "$readme_create" ] ||
    fail "not one rclone config create line in $readme: $readme_create"
[ "$readme_create" = "$man_create" ] || fail "the commands differ:
$readme: $readme_create
$man: $man_create"

# sh leaves the ~ of key_file=~/… alone, as rclone's own config does.
if ! out=$(cd "$scratch" && env -i PATH=/usr/bin:/bin HOME="$scratch" RCLONE_CONFIG="$scratch/rclone.conf" \
           sh -c "$readme_create" 2>&1); then
    fail "$readme_create: exit $?: $out"
fi
# rclone writes the keys of an entry in no fixed order: the header, then the
# keys in order, on either side.
in_order() { echo "$1" | head -n 1; echo "$1" | tail -n +2 | LC_ALL=C sort; }
written=$(cat "$scratch/rclone.conf" 2>/dev/null)
[ "$(in_order "$written")" = "$(in_order "$readme_entry")" ] || fail "rclone wrote:
$written
not the entry of the README and the man page:
$readme_entry"

[ "$failures" -eq 0 ] || exit 1
echo "sample remote: one entry and one command in README and man page, and rclone writes that entry"
