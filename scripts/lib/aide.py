"""What every Python command of the project does with its command line, as
scripts/lib/options.sh does for the shell ones: -h or --help prints the usage
in French on the standard output (status 0); an option it does not know is
refused, named, with the usage on the error output (status 2).

  lit_aide(USAGE, connues=())      for a command of positional arguments (a
                                   wrapped command's included): only the
                                   options in front of them are looked at
  Parametres(usage=..., description=...)
                                   argparse, answering the same way
"""
import argparse
import os
import re
import sys


def _nom():
    return os.path.basename(sys.argv[0])


def refuse(usage, raison):
    print(f"{_nom()} : {raison}", file=sys.stderr)
    print(file=sys.stderr)
    print(usage.rstrip("\n"), file=sys.stderr)
    sys.exit(2)


def lit_aide(usage, connues=(), arguments=None):
    """Reads the options in front of the positional arguments: help, the
    options in connues (left in place for the caller), anything else refused."""
    arguments = sys.argv[1:] if arguments is None else arguments
    for argument in arguments:
        if argument in ("-h", "--help", "--aide"):
            print(usage.rstrip("\n"))
            sys.exit(0)
        if argument == "--" or not argument.startswith("-") or argument == "-":
            return
        if argument.split("=", 1)[0] not in connues:
            refuse(usage, f"option inconnue : {argument}")


class Parametres(argparse.ArgumentParser):
    """argparse in French: its own usage text, -h/--help, refusals as above."""

    def __init__(self, usage, description=None, **autres):
        super().__init__(usage=argparse.SUPPRESS, description=description, add_help=False, **autres)
        self.texte_usage = usage
        # argparse adds the colon: French sets a space before it.
        self._positionals.title = "Arguments "
        self._optionals.title = "Options "
        self.add_argument("-h", "--help", action="help", help="affiche cette aide")

    def format_help(self):
        aide = super().format_help().lstrip("\n")
        return self.texte_usage.rstrip("\n") + "\n\n" + aide

    def format_usage(self):
        return self.texte_usage

    def error(self, message):
        message = re.sub(r"^unrecognized arguments: ", "option inconnue : ", message)
        message = re.sub(r"^the following arguments are required: ", "il manque : ", message)
        message = re.sub(r"^argument (\S+): expected one argument", r"\1 attend une valeur", message)
        refuse(self.format_help(), message)

    def parse_args(self, args=None, namespace=None):
        # An option it does not know is named first, before any argument found missing.
        arguments = sys.argv[1:] if args is None else args
        for argument in arguments:
            if argument == "--":
                break
            if argument.startswith("-") and argument != "-":
                option = argument.split("=", 1)[0]
                if option not in self._option_string_actions:
                    self.error(f"option inconnue : {argument}")
        return super().parse_args(args, namespace)
