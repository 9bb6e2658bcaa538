#!/bin/sh
# Runs a command in a network namespace of its own, holding loopback and one interface with
# a documentation-range address. The program picks its local address the way it does on a
# desktop (never loopback), so without this its SIP traffic would leave loopback; inside the
# namespace nothing it sends can reach beyond it.
# The command sees WRENFOIL_PRIVATE_NETWORK=1, so it knows it may change the routes.
# Exits 77 (the test is skipped) where a namespace cannot be made: it needs root, unshare
# and ip.
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
  echo "no private network namespace (needs root, unshare and ip): skipped" >&2
  exit 77
fi
exec unshare --net sh -c '
  ip link set lo up &&
  ip link add halv0 type veth peer name halv1 &&
  ip addr add 192.0.2.2/24 dev halv0 &&
  ip link set halv0 up && ip link set halv1 up || exit 77
  WRENFOIL_PRIVATE_NETWORK=1 exec "$@"' sh "$@"
