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

Exits with 77 (a test to skip) when the machine refuses these namespaces,
and with --racine when not run as root (for opencryptoki).
Usage: espace_prive.py [--racine] COMMANDE [ARGUMENTS...]
"""
import fcntl
import os
import socket
import struct
import subprocess
import sys

VARIABLE_INTERIEUR = "TSNATIVE_ESPACE_PRIVE"
CODE_IGNORE = 77


def options_unshare():
    options = ["--net", "--mount", "--ipc", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        options = ["--user", "--map-root-user"] + options
    return options


def active_boucle_locale():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        requete = struct.pack("16sH14s", b"lo", 0, b"")
        drapeaux = struct.unpack("16sH14s", fcntl.ioctl(s, SIOCGIFFLAGS, requete))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14s", b"lo", drapeaux | IFF_UP, b""))


def interieur(commande):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run"], check=True)
    os.makedirs("/run/lock", exist_ok=True)
    active_boucle_locale()
    os.execvp(commande[0], commande)


def main():
    commande = sys.argv[1:]
    racine = commande[:1] == ["--racine"]
    if racine:
        commande = commande[1:]
    if not commande:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if os.environ.get(VARIABLE_INTERIEUR) == "1":
        interieur(commande)
    if racine and os.geteuid() != 0:
        print("espace_prive.py: ce test demande root (groupe pkcs11 reel), test ignore", file=sys.stderr)
        return CODE_IGNORE
    essai = subprocess.run(["unshare"] + options_unshare() + ["true"], capture_output=True, text=True)
    if essai.returncode != 0:
        print("espace_prive.py: espaces de noms refuses par cette machine, test ignore: "
              + essai.stderr.strip(), file=sys.stderr)
        return CODE_IGNORE
    environnement = dict(os.environ, **{VARIABLE_INTERIEUR: "1"})
    os.execvpe("unshare", ["unshare"] + options_unshare() + ["--", sys.executable, os.path.abspath(__file__)]
               + commande, environnement)


if __name__ == "__main__":
    sys.exit(main())
