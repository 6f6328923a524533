#!/bin/sh
# The set-up is CI's first step and its only install: it checks the Debian
# packages each time it runs, but not once CI has run it (KOV_SETUP_DONE=1); and
# no other script installs anything, as no other step may need root or sudo.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A package query that says every package asked for is installed, and that it was asked.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<EOF
#!/bin/sh
echo asked >>"$work/asked"
for argument in "\$@"; do
    case "\$argument" in -*) ;; *) echo "\$argument install ok installed" ;; esac
done
EOF
chmod +x "$work/bin/dpkg-query"
for done_before in "" 1; do
    rm -f "$work/asked"
    if ! PATH="$work/bin:$PATH" KOV_SETUP_DONE="$done_before" "$root/scripts/setup" >/dev/null; then
        echo "setup failed with KOV_SETUP_DONE=$done_before and every package installed" >&2
        failed=1
    fi
    asked=false
    [ -e "$work/asked" ] && asked=true
    if [ "$asked" != "$([ -z "$done_before" ] && echo true || echo false)" ]; then
        echo "with KOV_SETUP_DONE=$done_before setup asked for the packages: $asked" >&2
        failed=1
    fi
done

# Every install is the set-up's.
installers=$(cd "$root" && grep -l -E 'apt-get|apt install|dpkg -i' scripts/* .ci/run | grep -vx scripts/setup || true)
if [ -n "$installers" ]; then
    echo "scripts that install, beside scripts/setup: $installers" >&2
    failed=1
fi
exit $failed
