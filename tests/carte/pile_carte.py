#!/usr/bin/python3
"""Pilot of a real smart-card stack, for the tests and the demonstration.

It starts and stops every service itself, each by its process ID, and acts
on readers and cards as a user would:
  - pcscd with two virtual readers (vsmartcard-vpcd), "Lecteur A" and
    "Lecteur B", and virtual cards (carte_virtuelle.py) put in and pulled out;
    unplugging a reader is restarting pcscd without it (pcscd drops a
    configured reader no other way), a card left in it waits to be served
    again when the reader comes back;
  - opencryptoki's pkcsslotd on a private token folder;
  - swtpm, a private D-Bus session bus and tpm2-abrmd for tpm2-pkcs11.
It must run inside espace_prive.py: it takes /run and fixed ports for its own.

Commands come one per line on standard input, answers one per line on
standard output: "ok [detail]" or "erreur <texte>". Codes come only through
this channel (never on a command line) and reach the tools in their
environment. Service outputs go to <dossier>/<service>.log.

  pcsc                        start pcscd with both readers plugged in
  insere CARTE LECTEUR        put the card (state file <dossier>/CARTE.json) in reader A or B
  retire CARTE                pull the card out
  debranche LECTEUR           unplug the reader, with the card in it
  rebranche LECTEUR           plug it back in
  redemarre                   restart pcscd with the readers plugged in (the cards
                              stay in them and are served again)
  etat                        "ok A:<branche|debranche>:<carte|-> B:..."
  opencryptoki MODULE LABEL CODE_SO CODE_PORTEUR VALEUR_HEX
                              pkcsslotd on a fresh soft token holding a private,
                              modifiable data object KOR_DATA
  tpm2 MODULE LABEL CODE_SO CODE_PORTEUR VALEUR_HEX
                              the same on swtpm through tpm2-abrmd (needs the
                              D-Bus and TPM2 variables of the caller, see tpm2())
  proxy MODULE                p11-kit's configuration holds that module alone, so
                              that p11-kit's proxy loads it and no other
  serveur MODULE SOCKET       p11-kit's remoting: "p11-kit server" exporting the
                              module's tokens on the Unix socket SOCKET (under
                              /run), for p11-kit-client.so
  fin                         stop everything, then exit (end of input does the same)

Usage: pile_carte.py --dossier DOSSIER
"""
import argparse
import ctypes
import inspect
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import Parametres  # noqa: E402

ICI = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
PILOTE_VPCD = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so"
# Each reader is a vpcd driver of its own (a copy of the file for B: one
# loaded driver serves a single reader). A card connects to its reader's port.
LECTEURS = {"A": 35963, "B": 35965}
# Under load pcscd and the emulator can be slow to start; nothing here waits
# on a person.
DELAI_S = 60.0
PAUSE_S = 0.05


class Erreur(Exception):
    pass


def attend(condition, quoi, delai=DELAI_S, constat=None):
    """Waits for the condition; on a timeout, says what `constat` last saw."""
    limite = time.monotonic() + delai
    while True:
        resultat = condition()
        if resultat:
            return resultat
        if time.monotonic() > limite:
            raise Erreur("delai depasse: " + quoi + ("" if constat is None else " (vu: %s)" % constat()))
        time.sleep(PAUSE_S)


class Service:
    """A process started here and stopped by its own process ID."""

    def __init__(self, nom, commande, dossier, environnement=None, grace=DELAI_S):
        self.nom = nom
        self.grace = grace
        self.journal = open(os.path.join(dossier, nom + ".log"), "ab")
        self.processus = subprocess.Popen(commande, stdin=subprocess.DEVNULL, stdout=self.journal,
                                          stderr=subprocess.STDOUT, env=environnement)

    def vivant(self):
        return self.processus.poll() is None

    def arrete(self):
        if self.vivant():
            self.processus.send_signal(signal.SIGTERM)
            try:
                self.processus.wait(timeout=self.grace)
            except subprocess.TimeoutExpired:
                self.processus.kill()
                self.processus.wait()
        self.journal.close()


