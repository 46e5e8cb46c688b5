#!/usr/bin/env python3
"""Drives the demonstration through a real terminal, as a user would.

The demonstration (scripts/demonstration.sh, without its install and build
steps) runs in a tmux server of its own; the test types into it through tmux
buffers fed on standard input (so no code is ever on a command line) and
reads the whole scrollback with capture-pane, and also keeps the raw byte
stream of the pane. Every wait is bounded. At the end neither the
screen nor the raw stream may hold any of the codes typed.

Scenarios:
  softhsm     a fresh SoftHSM2 token: wrong PIN then the right one, the data
              object read, its rewrite refused with CKR_ATTRIBUTE_READ_ONLY and
              what that means; the removal that cannot happen; a second run
              keeps the token, nobody logged in (an answer, not a failure).
  simulation  simulated readers: the data object rewritten and read back,
              the card pulled ("done" answered too early first) and put back
              in another reader, the reader unplugged and plugged back, each
              ending logged in; the PIN locked by wrong codes (no code asked
              any more), then unblocked after a confirmation that differed.
  module-absent  a module the system loader refuses (no file, a file that is
              no library, a library for another architecture): the loader's
              reason in the library's log, then CKR_TS_LIBRAIRIE_NON_CHARGEE.
  carte-virtuelle  a virtual card in two readers of a real pcscd, through
              OpenSC: the data object read, its rewrite refused, the card
              pulled at the removal prompt and put in the other reader, then
              that reader unplugged and plugged back in, each ending logged in.
  premiers-pas  the README's command as a newcomer runs it (--commande: in a
              fresh root, from scripts/verifie-machine-neuve.sh), its install
              and build steps included: a PIN login, then Ctrl-D.
"""
import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

DELAI_ECRAN = 60.0     # seconds for an expected text to show
DELAI_COMMANDE = 15.0  # seconds for one tmux command
DUREE_MAX = 240.0      # seconds for a whole scenario, below the CTest timeout
FIN_SCENARIO = time.monotonic() + DUREE_MAX
DELAI_PREPARATION = DELAI_ECRAN  # seconds for installing and building, in premiers-pas

# Codes typed in the scenarios: distinctive, so that finding one on the
# screen cannot be a coincidence.
CODE_PORTEUR = "5827193"
CODE_FAUX = "4061738"
CODE_DEBLOCAGE = "73920461"
SECRETS = (CODE_PORTEUR, CODE_FAUX, CODE_DEBLOCAGE)

VALEUR_INITIALE = "Donnees KOR_DATA de demonstration"
# Nobody logged in: the state operation's answer, no failure.
NON_AUTHENTIFIE = "Résultat : le porteur n'est pas authentifié (réponse 0x80000008 CKR_TS_AUTHENTIFICATION_REQUISE)"
INVITE_CHOIX = "Votre choix : "
FIN = "[fin du test, statut"


class EchecScenario(Exception):
    pass


def masque(texte):
    """The text with every code replaced, fit to be printed."""
    for secret in SECRETS:
        texte = texte.replace(secret, "<code masque>")
    return texte


