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
