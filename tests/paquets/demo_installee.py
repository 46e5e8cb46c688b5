#!/usr/bin/env python3
"""Runs the installed demonstration inside a Debian root, in a real terminal.

The command is /usr/bin/tsnative-demo in the root (chroot), with a bare
environment and no locale at all, as on a fresh Debian: nothing but what the
package installed can be found, and its accented texts must come out whole
(UTF-8), not as "?". Through the demonstration's terminal driver
(tests/demo/pilote_demo.py) it reads the KOR_DATA object of a SoftHSM2 token,
typing the PIN when asked, and while the JVM runs it checks that the library
it mapped is /usr/lib/jni/libtsnative.so of the root, loaded by name (no
-Djava.library.path on its command line).

The token is either the user's own (SOFTHSM2_CONF_RACINE, its path in the
root) or, with --premier-lancement, the one the demonstration makes on first
use in ~/.local/share/tsnative-demo/softhsm, with the codes of
TSNATIVE_DEMO_PIN and TSNATIVE_DEMO_CODE_DEBLOCAGE.

The PIN comes in the environment (TSNATIVE_CODE_PORTEUR), reaches the launcher
in the terminal's environment and is typed through a tmux buffer fed on
standard input, so it is never in a command line.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import Parametres  # noqa: E402


def processus_java(racine):
    """Pids of the JVMs running with this root as their root."""
    pids = []
    for entree in os.listdir("/proc"):
        if not entree.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entree}/root") != racine:
                continue
            with open(f"/proc/{entree}/comm") as f:
                if f.read().strip() == "java":
                    pids.append(int(entree))
        except OSError:
            continue
    return pids


def main():
    parseur = Parametres(usage="Usage : tests/paquets/demo_installee.py [options] --racine RACINE --depot DEPOT --travail DOSSIER",
                         description="Lance la démonstration installée dans une racine Debian, dans un vrai terminal\n"
                         "(tmux), sans locale : lit l'objet KOR_DATA d'un jeton SoftHSM2. Code dans\n"
                         "l'environnement : TSNATIVE_CODE_PORTEUR.")
    parseur.add_argument("--racine", required=True, help="la racine Debian où le paquet est installé")
    parseur.add_argument("--depot", required=True, help="le dépôt (pour le pilote de terminal)")
    parseur.add_argument("--travail", required=True, help="un dossier pour ce lancement")
    parseur.add_argument("--tmux", default="tmux")
    parseur.add_argument("--premier-lancement", action="store_true",
                         help="le jeton de la démonstration, fait au premier lancement")
    args = parseur.parse_args()

    sys.path.insert(0, os.path.join(args.depot, "tests", "demo"))
    import pilote_demo
    from pilote_demo import EchecScenario, Terminal

    racine = os.path.realpath(args.racine)
    # Taken out of the environment that the terminal server inherits.
    code = os.environ.pop("TSNATIVE_CODE_PORTEUR")
    deblocage = os.environ.pop("TSNATIVE_CODE_DEBLOCAGE", "")
    valeur = os.environ["TSNATIVE_VALEUR_KOR_DATA"]
    conf = os.environ.get("SOFTHSM2_CONF_RACINE", "")
    pilote_demo.SECRETS = tuple(c for c in (code, deblocage) if c)
    os.makedirs(args.travail, exist_ok=True)

    # The terminal server and what it runs get this environment and nothing
    # else: no LANG, LC_ALL or LC_CTYPE (Python sets LC_CTYPE for its children
    # when it starts in the C locale), as a fresh Debian has none.
    tmux = shutil.which(args.tmux)
    chroot = shutil.which("chroot", path="/usr/sbin:/usr/bin:/sbin:/bin")
    os.environ.clear()
    os.environ.update({"PATH": "/usr/bin:/bin", "HOME": "/root", "TERM": "xterm"})
    environnement = {}
    if args.premier_lancement:
        environnement = {"TSNATIVE_DEMO_PIN": code}
        if deblocage:
            environnement["TSNATIVE_DEMO_CODE_DEBLOCAGE"] = deblocage
    else:
        environnement = {"SOFTHSM2_CONF": conf}
    terminal = Terminal(tmux, args.travail, "installee", [chroot, racine, "/usr/bin/tsnative-demo"],
                        environnement)


    try:
        if args.premier_lancement:
            terminal.attend(re.escape("Préparation du jeton SoftHSM2 dans /root/.local/share/tsnative-demo/softhsm"))
        # The host's accented texts, exactly: a locale without UTF-8 would
        # have turned each accented letter into "?".
        terminal.attend(re.escape("Démonstration de la librairie tsnative"))
        terminal.attend(re.escape("Résultat : succès, module initialisé"))
        terminal.attend(pilote_demo.INVITE_CHOIX)
        terminal.tape("7")
        terminal.attend(r"=== Lecture de l'objet KOR_DATA")
        terminal.attend(r"code confidentiel de la carte[^\n]*: ")
        terminal.tape(code)
        terminal.attend(re.escape("Résultat : succès, valeur lue"))
        terminal.attend(re.escape(f'texte : "{valeur}"'))
        terminal.attend(pilote_demo.INVITE_CHOIX)

        pids = processus_java(racine)
        if len(pids) != 1:
            terminal.echoue(f"{len(pids)} JVM dans la racine au lieu d'une")
        with open(f"/proc/{pids[0]}/maps") as f:
            chemins = {ligne.split()[-1] for ligne in f if "libtsnative" in ligne}
        attendu = os.path.join(racine, "usr/lib/jni/libtsnative.so")
        if chemins != {attendu}:
            terminal.echoue(f"librairie chargee : {sorted(chemins)} au lieu de {attendu}")
        with open(f"/proc/{pids[0]}/cmdline", "rb") as f:
            arguments = f.read().decode("utf-8", "replace").split("\0")
        if any(a.startswith("-Djava.library.path") for a in arguments):
            terminal.echoue("la JVM a recu -Djava.library.path : la librairie n'est pas trouvee par son nom")

        terminal.tape("0")
        terminal.attend("Au revoir")
        if terminal.attend_fin() != 0:
            terminal.echoue("statut de sortie non nul")
        terminal.verifie_secrets()
    except (EchecScenario, subprocess.SubprocessError, OSError) as e:
        print(f"ECHEC : {pilote_demo.masque(str(e))}")
        return 1
    finally:
        terminal.ferme()
    print("demonstration installee : KOR_DATA lu, librairie /usr/lib/jni/libtsnative.so chargee par son nom")
    return 0


if __name__ == "__main__":
    sys.exit(main())
