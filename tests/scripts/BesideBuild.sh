#!/bin/sh
# The build beside a CI stage (scripts/beside.sh): it runs at the lowest priority
# while the stage runs, in a scheduling group apart from the stage's; once CI waits
# for it, it and every process it started or starts go on at normal priority,
# with no privilege, where the kernel schedules sessions as groups; elsewhere a
# line says that it stays lowered. However CI ends before it waits for the build,
# nothing of the build outlives it.
set -eu
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
fail() {
    echo "$case: $*" >&2
    failed=1
}

# How process $1 is weighed beside others: its session's group where the kernel
# schedules sessions as groups (the switch says so), else its own niceness.
cat >priority.sh <<'EOF'
priority() {
    if [ "$(cat "$switch")" = 1 ]; then
        sed -n 's/.* nice //p' "/proc/$1/autogroup"
    else
        ps -o ni= -p "$1" | tr -d ' '
    fi
}
EOF

# The build: says its priority and its scheduling group, starts a
# child, and waits to be raised (at most $1 turns of a twentieth of a second), then
# says its child's priority and a new process's.
build() {
    beside "a build" env switch="$switch" sh -c '
        . "$0"
        echo "started at $(priority $$)"
        echo "in $(sed "s/ nice.*//" /proc/$$/autogroup)"
        sleep 600 &
        child=$!
        : >started
        tries=0
        while [ "$(priority $$)" != 0 ]; do
            tries=$((tries + 1))
            if [ "$tries" -gt "$1" ]; then
                echo "never raised"
                kill "$child"
                exit 0
            fi
            sleep 0.05
        done
        echo "child at $(priority "$child")"
        kill "$child"
        echo "a new process at $(sh -c ". $0; priority \$\$")"
    ' "$work/priority.sh" "$1"
    until [ -e started ]; do
        sleep 0.01
    done
}
expect_lines() {
    for line in "$@"; do
        grep -qx "$line" said || fail "expected the line \"$line\" in: $(cat said)"
    done
}
refuse_line() {
    ! grep -qx "$1" said || fail "the line \"$1\" was said"
}

# By group, where the kernel has it; and one process at a time, as a kernel without
# it schedules (a switch of the test's own says so), where it stays lowered.
echo 0 >no-autogroup
for switch in /proc/sys/kernel/sched_autogroup_enabled "$work/no-autogroup"; do
    case="switch $switch"
    [ "$(cat "$switch" 2>/dev/null)" = 1 ] || [ "$switch" != /proc/sys/kernel/sched_autogroup_enabled ] || continue
    rm -f started
    (
        . "$scripts/beside.sh"
        beside_autogroup_switch=$switch
        raisable=true
        [ "$(cat "$switch")" = 1 ] || raisable=false
        if $raisable; then build 1200; else build 40; fi
        wait_beside >said
        expect_lines "started at 19"
        # Where sessions are scheduled as groups, the build's is not the stage's.
        [ "$(cat "$switch")" != 1 ] || refuse_line "in $(sed "s/ nice.*//" /proc/$$/autogroup)"
        if $raisable; then
            expect_lines "child at 0" "a new process at 0"
            refuse_line "ci: a build could not be raised to normal priority; it goes on at the lowest"
        else
            expect_lines "never raised" "ci: a build could not be raised to normal priority; it goes on at the lowest"
        fi
        exit $failed
    ) || failed=1
done

# CI that fails, or is ended, before it waits for the build: the build ends with it.
for ending in "exit 3" "kill -TERM \$\$" "kill -INT \$\$" "kill -HUP \$\$"; do
    case="CI ended by $ending"
    rm -f child
    sh -c '
        . "$0/beside.sh"
        beside "a build" sh -c "sleep 600 & echo \$! >child; wait"
        until [ -s child ]; do sleep 0.01; done
        '"$ending" "$scripts" >/dev/null 2>&1 || true
    child=$(cat child)
    tries=0
    while [ -n "$(ps -o stat= -p "$child" | grep -v '^Z' || true)" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then
            fail "the build's process $child outlived CI"
            kill "$child" 2>/dev/null || true
            break
        fi
        sleep 0.05
    done
done
exit $failed
