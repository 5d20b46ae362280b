#!/usr/bin/env bash
# Runs a command inside a private network namespace of its own: loopback with multicast and a route for
# 239.0.0.0/8, plus one non-loopback interface (a veth pair, both ends inside) holding 198.18.0.1/24.
# Peers started in it announce, broadcast and multicast there only, never on the machine's real interfaces.
# Every call makes a new namespace, so tests run side by side without hearing each other.
set -euo pipefail

if [ "$(id -u)" != "0" ]; then
    # Without root, a user namespace gives the rights to set up the private network
    exec unshare --user --map-root-user --net -- "$0" "$@"
fi

if [ -z "${TAVO_IN_UNSHARE:-}" ]; then
    TAVO_IN_UNSHARE=1 exec unshare --net -- "$0" "$@"
fi

ip link set lo up
ip link set lo multicast on
ip route add 239.0.0.0/8 dev lo
if ! ip link add tavo0 type dummy 2>/dev/null; then
    ip link add tavo0 type veth peer name tavo1
    ip link set tavo1 up
fi
ip addr add 198.18.0.1/24 dev tavo0
ip link set tavo0 up

export TAVO_PRIVATE_NET=1
unset TAVO_IN_UNSHARE
exec "$@"
