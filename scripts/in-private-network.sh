#!/usr/bin/env bash
# Runs a command inside a private network namespace: loopback with multicast and a route for 239.0.0.0/8, plus one
# non-loopback interface (a veth pair, both ends inside) holding 198.18.0.1/24. Peers started in it announce,
# broadcast and multicast there only, never on the machine's real interfaces. 198.18.0.2 is routed to the namespace
# as well, without being an address of any interface: a test program binds to it to act as a second host of the LAN,
# one that the peers don't take for their own. No two commands share a namespace at
# the same time, so tests run side by side without hearing each other.
#
#   scripts/in-private-network.sh COMMAND...            run COMMAND in a private network
#   scripts/in-private-network.sh --start-pool DIR N [--displays]
#                                                       make N namespaces ready for later calls (see below), each
#                                                       with a virtual display of its own when asked to
#   scripts/in-private-network.sh --stop-pool DIR       remove them
#
# The kernel makes namespaces with their veth pairs one at a time, and slowly: a test suite that made one per test
# would spend most of its time waiting for the kernel. The test command therefore makes a pool of namespaces first
# and names its folder in TAVO_NETNS_POOL. A call takes the first free namespace of the pool and holds it, by a lock,
# for as long as its command runs (the command's children inherit the lock, so a namespace whose processes live on
# stays taken). With no pool, or with every namespace of it taken, a call makes a fresh namespace of its own.
#
# A pool made with --displays gives each namespace a virtual display too, which a call that takes the namespace
# puts in DISPLAY. Windows of tests that run side by side thus never share a display. On a shared one a window that
# another test opens takes the keyboard focus from the window under test and sends it the pointer's crossing events,
# and one that closes while the framework walks the display's windows ends the program with an X error. A call made
# from inside such a call keeps the display it was given (a test's programs share its display).
set -euo pipefail

# Every test starts here: the common road spawns no more programs than it must
self="$0"
[ "${self#/}" != "$self" ] || self="$PWD/$self"

# A user namespace gives the rights to set up the network when the caller has none of its own
if [ "$EUID" = "0" ]; then
    own_user_namespace=()
    enter_user_namespace=()
else
    own_user_namespace=(--user --map-root-user)
    enter_user_namespace=(--user --preserve-credentials)
fi

set_up_network() {
    ip link set lo up
    ip link set lo multicast on
    ip route add 239.0.0.0/8 dev lo
    if ! ip link add tavo0 type dummy 2>/dev/null; then
        ip link add tavo0 type veth peer name tavo1
        ip link set tavo1 up
    fi
    ip addr add 198.18.0.1/24 dev tavo0
    ip link set tavo0 up
    ip route add local 198.18.0.2/32 dev tavo0 table local
}

# Starts a virtual display on the first free number from 400 and writes the number and the server's process id into
# the files $1 and $2. The number is given, never left to the server (-displayfd): a server that picks its own
# takes no lock file, and one in another network namespace, where the number's abstract socket is free, takes over
# the socket file of a display in use. With a number the server holds its lock file before it makes its socket,
# and a second server for the number gives up. Without MIT-SHM and with -noreset, as test.sh's display (see there).
start_display_server() {
    local number pid
    for number in $(seq 400 999); do
        if [ -e "/tmp/.X$number-lock" ] && kill -0 "$(tr -d ' \n' 2>/dev/null < "/tmp/.X$number-lock")" 2>/dev/null; then
            continue
        fi
        Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp -noreset -extension MIT-SHM </dev/null >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 200); do
            kill -0 "$pid" 2>/dev/null || break
            if [ "$(tr -d ' \n' 2>/dev/null < "/tmp/.X$number-lock")" = "$pid" ] && DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
                echo "$number" > "$1"
                echo "$pid" > "$2"
                DISPLAY=":$number" "$(dirname "$self")/intern-window-manager-atoms.sh"
                return 0
            fi
            sleep 0.05
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    return 1
}

case "${1:-}" in
    --in-new-namespace)
        # Internal: the first process inside a fresh namespace
        shift
        set_up_network
        export TAVO_PRIVATE_NET=1
        exec "$@"
        ;;
    --hold)
        # Internal: keeps a pool namespace alive until the pool is stopped
        set_up_network
        touch "$2"
        exec sleep infinity
        ;;
    --start-pool)
        dir="$2"
        count="$3"
        displays="${4:-}"
        mkdir -p "$dir"
        for i in $(seq "$count"); do
            # unshare execs in place: the background job's pid is the holder inside the namespace
            unshare "${own_user_namespace[@]}" --net -- "$self" --hold "$dir/$i.ready" </dev/null >/dev/null 2>&1 &
            echo $! > "$dir/$i.pid"
        done
        for i in $(seq "$count"); do
            for _ in $(seq 200); do
                [ -e "$dir/$i.ready" ] && break
                sleep 0.05
            done
            [ -e "$dir/$i.ready" ] || { echo "namespace $i of the pool did not come up" >&2; exit 1; }
            # Started out here, the display listens on its socket file, which every namespace reaches
            [ "$displays" = "--displays" ] || continue
            start_display_server "$dir/$i.display" "$dir/$i.xvfb.pid" \
                || { echo "no display could be started for namespace $i of the pool" >&2; exit 1; }
        done
        exit 0
        ;;
    --stop-pool)
        dir="$2"
        for pid_file in "$dir"/*.pid; do
            [ -e "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
        done
        rm -rf "$dir"
        exit 0
        ;;
esac

if [ -n "${TAVO_NETNS_POOL:-}" ] && [ -d "$TAVO_NETNS_POOL" ]; then
    for ready in "$TAVO_NETNS_POOL"/*.ready; do
        [ -e "$ready" ] || break
        slot="${ready%.ready}"
        exec {lock}>>"$slot.lock"
        if flock --nonblock "$lock"; then
            export TAVO_PRIVATE_NET=1
            if [ -z "${TAVO_PRIVATE_DISPLAY:-}" ] && [ -s "$slot.display" ]; then
                export DISPLAY=":$(head -n 1 "$slot.display")" TAVO_PRIVATE_DISPLAY=1
            fi
            exec nsenter --target "$(cat "$slot.pid")" "${enter_user_namespace[@]}" --net -- "$@"
        fi
        exec {lock}>&-
    done
fi

exec unshare "${own_user_namespace[@]}" --net -- "$self" --in-new-namespace "$@"
