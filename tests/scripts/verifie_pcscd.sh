#!/usr/bin/env bash
# The launcher warns, and says how to start it, when the module it is given
# speaks PC/SC (OpenSC's, or any module that names libpcsclite) and pcscd is
# not running; it says nothing for another module or when pcscd runs. The
# daemon is stood in for by a process named pcscd and a socket of its own
# (PCSCLITE_CSOCK_NAME), so that a real pcscd started by another test at the
# same time changes nothing.
# Usage: verifie_pcscd.sh LANCEUR TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/scripts/verifie_pcscd.sh [options] LANCEUR TRAVAIL

Vérifie que le lanceur prévient, et dit comment le démarrer, quand le module
passe par PC/SC et que pcscd ne tourne pas ; et seulement alors.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
lanceur=$1
travail=$(realpath -m "$2")
rm -rf "$travail"
mkdir -p "$travail"

# The machine's own OpenSC: the i386 and arm64 ones may be installed beside it
# (the cross-builds' tests), which ldd cannot read and the launcher cannot run.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo "$(uname -m)-linux-gnu")
opensc=/usr/lib/$multiarch/opensc-pkcs11.so
[ -r "$opensc" ] || opensc=
printf 'un module qui charge libpcsclite.so.1 a la demande\n' >"$travail/module-pcsc.so"
printf 'un module sans lecteur\n' >"$travail/module-seul.so"
socket=$travail/pcscd.comm
# The JVM is a stand-in that does nothing: the warning is the launcher's, said
# before the JVM starts.
mkdir -p "$travail/jdk/bin"
printf '#!/bin/sh\nexit 0\n' >"$travail/jdk/bin/java"
chmod 755 "$travail/jdk/bin/java"

echecs=0
verifie() {  # verifie MODULE AVERTI(0|1) QUOI
  local erreurs statut
  erreurs=$(PCSCLITE_CSOCK_NAME=$socket JAVA_HOME=$travail/jdk "$lanceur" --module "$1" 2>&1 >/dev/null </dev/null)
  statut=$?
  if [ "$statut" -ne 0 ]; then
    echo "ECHEC $3 : statut $statut"; echecs=$((echecs + 1)); return
  fi
  if [ "$2" -eq 1 ]; then
    grep -q "pcscd), qui ne tourne pas" <<<"$erreurs" && grep -q "systemctl start pcscd.socket" <<<"$erreurs" \
      || { echo "ECHEC $3 : pas d'avertissement"; echecs=$((echecs + 1)); return; }
  elif [ -n "$erreurs" ]; then
    echo "ECHEC $3 : avertissement inattendu : $erreurs"; echecs=$((echecs + 1)); return
  fi
  echo "[ OK ] $3"
}

verifie "$travail/module-pcsc.so" 1 "module PC/SC, pcscd arrêté"
verifie "$travail/module-seul.so" 0 "module sans PC/SC"
verifie /usr/lib/softhsm/libsofthsm2.so 0 "SoftHSM2"
[ -z "$opensc" ] || verifie "$opensc" 1 "OpenSC, pcscd arrêté"

# pcscd "running": its socket and a process of that name.
cp "$(type -P sleep)" "$travail/pcscd"
"$travail/pcscd" 120 &
faux=$!
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(1); time.sleep(120)' "$socket" &
ecoute=$!
trap 'kill "$faux" "$ecoute" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
verifie "$travail/module-pcsc.so" 0 "module PC/SC, pcscd en marche"
[ -z "$opensc" ] || verifie "$opensc" 0 "OpenSC, pcscd en marche"
[ "$echecs" -eq 0 ]
