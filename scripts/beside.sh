# shellcheck shell=sh
# Sourced by .ci/run: the next stage's build runs beside each stage, in a session
# of its own, at the lowest priority, so that it takes only what the stage leaves
# idle: the last compiles of a build, its links, the tests' waits on sound servers
# and browser processes. Once the stage is over the build is the stage: it goes
# back to normal priority before CI waits for it (on a busy machine a build left at
# the lowest priority barely runs). Its output follows the stage's, a failure fails
# CI, and however CI ends, nothing of the build outlives it.
#
# The kernel schedules each session as one group (autogroup): every test, in a
# session of its own, weighs as much as all of a build's compiles together, however
# low each compile's own priority. So the build's group is lowered and raised, which
# needs no privilege and holds for every process in it, started before the raise or
# after. A kernel without autogroup schedules processes one by one: there the
# build's processes are lowered one by one, and stay so (raising a process needs a
# privilege): once the stage waits, they take what is idle, which is most of it.

# Where the kernel says whether it schedules sessions as groups (tests replace it).
beside_autogroup_switch=/proc/sys/kernel/sched_autogroup_enabled

# Sets the scheduling group of process $1 to niceness $2: 0 once it is set. The
# kernel takes one such change every tenth of a second from all unprivileged users.
# Kept as text, for the build's own shell to define too.
beside_group_nice='
beside_set_group_nice() {
    for try in 1 2 3 4 5 6 7 8 9 10; do
        if (echo "$2" >"/proc/$1/autogroup") 2>/dev/null; then
            return 0
        fi
        [ -e "/proc/$1/autogroup" ] || return 1
        sleep 0.1
    done
    return 1
}'
eval "$beside_group_nice"

beside() {
    beside_name=$1
    shift
    mkdir -p build
    beside_by_group=false
    if [ "$(cat "$beside_autogroup_switch" 2>/dev/null)" = 1 ]; then
        beside_by_group=true
    fi
    # In a background job a non-interactive shell's child leads no group, so setsid
    # runs the build in the same process: its process id names its session. The
    # build lowers its session's group before it starts.
    if $beside_by_group; then
        setsid sh -c "$beside_group_nice"'
            beside_set_group_nice $$ 19 || echo "ci: the build beside could not be lowered; it runs at normal priority"
            exec "$@"' sh "$@" >"build/ci-beside-$beside_name.log" 2>&1 &
    else
        setsid nice -n 19 "$@" >"build/ci-beside-$beside_name.log" 2>&1 &
    fi
    beside_pid=$!
    trap end_beside EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# What runs in the build's session, a process id a line.
beside_session() {
    ps -s "$beside_pid" -o pid= 2>/dev/null || true
}

# Raises the build beside to normal priority: its group, where it has one.
raise_beside() {
    if $beside_by_group && beside_set_group_nice "$beside_pid" 0; then
        return 0
    fi
    if [ -n "$(beside_session)" ]; then
        echo "ci: $beside_name could not be raised to normal priority; it goes on at the lowest"
    fi
}

wait_beside() {
    raise_beside
    beside_status=0
    wait "$beside_pid" || beside_status=$?
    trap - EXIT HUP INT TERM
    echo "ci: beside the last stage, $beside_name:"
    cat "build/ci-beside-$beside_name.log"
    if [ "$beside_status" -ne 0 ]; then
        echo "ci: $beside_name failed" >&2
        exit "$beside_status"
    fi
}

# However CI ends before it waits for the build, the build ends with it.
end_beside() {
    pkill -KILL -s "$beside_pid" 2>/dev/null || true
}
