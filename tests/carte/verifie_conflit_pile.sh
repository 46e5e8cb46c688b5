#!/usr/bin/env bash
# The pilot refuses to start its pcscd when another PC/SC stack is within
# reach, and says which: a reader port already taken in its network (here by
# a listener of this test's, in the same private namespaces), or a pcscd
# already answering on its /run (where no private mount namespace can be had,
# a chroot's card tests share one). Runs inside espace_prive.py.
# Usage: verifie_conflit_pile.sh TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/carte/verifie_conflit_pile.sh [options] TRAVAIL

Vérifie que le pilote de la pile carte refuse de démarrer son pcscd quand une
autre pile PC/SC est à portée (un port de lecteur pris, un pcscd qui répond), et
dit laquelle. Se lance dans tests/carte/espace_prive.py.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
ici=$(cd "$(dirname "$0")" && pwd)
travail=$1
rm -rf "$travail"
mkdir -p "$travail"

echecs=0
echoue() {
  echo "ECHEC $1"
  echecs=$((echecs + 1))
}

# A listener on reader A's port, as a virtual reader of another stack.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("", 35963)); s.listen(1)
print("pret", flush=True); time.sleep(120)' >"$travail/ecoute.txt" &
ecoute=$!
for _ in $(seq 100); do [ -s "$travail/ecoute.txt" ] && break; sleep 0.05; done
reponse=$(printf 'pcsc\nfin\n' | "$ici/pile_carte.py" --dossier "$travail/pile" | head -n 1)
kill "$ecoute" 2>/dev/null
wait "$ecoute" 2>/dev/null
if [[ $reponse == "erreur port 35963 du lecteur virtuel A deja pris"* ]]; then
  echo "[ OK ] port pris : $reponse"
else
  echoue "port pris : « $reponse »"
fi
# This pilot's pcscd, known by its configuration folder: in a chroot without a
# mount namespace of its own /proc is the machine's, and other tests' pcscd
# (or the machine's) show there too. There pgrep, in a PID namespace of its own
# but reading the machine's /proc, does not know its own process: "[-]" keeps
# its own command line from matching.
pgrep -f -- "[-]-config $travail/pile/lecteurs.d" >/dev/null && echoue "port pris : un pcscd a été lancé quand même"

# Without the clash, the same pilot starts, and a second pilot beside it
# (same /run, same network) finds the first one's pcscd.
coproc premier { "$ici/pile_carte.py" --dossier "$travail/premier"; }
echo pcsc >&"${premier[1]}"
read -r -t 90 reponse <&"${premier[0]}"
if [ "$reponse" = ok ]; then
  echo "[ OK ] sans conflit : pcscd lancé"
  second=$(printf 'pcsc\nfin\n' | "$ici/pile_carte.py" --dossier "$travail/second" | head -n 1)
  if [[ $second == "erreur un autre pcscd repond deja ici"* ]]; then
    echo "[ OK ] second pcscd : $second"
  else
    echoue "second pcscd : « $second »"
  fi
else
  echoue "sans conflit : « $reponse »"
fi
echo fin >&"${premier[1]}"
wait "$premier_PID" 2>/dev/null

echo "$echecs échecs"
[ "$echecs" -eq 0 ]