# ---- PC/SC, through libpcsclite (what OpenSC itself sees) ----

SCARD_S_SUCCESS = 0
SCARD_SCOPE_SYSTEM = 2
SCARD_STATE_PRESENT = 0x20


class EtatLecteurPcsc(ctypes.Structure):
    _fields_ = [("szReader", ctypes.c_char_p), ("pvUserData", ctypes.c_void_p),
                ("dwCurrentState", ctypes.c_ulong), ("dwEventState", ctypes.c_ulong),
                ("cbAtr", ctypes.c_ulong), ("rgbAtr", ctypes.c_ubyte * 33)]


class Pcsc:
    def __init__(self):
        self.lib = ctypes.CDLL("libpcsclite.so.1")
        for fonction in ("SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
                         "SCardGetStatusChange"):
            getattr(self.lib, fonction).restype = ctypes.c_long

    def lecteurs(self):
        """{reader name: card present}, or None while pcscd does not answer.
        A fresh context each time: a restarted pcscd invalidates the old one."""
        contexte = ctypes.c_long()
        if self.lib.SCardEstablishContext(SCARD_SCOPE_SYSTEM, None, None, ctypes.byref(contexte)) != 0:
            return None
        try:
            taille = ctypes.c_ulong()
            if self.lib.SCardListReaders(contexte, None, None, ctypes.byref(taille)) != 0:
                return {}
            tampon = ctypes.create_string_buffer(taille.value)
            if self.lib.SCardListReaders(contexte, None, tampon, ctypes.byref(taille)) != 0:
                return {}
            noms = [n for n in tampon.raw[:taille.value].split(b"\0") if n]
            etats = (EtatLecteurPcsc * len(noms))()
            for etat, nom in zip(etats, noms):
                etat.szReader = nom
            if self.lib.SCardGetStatusChange(contexte, 0, etats, len(noms)) != 0:
                return None
            return {nom.decode(): bool(etat.dwEventState & SCARD_STATE_PRESENT) for etat, nom in zip(etats, noms)}
        finally:
            self.lib.SCardReleaseContext(contexte)


def nom_pcsc(lecteur, lecteurs):
    """pcscd's name of a reader's first slot ("Lecteur A 00 00")."""
    for nom in lecteurs:
        if nom.startswith("Lecteur %s " % lecteur) and nom.endswith(" 00"):
            return nom
    return None


