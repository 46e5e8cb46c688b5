#!/usr/bin/python3
"""A virtual smart card for OpenSC: vicc's ISO 7816 card OS holding a small
PKCS#15 file system.

The card connects to a vpcd reader port (vsmartcard-vpcd, loaded by pcscd)
and serves it until the reader goes away or the process is stopped: stopping
the process is pulling the card out, starting it again on a port is putting it
into that reader.

What OpenSC finds on it (application DF 3F00/5015):
  ODF 5031, TokenInfo 5032 (serial number, label), AODF 4401 with the user PIN
  (reference 1) and its unblocking code (reference 2, an unblocking PIN: the
  card has no SO PIN), DODF 4402 with one private, modifiable data object
  labelled KOR_DATA whose value sits in EF 4410 (read and written only once
  the user PIN is verified).

It behaves as a real card does where the library cares: VERIFY keeps a retry
counter per code (63Cx after a wrong code, 6983 once blocked, counter back to
its maximum after a right one; VERIFY without data tells the tries left),
RESET RETRY COUNTER (INS 2C, P1 00) checks the unblocking code, with its own
counter, before it sets the new PIN, and a power-up or reset forgets the codes
verified. Codes travel padded to 8 bytes with 0xFF.

The card's state (codes, counters, serial number, label, KOR_DATA value) is a
JSON file, rewritten before each answer that changes it: a card started again
from its file is the same card put back. The codes never reach a log line or
a command line; they live in that file only.

Usage: carte_virtuelle.py --etat FICHIER --port PORT [--hote HOTE]
"""
import argparse
import atexit
import importlib
import importlib.abc
import importlib.util
import json
import logging
import os
import socket
import struct
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import Parametres  # noqa: E402

TAILLE_CODE = 8
OCTET_BOURRAGE = 0xFF
REF_PORTEUR = 1
REF_DEBLOCAGE = 2
CHEMIN_APPLICATION = 0x5015
FID_ODF, FID_TOKENINFO, FID_AODF, FID_DODF, FID_KOR_DATA = 0x5031, 0x5032, 0x4401, 0x4402, 0x4410
# PKCS#15 application identifier.
AID_PKCS15 = bytes.fromhex("A000000063504B43532D3135")
# Pause between two tries to reach a reader port that is not open (yet).
PAUSE_CONNEXION_S = 0.05


