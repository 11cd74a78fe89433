#!/bin/sh
# desktop-file-validate passes the desktop entry without an error, a warning
# or a hint: its exit status alone lets warnings through.
# Usage: desktop_entry_test.sh <halvorn.desktop>
set -u
out=$(desktop-file-validate "$1" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
    echo "desktop-file-validate $1: exit $status"
    echo "$out"
    exit 1
fi
echo "desktop-file-validate: $1 is clean"