class PileCarte:
    def __init__(self, dossier):
        self.dossier = dossier
        self.pcsc = Pcsc()
        self.pcscd = None
        self.branches = set(LECTEURS)
        self.cartes = {}  # card name -> (Service, reader)
        self.autres = []  # other services, in starting order

    # -- pcscd --
    def _configuration(self):
        conf = os.path.join(self.dossier, "lecteurs.d")
        shutil.rmtree(conf, ignore_errors=True)
        os.makedirs(conf)
        entrees = []
        for lecteur in sorted(self.branches):
            pilote = PILOTE_VPCD
            if lecteur != "A":
                pilote = os.path.join(self.dossier, "libifdvpcd-%s.so" % lecteur)
                if not os.path.exists(pilote):
                    shutil.copyfile(os.path.realpath(PILOTE_VPCD), pilote)
            port = LECTEURS[lecteur]
            entrees.append('FRIENDLYNAME "Lecteur %s"\nDEVICENAME /dev/null:%d\nLIBPATH %s\nCHANNELID %d\n'
                           % (lecteur, port, pilote, port))
        # One file: pcscd adds its readers in the order written, A before B.
        with open(os.path.join(conf, "lecteurs"), "w") as f:
            f.write("\n".join(entrees))
        return conf

    def _verifie_libre(self):
        """Another PC/SC stack within reach (where no private mount or network
        namespace could be had, as in a chroot: its pcscd on this /run, or
        virtual readers on these ports) would answer in place of ours, and the
        tests would see its readers and cards: say so rather than fail later
        on a missing card."""
        if self.pcsc.lecteurs() is not None:
            raise Erreur("un autre pcscd repond deja ici (socket de /run/pcscd) : une autre pile PC/SC "
                         "partage ce /run ; arretez-la ou lancez ce test dans un espace de montage prive")
        for lecteur in sorted(self.branches):
            port = LECTEURS[lecteur]
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as essai:
                essai.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    essai.bind(("", port))
                except OSError as e:
                    raise Erreur("port %d du lecteur virtuel %s deja pris (%s) : une autre pile PC/SC a "
                                 "lecteurs virtuels tourne dans ce reseau" % (port, lecteur, e.strerror))

    def _lance_pcscd(self):
        self._verifie_libre()
        self.pcscd = Service("pcscd", ["/usr/sbin/pcscd", "--foreground", "--info", "--config", self._configuration()],
                             self.dossier)

        def pret():
            if not self.pcscd.vivant():
                raise Erreur("pcscd s'est arrete (voir pcscd.log)")
            lecteurs = self.pcsc.lecteurs()
            if lecteurs is None:
                return False
            if not all(nom_pcsc(l, lecteurs) for l in self.branches):
                return False
            # The cards left in the readers plugged in are served again.
            return all(lecteurs.get(nom_pcsc(l, lecteurs)) for _, l in self.cartes.values() if l in self.branches)
        attend(pret, "lecteurs %s" % "".join(sorted(self.branches)), constat=self.pcsc.lecteurs)

    def _arrete_pcscd(self):
        if self.pcscd is not None:
            self.pcscd.arrete()
            self.pcscd = None
            attend(lambda: self.pcsc.lecteurs() is None, "arret de pcscd")

    def cmd_pcsc(self):
        if self.pcscd is not None:
            raise Erreur("pcscd tourne deja")
        self._lance_pcscd()
        return ""

    def _lecteur(self, lecteur):
        if lecteur not in LECTEURS:
            raise Erreur("lecteur inconnu: " + lecteur)
        if self.pcscd is None:
            raise Erreur("pcscd ne tourne pas")
        return lecteur

    def _presence(self, lecteur, presente):
        def vu():
            lecteurs = self.pcsc.lecteurs() or {}
            nom = nom_pcsc(lecteur, lecteurs)
            return nom is not None and lecteurs[nom] == presente
        attend(vu, "carte %s le lecteur %s" % ("dans" if presente else "hors de", lecteur),
               constat=self.pcsc.lecteurs)

    def cmd_insere(self, carte, lecteur):
        self._lecteur(lecteur)
        etat = os.path.join(self.dossier, carte + ".json")
        if not os.path.exists(etat):
            raise Erreur("carte inconnue: " + carte)
        if carte in self.cartes:
            raise Erreur("carte deja dans le lecteur " + self.cartes[carte][1])
        if any(l == lecteur for _, l in self.cartes.values()):
            raise Erreur("lecteur %s occupe" % lecteur)
        service = Service("carte-" + carte, [PYTHON, os.path.join(ICI, "carte_virtuelle.py"), "--etat", etat,
                                             "--port", str(LECTEURS[lecteur])], self.dossier)
        self.cartes[carte] = (service, lecteur)
        if lecteur in self.branches:
            self._presence(lecteur, True)
        return ""

    def cmd_retire(self, carte):
        if carte not in self.cartes:
            raise Erreur("carte hors lecteur: " + carte)
        service, lecteur = self.cartes.pop(carte)
        service.arrete()
        if lecteur in self.branches:
            self._presence(lecteur, False)
        return ""

    def _change_lecteurs(self, lecteur, branche):
        self._lecteur(lecteur)
        if (lecteur in self.branches) == branche:
            raise Erreur("lecteur %s deja %s" % (lecteur, "branche" if branche else "debranche"))
        self._arrete_pcscd()
        if branche:
            self.branches.add(lecteur)
        else:
            self.branches.discard(lecteur)
        self._lance_pcscd()
        return ""

    def cmd_debranche(self, lecteur):
        return self._change_lecteurs(lecteur, False)

    def cmd_rebranche(self, lecteur):
        return self._change_lecteurs(lecteur, True)

    def cmd_redemarre(self):
        if self.pcscd is None:
            raise Erreur("pcscd ne tourne pas")
        self._arrete_pcscd()
        self._lance_pcscd()
        return ""

    def cmd_etat(self):
        parties = []
        for lecteur in sorted(LECTEURS):
            cartes = [c for c, (_, l) in self.cartes.items() if l == lecteur]
            parties.append("%s:%s:%s" % (lecteur, "branche" if lecteur in self.branches else "debranche",
                                         cartes[0] if cartes else "-"))
        return " ".join(parties)

    # -- opencryptoki --
    def cmd_opencryptoki(self, module, libelle, code_so, code_porteur, valeur):
        # pkcsslotd and its library use fixed paths: a fresh folder is
        # mounted over each, in this private mount namespace (never where
        # the mounts would show outside).
        if os.environ.get("TSNATIVE_ESPACE_PRIVE") != "montages":
            raise Erreur("opencryptoki demande un espace de montage prive")
        base = os.path.join(self.dossier, "opencryptoki")
        shutil.rmtree(base, ignore_errors=True)
        for sous in ("etc", "lib/swtok/TOK_OBJ", "log"):
            os.makedirs(os.path.join(base, sous))
        with open(os.path.join(base, "etc", "opencryptoki.conf"), "w") as f:
            f.write("version opencryptoki-3.1\nslot 3\n{\nstdll = libpkcs11_sw.so\n}\n")
        for source, cible in (("etc", "/etc/opencryptoki"), ("lib", "/var/lib/opencryptoki"),
                              ("log", "/var/log/opencryptoki")):
            os.makedirs(cible, exist_ok=True)
            subprocess.run(["mount", "--bind", os.path.join(base, source), cible], check=True)
        os.makedirs("/run/lock/opencryptoki/swtok", exist_ok=True)
        # pkcsslotd does not leave while a process still uses the token, and
        # the JVM keeps the module loaded to its end: a short grace, then KILL.
        service = Service("pkcsslotd", ["/usr/sbin/pkcsslotd", "-f"], self.dossier, grace=1.0)
        self.autres.append(service)

        def pret():
            if not service.vivant():
                raise Erreur("pkcsslotd s'est arrete (voir pkcsslotd.log)")
            return os.path.exists("/run/pkcsslotd.socket")
        attend(pret, "pkcsslotd")
        # A fresh soft token answers its factory SO PIN until it is set.
        self._outil(module, "--init-token", "--label", libelle, "--so-pin", "env:TSNATIVE_CODE_SO",
                    codes={"TSNATIVE_CODE_SO": "87654321"})
        self._outil(module, "--login", "--login-type", "so", "--so-pin", "env:TSNATIVE_CODE_SO",
                    "--change-pin", "--new-pin", "env:TSNATIVE_NOUVEAU_CODE",
                    codes={"TSNATIVE_CODE_SO": "87654321", "TSNATIVE_NOUVEAU_CODE": code_so})
        self._provisionne(module, code_so, code_porteur, valeur)
        return ""

    # -- p11-kit --
    def cmd_proxy(self, module):
        # The folders p11-kit reads module files from (the packages', then the
        # system's) are this mount namespace's own: one file for the module,
        # nothing else. As root (in a user namespace too) p11-kit reads no
        # user configuration.
        if os.environ.get("TSNATIVE_ESPACE_PRIVE") != "montages":
            raise Erreur("le proxy p11-kit demande un espace de montage prive")
        modules = os.path.join(self.dossier, "modules-p11-kit")
        shutil.rmtree(modules, ignore_errors=True)
        os.makedirs(modules)
        with open(os.path.join(modules, "module-teste.module"), "w") as f:
            f.write("module: %s\n" % module)
        vide = os.path.join(self.dossier, "modules-p11-kit-vide")
        os.makedirs(vide, exist_ok=True)
        for source, cible in ((modules, "/usr/share/p11-kit/modules"), (vide, "/etc/pkcs11/modules")):
            os.makedirs(cible, exist_ok=True)
            subprocess.run(["mount", "--bind", source, cible], check=True)
        return ""

    def cmd_serveur(self, module, socket_serveur):
        if not socket_serveur.startswith("/run/"):
            raise Erreur("le socket du serveur p11-kit va sous /run (celui de cet espace)")
        os.makedirs(os.path.dirname(socket_serveur), exist_ok=True)
        if os.path.exists(socket_serveur):
            os.unlink(socket_serveur)
        # The module itself, not its tokens: "p11-kit remote" then serves the
        # whole module, each call passed on. Served by token URI, p11-kit
        # filters the slots holding a token when its client initialises, and
        # answers their count itself, so that a module which looks for its
        # readers when counted (OpenSC) never sees a reader come or go.
        service = Service("p11-kit-serveur", ["/usr/bin/p11-kit", "server", "--foreground", "--name", socket_serveur,
                                              module], self.dossier)
        self.autres.append(service)

        def pret():
            if not service.vivant():
                raise Erreur("p11-kit server s'est arrete (voir p11-kit-serveur.log)")
            return os.path.exists(socket_serveur)
        attend(pret, "p11-kit server")
        return ""

    # -- tpm2-pkcs11 --
    def cmd_tpm2(self, module, libelle, code_so, code_porteur, valeur):
        # The caller's environment names the bus (DBUS_SESSION_BUS_ADDRESS,
        # a unix:path= address) and the store (TPM2_PKCS11_STORE), so that
        # the JVM that loads tpm2-pkcs11 sees the same ones.
        adresse = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
        magasin = os.environ.get("TPM2_PKCS11_STORE", "")
        if not adresse.startswith("unix:path=") or not magasin or not os.environ.get("TPM2_PKCS11_TCTI"):
            raise Erreur("DBUS_SESSION_BUS_ADDRESS (unix:path=...), TPM2_PKCS11_STORE et TPM2_PKCS11_TCTI attendus")
        prise = adresse[len("unix:path="):]
        base = os.path.join(self.dossier, "tpm2")
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(os.path.join(base, "etat"))
        shutil.rmtree(magasin, ignore_errors=True)
        os.makedirs(magasin)
        if os.path.exists(prise):
            os.unlink(prise)
        swtpm = Service("swtpm", ["swtpm", "socket", "--tpm2", "--server", "type=tcp,port=2321,bindaddr=127.0.0.1",
                                  "--ctrl", "type=tcp,port=2322,bindaddr=127.0.0.1",
                                  "--tpmstate", "dir=" + os.path.join(base, "etat"),
                                  "--flags", "not-need-init,startup-clear"], self.dossier)
        self.autres.append(swtpm)
        attend(lambda: port_ouvert(2321) or not swtpm.vivant(), "swtpm")
        bus = Service("dbus", ["dbus-daemon", "--session", "--address=" + adresse, "--nofork", "--nopidfile"],
                      self.dossier)
        self.autres.append(bus)
        attend(lambda: os.path.exists(prise) or not bus.vivant(), "bus D-Bus")
        abrmd = Service("tpm2-abrmd", ["/usr/sbin/tpm2-abrmd", "--session", "--allow-root",
                                       "--tcti=swtpm:host=127.0.0.1,port=2321"], self.dossier)
        self.autres.append(abrmd)

        def nom_pris():
            if not abrmd.vivant():
                raise Erreur("tpm2-abrmd s'est arrete (voir tpm2-abrmd.log)")
            r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:com.intel.tss2.Tabrmd"], capture_output=True, text=True)
            return "boolean true" in r.stdout
        attend(nom_pris, "tpm2-abrmd")
        # tpm2_ptool goes through the same broker as the module: straight to
        # swtpm, the objects it loads would stay and fill the TPM.
        self._commande("tpm2_ptool", ["tpm2_ptool", "init", "--path=" + magasin],
                       {"TPM2TOOLS_TCTI": os.environ.get("TPM2_PKCS11_TCTI", "")})
        self._outil(module, "--init-token", "--label", libelle, "--so-pin", "env:TSNATIVE_CODE_SO",
                    codes={"TSNATIVE_CODE_SO": code_so})
        self._provisionne(module, code_so, code_porteur, valeur)
        return ""

    def _provisionne(self, module, code_so, code_porteur, valeur):
        self._outil(module, "--login", "--login-type", "so", "--so-pin", "env:TSNATIVE_CODE_SO",
                    "--init-pin", "--new-pin", "env:TSNATIVE_CODE_PORTEUR",
                    codes={"TSNATIVE_CODE_SO": code_so, "TSNATIVE_CODE_PORTEUR": code_porteur})
        with tempfile.NamedTemporaryFile(dir=self.dossier, delete=False) as f:
            f.write(bytes.fromhex(valeur))
        try:
            self._outil(module, "--login", "--pin", "env:TSNATIVE_CODE_PORTEUR", "--write-object", f.name,
                        "--type", "data", "--label", "KOR_DATA", "--private",
                        codes={"TSNATIVE_CODE_PORTEUR": code_porteur})
        finally:
            os.unlink(f.name)

    def _outil(self, module, *arguments, codes):
        self._commande("pkcs11-tool", ["pkcs11-tool", "--module", module] + list(arguments), codes)

    def _commande(self, nom, commande, codes=None):
        environnement = dict(os.environ, **(codes or {}))
        with open(os.path.join(self.dossier, "provisionnement.log"), "ab") as journal:
            r = subprocess.run(commande, stdin=subprocess.DEVNULL, stdout=journal, stderr=subprocess.STDOUT,
                               env=environnement)
        if r.returncode != 0:
            raise Erreur("%s a echoue (%d), voir provisionnement.log" % (nom, r.returncode))

    def arrete_tout(self):
        for service, _ in self.cartes.values():
            service.arrete()
        self.cartes.clear()
        if self.pcscd is not None:
            self.pcscd.arrete()
            self.pcscd = None
        for service in reversed(self.autres):
            service.arrete()
        self.autres.clear()