class _AliasCrypto(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    """vicc imports PyCryptodome as `Crypto`; Debian ships it as `Cryptodome`.
    Serves every `Crypto...` module as the matching `Cryptodome...` one."""

    def find_spec(self, nom, chemin=None, cible=None):
        if nom == "Crypto" or nom.startswith("Crypto."):
            return importlib.util.spec_from_loader(nom, self)
        return None

    def create_module(self, description):
        return importlib.import_module("Cryptodome" + description.name[len("Crypto"):])

    def exec_module(self, module):
        pass


def importe_vicc():
    """vicc's modules, from Debian's vsmartcard-vpicc (outside sys.path)."""
    sys.meta_path.insert(0, _AliasCrypto())
    dossier = "/usr/lib/python3/site-packages/virtualsmartcard"
    if dossier not in sys.path:
        sys.path.insert(0, dossier)


importe_vicc()
from virtualsmartcard.SWutils import SwError, SW  # noqa: E402
from virtualsmartcard.SmartcardFilesystem import MF, DF, TransparentStructureEF  # noqa: E402
from virtualsmartcard.VirtualSmartcard import Iso7816OS, VirtualICC  # noqa: E402
from virtualsmartcard.ConstantDefinitions import FDB  # noqa: E402


class EssaisRestants(SwError):
    """63Cx: a wrong code, x tries left (vicc's SwError knows no 63Cx)."""

    def __init__(self, n):
        self.sw = 0x63C0 | n
        self.message = "Code faux, %d essai(s) restant(s)" % n


# ---- DER, just what PKCS#15 needs ----

def tlv(etiquette, valeur):
    n = len(valeur)
    if n < 0x80:
        longueur = bytes([n])
    elif n < 0x100:
        longueur = bytes([0x81, n])
    else:
        longueur = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([etiquette]) + longueur + valeur


def sequence(*elements):
    return tlv(0x30, b"".join(elements))


def entier(n):
    return tlv(0x02, bytes([n]))


def utf8(texte):
    return tlv(0x0C, texte.encode("utf-8"))


def octets(valeur):
    return tlv(0x04, valeur)


def bits(*positions):
    """A BIT STRING with the given bits (0 = first, most significant) set."""
    nb = max(positions) + 1
    taille = (nb + 7) // 8
    valeur = bytearray(taille)
    for p in positions:
        valeur[p // 8] |= 0x80 >> (p % 8)
    return tlv(0x03, bytes([taille * 8 - nb]) + bytes(valeur))


def chemin(*fids):
    return sequence(octets(b"".join(f.to_bytes(2, "big") for f in (0x3F00,) + fids)))


# PinFlags bits of PKCS#15.
PIN_INITIALISE, PIN_BOURRAGE, PIN_DEBLOCAGE = 4, 5, 6


def objet_code(libelle, id_auth, reference, longueur_min, drapeaux, id_parent=None):
    communs = [utf8(libelle)]
    if id_parent is not None:
        communs.append(octets(bytes([id_parent])))
    attributs = sequence(
        bits(*drapeaux),
        tlv(0x0A, b"\x01"),  # ascii-numeric
        entier(longueur_min),
        entier(TAILLE_CODE),  # stored length: padded to 8
        entier(TAILLE_CODE),  # maximum length
        tlv(0x80, bytes([reference])),
        octets(bytes([OCTET_BOURRAGE])),
    )
    return sequence(sequence(*communs), sequence(octets(bytes([id_auth]))), tlv(0xA1, attributs))


def fichiers_pkcs15(etat):
    odf = tlv(0xA7, chemin(CHEMIN_APPLICATION, FID_DODF)) + tlv(0xA8, chemin(CHEMIN_APPLICATION, FID_AODF))
    tokeninfo = sequence(
        entier(0),
        octets(bytes.fromhex(etat["serie"])),
        utf8("tsnative"),
        tlv(0x80, etat["libelle"].encode("utf-8")),
        bits(1),  # loginRequired
    )
    # The user PIN's parent is the unblocking code: OpenSC finds the code
    # that unblocks a PIN through the PIN object's authId.
    aodf = objet_code("Code porteur", REF_PORTEUR, REF_PORTEUR, 4, (PIN_INITIALISE, PIN_BOURRAGE),
                      id_parent=REF_DEBLOCAGE) + \
        objet_code("Code de deblocage", REF_DEBLOCAGE, REF_DEBLOCAGE, TAILLE_CODE,
                   (PIN_INITIALISE, PIN_BOURRAGE, PIN_DEBLOCAGE))
    dodf = sequence(
        sequence(utf8("KOR_DATA"), bits(0, 1), octets(bytes([REF_PORTEUR]))),  # private, modifiable
        sequence(utf8("tsnative")),
        tlv(0xA1, chemin(CHEMIN_APPLICATION, FID_KOR_DATA)),
    )
    return {FID_ODF: odf, FID_TOKENINFO: tokeninfo, FID_AODF: aodf, FID_DODF: dodf}


# ---- The card's state, in its file ----

class Etat:
    def __init__(self, fichier):
        self.fichier = fichier
        with open(fichier, encoding="utf-8") as f:
            self.donnees = json.load(f)

    def code(self, reference):
        return self.donnees["codes"][str(reference)]

    def enregistre(self):
        # Replaced in one step: a card pulled mid-write is the old card or
        # the new one, never half of each.
        dossier = os.path.dirname(os.path.abspath(self.fichier))
        fd, provisoire = tempfile.mkstemp(dir=dossier, prefix=".etat-")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(self.donnees, f)
        os.replace(provisoire, self.fichier)


class CarteOS(Iso7816OS):
    """vicc's ISO 7816 OS with the PKCS#15 files, codes and access rules."""

    def __init__(self, etat):
        self.etat = etat
        self.verifies = set()
        mf = MF(filedescriptor=FDB["DF"])
        application = DF(mf, CHEMIN_APPLICATION, dfname=AID_PKCS15)
        mf.append(application)
        for fid, contenu in fichiers_pkcs15(etat.donnees).items():
            application.append(TransparentStructureEF(application, fid, data=contenu))
        self.kor_data = TransparentStructureEF(application, FID_KOR_DATA,
                                               data=bytes.fromhex(etat.donnees["korData"]))
        application.append(self.kor_data)
        ins2handler = {
            0xA4: self.selectionne,
            0xB0: self.lit,
            0xD6: self.met_a_jour,
            0x20: self.verifie,
            0x2C: self.reinitialise_compteur,
            0xC0: self.getResponse,
        }
        Iso7816OS.__init__(self, mf, None, ins2handler=ins2handler)

    # The security state lasts from a verification to the next power-up or
    # reset, and goes with the power.
    def powerDown(self):
        self.verifies.clear()

    def powerUp(self):
        self.verifies.clear()
        Iso7816OS.powerUp(self)

    def reset(self):
        self.verifies.clear()
        Iso7816OS.reset(self)

    def selectionne(self, p1, p2, donnees):
        # vicc's own SELECT packs its answer with a TLV helper that fails
        # under Python 3; the file is found its way, the answer built here.
        fichier = self.mf._selectFile(p1, p2, donnees)
        self.mf.current = fichier
        if p2 & 0x0C == 0x0C:
            return SW["NORMAL"], b""
        etiquette = 0x62 if p2 & 0x0C == 0x04 else 0x6F  # FCP or FCI
        return SW["NORMAL"], tlv(etiquette, MF.encodeFileControlParameter(fichier))

    def _ef_vise(self, p1):
        if p1 & 0x80:
            return self.mf.currentDF().select("shortfid", p1 & 0x1F)
        return self.mf.currentEF()

    def _controle_acces(self, p1):
        if self._ef_vise(p1) is self.kor_data and REF_PORTEUR not in self.verifies:
            raise SwError(SW["ERR_SECSTATUS"])

    def lit(self, p1, p2, donnees):
        self._controle_acces(p1)
        return self.mf.readBinaryPlain(p1, p2, donnees)

    def met_a_jour(self, p1, p2, donnees):
        self._controle_acces(p1)
        resultat = self.mf.updateBinaryPlain(p1, p2, donnees)
        if self.mf.currentEF() is self.kor_data:
            self.etat.donnees["korData"] = self.kor_data.data.hex()
            self.etat.enregistre()
        return resultat

    @staticmethod
    def _sans_bourrage(bloc):
        return bloc.rstrip(bytes([OCTET_BOURRAGE])).decode("latin-1")

    def _presente(self, reference, valeur):
        """Checks a code against its counter: 63Cx when wrong, 6983 once blocked."""
        code = self.etat.code(reference)
        if code["essaisRestants"] == 0:
            raise SwError(SW["ERR_AUTHBLOCKED"])
        if valeur != code["valeur"]:
            # The try is spent, and recorded, before the card answers.
            code["essaisRestants"] -= 1
            self.etat.enregistre()
            self.verifies.discard(reference)
            raise EssaisRestants(code["essaisRestants"])
        if code["essaisRestants"] != code["essaisMax"]:
            code["essaisRestants"] = code["essaisMax"]
            self.etat.enregistre()

    def verifie(self, p1, p2, donnees):
        if p1 != 0x00:
            raise SwError(SW["ERR_INCORRECTP1P2"])
        if str(p2 & 0x7F) not in self.etat.donnees["codes"]:
            raise SwError(SW["ERR_DATANOTFOUND"])
        reference = p2 & 0x7F
        if not donnees:
            # No data: the tries left, or 9000 when already verified.
            code = self.etat.code(reference)
            if reference in self.verifies:
                return SW["NORMAL"], b""
            if code["essaisRestants"] == 0:
                raise SwError(SW["ERR_AUTHBLOCKED"])
            raise EssaisRestants(code["essaisRestants"])
        if len(donnees) != TAILLE_CODE:
            raise SwError(SW["ERR_WRONGLENGTH"])
        self._presente(reference, self._sans_bourrage(donnees))
        self.verifies.add(reference)
        return SW["NORMAL"], b""

    def reinitialise_compteur(self, p1, p2, donnees):
        # Only P1 00 (unblocking code, then the new PIN) is served: setting a
        # PIN without the unblocking code needs rights nobody has here.
        if (p2 & 0x7F) != REF_PORTEUR:
            raise SwError(SW["ERR_DATANOTFOUND"])
        if p1 != 0x00:
            raise SwError(SW["ERR_SECSTATUS"])
        if len(donnees) != 2 * TAILLE_CODE:
            raise SwError(SW["ERR_WRONGLENGTH"])
        self._presente(REF_DEBLOCAGE, self._sans_bourrage(donnees[:TAILLE_CODE]))
        porteur = self.etat.code(REF_PORTEUR)
        porteur["valeur"] = self._sans_bourrage(donnees[TAILLE_CODE:])
        porteur["essaisRestants"] = porteur["essaisMax"]
        self.etat.enregistre()
        self.verifies.discard(REF_PORTEUR)
        return SW["NORMAL"], b""


class CarteVirtuelle(VirtualICC):
    """vicc's link to vpcd, serving our card OS. The card stays in its reader
    when the reader goes away (pcscd stopped): it is served again as soon as
    the reader's port opens anew, as a card left in an unplugged reader is
    found in it once the reader is back."""

    def __init__(self, carte_os, hote, port):
        self.os = carte_os
        self.type = "iso7816"
        self.host = hote
        self.port = port
        self.server_sock = None
        self.sock = None
        atexit.register(self.stop)

    def _connecte(self):
        while True:
            try:
                self.sock = self.connectToPort(self.host, self.port)
                break
            except OSError:
                # The port opens once pcscd has loaded the reader's driver.
                time.sleep(PAUSE_CONNEXION_S)
        self.sock.settimeout(None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def run(self):
        while True:
            self._connecte()
            try:
                VirtualICC.run(self)
            except (SystemExit, OSError):
                # The link broke (vicc leaves when its reader closes it): the
                # reader is gone, and the power with it.
                self.sock.close()
                self.os.powerDown()

    def _VirtualICC__recvFromVPICC(self):
        # vicc's own reading fails on a reset link (it then names a variable
        # it never set); a link that breaks here is a reader gone, which run()
        # above waits out. vpcd writes each message as two segments (its
        # length, then the bytes): with Nagle on its side and a delayed ACK on
        # ours every APDU would wait 40 ms, hence the ACK at once (a mode
        # Linux resets by itself, so before every read).
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        taille = struct.unpack("!H", self._recoit(2))[0]
        return taille, (self._recoit(taille) if taille else None)

    def _recoit(self, n):
        bloc = b""
        while len(bloc) < n:
            try:
                morceau = self.sock.recv(n - len(bloc))
            except InterruptedError:
                continue
            if not morceau:
                raise ConnectionError("lecteur parti")
            bloc += morceau
        return bloc

    def stop(self):
        if self.sock is not None:
            self.sock.close()


def main():
    parametres = Parametres(usage="Usage : tests/carte/carte_virtuelle.py [options] --etat FICHIER --port PORT",
                            description="Carte à puce virtuelle PKCS#15 pour OpenSC (vsmartcard), sur le port d'un\n"
                            "lecteur vpcd ; ses codes, compteurs et valeur dans le fichier JSON --etat.")
    parametres.add_argument("--etat", required=True, help="fichier JSON de la carte")
    parametres.add_argument("--port", required=True, type=int, help="port du lecteur vpcd")
    parametres.add_argument("--hote", default="127.0.0.1")
    args = parametres.parse_args()
    # vicc's OS logs every APDU at level INFO, PINs included: keep it quiet.
    logging.basicConfig(level=logging.WARNING)
    carte = CarteVirtuelle(CarteOS(Etat(args.etat)), args.hote, args.port)
    try:
        carte.run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
