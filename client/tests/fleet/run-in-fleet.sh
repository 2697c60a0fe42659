#!/usr/bin/env bash
# Starts a fleet of three devices (scripts/fleet.sh), runs a test program in its client namespace
# and removes the fleet again, also when the program fails or this script is stopped.
#
#   run-in-fleet.sh TEST_PROGRAM SIMULATOR
#
# Ends with code 77 (skipped) and the reason where the machine allows no network namespaces.
# Every step is bounded, within the test's own time-out, so that the removal always runs.
set -uo pipefail

program=$1
simulator=$2
fleet=$(cd "$(dirname "$0")/../../../scripts" && pwd)/fleet.sh

skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "a fleet needs root for its network namespaces; this run is user $(id -un)"
probe=kvfleet-probe$$
ip netns add "$probe" 2>/dev/null || skip "this machine allows no network namespaces (ip netns add fails)"
links_work=yes
ip -n "$probe" link add br0 type bridge 2>/dev/null && ip -n "$probe" link add v0 type veth peer name v1 2>/dev/null ||
    links_work=no
ip netns delete "$probe"
[ $links_work = yes ] || skip "this machine makes no bridge or veth pair in a network namespace"
command -v socat >/dev/null || skip "socat is missing (scripts/setup-debian.sh test installs it)"
command -v curl >/dev/null || skip "curl is missing (Debian package curl)"

# Fleets of earlier runs that were killed before they could remove theirs: named after a process
# that is gone.
for leftover in $(ip netns list | sed -n 's/^kvfleet-t\([0-9]*\)-sw.*/\1/p'); do
    kill -0 "$leftover" 2>/dev/null || bash "$fleet" --name "t$leftover" down
done

name=t$$
trap 'bash "$fleet" --name "$name" down' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Each step runs in the background and is waited for, so that a signal to this script removes the
# fleet at once instead of after the step.
KELVARA_SIMULATOR=$simulator timeout 30 bash "$fleet" --name "$name" up 3 &
wait $! || exit 1
# The program makes its control API calls from this script's namespace, the machine's own.
KELVARA_FLEET_STATE=/run/kvfleet/$name/state.json KELVARA_FLEET_HOST_NETNS=/proc/$$/ns/net \
    timeout 50 bash "$fleet" --name "$name" exec "$program" &
wait $!
