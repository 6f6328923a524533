# shellcheck shell=sh
# Sourced by .ci/run: the next stage's build runs beside each stage at the lowest
# priority, so that it takes only what the stage leaves idle: the last compiles of
# a build, its links, the tests' waits on sound servers and browser processes. Once
# the stage is over the build is the stage: it and every process under it go back
# to normal priority before CI waits for it (on a busy machine a build left at the
# lowest priority barely runs). Its output follows the stage's, and a failure
# fails CI.

beside() {
    beside_name=$1
    shift
    mkdir -p build
    (nice -n 19 "$@") >"build/ci-beside-$beside_name.log" 2>&1 &
    beside_pid=$!
}
# descendants <pid>: the process and every process under it, a line each.
descendants() {
    ps -e -o pid= -o ppid= | awk -v root="$1" '
        { children[$2] = children[$2] " " $1 }
        END {
            queue = root
            while (queue != "") {
                n = split(queue, pids, " ")
                queue = ""
                for (i = 1; i <= n; i++) {
                    print pids[i]
                    queue = queue children[pids[i]]
                }
            }
        }'
}
# Raises the build beside to normal priority. Twice: a process its lowered parent
# started while the first pass ran is caught by the second; later ones inherit
# their raised parent's priority. Raising a priority needs the privilege that
# scripts/setup's installs need too; without it the build goes on as it is.
raise_beside() {
    raise="renice"
    if [ "$(id -u)" -ne 0 ]; then
        raise="sudo -n renice"
    fi
    for pass in 1 2; do
        # shellcheck disable=SC2046
        $raise -n 0 -p $(descendants "$beside_pid") >/dev/null 2>&1 || true
    done
    if ps -o ni= -p "$(descendants "$beside_pid" | paste -sd, -)" | grep -qx ' *19'; then
        echo "ci: $beside_name could not be raised to normal priority; it goes on at the lowest"
    fi
}
wait_beside() {
    raise_beside
    beside_status=0
    wait "$beside_pid" || beside_status=$?
    echo "ci: beside the last stage, $beside_name:"
    cat "build/ci-beside-$beside_name.log"
    if [ "$beside_status" -ne 0 ]; then
        echo "ci: $beside_name failed" >&2
        exit "$beside_status"
    fi
}
