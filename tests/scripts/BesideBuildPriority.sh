#!/bin/sh
# A build beside a CI stage runs at the lowest priority, and once CI waits for it,
# it and every process it started go on at normal priority.
set -eu
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
. "$scripts/beside.sh"
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
    echo "skipped: raising a priority needs root or sudo"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The build: says its priority, starts a child, and waits to be raised (for at
# most a minute), then says its child's priority and that of a process it starts.
beside "a build" sh -c '
    echo "started at $(nice)"
    sleep 600 &
    child=$!
    : >started
    tries=0
    while [ "$(nice)" != 0 ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 1200 ]; then
            echo "never raised"
            kill "$child"
            exit 1
        fi
        sleep 0.05
    done
    echo "child at $(ps -o ni= -p "$child" | tr -d " ")"
    kill "$child"
    echo "a new process at $(nice)"
'
until [ -e started ]; do
    sleep 0.01
done
# The stage is over.
wait_beside >said
cat said
for line in "started at 19" "child at 0" "a new process at 0"; do
    if ! grep -qx "$line" said; then
        echo "expected the line \"$line\"" >&2
        exit 1
    fi
done
