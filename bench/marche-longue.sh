#!/usr/bin/env bash
# The long random walk (tests/marche) on one bed, with its report and the
# plot of sessions open and RSS along the run; what it does is in usage().
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : bench/marche-longue.sh [options]

Marche au hasard longue du porteur et de son matériel (tests/marche) : appels
natifs, réponses aux invites, cartes retirées, remises ailleurs, échangées,
lecteurs débranchés, démon PC/SC redémarré, chaque pas vérifié sur le modèle
des cartes. Écrit dans le dossier de sortie :
  rapport.md        pas, événements et opérations de chaque sorte, résultats,
                    violations (chaque marche en échec, réduite, en rangée de
                    la table des scénarios), graines ;
  marche-N.log      la sortie de chaque processus ;
  sessions-rss.png  sessions ouvertes et mémoire résidente au fil des pas.

Options :
  --lit LIT            module (le module de test par le substitut de JVM, le
                       défaut), module-jvm (le module de test dans une vraie
                       JVM), opensc (la pile PC/SC et la carte virtuelle par
                       OpenSC, dans une vraie JVM), proxy (la même pile par le
                       proxy p11-kit)
  --pas N              pas au total, partagés entre les processus [10000000]
  --duree S            durée en secondes plutôt qu'un nombre de pas
  --asan               la bibliothèque et le banc sous AddressSanitizer
                       (lit module seulement ; construction build-asan)
  --paralleles N       processus en parallèle, graines différentes [1]
  --graine N           première graine [tirée au hasard]
  --construction DIR   dossier de construction [build, ou build-asan]
  --sortie DIR         dossier de sortie [marche-longue/<lit>-<date>]
  -h, --help           affiche cette aide
FIN
}

lit=module
pasTotal=10000000
duree=
asan=false
paralleles=1
graine=
construction=
sortie=
while [ $# -gt 0 ]; do
  case "$1" in
    --lit) exigeValeur "$1" $#; lit=$2; shift ;;
    --pas) exigeValeur "$1" $#; pasTotal=$2; shift ;;
    --duree) exigeValeur "$1" $#; duree=$2; shift ;;
    --asan) asan=true ;;
    --paralleles) exigeValeur "$1" $#; paralleles=$2; shift ;;
    --graine) exigeValeur "$1" $#; graine=$2; shift ;;
    --construction) exigeValeur "$1" $#; construction=$2; shift ;;
    --sortie) exigeValeur "$1" $#; sortie=$2; shift ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done
case "$lit" in module|module-jvm|opensc|proxy) ;; *) refuseOption "lit inconnu : $lit" ;; esac
if $asan && [ "$lit" != module ]; then refuseOption "--asan : lit module seulement (une bibliothèque sous ASan ne se charge pas dans une JVM)"; fi
[ -n "$construction" ] || construction=$racine/$($asan && echo build-asan || echo build)
[ -n "$sortie" ] || sortie=$racine/marche-longue/$lit$($asan && echo -asan || true)-$(date -u +%Y%m%d-%H%M%S)
[ -n "$graine" ] || graine=$(( ($(od -An -N4 -tu4 /dev/urandom) % 100000) * 1000000 ))
mkdir -p "$sortie"

# Steps per walk: each walk starts from fresh cards; a failing one is shrunk.
pasParMarche=200
[ "$lit" = module ] || pasParMarche=100000
arguments_communs() {
  local n=$1
  if [ -n "$duree" ]; then
    echo --duree "$duree"
  else
    local marches=$(( (pasTotal / paralleles + pasParMarche) / (pasParMarche + 1) ))
    [ "$lit" = module ] || marches=1
    [ "$lit" = module ] || pasParMarche=$(( pasTotal / paralleles ))
    echo --marches "$marches"
  fi
  echo --pas "$pasParMarche" --graine $(( graine + n * 100000 )) --periode 1000 \
    --echantillons "$sortie/echantillons-$n.txt" --bilan "$sortie/bilan-$n.txt"
}

lance_un() {
  local n=$1
  local b=$construction
  case "$lit" in
    module)
      # shellcheck disable=SC2046
      "$b/tests/marche/marche_substitut" marche "$b/src/libtsnative.so" "$b/tests/module/libmodulep11test.so" \
        "$b/tests/pont/sans_get_function_list.so" "$b/tests/pont/pas_une_bibliotheque.so" \
        "$racine/tests/scenarios/scenarios.txt" $(arguments_communs "$n")
      ;;
    *)
      # shellcheck disable=SC2046
      "$b/tests/marche/lance-marche-jvm.sh" "$lit" "$sortie/pile-$n" $(arguments_communs "$n")
      ;;
  esac
}

