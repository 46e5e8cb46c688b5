#!/usr/bin/python3
"""Runs a command alone with the services it starts.

The command gets its own network (a loopback of its own, so the fixed ports
of the virtual readers and of the TPM simulator are its own), its own mounts
(a fresh, empty /run, where pcscd and pkcsslotd put their sockets and pid
files), its own System V IPC (opencryptoki's shared memory) and its own
process IDs: whatever it leaves running is killed when it ends. Several
checkouts, or several tests of one checkout, can thus run the card stack at
the same time, beside a pcscd of the machine's own, without meeting.

As a normal user, a user namespace maps the caller to root inside (Debian 12
allows it by default); as root, none is needed and the real identity is kept
(opencryptoki needs the real pkcs11 group).

In a chroot (the fresh-machine check), the root is no mount point and a
mount namespace cannot be made private; a fresh /run mounted there would
show outside. The command then keeps the chroot's own /run (the chroot's
alone already) with the other namespaces, and holds a lock on it so that
the card tests of that root run one at a time; tests that need mounts of
their own (--montages) are skipped there.

Exits with 77 (a test to skip) when the machine refuses these namespaces,
with --racine when not run as root (for opencryptoki), and with --montages
where no private mount namespace can be had.
Usage: espace_prive.py [--racine] [--montages] COMMANDE [ARGUMENTS...]
"""
import fcntl
import os
import socket
import struct
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import lit_aide  # noqa: E402

VARIABLE_INTERIEUR = "TSNATIVE_ESPACE_PRIVE"
CODE_IGNORE = 77
VERROU_SANS_MONTAGES = "/run/lock/tsnative-pile-carte.lock"


def options_unshare(montages):
    options = ["--net", "--ipc", "--pid", "--fork", "--kill-child"]
    if montages:
        options = ["--mount", "--mount-proc"] + options
    if os.geteuid() != 0:
        options = ["--user", "--map-root-user"] + options
    return options


def possible(options):
    essai = subprocess.run(["unshare"] + options + ["true"], capture_output=True, text=True)
    return essai.returncode == 0, essai.stderr.strip()


def active_boucle_locale():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        requete = struct.pack("16sH14s", b"lo", 0, b"")
        drapeaux = struct.unpack("16sH14s", fcntl.ioctl(s, SIOCGIFFLAGS, requete))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14s", b"lo", drapeaux | IFF_UP, b""))


def interieur(mode, commande):
    if mode == "montages":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run"], check=True)
        os.makedirs("/run/lock", exist_ok=True)
    else:
        # The chroot's /run, shared by its card tests: one at a time. The
        # lock is held across exec, by the command, until it ends.
        os.makedirs("/run/lock", exist_ok=True)
        verrou = os.open(VERROU_SANS_MONTAGES, os.O_RDWR | os.O_CREAT, 0o600)
        os.set_inheritable(verrou, True)
        fcntl.flock(verrou, fcntl.LOCK_EX)
    active_boucle_locale()
    os.execvp(commande[0], commande)



USAGE = """Usage : tests/carte/espace_prive.py [options] [--racine] [--montages] COMMANDE [ARGUMENTS...]

Lance COMMANDE dans des espaces de noms à elle (réseau, montages avec un /run
neuf, IPC, numéros de processus) : ses ports de lecteurs, la prise de pcscd et
ses services ne sont qu'à elle. Dans un chroot sans espace de montage privé,
elle garde le /run du chroot, une à la fois.
  --racine     la commande demande root (groupe pkcs11 réel) : ignorée sinon (statut 77)
  --montages   la commande demande des montages privés : ignorée sans eux

Options :
  -h, --help  affiche cette aide
"""

def main():
    lit_aide(USAGE, connues=("--racine", "--montages"))
    commande = sys.argv[1:]
    racine = montages_exiges = False
    while commande[:1] in (["--racine"], ["--montages"]):
        racine = racine or commande[0] == "--racine"
        montages_exiges = montages_exiges or commande[0] == "--montages"
        commande = commande[1:]
    if not commande:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    mode = os.environ.get(VARIABLE_INTERIEUR)
    if mode in ("montages", "sans-montages"):
        interieur(mode, commande)
    if racine and os.geteuid() != 0:
        print("espace_prive.py: ce test demande root (groupe pkcs11 reel), test ignore", file=sys.stderr)
        return CODE_IGNORE
    ok, raison = possible(options_unshare(True))
    mode = "montages"
    if not ok:
        # The chroot case: everything but the mounts.
        ok, _ = possible(options_unshare(False))
        if ok and montages_exiges:
            print("espace_prive.py: pas d'espace de montage prive ici (" + raison + "), test ignore",
                  file=sys.stderr)
            return CODE_IGNORE
        mode = "sans-montages"
    if not ok:
        print("espace_prive.py: espaces de noms refuses par cette machine, test ignore: " + raison, file=sys.stderr)
        return CODE_IGNORE
    environnement = dict(os.environ, **{VARIABLE_INTERIEUR: mode})
    os.execvpe("unshare", ["unshare"] + options_unshare(mode == "montages")
               + ["--", sys.executable, os.path.abspath(__file__)] + commande, environnement)


if __name__ == "__main__":
    sys.exit(main())