def port_ouvert(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    parametres = Parametres(usage="Usage : tests/carte/pile_carte.py [options] --dossier DOSSIER",
                            description="Pilote d'une pile carte à puce réelle (pcscd, lecteurs et carte virtuels,\n"
                            "opencryptoki, swtpm) : ordres sur l'entrée standard. Se lance dans\n"
                            "tests/carte/espace_prive.py.")
    parametres.add_argument("--dossier", required=True)
    args = parametres.parse_args()
    # It takes /run, fixed ports and pcscd's socket for its own: never on the
    # machine itself.
    if os.environ.get("TSNATIVE_ESPACE_PRIVE") not in ("montages", "sans-montages"):
        print("pile_carte.py: a lancer dans espace_prive.py", file=sys.stderr)
        return 2
    os.makedirs(args.dossier, exist_ok=True)
    # The services' logs of this run only.
    for nom in os.listdir(args.dossier):
        if nom.endswith(".log"):
            os.unlink(os.path.join(args.dossier, nom))
    pile = PileCarte(os.path.abspath(args.dossier))
    try:
        for ligne in sys.stdin:
            mots = ligne.split()
            if not mots:
                continue
            if mots[0] == "fin":
                break
            fonction = getattr(pile, "cmd_" + mots[0], None)
            try:
                if fonction is None:
                    raise Erreur("commande inconnue: " + mots[0])
                if len(inspect.signature(fonction).parameters) != len(mots) - 1:
                    raise Erreur("nombre d'arguments de " + mots[0])
                detail = fonction(*mots[1:])
                reponse = ("ok " + detail).strip()
            except (Erreur, OSError, subprocess.CalledProcessError) as e:
                reponse = "erreur " + str(e)
            print(reponse, flush=True)
    finally:
        pile.arrete_tout()
    print("ok", flush=True)


if __name__ == "__main__":
    sys.exit(main())