class Terminal:
    """One tmux server of its own (private socket name), one pane running one command."""

    def __init__(self, tmux, dossier, nom, commande, environnement):
        self.tmux = tmux
        self.socket = f"tsnative-demo-{os.getpid()}-{nom}"
        self.brut = os.path.join(dossier, nom + ".brut")
        # The last screen is kept beside it, for whoever reads the test's result.
        self.copie_ecran = os.path.join(dossier, nom + ".ecran.txt")
        self.curseur = 0
        self.chemin_socket = None
        configuration = os.path.join(dossier, "tmux.conf")
        with open(configuration, "w") as f:
            f.write("set -g history-limit 100000\nset -g remain-on-exit on\nset -g status off\n")
        # The command waits for one line before it starts, so that the raw
        # stream is captured from its first byte; its exit status is written
        # after it (tmux may not have reaped the process when asked).
        ligne = commande if isinstance(commande, str) else " ".join(shlex.quote(a) for a in commande)
        attente = "IFS= read -r _ || exit 1; " + ligne + '; echo "' + FIN + ' $?]"'
        # The server starts with this environment and hands it to the pane
        # (not through -e, which would show the codes in the process list).
        self._tmux("-f", configuration, "new-session", "-d", "-s", "demo", "-x", "160", "-y", "50",
                   "sh -c " + shlex.quote(attente), environnement={**os.environ, **environnement})
        try:
            self.chemin_socket = self._tmux("display-message", "-p", "#{socket_path}").strip()
            self._tmux("pipe-pane", "-t", "demo", "-o", "cat >> " + shlex.quote(self.brut))
            self._tmux("send-keys", "-t", "demo", "Enter")
        except BaseException:
            self.ferme()
            raise

    def _tmux(self, *arguments, environnement=None):
        resultat = subprocess.run([self.tmux, "-L", self.socket, *arguments], capture_output=True,
                                  text=True, timeout=DELAI_COMMANDE, env=environnement)
        if resultat.returncode != 0:
            raise EchecScenario(f"tmux {arguments[0]} : {resultat.stderr.strip()}")
        return resultat.stdout

    def ecran(self):
        return self._tmux("capture-pane", "-p", "-J", "-t", "demo", "-S", "-", "-E", "-")

    def termine(self, texte=None):
        """None while the command runs, else its exit status."""
        fin = re.search(re.escape(FIN) + r" (\d+)\]", self.ecran() if texte is None else texte)
        return int(fin.group(1)) if fin else None

    def attend(self, motif, delai=DELAI_ECRAN):
        """Waits for the regex past the previous match; returns the match."""
        expression = re.compile(motif)
        limite = min(time.monotonic() + delai, FIN_SCENARIO)
        while True:
            texte = self.ecran()
            trouve = expression.search(texte, self.curseur)
            if trouve:
                self.curseur = trouve.end()
                return trouve
            if self.termine(texte) is not None:
                self.echoue(f"la demonstration s'est terminee avant : {motif}")
            if time.monotonic() > limite:
                self.echoue(f"attendu en vain : {motif}")
            time.sleep(0.2)

    def attend_un_de(self, motifs, delai=DELAI_ECRAN):
        """Waits for the first of several regexes; returns its index and match."""
        ensemble = "|".join(f"(?P<m{i}>{m})" for i, m in enumerate(motifs))
        trouve = self.attend(ensemble, delai)
        for i in range(len(motifs)):
            if trouve.group(f"m{i}") is not None:
                return i, trouve
        raise AssertionError("aucun groupe")

    def tape(self, texte):
        """Types the text, then Enter. The text goes to tmux on its standard
        input (load-buffer -), never as an argument: a code typed here must not
        show in the process list."""
        if texte:
            resultat = subprocess.run([self.tmux, "-L", self.socket, "load-buffer", "-b", "saisie", "-"],
                                      input=texte, capture_output=True, text=True, timeout=DELAI_COMMANDE)
            if resultat.returncode != 0:
                raise EchecScenario(f"tmux load-buffer : {resultat.stderr.strip()}")
            self._tmux("paste-buffer", "-d", "-b", "saisie", "-t", "demo")
        self._tmux("send-keys", "-t", "demo", "Enter")

    def touche(self, nom):
        """A key by its tmux name, such as C-d."""
        self._tmux("send-keys", "-t", "demo", nom)

    def attend_fin(self, delai=DELAI_ECRAN):
        limite = min(time.monotonic() + delai, FIN_SCENARIO)
        while time.monotonic() < limite:
            statut = self.termine()
            if statut is not None:
                return statut
            time.sleep(0.2)
        self.echoue("la demonstration ne se termine pas")

    def quitte(self, ctrl_d=False):
        """Leaves at the menu (0, or Ctrl-D): the goodbye on a line of its own,
        status 0, and no code on the screen or in the raw stream."""
        if ctrl_d:
            self.touche("C-d")
        else:
            self.tape("0")
        self.attend(r"\nAu revoir\.")
        if self.attend_fin() != 0:
            self.echoue("statut de sortie non nul")
        self.verifie_secrets()

    def echoue(self, raison):
        lignes = self.ecran().rstrip("\n").split("\n")
        raise EchecScenario(raison + "\n--- fin de l'ecran ---\n" + masque("\n".join(lignes[-60:])))

    def verifie_secrets(self):
        """No code typed may appear, neither on the screen nor in the raw stream."""
        with open(self.brut, "rb") as f:
            brut = f.read().decode("utf-8", "replace")
        for source, texte in (("ecran", self.ecran()), ("flux brut", brut)):
            for secret in SECRETS:
                if secret in texte:
                    ligne = texte[:texte.index(secret)].count("\n") + 1
                    raise EchecScenario(f"un code saisi apparait ({source}, ligne {ligne})")

    def ferme(self):
        try:
            with open(self.copie_ecran, "w", encoding="utf-8") as f:
                f.write(masque(self.ecran()))
        except (EchecScenario, OSError, subprocess.TimeoutExpired):
            pass
        subprocess.run([self.tmux, "-L", self.socket, "kill-server"], capture_output=True,
                       timeout=DELAI_COMMANDE)
        if self.chemin_socket and os.path.exists(self.chemin_socket):
            os.unlink(self.chemin_socket)


