#!/usr/bin/env bash
# A fleet of headless simulated devices on one machine, each in a network namespace of its own on a
# private bridge, so that every device has the fixed ports of an address of its own.
#
#   scripts/fleet.sh [--name NAME] up N [--patients FILE] [--control-base PORT]
#   scripts/fleet.sh [--name NAME] status
#   scripts/fleet.sh [--name NAME] exec COMMAND [ARGUMENT...]
#   scripts/fleet.sh [--name NAME] down
#
# NAME (1 to 8 characters a-z and 0-9, default "main") keeps fleets apart. The bridge lives in a
# namespace of its own (kvfleet-NAME-sw), so none of the fleet's links, addresses or frames is in
# the machine's own namespace: no interface of the machine can be enslaved to it, and the machine's
# own network stack never sees a datagram of the fleet. Device K (1 to N) runs in kvfleet-NAME-dK at
# 10.77.0.(10+K)/24; the client namespace kvfleet-NAME-client (10.77.0.2, where `exec` runs a
# command) has a route for the limited broadcast and nothing else. No namespace has a default route.
#
# Each device's control API listens on 127.0.0.1 inside its namespace; two socat processes publish
# it on 127.0.0.1 of the machine at the same port number (the API checks that its Host header names
# the port it listens on): one listens there and hands each connection through a socket file in the
# fleet's folder to the other, which runs in the device's namespace.
#
# up, exec and down need root. The fleet's state (JSON) is in /run/kvfleet/NAME/state.json, the
# devices' logs beside it. KELVARA_SIMULATOR names the simulator (default build/simulator/kelvara-simd,
# the headless program; build/simulator/KelvaraSimulator runs the same devices, as --headless is
# passed to either).
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
simulator=${KELVARA_SIMULATOR:-$root_dir/build/simulator/kelvara-simd}
subnet_prefix=10.77.0
client_address=$subnet_prefix.2
max_devices=200
# Control ports picked at random come from below the system's ephemeral ports, which connections
# of other programs take (and keep for a minute after they close).
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
random_low=10000
random_high=$((ephemeral_low > 11000 ? ephemeral_low - 1 : 60999))
# Every wait of the script is bounded by this many tenths of a second.
wait_tenths=100

name=main

die() {
    echo "fleet.sh: $*" >&2
    exit 1
}

usage() {
    sed -n '5,8p' "$0" | sed 's/^#   /usage: /' >&2
    exit 2
}

need_root() {
    [ "$(id -u)" -eq 0 ] ||
        die "$1 needs root (it makes network namespaces, veth pairs and a bridge); run it with sudo"
}

need_tools() {
    command -v ip >/dev/null || die "ip is missing (Debian package iproute2)"
    command -v socat >/dev/null || die "socat is missing (Debian package socat; scripts/setup-debian.sh test installs it)"
    command -v curl >/dev/null || die "curl is missing (Debian package curl)"
}

set_names() {
    [[ $name =~ ^[a-z0-9]{1,8}$ ]] || die "the name \"$name\" is not 1 to 8 characters a-z and 0-9"
    prefix=kvfleet-$name
    switch_ns=$prefix-sw
    client_ns=$prefix-client
    run_dir=/run/kvfleet/$name
    state_file=$run_dir/state.json
    forwarder_pids=$run_dir/forwarders.pids
}

# The fleet's namespaces that exist now, one a line.
fleet_namespaces() {
    ip netns list 2>/dev/null | awk '{ print $1 }' | grep -E "^$prefix-(sw|client|d[0-9]+)$" || true
}

