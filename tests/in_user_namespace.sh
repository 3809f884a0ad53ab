#!/bin/sh
# Runs a test program unprivileged as root of a user namespace that maps a second id (uid 65534
# among them), so that the tests of ownership and links, which give files and links to another
# user, run without root. `unshare -Ur` maps the caller's id alone, which cannot chown: the
# namespace needs newuidmap/newgidmap and a range of the caller's in /etc/subuid and /etc/subgid.
# Skips (status 77) with the reason where that cannot be had, and as root, where the tests run
# directly.
if [ "$(id -u)" = 0 ]; then
  echo "SKIP: running as root: the tests run directly, not in a user namespace"
  exit 77
fi
for tool in unshare newuidmap newgidmap; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: no $tool here (newuidmap and newgidmap are in the package uidmap): a user namespace would map the caller's id alone, which cannot chown"
    exit 77
  fi
done
user=$(id -un)
# The start of the caller's first range of at least 65535 ids in FILE, by name or number.
range_start() {
  awk -F: -v name="$user" -v number="$(id -u)" \
    '($1 == name || $1 == number) && $3 >= 65535 { print $2; exit }' "$1" 2>/dev/null
}
uids=$(range_start /etc/subuid)
gids=$(range_start /etc/subgid)
if [ -z "$uids" ] || [ -z "$gids" ]; then
  echo "SKIP: no range of 65535 ids for $user in /etc/subuid and /etc/subgid: a user namespace would map the caller's id alone, which cannot chown"
  exit 77
fi
map="--map-user=0 --map-group=0 --map-users=$uids,1,65535 --map-groups=$gids,1,65535"
# shellcheck disable=SC2086  # the options, split at their spaces
if ! why=$(unshare $map true 2>&1); then
  echo "SKIP: no user namespace with a second id can be made here: $why"
  exit 77
fi
# shellcheck disable=SC2086
exec unshare $map "$@"