def hexa(texte):
    return " ".join(f"{o:02X}" for o in texte.encode("utf-8"))


def code_si_demande(terminal, suite):
    """Types the PIN if the library asks for it before the expected text."""
    motif_code = r"(Entrez le code confidentiel de la carte|Saisissez votre code porteur)[^\n]*: "
    i, _ = terminal.attend_un_de([motif_code, suite])
    if i == 0:
        terminal.tape(CODE_PORTEUR)
        terminal.attend(suite)


def proposition(terminal, libelle):
    """Number of the simulator action whose label matches, from the prompt just shown."""
    trouve = terminal.attend(r"\n\s+(\d+) : " + libelle)
    return trouve.group(1)


def reecriture_refusee(terminal, refus, conseil):
    """Operation 8: the current value shown, a new one typed in hexadecimal, the
    module's refusal, what it means and where a rewrite can be tried."""
    terminal.tape("8")
    terminal.attend(r"=== Modification de l'objet KOR_DATA")
    code_si_demande(terminal, r"valeur actuelle")
    terminal.attend(re.escape(f'texte : "{VALEUR_INITIALE}"'))
    terminal.attend(r"t : texte, h : hexadécimal, a : abandonner : ")
    terminal.tape("h")
    terminal.attend(r"hexadécimal, ex\. [^\n]*: ")
    terminal.tape("4E 4F 55 56 45 4C")
    terminal.attend(re.escape("Résultat : échec " + refus))
    terminal.attend(re.escape(conseil))
    terminal.attend(r"La réécriture s'essaie avec l'option --simulation")
    terminal.attend(INVITE_CHOIX)


def carte_retrouvee(terminal):
    """The card found again: the PIN asked, then the holder logged in."""
    terminal.attend(r">> La carte a été retrouvée\.")
    terminal.attend(r"(Entrez le code confidentiel de la carte|Saisissez votre code porteur)[^\n]*: ")
    terminal.tape(CODE_PORTEUR)
    terminal.attend(r"Résultat : succès, carte retrouvée, porteur authentifié")
    terminal.attend(INVITE_CHOIX)


TOUJOURS_LA = r"! La carte est toujours là : la librairie la voit encore dans son lecteur, rien n'a été retiré\."


def retrait_de_la_carte(terminal, depart, arrivee=None, trop_tot=False):
    """Operation 5: the card pulled out of reader `depart` at the prompt, put
    in reader `arrivee` (any other one when None); returns that reader. With
    `trop_tot`, "done" is answered first, the card still in: the prompt comes
    back and says so."""
    terminal.tape("5")
    terminal.attend(r"=== Authentification après retrait de la carte")
    terminal.attend(r">> Retirez la carte de son lecteur\.")
    if trop_tot:
        terminal.attend(INVITE_CHOIX)
        terminal.tape("")
        terminal.attend(TOUJOURS_LA)
    terminal.tape(proposition(terminal, rf"retirer la carte du lecteur {depart} "))
    terminal.attend(rf"Carte retirée du lecteur {depart}\.")
    terminal.attend(r">> Remettez la carte \S+ dans un lecteur\.")
    terminal.attend(r"La carte est cherchée une seule fois, quand vous validez")
    cible = r"(?!" + depart + r"\b)(\d+)" if arrivee is None else "(" + arrivee + ")"
    autre = terminal.attend(r"\n\s+(\d+) : insérer la carte dans le lecteur " + cible + " ")
    terminal.tape(autre.group(1))
    arrivee = autre.group(2)
    terminal.attend(rf"Carte insérée dans le lecteur {arrivee}\.")
    carte_retrouvee(terminal)
    return arrivee


