#!/bin/sh
# Runs a test in a mount namespace of its own whose /etc/hosts is a private copy, so
# the test may name its servers there (HALVERO_PRIVATE_HOSTS tells it so) while the
# machine's own file stays untouched. Without root or unshare the test runs as it is
# and skips what needs the names.
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
  exec "$@"
fi
hosts=$(mktemp) || exec "$@"
cat /etc/hosts > "$hosts"
unshare --mount sh -c '
  mount --make-rprivate / && mount --bind "$0" /etc/hosts || exit 77
  HALVERO_PRIVATE_HOSTS=1 exec "$@"' "$hosts" "$@"
status=$?
rm -f "$hosts"
exit $status
