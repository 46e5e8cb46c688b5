#!/usr/bin/env bash
# Checks the README's commands as a user meets them: in a minimal Debian 12
# root (debootstrap --variant=minbase, plus git), with /proc, /dev and /sys
# mounted, a fresh clone of this repository runs the given command as root.
# Usage: scripts/verifie-machine-neuve.sh [ROOT_DIR] [COMMAND...]
#   default command: scripts/teste-tout.sh
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
chroot=${1:-/var/tmp/tsnative-bookworm}
shift || true
commande=("$@")
[ "${#commande[@]}" -gt 0 ] || commande=(scripts/teste-tout.sh)

[ "$(id -u)" -eq 0 ] || { echo "a lancer en root" >&2; exit 1; }
command -v debootstrap >/dev/null || { apt-get update -q && apt-get install -y -q debootstrap; }
. "$racine/scripts/lib/racine-debian.sh"

if [ ! -x "$chroot/usr/bin/git" ]; then
  creeRacineDebian "$chroot" git,ca-certificates
fi
trap 'demonteRacineDebian "$chroot"' EXIT
monteRacineDebian "$chroot"

rm -rf "$chroot/root/tsnative"
git clone -q "$racine" "$chroot/root/tsnative"
chroot "$chroot" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=xterm \
  bash -c "cd /root/tsnative && $(printf '%q ' "${commande[@]}")"
