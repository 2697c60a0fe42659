#!/usr/bin/env bash
# The simulator in containers (Containerfile), with podman as root.
#
#   scripts/container-fleet.sh base    the local Debian 12 base image, made with mmdebstrap from the
#                                      machine's own apt sources, where no registry answers
#   scripts/container-fleet.sh image   the simulator's image from build/ (the Containerfile's
#                                      prebuilt stage) on that base; prints its name
#   scripts/container-fleet.sh check   base and image, then two devices and a discovery client on a
#                                      container network of their own; removes everything again
#   scripts/container-fleet.sh size    base and image, then the image's size against its goal (at
#                                      most 150 MB); code 1 when it is larger (scripts/bench.sh)
#
# check starts two devices on a new bridge network (the first free of 10.89.100.0/24 ...
# 10.89.149.0/24), runs build/client/tests/container/container_discovery_tests (build/ mounted
# read-only) in a third container on it, which must find both devices, each at its address, by one
# limited broadcast and by one broadcast to the subnet, and asks each device's control API through
# a port published on 127.0.0.1. It fails when any of that fails. Every container, the network and
# the two iptables rules that it adds (a NAT exception that keeps a limited broadcast's source
# address, and a drop of whatever the fleet would send past its bridge) are removed on every exit,
# also on failure or a signal; those of a run that was killed are removed by the next one. It ends
# with code 77 and the reason where it cannot run (not root, no podman).
#
# CONTAINERS_CONF is set to deploy/podman/containers.conf, so the machine's podman settings stay as
# they are.
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$root_dir"
export CONTAINERS_CONF=$root_dir/deploy/podman/containers.conf
base_image=localhost/kelvara-base:bookworm-minbase
# One tag per working tree, so that trees on one machine do not take each other's binary.
image=localhost/kelvara-simulator:local-$(echo -n "$root_dir" | sha256sum | cut -c1-12)
label=kelvara.check
# The image's goal: the headless program and what it loads, on a minimal Debian.
size_goal_mb=150

die() {
    echo "container-fleet.sh: $*" >&2
    exit 1
}

skip() {
    echo "SKIPPED: $*"
    exit 77
}

# Runs "$@" at most $1 seconds; a step that hangs fails instead of holding the run.
bounded() {
    local seconds=$1
    shift
    timeout --kill-after=10 "$seconds" "$@"
}

make_base() {
    bounded 30 podman image exists "$base_image" && return 0
    command -v mmdebstrap >/dev/null || die "mmdebstrap is missing (scripts/setup-debian.sh test installs it)"
    local sources=/etc/apt/sources.list.d/debian.sources folder
    [ -r "$sources" ] || sources=/etc/apt/sources.list
    folder=$(mktemp -d)
    local status=0
    # Two trees that make it at once would each spend minutes on it; the second one waits instead.
    (
        flock -w 600 9 || die "another run has held the base image's lock for 10 minutes"
        if ! bounded 30 podman image exists "$base_image"; then
            echo "container-fleet.sh: making $base_image from $sources (a minute or two, once)" >&2
            bounded 600 mmdebstrap --quiet --variant=minbase bookworm "$folder/bookworm.tar" "$sources"
            bounded 120 podman import --quiet "$folder/bookworm.tar" "$base_image" >/dev/null
        fi
    ) 9>/run/lock/kelvara-container-base.lock || status=$?
    rm -rf "$folder"
    [ $status -eq 0 ] || die "the base image $base_image could not be made"

}

make_image() {
    [ -x build/simulator/kelvara-simd ] || die "no build/simulator/kelvara-simd (build it with scripts/build.sh)"
    local previous
    previous=$(bounded 30 podman image inspect --format '{{.Id}}' "$image" 2>/dev/null || true)
    bounded 600 podman build --quiet --format docker --target prebuilt --build-arg "BASE_IMAGE=$base_image" \
        -t "$image" -f Containerfile . >/dev/null
    # The image that the tag named before, now without a name; its layers below stay for the cache.
    if [ -n "$previous" ] && [ "$previous" != "$(podman image inspect --format '{{.Id}}' "$image")" ]; then
        bounded 30 podman rmi "$previous" >/dev/null 2>&1 || true
    fi
}

