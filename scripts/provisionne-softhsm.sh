#!/usr/bin/env bash
# Makes a SoftHSM2 token for tsnative in a folder of its own, for the JVM tests
# and the demonstration:
#   <dir>/softhsm2.conf  configuration, whose token directory is <dir>/tokens
#                        (any earlier token there is removed)
#   one token            labelled "TSNATIVE TEST", a user PIN, an SO PIN (the
#                        unblocking code)
#   one data object      CKO_DATA labelled "KOR_DATA" on the token, holding
#                        a known value
# Use the token with SOFTHSM2_CONF=<dir>/softhsm2.conf. SoftHSM2 also lists a
# spare uninitialised token after the initialised ones: find the token by its
# label, never by a slot number.
#
# Usage: scripts/provisionne-softhsm.sh <dir>
# Environment (defaults in brackets):
#   TSNATIVE_CODE_PORTEUR     user PIN [123456]
#   TSNATIVE_CODE_DEBLOCAGE   SO PIN, the unblocking code [12345678]
#   TSNATIVE_VALEUR_KOR_DATA  value of the data object ["Donnees KOR_DATA initiales"]
#   TSNATIVE_LABEL_JETON      token label ["TSNATIVE TEST"]
#   SOFTHSM_MODULE            the SoftHSM2 module [/usr/lib/softhsm/libsofthsm2.so]
# Prints the path of the configuration. The codes are never printed.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <dossier>" >&2
  exit 2
fi
dossier=$(mkdir -p "$1" && cd "$1" && pwd)
# The codes reach pkcs11-tool through its environment ("env:NAME"), never its
# command line: any local user can read a process's arguments (ps), while its
# environment is readable by its owner only.
export TSNATIVE_CODE_PORTEUR=${TSNATIVE_CODE_PORTEUR:-123456}
export TSNATIVE_CODE_DEBLOCAGE=${TSNATIVE_CODE_DEBLOCAGE:-12345678}
valeur=${TSNATIVE_VALEUR_KOR_DATA:-Donnees KOR_DATA initiales}
label=${TSNATIVE_LABEL_JETON:-TSNATIVE TEST}
module=${SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}

command -v pkcs11-tool >/dev/null || { echo "pkcs11-tool est introuvable (paquet opensc)" >&2; exit 1; }
[ -r "$module" ] || { echo "module SoftHSM2 introuvable: $module" >&2; exit 1; }

rm -rf "$dossier/tokens"
mkdir -p "$dossier/tokens"
cat >"$dossier/softhsm2.conf" <<EOF
directories.tokendir = $dossier/tokens
objectstore.backend = file
log.level = ERROR
EOF
export SOFTHSM2_CONF="$dossier/softhsm2.conf"

# The tool echoes nothing secret, but its chatter is of no use here; its
# errors are shown.
journal=$(mktemp)
fichierValeur=$(mktemp)
trap 'rm -f "$journal" "$fichierValeur"' EXIT
echoue() {
  echo "$1" >&2
  cat "$journal" >&2
  exit 1
}
# With no terminal to prompt on, a code that did not come through makes the
# tool fail rather than wait for someone to type it.
outil() {
  pkcs11-tool --module "$module" "$@" </dev/null >"$journal" 2>&1
}

# A fresh token directory holds one uninitialised token: that one is initialised.
outil --init-token --label "$label" --so-pin env:TSNATIVE_CODE_DEBLOCAGE ||
  echoue "initialisation du jeton refusee"
outil --token-label "$label" --login --login-type so --so-pin env:TSNATIVE_CODE_DEBLOCAGE \
  --init-pin --new-pin env:TSNATIVE_CODE_PORTEUR || echoue "initialisation du code porteur refusee"

printf '%s' "$valeur" >"$fichierValeur"
outil --token-label "$label" --login --pin env:TSNATIVE_CODE_PORTEUR \
  --write-object "$fichierValeur" --type data --label KOR_DATA || echoue "ecriture de l'objet KOR_DATA refusee"

echo "$SOFTHSM2_CONF"