def retrait_du_lecteur(terminal, lecteur):
    """Operation 6: the reader holding the card unplugged at the prompt, then plugged back in."""
    terminal.tape("6")
    terminal.attend(r"=== Authentification après retrait du lecteur")
    terminal.attend(r">> Débranchez le lecteur qui contient la carte\.")
    terminal.tape(proposition(terminal, rf"débrancher le lecteur {lecteur} "))
    terminal.attend(rf"Lecteur {lecteur} débranché\.")
    terminal.attend(r">> Rebranchez le lecteur avec la carte \S+\.")
    terminal.attend(r"La carte est cherchée une seule fois, quand vous validez : "
                    r"rebranchez d'abord le lecteur, la carte dedans, puis Entrée\.")
    terminal.tape(proposition(terminal, rf"rebrancher le lecteur {lecteur} "))
    terminal.attend(rf"Lecteur {lecteur} rebranché\.")
    carte_retrouvee(terminal)


def scenario_softhsm(args, environnement, lance):
    terminal = lance("premier", ["--sans-installation", "--sans-construction"])
    try:
        terminal.attend("Préparation du jeton SoftHSM2")
        terminal.attend(r"Résultat : succès, module initialisé")
        terminal.attend(INVITE_CHOIX)

        terminal.tape("7")
        terminal.attend(r"=== Lecture de l'objet KOR_DATA")
        terminal.attend(r"code confidentiel de la carte[^\n]*: ")
        terminal.tape(CODE_FAUX)
        terminal.attend(r"! Code porteur faux")
        terminal.attend(r"code confidentiel de la carte[^\n]*: ")
        terminal.tape(CODE_PORTEUR)
        terminal.attend(r"Résultat : succès, valeur lue")
        terminal.attend(re.escape(f'texte : "{VALEUR_INITIALE}"'))
        terminal.attend(re.escape(hexa(VALEUR_INITIALE)))
        terminal.attend(INVITE_CHOIX)

        reecriture_refusee(terminal, "0x00000010 CKR_ATTRIBUTE_READ_ONLY : attribut en lecture seule",
                           "Le jeton refuse de changer cette valeur : son module tient l'objet en lecture seule.")

        # A software token cannot be pulled out: the removal prompt says so,
        # and says it is still there when "done" is answered all the same.
        terminal.tape("5")
        terminal.attend(r"=== Authentification après retrait de la carte")
        code_si_demande(terminal, r">> Retirez la carte de son lecteur\.")
        terminal.attend(r"Ce jeton \(SoftHSM2\) est logiciel : il ne peut être ni retiré ni débranché")
        terminal.attend(r"l'option --simulation")
        terminal.attend(INVITE_CHOIX)
        terminal.tape("")
        terminal.attend(TOUJOURS_LA)
        terminal.attend(INVITE_CHOIX)
        terminal.tape("a")
        terminal.attend(re.escape("Résultat : échec 0x80000009 CKR_TS_ANNULATION_PORTEUR"))
        terminal.attend(INVITE_CHOIX)
        terminal.quitte()
    finally:
        terminal.ferme()

    # The token outlives the run: a new process finds it, not logged in.
    terminal = lance("second", ["--sans-installation", "--sans-construction"])
    try:
        terminal.attend("Jeton SoftHSM2 conservé")
        terminal.attend(INVITE_CHOIX)
        terminal.tape("1")
        terminal.attend(re.escape(NON_AUTHENTIFIE))
        terminal.attend(INVITE_CHOIX)
        # End of input at the menu quits as "0" does.
        terminal.quitte(ctrl_d=True)
    finally:
        terminal.ferme()