# The image's size in MB (10^6 bytes, as podman prints it), all of its layers with the base's.
image_size_mb() {
    echo $(($(bounded 30 podman image inspect --format '{{.Size}}' "$image") / 1000000))
}

size() {
    [ "$(id -u)" -eq 0 ] || skip "the image is made with podman as root; this run is user $(id -un)"
    command -v podman >/dev/null || skip "podman is missing (scripts/setup-debian.sh test installs it)"
    make_base
    make_image
    local mb
    mb=$(image_size_mb)
    if [ "$mb" -le "$size_goal_mb" ]; then
        echo "container image $image: $mb MB, goal at most $size_goal_mb MB: met"
    else
        echo "container image $image: $mb MB, goal at most $size_goal_mb MB: MISSED"
        return 1
    fi
}

# Removes the containers, network and iptables rules of run $1.
remove_run() {
    local run=$1 tries
    mapfile -t containers < <(bounded 30 podman ps -aq --filter "label=$label=$run" 2>/dev/null || true)
    [ ${#containers[@]} -eq 0 ] || bounded 60 podman rm -f -t 0 "${containers[@]}" >/dev/null 2>&1 || true
    bounded 30 podman network rm -f "$run" >/dev/null 2>&1 || true
    local table rule
    for table in nat mangle; do
        for tries in $(seq 1 10); do
            rule=$(iptables -t "$table" -S 2>/dev/null | grep -m1 -- "--comment $run " || true)
            [ -n "$rule" ] || break
            # -S prints "-A CHAIN ..."; the same words after -D remove it.
            eval "iptables -t $table -D ${rule#-A }" || break
        done
    done
}

# Runs of this script that were killed before they could remove theirs: named after a process that
# is gone.
remove_leftovers() {
    local network pid
    for network in $(bounded 30 podman network ls --filter "label=$label" --format '{{.Name}}' 2>/dev/null || true); do
        pid=${network#kvct}
        [[ $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null && remove_run "$network"
    done
    return 0
}

check() {
    [ "$(id -u)" -eq 0 ] || skip "the container check runs podman as root; this run is user $(id -un)"
    command -v podman >/dev/null || skip "podman is missing (scripts/setup-debian.sh test installs it)"
    command -v iptables >/dev/null || skip "iptables is missing (scripts/setup-debian.sh test installs it)"
    local info
    info=$(bounded 60 podman info --format '{{.Host.OCIRuntime.Name}}' 2>&1) ||
        skip "podman cannot run here: $(echo "$info" | tail -n 1)"
    [ -x build/client/tests/container/container_discovery_tests ] ||
        die "no build/client/tests/container/container_discovery_tests (build it with scripts/build.sh)"

    remove_leftovers
    run=kvct$$
    # podman's complaints that it has no systemd for the health check's timers go here, shown only
    # when the check fails.
    podman_errors=$(mktemp)
    trap 'status=$?; trap - EXIT; remove_run "$run" 2>>"$podman_errors"
        [ $status -eq 0 ] || grep -v "systemd connection" "$podman_errors" >&2; rm -f "$podman_errors"; exit $status' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    local start=$SECONDS
    make_base
    make_image
    echo "container-fleet.sh: image $image ready after $((SECONDS - start)) s, $(image_size_mb) MB"

    local third subnet=""
    for third in $(seq 100 149); do
        if bounded 30 podman network create --subnet "10.89.$third.0/24" --label "$label=$run" "$run" >/dev/null 2>&1; then
            subnet=10.89.$third
            break
        fi
    done
    [ -n "$subnet" ] || die "no free subnet from 10.89.100.0/24 to 10.89.149.0/24 for the network"
    local bridge
    bridge=$(podman network inspect --format '{{.NetworkInterface}}' "$run")

    # Generated for this run; handed over in the environment, out of every process list.
    KELVARA_CONTROL_TOKEN=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
    export KELVARA_CONTROL_TOKEN
    local k devices=""
    for k in 1 2; do
        bounded 60 podman run -d --name "$run-d$k" --label "$label=$run" --network "$run" --ip "$subnet.$((10 + k))" \
            --memory 256m --read-only --health-interval disable -e KELVARA_CONTROL_TOKEN -p 127.0.0.1::8955/tcp "$image" \
            --start --control-address 0.0.0.0 --device-id "KVCTD00$k" >/dev/null 2>>"$podman_errors"
        devices+="${devices:+,}KVCTD00$k=$subnet.$((10 + k))"
    done

    # The image's own health check says when each device serves (within 30 s on a busy machine);
    # run from here, as the engine's timers for it need systemd (--health-interval disable).
    local tries deadline=$((SECONDS + 30))
    for k in 1 2; do
        for tries in $(seq 1 150); do
            bounded 5 podman healthcheck run "$run-d$k" >/dev/null 2>&1 && break
            [ "$tries" -lt 150 ] && [ $SECONDS -lt $deadline ] ||
                { podman logs "$run-d$k" >&2; die "device $k is not healthy after 30 s"; }
            sleep 0.2
        done
    done

    # Each control API through its published port: another port number than the container's, which
    # the API takes because a token guards it; and nothing without the token.
    local port answer
    for k in 1 2; do
        port=$(podman port "$run-d$k" 8955/tcp | sed -n 's/^127\.0\.0\.1://p')
        answer=$(curl -s --max-time 5 -H "Authorization: Bearer $KELVARA_CONTROL_TOKEN" "http://127.0.0.1:$port/device")
        [[ $answer == *"\"id\":\"KVCTD00$k\""* ]] || die "device $k's control API on 127.0.0.1:$port answered: $answer"
        answer=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "http://127.0.0.1:$port/device")
        [ "$answer" = 401 ] || die "device $k's control API answered $answer without the token, not 401"
    done

    # A limited broadcast would leave the bridge with the gateway's address as its source (the
    # network's NAT rule applies to bridged frames too), so the devices' answers would miss the
    # client; nothing of the fleet may leave its bridge for the machine's other interfaces.
    iptables -t nat -I POSTROUTING 1 -s "$subnet.0/24" -d 255.255.255.255 -m comment --comment "$run" -j RETURN
    iptables -t mangle -I FORWARD 1 -s "$subnet.0/24" ! -o "$bridge" -m comment --comment "$run" -j DROP

    local status=0
    bounded 60 podman run --rm --name "$run-client" --label "$label=$run" --network "$run" --memory 256m --no-healthcheck \
        -v "$root_dir/build:/kelvara-build:ro" --entrypoint /kelvara-build/client/tests/container/container_discovery_tests \
        -e KELVARA_CONTAINER_DEVICES="$devices" -e KELVARA_CONTAINER_BROADCAST="$subnet.255" "$image" \
        2>>"$podman_errors" || status=$?
    if [ $status -ne 0 ]; then
        for k in 1 2; do
            echo "--- device $k's log" >&2
            podman logs "$run-d$k" 2>&1 | tail -n 20 >&2
        done
        die "the discovery client in a container failed (code $status)"
    fi

    # The simulator, PID 1, ends on SIGTERM by itself with code 0; a kill after the grace time
    # would give 137.
    local before code
    before=$(date +%s%N)
    bounded 30 podman stop -t 10 "$run-d1" >/dev/null 2>>"$podman_errors"
    code=$(podman inspect --format '{{.State.ExitCode}}' "$run-d1")
    [ "$code" = 0 ] || die "device 1 ended with code $code on podman stop, not 0 from its own SIGTERM handling"
    echo "container-fleet.sh: both devices found from a container on $subnet.0/24;" \
        "podman stop took $((($(date +%s%N) - before) / 1000000)) ms"

}

case "${1:-}" in
    base)
        [ "$(id -u)" -eq 0 ] || die "base runs podman as root"
        make_base
        echo "$base_image"
        ;;
    image)
        [ "$(id -u)" -eq 0 ] || die "image runs podman as root"
        make_base
        make_image
        echo "$image"
        ;;
    check) check ;;
    size) size ;;
    *)
        sed -n '4,10p' "$0" | sed 's/^#   /usage: /' >&2
        exit 2
        ;;
esac
