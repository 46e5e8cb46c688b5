#!/usr/bin/env bash
# The demonstration: installs what is missing, builds the library and its Java
# host, provisions a SoftHSM2 token holding a "KOR_DATA" data object (kept
# between runs), then opens the host's menu of card operations, in the
# terminal or, with --fenetre, in a window.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : scripts/demonstration.sh [options]

Démonstration de la librairie tsnative : installe ce qui manque, construit la
librairie et son hôte Java, prépare un jeton SoftHSM2 portant un objet KOR_DATA
(gardé d'une fois sur l'autre), puis ouvre le menu des opérations sur la carte,
dans le terminal ou, avec --fenetre, dans une fenêtre.

Options :
  --nouveau-jeton      recrée le jeton SoftHSM2, ses codes et sa valeur KOR_DATA
  --module CHEMIN      pilote un autre module PKCS#11 que SoftHSM2, par exemple
                       /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so pour un vrai lecteur
                       (le service pcscd doit tourner)
  --simulation         lecteurs et carte simulés sur le module de test programmable ;
                       le menu branche alors des lecteurs et déplace la carte
  --carte-virtuelle    une carte à puce virtuelle (PKCS#15) dans deux lecteurs d'un vrai
                       pcscd (vsmartcard), lue par OpenSC ; le menu la retire, la déplace,
                       débranche et rebranche ses lecteurs (pcscd à part, à lui seul)
  --fenetre            dans une fenêtre : les huit opérations en boutons, chaque
                       demande de la librairie en boîte de dialogue, le journal
                       dans la fenêtre (il faut un affichage graphique, DISPLAY)
  --sans-installation  ne vérifie pas les paquets Debian
  --sans-construction  prend le dossier de construction tel qu'il est
  -h, --help           affiche cette aide

Réglages (environnement), jamais affichés :
  TSNATIVE_DEMO_PIN             code porteur du jeton et de la carte simulée [123456]
  TSNATIVE_DEMO_CODE_DEBLOCAGE  code de déblocage (SO PIN) [12345678] ; la carte
                                virtuelle prend un code porteur de 4 à 8 caractères
                                et un code de déblocage de 8
  Ces deux réglages sont une commodité de démonstration, jamais la place d'un vrai
  code : tapés devant la commande, ils restent dans l'historique du shell. Hors
  --simulation et --carte-virtuelle, ils sont retirés avant le lancement de la JVM.
Autres variables :
  TSNATIVE_DEMO_CONSTRUCTION    dossier de construction [<dépôt>/build-demo]
  XDG_DATA_HOME                 le jeton est gardé dans $XDG_DATA_HOME/tsnative-demo
                                [~/.local/share]
FIN
}

nouveauJeton=0
installation=1
compilation=1
module=
simulation=0
fenetre=0
carteVirtuelle=0
while [ $# -gt 0 ]; do
  case "$1" in
    --nouveau-jeton) nouveauJeton=1 ;;
    --module) exigeValeur "$1" $#; module=$2; shift ;;
    --simulation) simulation=1 ;;
    --fenetre) fenetre=1 ;;
    --carte-virtuelle) carteVirtuelle=1 ;;
    --sans-installation) installation=0 ;;
    --sans-construction) compilation=0 ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done
if [ $((simulation + carteVirtuelle)) -gt 1 ] || { [ -n "$module" ] && [ $((simulation + carteVirtuelle)) -gt 0 ]; }; then
  refuseOption "--module, --simulation et --carte-virtuelle s'excluent"
fi

construction=${TSNATIVE_DEMO_CONSTRUCTION:-$racine/build-demo}

# A window needs a display: said before anything is installed, built or made.
# (Java's graphical part is installed below with the window list; the
# launcher checks it again, for a machine where it is missing.)
if [ "$fenetre" -eq 1 ] && [ -z "${DISPLAY:-}" ]; then
  echo "Pas d'affichage graphique (la variable DISPLAY est vide) : la fenêtre ne peut s'ouvrir ;" >&2
  echo "rien n'a été installé, construit ni préparé. Lancez la démonstration sans --fenetre pour le terminal." >&2
  exit 1
fi

if [ "$installation" -eq 1 ]; then
  listes=(--demonstration)
  # The virtual card needs its stack; the window, Java's graphical part and a font.
  [ "$carteVirtuelle" -eq 0 ] || listes+=(--carte-virtuelle)
  [ "$fenetre" -eq 0 ] || listes+=(--fenetre)
  "$racine/scripts/installe-dependances.sh" "${listes[@]}"
fi

if [ "$compilation" -eq 1 ]; then
  # FindJNI needs the JDK's home where several JDKs are installed.
  if [ -z "${JAVA_HOME:-}" ] && command -v javac >/dev/null; then
    JAVA_HOME=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
    export JAVA_HOME
  fi
  journal="$construction/construction-demonstration.log"
  mkdir -p "$construction"
  echo "Construction dans $construction (journal complet : $journal) ..."
  # No test framework here: the tests are the test command's. The test module
  # is built all the same, for --simulation.
  # Make's "[ 42%] Building ..." lines show the progress; the rest goes to the journal.
  if ! { cmake -S "$racine" -B "$construction" -DBUILD_TESTING=OFF \
      && cmake --build "$construction" --target demonstration -j "$(nproc)"; } 2>&1 \
      | tee "$journal" | { grep --line-buffered -E '^\[ *[0-9]+%\]' || true; } | sed -u 's/^/  /'; then
    tail -n 40 "$journal" >&2
    echo "Échec de la construction (journal complet : $journal)" >&2
    exit 1
  fi
fi
lanceur="$construction/bin/tsnative-demo"
[ -x "$lanceur" ] || { echo "Lanceur absent : $lanceur (la construction a-t-elle été faite ?)" >&2; exit 1; }

arguments=()
[ "$fenetre" -eq 0 ] || arguments=(--fenetre)
if [ "$simulation" -eq 1 ]; then
  arguments+=(--simulation)
elif [ "$carteVirtuelle" -eq 1 ]; then
  arguments+=(--carte-virtuelle)
elif [ -n "$module" ]; then
  arguments+=(--module "$module")
else
  # The launcher makes the demonstration's token, in the user's data folder,
  # on first use (the installed command does the same): this script's token
  # is always that one, whatever SOFTHSM2_CONF says.
  unset SOFTHSM2_CONF
  [ "$nouveauJeton" -eq 0 ] || arguments+=(--nouveau-jeton)
fi
exec "$lanceur" "${arguments[@]}"