def scenario_simulation(args, environnement, lance):
    terminal = lance("simulation", ["--sans-installation", "--sans-construction", "--simulation"])
    nouvelle = "Valeur reecrite en simulation"
    try:
        depart = terminal.attend(r"lecteur (\d+) : carte ").group(1)
        terminal.attend(r"Résultat : succès, module initialisé")
        terminal.attend(INVITE_CHOIX)

        terminal.tape("8")
        terminal.attend(r"=== Modification de l'objet KOR_DATA")
        code_si_demande(terminal, r"valeur actuelle")
        terminal.attend(re.escape(f'texte : "{VALEUR_INITIALE}"'))
        terminal.attend(r"t : texte, h : hexadécimal, a : abandonner : ")
        terminal.tape("t")
        terminal.attend(r"Nouvelle valeur \(texte\) : ")
        terminal.tape(nouvelle)
        terminal.attend(r"Résultat : succès, valeur écrite et relue")
        terminal.attend(re.escape(f'texte : "{nouvelle}"'))
        terminal.attend(INVITE_CHOIX)

        terminal.tape("7")
        terminal.attend(r"=== Lecture de l'objet KOR_DATA")
        code_si_demande(terminal, r"Résultat : succès, valeur lue")
        terminal.attend(re.escape(f'texte : "{nouvelle}"'))
        terminal.attend(re.escape(hexa(nouvelle)))
        terminal.attend(INVITE_CHOIX)

        # Card removal: "done" answered too early, then pulled from its reader
        # in the prompt itself, put back in the other one.
        arrivee = retrait_de_la_carte(terminal, depart, trop_tot=True)

        terminal.tape("1")
        terminal.attend(r"Résultat : succès, le porteur est authentifié")
        terminal.attend(INVITE_CHOIX)
        terminal.tape("9")
        terminal.attend(rf"lecteur {arrivee} : carte ")
        terminal.attend(INVITE_CHOIX)

        # Reader removal: the reader holding the card unplugged, then plugged back.
        retrait_du_lecteur(terminal, arrivee)
        terminal.tape("1")
        terminal.attend(r"Résultat : succès, le porteur est authentifié")
        terminal.attend(INVITE_CHOIX)

        # The set choice in words the holder reads, then a PIN locked by wrong
        # codes: the prompt says so, asks for no code and points to the
        # unblocking, which works, a confirmation that differed asked again alone.
        terminal.tape("3")
        terminal.attend(r"=== Saisie du code porteur")
        terminal.attend(r"  1 : « Entrez le code confidentiel de la carte » \(jeu B\)")
        terminal.attend(r"  2 : « Saisissez votre code porteur » \(jeu A\)")
        terminal.attend(INVITE_CHOIX)
        terminal.tape("2")
        for _ in range(3):
            terminal.attend(r"Saisissez votre code porteur[^\n]*: ")
            terminal.tape(CODE_FAUX)
        terminal.attend(r"! Le code porteur est bloqué : la carte refuse désormais tout code, même le bon ; "
                        r"aucun n'est donc demandé ici\.")
        terminal.attend(r"l'opération « Déblocage du code porteur » du menu")
        terminal.attend(r"Entrée : abandonner la saisie, r : renoncer à l'opération : ")
        terminal.tape("")
        terminal.attend(re.escape("Résultat : échec 0x80000012 CKR_TS_SAISIE_ABANDONNEE"))
        terminal.attend(INVITE_CHOIX)
        terminal.tape("4")
        terminal.attend(r"=== Déblocage du code porteur")
        terminal.attend(r"Saisissez le code de déblocage[^\n]*: ")
        terminal.tape(CODE_DEBLOCAGE)
        terminal.attend(r"Saisissez le nouveau code porteur[^\n]*: ")
        terminal.tape(CODE_PORTEUR)
        terminal.attend(r"Confirmez le nouveau code porteur[^\n]*: ")
        terminal.tape(CODE_FAUX)
        terminal.attend(r"! Le nouveau code porteur et sa confirmation sont différents")
        terminal.attend(r"le code de déblocage tapé est gardé\.\n+Saisissez le nouveau code porteur[^\n]*: ")
        terminal.tape(CODE_PORTEUR)
        terminal.attend(r"Confirmez le nouveau code porteur[^\n]*: ")
        terminal.tape(CODE_PORTEUR)
        terminal.attend(r"Résultat : succès, code porteur débloqué et remplacé")
        terminal.attend(INVITE_CHOIX)

        terminal.quitte()
    finally:
        terminal.ferme()


