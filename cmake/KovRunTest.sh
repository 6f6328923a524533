#!/bin/sh
# Runs one test command in a session of its own and, once it has ended, ends
# whatever it left running there. The help program and its browser engine's
# processes can outlive a test that showed a web view (they end once they find
# its channel closed); ctest, which waits for every holder of the test's output
# to close it, would otherwise wait for them until the timeout.
# Usage: KovRunTest.sh <command> [argument...]; exits with the command's status.
setsid "$@" &
test_process=$!
status=0
wait "$test_process" || status=$?
# What is still running in the test's session (ended processes not yet reaped aside).
left() {
    ps -s "$test_process" -o pid=,stat=,args= 2>/dev/null | awk '$2 !~ /^Z/'
}
if [ -n "$(left)" ]; then
    echo "KovRunTest: ending the processes the test left running:"
    left
    pkill -TERM -s "$test_process" || true
    sleep 1
    pkill -KILL -s "$test_process" || true
fi
exit "$status"
