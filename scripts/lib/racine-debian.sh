# Sourced by the scripts that need a fresh Debian 12 root (debootstrap
# --variant=minbase): where its packages come from, making it, and the
# mounts a program run in it needs. Root only.
#   miroirDebian                     the Debian mirror of this machine's apt sources
#   creeRacineDebian DOSSIER [PAQUET,...]  a minimal bookworm root, with these packages too
#   monteRacineDebian DOSSIER        /proc, /sys, /dev, /dev/pts and the resolver
#   demonteRacineDebian DOSSIER      undoes monteRacineDebian (safe to call twice)
#   supprimeRacineDebian DOSSIER     unmounts, then removes the root without
#                                    crossing into any file system still mounted

# The mirror comes from the machine's own apt sources (deb822 .sources files
# and one-line .list files): the entry that serves bookworm's main archive.
miroirDebian() {
  local fichier miroir
  for fichier in /etc/apt/sources.list.d/*.sources; do
    [ -r "$fichier" ] || continue
    miroir=$(awk 'BEGIN {RS=""}
      {
        types=""; uris=""; suites=""; actif=1
        n=split($0, lignes, "\n")
        for (i = 1; i <= n; i++) {
          if (lignes[i] ~ /^#/) continue
          champ=lignes[i]; sub(/:.*/, "", champ); valeur=lignes[i]; sub(/^[^:]*:[ \t]*/, "", valeur)
          if (tolower(champ) == "types") types=valeur
          else if (tolower(champ) == "uris") uris=valeur
          else if (tolower(champ) == "suites") suites=valeur
          else if (tolower(champ) == "enabled" && tolower(valeur) == "no") actif=0
        }
        if (actif && (" " types " ") ~ / deb / && (" " suites " ") ~ / bookworm /) {
          split(uris, u, /[ \t]+/); print u[1]; exit
        }
      }' "$fichier")
    [ -n "$miroir" ] && { echo "$miroir"; return 0; }
  done
  for fichier in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$fichier" ] || continue
    miroir=$(sed -E 's/\[[^]]*\]//' "$fichier" | awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}')
    [ -n "$miroir" ] && { echo "$miroir"; return 0; }
  done
  echo "aucune source apt de bookworm dans /etc/apt : impossible de choisir un miroir" >&2
  return 1
}

creeRacineDebian() {
  local dossier=$1 inclus=${2:-} miroir
  miroir=$(miroirDebian) || return 1
  command -v debootstrap >/dev/null || { echo "debootstrap est introuvable (paquet debootstrap)" >&2; return 1; }
  debootstrap --variant=minbase ${inclus:+--include="$inclus"} bookworm "$dossier" "$miroir"
}

monteRacineDebian() {
  local dossier=$1
  cp /etc/resolv.conf "$dossier/etc/resolv.conf" 2>/dev/null || true
  mountpoint -q "$dossier/proc" || mount -t proc proc "$dossier/proc"
  mountpoint -q "$dossier/sys" || mount -t sysfs sys "$dossier/sys"
  mountpoint -q "$dossier/dev" || mount --bind /dev "$dossier/dev"
  mountpoint -q "$dossier/dev/pts" || mount --bind /dev/pts "$dossier/dev/pts"
}

demonteRacineDebian() {
  local dossier=$1 point
  for point in dev/pts dev sys proc; do
    if mountpoint -q "$dossier/$point" 2>/dev/null; then
      umount "$dossier/$point" 2>/dev/null || umount -l "$dossier/$point"
    fi
  done
}

supprimeRacineDebian() {
  local dossier=$1
  [ -d "$dossier" ] || return 0
  demonteRacineDebian "$dossier"
  rm -rf --one-file-system "$dossier"
}