echo "marche longue : lit $lit$($asan && echo ' (ASan)' || true), sortie $sortie"
pids=()
for n in $(seq 1 "$paralleles"); do
  lance_un "$n" >"$sortie/marche-$n.log" 2>&1 &
  pids+=($!)
done
statut=0
for p in "${pids[@]}"; do wait "$p" || statut=1; done

# ---- The report ----
somme() { cat "$sortie"/bilan-*.txt 2>/dev/null | awk -v c="$1" '$1 == c { s += $2 } END { print s + 0 }'; }
tableau() {
  local genre=$1
  echo "| $2 | nombre |"
  echo "|---|---:|"
  cat "$sortie"/bilan-*.txt 2>/dev/null | awk -v g="$genre" '$1 == g { n = $NF; $1 = ""; $NF = ""; sub(/^ +/, ""); sub(/ +$/, ""); t[$0] += n }
    END { for (k in t) printf "| %s | %d |\n", k, t[k] }' | sort
}
{
  echo "# Marche au hasard longue : $lit$($asan && echo ' sous AddressSanitizer' || true)"
  echo
  echo "Faite le $(date -u '+%Y-%m-%d %H:%M UTC') sur $(uname -n), $paralleles processus."
  echo
  echo "| mesure | valeur |"
  echo "|---|---:|"
  echo "| graines (première de chaque processus) | $(awk '$1 == "graine" { printf "%s ", $2 }' "$sortie"/bilan-*.txt 2>/dev/null) |"
  for c in marches pas appels invites gestes violations marches_en_echec; do echo "| $c | $(somme "$c") |"; done
  echo "| appel le plus long hors invites (s) | $(cat "$sortie"/bilan-*.txt 2>/dev/null | awk '$1 == "appel_le_plus_long_s" && $2 > m { m = $2 } END { print m + 0 }') |"
  echo "| durée (s) | $(cat "$sortie"/bilan-*.txt 2>/dev/null | awk '$1 == "duree_s" && $2 > m { m = $2 } END { print m + 0 }') |"
  echo
  echo "## Opérations"
  echo
  tableau operation "opération"
  echo
  echo "## Événements matériels"
  echo
  tableau geste "geste"
  echo
  echo "## Résultats des appels"
  echo
  tableau resultat "résultat"
  echo
  echo "## Violations"
  echo
  if grep -q "ECHEC" "$sortie"/marche-*.log 2>/dev/null; then
    echo "Marches en échec (sorties complètes dans marche-N.log) :"
    echo
    echo '```'
    # Read whole, then cut: head would end grep early under pipefail.
    echecs=$(grep -h -A40 "reduite a\|ne se reproduit pas" "$sortie"/marche-*.log || true)
    sed -n 1,400p <<<"$echecs"
    echo '```'
  else
    echo "Aucune."
  fi
  echo
  echo "![Sessions ouvertes et RSS au fil des pas](sessions-rss.png)"
} >"$sortie/rapport.md"

if command -v gnuplot >/dev/null; then
  trace=""
  for f in "$sortie"/echantillons-*.txt; do
    [ -s "$f" ] || continue
    n=$(basename "$f" .txt); n=${n#echantillons-}
    trace+="'$f' using 1:2 axes x1y1 with lines title 'sessions ouvertes ($n)', '$f' using 1:3 axes x1y2 with lines title 'RSS en Kio ($n)', "
  done
  if [ -n "$trace" ]; then
    gnuplot <<FIN
set terminal pngcairo size 1000,500
set output '$sortie/sessions-rss.png'
set title "Marche longue ($lit) : sessions ouvertes et mémoire résidente"
set xlabel "pas"
set ylabel "sessions ouvertes (tous les slots)"
set y2label "RSS (Kio)"
set yrange [0:4]
set y2tics
set key outside bottom
plot ${trace%, }
FIN
  fi
fi
echo "marche longue : $(somme pas) pas, $(somme violations) violation(s) ; rapport $sortie/rapport.md"
exit "$statut"
