#!/bin/sh
# scripts/rpm-changelog on made-up Debian changelogs: two entries become two
# %changelog entries, newest first, with rpm's date form, the release after
# the version, items and their continuation lines kept, a percent sign
# doubled; a changelog it cannot read is refused with the line named.
# Usage: rpm_changelog_test.sh <scripts/rpm-changelog>
set -u
convert=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/changelog" <<'END'
halvorn (0.2.0) unstable; urgency=medium

  * Uploads 100% of the archive,
    then says so.
  * A second item.

 -- Ann Example <ann@example.invalid>  Mon, 05 Jan 2027 09:00:00 +0100

halvorn (0.1.0) unstable; urgency=low

  * First release.

 -- Bo Example <bo@example.invalid>  Wed,  6 Dec 2026 16:10:00 +0000
END
expected='* Mon Jan 05 2027 Ann Example <ann@example.invalid> - 0.2.0-3
- Uploads 100%% of the archive,
  then says so.
- A second item.

* Wed Dec 06 2026 Bo Example <bo@example.invalid> - 0.1.0-3
- First release.'
out=$("$convert" "$scratch/changelog" 3 2>&1) || fail "a good changelog: exit $?: $out"
[ "$out" = "$expected" ] || fail "a good changelog gave:
$out
instead of:
$expected"

# Broken changelogs: the case, its text, the line the message names.
while IFS='|' read -r name text line; do
    printf "$text" >"$scratch/broken"
    if out=$("$convert" "$scratch/broken" 1 2>&1); then fail "$name: accepted: $out"; continue; fi
    case "$out" in "rpm-changelog: line $line: "*) ;; *) fail "$name: no reason for line $line: $out" ;; esac
done <<'END'
no maintainer line|halvorn (0.1.0) unstable\n\n  * Item.\n|3
no version|halvorn unstable\n|1
a date rpm cannot take|halvorn (0.1.0) unstable\n\n  * Item.\n\n -- A <a@b.invalid>  16 Dec 2026\n|5
not a changelog line|halvorn (0.1.0) unstable\n\n\tItem.\n|3
empty|\n|1
END

[ "$failures" -eq 0 ] || exit 1
echo "rpm-changelog: all cases as expected"