class ScenarioIgnore(Exception):
    """The machine cannot run the scenario (no private namespaces for pcscd)."""


def scenario_carte_virtuelle(args, environnement, lance):
    terminal = lance("carte-virtuelle", ["--sans-installation", "--sans-construction", "--carte-virtuelle"])
    try:
        i, _ = terminal.attend_un_de([r"lecteur 1 \(« Lecteur A » de pcscd\) : carte ", r"test ignore"])
        if i == 1:
            raise ScenarioIgnore("espaces de noms refusés par cette machine")
        terminal.attend(r"Résultat : succès, module initialisé")
        terminal.attend(INVITE_CHOIX)

        terminal.tape("7")
        terminal.attend(r"=== Lecture de l'objet KOR_DATA")
        code_si_demande(terminal, r"Résultat : succès, valeur lue")
        terminal.attend(re.escape(f'texte : "{VALEUR_INITIALE}"'))
        terminal.attend(INVITE_CHOIX)

        # OpenSC cannot write this card's data object.
        reecriture_refusee(terminal, "0x00000054 CKR_FUNCTION_NOT_SUPPORTED",
                           "Le module de la carte ne sait pas réécrire cet objet")

        # The card pulled out of reader 1 at the prompt, put into reader 2;
        # then reader 2 unplugged with it (pcscd restarted without it), and back.
        retrait_de_la_carte(terminal, "1", "2")
        terminal.tape("1")
        terminal.attend(r"Résultat : succès, le porteur est authentifié")
        terminal.attend(INVITE_CHOIX)
        retrait_du_lecteur(terminal, "2")
        terminal.tape("9")
        terminal.attend(r"lecteur 2 \(« Lecteur B » de pcscd\) : carte 5453000000000001")
        terminal.attend(INVITE_CHOIX)

        terminal.quitte()
    finally:
        terminal.ferme()


def scenario_module_absent(args, environnement, lance):
    texte = os.path.join(args.travail, "texte.so")
    with open(texte, "w") as f:
        f.write("Ceci n'est pas une librairie, mais un texte assez long pour un en-tete ELF.\n" * 4)
    # A 32-bit ELF header (i386, shared object): a library of another architecture.
    elf32 = os.path.join(args.travail, "elf32.so")
    with open(elf32, "wb") as f:
        f.write(b"\x7fELF\x01\x01\x01" + bytes(9)
                + (3).to_bytes(2, "little") + (3).to_bytes(2, "little") + (1).to_bytes(4, "little")
                + bytes(12) + bytes(4) + (52).to_bytes(2, "little") + (32).to_bytes(2, "little")
                + bytes(2) + (40).to_bytes(2, "little") + bytes(4))
        f.write(bytes(4096))  # the loader reads more than a 32-bit header before it judges
    cas = [
        ("sans-fichier", os.path.join(args.travail, "absent", "module.so"), r"No such file or directory"),
        ("texte", texte, r"invalid ELF header"),
        ("autre-architecture", elf32, r"wrong ELF class: ELFCLASS32"),
    ]
    for nom, module, raison in cas:
        terminal = lance(nom, ["--sans-installation", "--sans-construction", "--module", module])
        try:
            terminal.attend(r"=== Connexion au module PKCS#11")
            terminal.attend(r"\[journal erreur\] [^\n]*" + raison)
            terminal.attend(re.escape("Résultat : échec 0x80000002 CKR_TS_LIBRAIRIE_NON_CHARGEE"))
            terminal.attend(r"Le module n'a pas pu être chargé ; la raison qu'en donne le système est au journal")
            if terminal.attend_fin() != 1:
                terminal.echoue("statut de sortie autre que 1")
        finally:
            terminal.ferme()


