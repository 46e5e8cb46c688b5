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
codePorteur=${TSNATIVE_CODE_PORTEUR:-123456}
codeDeblocage=${TSNATIVE_CODE_DEBLOCAGE:-12345678}
valeur=${TSNATIVE_VALEUR_KOR_DATA:-Donnees KOR_DATA initiales}
label=${TSNATIVE_LABEL_JETON:-TSNATIVE TEST}
module=${SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}

for outil in softhsm2-util pkcs11-tool; do
  command -v "$outil" >/dev/null || { echo "$outil est introuvable (paquets softhsm2 et opensc)" >&2; exit 1; }
done
[ -r "$module" ] || { echo "module SoftHSM2 introuvable: $module" >&2; exit 1; }

rm -rf "$dossier/tokens"
mkdir -p "$dossier/tokens"
cat >"$dossier/softhsm2.conf" <<EOF
directories.tokendir = $dossier/tokens
objectstore.backend = file
log.level = ERROR
EOF
export SOFTHSM2_CONF="$dossier/softhsm2.conf"

# The tools echo nothing secret, but their chatter is of no use here; their
# errors are shown (without the command line, which holds the codes).
journal=$(mktemp)
fichierValeur=$(mktemp)
trap 'rm -f "$journal" "$fichierValeur"' EXIT
echoue() {
  echo "$1" >&2
  cat "$journal" >&2
  exit 1
}

softhsm2-util --init-token --free --label "$label" --pin "$codePorteur" --so-pin "$codeDeblocage" \
  >"$journal" 2>&1 || echoue "initialisation du jeton refusee"

printf '%s' "$valeur" >"$fichierValeur"
pkcs11-tool --module "$module" --token-label "$label" --login --pin "$codePorteur" \
  --write-object "$fichierValeur" --type data --label KOR_DATA \
  >"$journal" 2>&1 || echoue "ecriture de l'objet KOR_DATA refusee"

echo "$SOFTHSM2_CONF"
