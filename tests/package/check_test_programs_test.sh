#!/bin/sh
# scripts/check-test-programs on a made-up strace log and table: a program
# started from a PATH folder is declared by a cmd: name of the build, test,
# check, run or base rows (a recommends row does not count), one elsewhere
# by a file: path; failed calls, the project's own programs and calls split
# by another process's are read as strace writes them.
# Usage: check_test_programs_test.sh <scripts/check-test-programs>
set -u
script=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/trace" <<'EOF'
100   execve("/usr/bin/ctest", ["ctest", "-j", "3"], 0x7ffd /* 50 vars */) = 0
101   execve("/own/build/tests/e2e/e2e_test", ["e2e_test"], 0x55 /* 50 vars */) = 0
102   execve("/usr/local/bin/tmux", ["tmux", "-u"], 0x55 /* 50 vars */) = -1 ENOENT (No such file or directory)
102   execve("/usr/bin/tmux", ["tmux", "-u"], 0x55 /* 50 vars */) = 0
103   execve("/usr/bin/rclone", ["rclone", "copy"], 0x55 /* 50 vars */ <unfinished ...>
104   execve("/usr/bin/missing-tool", ["missing-tool"], 0x55 /* 3 vars */ <unfinished ...>
103   <... execve resumed>)             = 0
104   <... execve resumed>)             = -1 ENOENT (No such file or directory)
105   execve("/own/tmp/halvorn-test-x/stubs/cp", ["cp"], 0x55 /* 3 vars */) = 0
106   execve("/usr/bin/screen", ["screen", "-U"], 0x55 /* 3 vars */) = 0
107   execve("/usr/bin/notify-send", ["notify-send", "Backup"], 0x55 /* 3 vars */) = 0
108   execve("/opt/uu/cp", ["cp", "-r"], 0x55 /* 3 vars */) = 0
109   execve("/usr/lib/tmux-helper/cp", ["cp"], 0x55 /* 3 vars */) = 0
110   execve("/bin/uu-cp", ["uu-cp"], 0x55 /* 3 vars */) = 0
109   +++ exited with 0 +++
EOF
cat >"$scratch/table" <<'EOF'
# role probe debian arch fedora note
build       cmd:cmake,ctest  cmake  cmake  cmake  builds
check       cmd:tmux         tmux   tmux   tmux   a terminal
check       file:/opt/uu/cp|cmd:uu-cp  uu-deb uu-arch uu-fedora  another cp
run         cmd:cp           (coreutils) coreutils coreutils  copies
run         cmd:rclone       rclone rclone rclone uploads
recommends  cmd:notify-send  libnotify-bin libnotify libnotify  notifies
EOF

out=$(HALVORN_DEPS_TABLE=$scratch/table "$script" --trace "$scratch/trace" /own/build /own/tmp 2>&1)
[ $? = 1 ] || fail "undeclared programs were accepted: $out"
undeclared=$(echo "$out" | sed -n 's/^check-test-programs: started by the tests but not in [^:]*://p')
[ "$undeclared" = " /usr/bin/notify-send /usr/bin/screen" ] || fail "undeclared: \"$undeclared\" in: $out"
declared=$(echo "$out" | awk '/^  \// { print $1 }' | tr '\n' ' ')
[ "$declared" = "/bin/uu-cp /opt/uu/cp /usr/bin/ctest /usr/bin/rclone /usr/bin/tmux " ] || fail "declared: \"$declared\" in: $out"
echo "$out" | grep -qx "  /usr/bin/rclone  *rclone rclone rclone" || fail "rclone's packages not shown: $out"
echo "$out" | grep -qx "check-test-programs: started off PATH (by the tools themselves) or by a relative path, not compared: /usr/lib/tmux-helper/cp" ||
    fail "the helper off PATH was not listed alone: $out"

# Declared in check rows, they pass.
sed -e 's/^recommends /check /' "$scratch/table" >"$scratch/table2"
echo "check  cmd:screen  screen screen screen  another terminal" >>"$scratch/table2"
out=$(HALVORN_DEPS_TABLE=$scratch/table2 "$script" --trace "$scratch/trace" /own/build /own/tmp 2>&1) ||
    fail "all declared, yet: $out"
echo "$out" | grep -qx "check-test-programs: every program the tests start is declared" || fail "no verdict in: $out"

# A trace with no program started proves nothing.
: >"$scratch/empty"
out=$(HALVORN_DEPS_TABLE=$scratch/table2 "$script" --trace "$scratch/empty" 2>&1) && fail "an empty trace passed: $out"

[ "$failures" -eq 0 ] || exit 1
echo "check-test-programs: all cases as expected"
