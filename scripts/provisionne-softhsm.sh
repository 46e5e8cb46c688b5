#!/usr/bin/env bash
# Makes a SoftHSM2 token for tsnative, with a "KOR_DATA" data object, in a
# folder of its own (the JVM tests, the demonstration, the benchmarks). Its
# interface (argument and environment) is in usage() below.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : scripts/provisionne-softhsm.sh [options] DOSSIER

Fait un jeton SoftHSM2 pour tsnative dans un dossier à lui (tests dans la JVM,
démonstration) :
  DOSSIER/softhsm2.conf  la configuration, dont le dossier des jetons est
                         DOSSIER/tokens (un jeton qui s'y trouvait est effacé)
  un jeton               libellé « TSNATIVE TEST », un code porteur, un code SO
                         (le code de déblocage)
  un objet de données    CKO_DATA libellé « KOR_DATA », d'une valeur connue
S'utilise avec SOFTHSM2_CONF=DOSSIER/softhsm2.conf. SoftHSM2 liste aussi un jeton
vierge après les jetons initialisés : trouvez le jeton par son libellé, jamais
par un numéro d'emplacement. Affiche le chemin de la configuration ; jamais les codes.

Options :
  -h, --help  affiche cette aide
Environnement (valeurs par défaut entre crochets) :
  TSNATIVE_CODE_PORTEUR     code porteur [123456]
  TSNATIVE_CODE_DEBLOCAGE   code SO, le code de déblocage [12345678]
  TSNATIVE_VALEUR_KOR_DATA  valeur de l'objet de données ["Donnees KOR_DATA initiales"]
  TSNATIVE_LABEL_JETON      libellé du jeton ["TSNATIVE TEST"]
  SOFTHSM_MODULE            le module SoftHSM2 [/usr/lib/softhsm/libsofthsm2.so]
FIN
}

litArgumentSeul dossier "$@"
dossier=$argument
[ -n "$dossier" ] || refuseOption "dossier du jeton manquant"
dossier=$(mkdir -p "$dossier" && cd "$dossier" && pwd)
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
