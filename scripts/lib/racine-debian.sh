# Sourced: a minimal Debian 12 root, for the checks that must start from a
# machine as a user gets it. Needs root.
#   miroirDebian                  the machine's own Debian archive, from its apt sources
#   prepareRacine DOSSIER MIROIR [PAQUETS [ARCHITECTURE]]
#                                 debootstrap (minbase, plus PAQUETS, by default
#                                 git,ca-certificates; "" for none) into DOSSIER,
#                                 of the machine's architecture or of ARCHITECTURE
#                                 (i386 on amd64: a root this kernel runs as it is)
#   monteRacine DOSSIER           /proc, /sys, /dev, /dev/pts, /dev/shm inside it
#   demonteRacine DOSSIER         the reverse; harmless when nothing is mounted
#   supprimeRacine DOSSIER        unmounts, then removes the root without crossing
#                                 into a file system still mounted there
#   dossierARootSeul DOSSIER      status 0 when DOSSIER (if it exists) and every
#                                 folder above it belong to root and only root can
#                                 write in them; otherwise says which one, status 1

# Prints the URI of the first enabled "deb" source for bookworm in the
# machine's apt sources, one-line (*.list) or deb822 (*.sources) form.
miroirDebian() {
  local f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -r "$f" ] || continue
      awk '$1 == "deb" {
             i = 2
             if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
             if ($(i + 1) == "bookworm") print $i
           }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -r "$f" ] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
           {
             deb = 0; suite = 0; actif = 1; uri = ""
             for (k = 1; k <= NF; k++) {
               l = $k
               if (l ~ /^#/) continue
               if (l ~ /^Types:/ && l ~ /[ \t]deb([ \t]|$)/) deb = 1
               if (l ~ /^Suites:/ && l ~ /[ \t]bookworm([ \t]|$)/) suite = 1
               if (l ~ /^Enabled:[ \t]*no/) actif = 0
               if (l ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", l); split(l, u, /[ \t]+/); uri = u[1] }
             }
             if (deb && suite && actif && uri != "") print uri
           }' "$f"
    done
  } | head -n 1
}

prepareRacine() {
  local dossier=$1 miroir=$2 inclus=${3-git,ca-certificates} architecture=${4:-}
  if ! command -v debootstrap >/dev/null; then
    apt-get update -q && apt-get install -y -q debootstrap
  fi
  debootstrap --variant=minbase ${architecture:+--arch="$architecture"} ${inclus:+--include="$inclus"} bookworm \
    "$dossier" "$miroir"
}

monteRacine() {
  local dossier=$1
  mount -t proc proc "$dossier/proc"
  mount -t sysfs sys "$dossier/sys"
  mount --bind /dev "$dossier/dev"
  mount --bind /dev/pts "$dossier/dev/pts"
  if mountpoint -q /dev/shm; then mount --bind /dev/shm "$dossier/dev/shm"; fi
}

demonteRacine() {
  local dossier=$1 m
  for m in dev/shm dev/pts dev sys proc; do
    if mountpoint -q "$dossier/$m" 2>/dev/null; then umount -l "$dossier/$m" || true; fi
  done
}

supprimeRacine() {
  local dossier=$1
  [ -d "$dossier" ] || return 0
  demonteRacine "$dossier"
  rm -rf --one-file-system "$dossier"
}

# Root runs programs inside the roots (chroot), mounts into them and empties
# them: a tree that another user made, or could change or replace meanwhile,
# would have its programs run as root. So the folder, and each folder above
# it, must belong to root and be writable by root alone (a group write is
# allowed for group root only), and none may be a symbolic link. A shared
# temporary folder (/tmp, /var/tmp: anyone writes there, even with the
# sticky bit) is refused on purpose: anyone could have made the folder
# before root did.
dossierARootSeul() {
  local dossier=$1 courant uid gid droits
  case "$dossier" in
    /*) ;;
    *) echo "$dossier : chemin relatif, un chemin absolu est attendu" >&2; return 1 ;;
  esac
  courant=$dossier
  while :; do
    if [ -L "$courant" ]; then
      echo "$courant est un lien symbolique : refusé (root ne travaille que dans ses propres dossiers)" >&2
      return 1
    fi
    if [ -e "$courant" ]; then
      read -r uid gid droits <<<"$(stat -c '%u %g %a' "$courant")"
      if [ "$uid" -ne 0 ]; then
        echo "$courant appartient à l'utilisateur $uid, pas à root : refusé (il a pu y préparer ce que root exécuterait)" >&2
        return 1
      fi
      if (( 8#$droits & 8#002 )) || { (( 8#$droits & 8#020 )) && [ "$gid" -ne 0 ]; }; then
        echo "$courant est ouvert en écriture à d'autres que root (droits $droits) : refusé (un autre a pu y préparer ce que root exécuterait)" >&2
        return 1
      fi
    fi
    [ "$courant" != / ] || break
    courant=$(dirname "$courant")
  done
}