def scenario_premiers_pas(args, environnement, lance):
    terminal = lance("premiers-pas", [])
    try:
        i, _ = terminal.attend_un_de(["Toutes les dépendances sont présentes", "Paquets à installer"],
                                     DELAI_PREPARATION)
        if i == 1 and args.deja_installe:
            terminal.echoue("des paquets manquent alors que tout devrait être installé")
        terminal.attend(r"Construction dans ", DELAI_PREPARATION)
        terminal.attend(r"\[100%\] Built target demonstration", DELAI_PREPARATION)
        terminal.attend(r"Préparation du jeton SoftHSM2", DELAI_PREPARATION)
        terminal.attend(r"Résultat : succès, module initialisé")
        terminal.attend(INVITE_CHOIX)
        terminal.tape("1")
        terminal.attend(re.escape(NON_AUTHENTIFIE))
        terminal.attend(INVITE_CHOIX)
        terminal.tape("3")
        terminal.attend(r"  1 : « Entrez le code confidentiel de la carte » \(jeu B\)")
        terminal.attend(INVITE_CHOIX)
        terminal.tape("1")
        terminal.attend(r"Entrez le code confidentiel de la carte[^\n]*: ")
        terminal.tape(CODE_PORTEUR)
        terminal.attend(r"Résultat : succès, porteur authentifié")
        terminal.attend(INVITE_CHOIX)
        terminal.tape("1")
        terminal.attend(r"Résultat : succès, le porteur est authentifié")
        terminal.attend(INVITE_CHOIX)
        terminal.quitte(ctrl_d=True)
    finally:
        terminal.ferme()


def interrompu(signal_recu, _pile):
    # Lets the finally blocks stop the tmux server when the test is killed.
    raise EchecScenario(f"interrompu par le signal {signal_recu}")


def main():
    signal.signal(signal.SIGTERM, interrompu)
    signal.signal(signal.SIGINT, interrompu)
    parseur = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parseur.add_argument("scenario", choices=["softhsm", "simulation", "module-absent", "carte-virtuelle",
                                              "premiers-pas"])
    parseur.add_argument("--racine", help="the repository (softhsm, simulation)")
    parseur.add_argument("--construction", help="the build tree (softhsm, simulation)")
    parseur.add_argument("--travail", required=True, help="a folder for this test, emptied first")
    parseur.add_argument("--tmux", default="tmux")
    parseur.add_argument("--commande", help="premiers-pas: the shell command that runs the demonstration")
    parseur.add_argument("--deja-installe", action="store_true",
                         help="premiers-pas: every package must be there already")
    parseur.add_argument("--duree-max", type=float, default=DUREE_MAX, help="seconds for the whole scenario")
    args = parseur.parse_args()
    if args.scenario == "premiers-pas":
        if not args.commande:
            parseur.error("premiers-pas demande --commande")
    elif not (args.racine and args.construction):
        parseur.error(f"{args.scenario} demande --racine et --construction")
    global FIN_SCENARIO, DELAI_PREPARATION
    FIN_SCENARIO = time.monotonic() + args.duree_max
    DELAI_PREPARATION = max(DELAI_ECRAN, args.duree_max)

    shutil.rmtree(args.travail, ignore_errors=True)
    os.makedirs(args.travail)
    environnement = {
        "TSNATIVE_DEMO_PIN": CODE_PORTEUR,
        "TSNATIVE_DEMO_CODE_DEBLOCAGE": CODE_DEBLOCAGE,
        "LANG": "C.UTF-8",
    }
    if args.scenario != "premiers-pas":
        environnement["XDG_DATA_HOME"] = os.path.join(args.travail, "donnees")
        environnement["TSNATIVE_DEMO_CONSTRUCTION"] = args.construction

    def lance(nom, options):
        if args.commande:
            return Terminal(args.tmux, args.travail, nom, args.commande, environnement)
        script = os.path.join(args.racine, "scripts", "demonstration.sh")
        return Terminal(args.tmux, args.travail, nom, [script, *options], environnement)

    scenarios = {"softhsm": scenario_softhsm, "simulation": scenario_simulation,
                 "module-absent": scenario_module_absent, "carte-virtuelle": scenario_carte_virtuelle,
                 "premiers-pas": scenario_premiers_pas}
    try:
        scenarios[args.scenario](args, environnement, lance)
    except ScenarioIgnore as e:
        print(f"scenario {args.scenario} ignore : {e}")
        return 77
    except (EchecScenario, subprocess.TimeoutExpired) as e:
        print(f"ECHEC {args.scenario} : {masque(str(e))}")
        return 1
    print(f"scenario {args.scenario} reussi")
    return 0


if __name__ == "__main__":
    sys.exit(main())
