# shellcheck shell=sh
# Sourced by the scripts that build: one line before each step says what it
# does, so that a fresh build, whose configuring and first compiles take a
# while, is never silent.

# step <text>: what comes next, after the name of the script that runs it.
step() {
    echo "$(basename "$0"): $*"
}

# build_steps <preset> [target...]: how many commands (compiles, links,
# generated files) a build of those targets runs from scratch. (A dry run would
# stop at the check of the source folders that every build begins with.)
build_steps() {
    steps_preset=$1
    shift
    if [ $# -gt 0 ]; then
        set -- --target "$@"
    fi
    cmake --build --preset "$steps_preset" "$@" -- -t commands 2>/dev/null | wc -l
}