# Stops the processes of a namespace: SIGTERM, then SIGKILL to those that remain after 2 s.
stop_namespace_processes() {
    local pids tries=0
    mapfile -t pids < <(ip netns pids "$1" 2>/dev/null || true)
    [ ${#pids[@]} -gt 0 ] || return 0
    kill -TERM "${pids[@]}" 2>/dev/null || true
    while [ $tries -lt 20 ] && [ -n "$(ip netns pids "$1" 2>/dev/null || true)" ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    mapfile -t pids < <(ip netns pids "$1" 2>/dev/null || true)
    [ ${#pids[@]} -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
}

# Whether process $1 is one of this fleet's forwarders on the machine's side: a socat that hands
# connections to the fleet's folder.
is_fleet_forwarder() {
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = socat ] &&
        tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q "UNIX-CONNECT:$run_dir/"
}

stop_forwarders() {
    local pid
    local pids=()
    if [ -f "$forwarder_pids" ]; then
        while read -r pid; do
            is_fleet_forwarder "$pid" && pids+=("$pid")
        done <"$forwarder_pids"
    fi
    # One whose pid was not written yet (up stopped between the start and the note).
    for pid in $(grep -lsF "UNIX-CONNECT:$run_dir/" /proc/[0-9]*/cmdline | cut -d/ -f3); do
        is_fleet_forwarder "$pid" && [[ " ${pids[*]} " != *" $pid "* ]] && pids+=("$pid")
    done
    [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null || true
}

# Removes everything of the fleet that exists; nothing when nothing does.
fleet_down() {
    local ns
    stop_forwarders
    # Device namespaces first: deleting one also deletes its veth pair in the switch namespace.
    for ns in $(fleet_namespaces | sort -r); do
        stop_namespace_processes "$ns"
        ip netns delete "$ns" 2>/dev/null || true
    done
    rm -rf "$run_dir"
    rmdir /run/kvfleet 2>/dev/null || true
}

# Waits until `$1` (a command) succeeds, at most wait_tenths tenths of a second.
wait_for() {
    local tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ $tries -lt $wait_tenths ] || return 1
        sleep 0.1
    done
}

# Joins namespace $1 to the bridge as port $2 with address $3.
attach() {
    ip -n "$switch_ns" link add "$2" type veth peer name eth0 netns "$1"
    ip -n "$switch_ns" link set "$2" master br0 up
    ip -n "$1" link set lo up
    ip -n "$1" addr add "$3/24" dev eth0
    ip -n "$1" link set eth0 up
}

# Starts the machine's forwarder for device $1 on a free port of 127.0.0.1, or on port $2 when
# given; sets control_port and forwarder_pid.
start_host_forwarder() {
    local attempts=20 port pid
    # A port that was asked for is tried alone: another one would surprise whoever asked.
    [ -z "$2" ] || attempts=1
    for _ in $(seq 1 $attempts); do
        port=${2:-$((random_low + RANDOM % (random_high - random_low + 1)))}
        # Listening or connected: either one keeps the forwarder from binding the port.
        [ -z "$(ss -Htan "sport = :$port")" ] || continue
        setsid socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" "UNIX-CONNECT:$run_dir/d$1.sock" \
            </dev/null >>"$run_dir/d$1.forwarder.log" 2>&1 &
        pid=$!
        echo "$pid" >>"$forwarder_pids"
        if wait_for "! kill -0 $pid 2>/dev/null || ss -Htlnp 'sport = :$port' | grep -q 'pid=$pid,'" &&
            kill -0 "$pid" 2>/dev/null; then
            control_port=$port
            forwarder_pid=$pid
            return 0
        fi
    done
    die "found no free port on 127.0.0.1 for device $1's control API${2:+ (port $2 is taken)}"
}

# On the exit of an up that failed or was stopped: removes what it made.
remove_failed_fleet() {
    local status=$?
    trap - EXIT
    if [ $status -ne 0 ]; then
        echo "fleet.sh: up failed; removing the fleet" >&2
        fleet_down
    fi
    exit $status
}

fleet_up() {
    local count=$1 patients=$2 control_base=$3
    [[ $count =~ ^[0-9]+$ ]] && [ "$count" -ge 1 ] && [ "$count" -le $max_devices ] ||
        die "N must be a number from 1 to $max_devices"
    [ -x "$simulator" ] || die "no simulator at $simulator (build it with scripts/build.sh, or set KELVARA_SIMULATOR)"
    [ -z "$patients" ] || [ -r "$patients" ] || die "cannot read the patients file $patients"
    [ -z "$(fleet_namespaces)" ] && [ ! -e "$run_dir" ] ||
        die "fleet \"$name\" exists already; remove it with: scripts/fleet.sh --name $name down"

    # From here on, a failure or a signal removes whatever was made.
    trap remove_failed_fleet EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    # Readable by everyone for status; the socket files in it serve root alone.
    mkdir -p "$run_dir"
    ip netns add "$switch_ns"
    ip -n "$switch_ns" link add br0 type bridge
    ip -n "$switch_ns" link set br0 up
    ip netns add "$client_ns"
    attach "$client_ns" client "$client_address"
    # Without a route for it the limited broadcast is unreachable; it goes to the bridge only.
    ip -n "$client_ns" route add 255.255.255.255/32 dev eth0

    local k ns id address devices=() pid ns_forwarder
    local id_prefix=KV${name^^}D
    for k in $(seq 1 "$count"); do
        ns=$prefix-d$k
        id=$id_prefix$(printf '%03d' "$k")
        address=$subnet_prefix.$((10 + k))
        ip netns add "$ns"
        attach "$ns" "d$k" "$address"

        start_host_forwarder "$k" "${control_base:+$((control_base + k - 1))}"
        local options=(--headless --start --device-id "$id" --control-port "$control_port")
        [ -z "$patients" ] || options+=(--patients "$patients")
        setsid ip netns exec "$ns" "$simulator" "${options[@]}" </dev/null >"$run_dir/d$k.log" 2>&1 &
        pid=$!
        setsid ip netns exec "$ns" socat "UNIX-LISTEN:$run_dir/d$k.sock,fork,unlink-early,mode=600" \
            "TCP:127.0.0.1:$control_port" </dev/null >>"$run_dir/d$k.forwarder.log" 2>&1 &
        ns_forwarder=$!
        wait_for "grep -qs '^TCP port: ' '$run_dir/d$k.log' || ! kill -0 $pid 2>/dev/null" && kill -0 "$pid" 2>/dev/null ||
            die "device $id did not start: $(tail -n 3 "$run_dir/d$k.log" | tr '\n' ' ')"
        devices+=("$k $id $address $ns $control_port $pid $forwarder_pid $ns_forwarder")
    done

    # Every device answers through its forwarders before the fleet counts as up.
    local entry fields
    for entry in "${devices[@]}"; do
        read -r -a fields <<<"$entry"
        wait_for "curl -sf --max-time 1 http://127.0.0.1:${fields[4]}/device | grep -q '\"id\":\"${fields[1]}\"'" ||
            die "device ${fields[1]}'s control API does not answer on 127.0.0.1:${fields[4]}"
    done

    {
        printf '{"name":"%s","subnet":"%s.0/24","broadcast":"%s.255","switchNamespace":"%s",' \
            "$name" "$subnet_prefix" "$subnet_prefix" "$switch_ns"
        printf '"client":{"namespace":"%s","address":"%s"},"devices":[' "$client_ns" "$client_address"
        local first=1
        for entry in "${devices[@]}"; do
            read -r -a fields <<<"$entry"
            [ $first -eq 1 ] || printf ','
            first=0
            printf '{"id":"%s","address":"%s","namespace":"%s","controlPort":%s,"pid":%s,"forwarderPids":[%s,%s]}' \
                "${fields[1]}" "${fields[2]}" "${fields[3]}" "${fields[4]}" "${fields[5]}" "${fields[6]}" "${fields[7]}"
        done
        printf ']}\n'
    } >"$state_file.new"
    mv "$state_file.new" "$state_file"
    trap - EXIT INT TERM

    printf '%-12s %-12s %-20s %-8s %s\n' DEVICE ADDRESS NAMESPACE PID CONTROL
    for entry in "${devices[@]}"; do
        read -r -a fields <<<"$entry"
        printf '%-12s %-12s %-20s %-8s http://127.0.0.1:%s\n' "${fields[1]}" "${fields[2]}" "${fields[3]}" \
            "${fields[5]}" "${fields[4]}"
    done
    echo "client namespace $client_ns ($client_address); state in $state_file"
}

fleet_status() {
    if [ ! -f "$state_file" ]; then
        echo "fleet \"$name\" is not up"
        [ -z "$(fleet_namespaces)" ] || echo "but namespaces of it are left: $(fleet_namespaces | tr '\n' ' ')(scripts/fleet.sh --name $name down)"
        return 0
    fi
    printf '%-12s %-12s %-8s %-8s %-8s %s\n' DEVICE ADDRESS PID PROCESS STATE CONTROL
    local id address port pid running device state
    while read -r id address port pid; do
        running=gone
        # /proc, not a signal: a user other than root may ask too.
        [ ! -d "/proc/$pid" ] || running=running
        device=$(curl -sf --max-time 2 "http://127.0.0.1:$port/device" || true)
        state=$(echo "$device" | sed -n 's/.*"state":"\([a-z]*\)".*/\1/p')
        printf '%-12s %-12s %-8s %-8s %-8s http://127.0.0.1:%s\n' "$id" "$address" "$pid" "$running" \
            "${state:-none}" "$port"
    done < <(sed 's/},{/}\n{/g' "$state_file" | sed -n 's/.*"id":"\([A-Z0-9]*\)","address":"\([0-9.]*\)".*"controlPort":\([0-9]*\),"pid":\([0-9]*\).*/\1 \2 \3 \4/p')
    echo "client namespace $client_ns ($client_address); state in $state_file"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --name)
            [ $# -ge 2 ] || usage
            name=$2
            shift 2
            ;;
        *) break ;;
    esac
done
[ $# -ge 1 ] || usage
set_names
command=$1
shift

case "$command" in
    up)
        [ $# -ge 1 ] || usage
        count=$1
        shift
        patients=""
        control_base=""
        while [ $# -gt 0 ]; do
            case "$1" in
                --patients)
                    [ $# -ge 2 ] || usage
                    patients=$(realpath "$2")
                    shift 2
                    ;;
                --control-base)
                    [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] && [ "$2" -ge 1024 ] && [ "$2" -le 65000 ] ||
                        die "--control-base takes a port from 1024 to 65000"
                    control_base=$2
                    shift 2
                    ;;
                *) usage ;;
            esac
        done
        need_root "up"
        need_tools
        fleet_up "$count" "$patients" "$control_base"
        ;;
    status) fleet_status ;;
    exec)
        [ $# -ge 1 ] || usage
        need_root "exec"
        ip netns list | grep -q "^$client_ns\b" || die "fleet \"$name\" is not up"
        exec ip netns exec "$client_ns" "$@"
        ;;
    down)
        [ $# -eq 0 ] || usage
        need_root "down"
        fleet_down
        ;;
    *) usage ;;
esac
