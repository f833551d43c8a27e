#!/usr/bin/env python3
"""The DLLs a shipped Windows program imports at load time.

  import_table.py --objdump PROGRAM EXE...

Windows loads a program's imports before main runs. A DLL that it does not always take from the
system folder is searched for beside the program first, so a copy dropped there would run inside
the (elevated) installer. Only the DLLs below may be imported; every other DLL is loaded at run
time from the system folder. Exit status 0 when every EXE imports only those, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

# Compared without regard to case, as Windows does.
ALLOWED_DLLS = {"kernel32.dll", "advapi32.dll", "setupapi.dll", "msvcrt.dll"}

DLL_NAME = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$", re.MULTILINE)


def imported_dlls(objdump, exe):
    """Every DLL named in the program's import tables (objdump -p), in table order."""
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    if "The Import Tables" not in dump:
        raise RuntimeError(f"{exe}: objdump shows no import table")
    return DLL_NAME.findall(dump)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    objdump = shutil.which(args.objdump)
    if objdump is None:
        print(f"{args.objdump} not found (MinGW-w64 binutils)", file=sys.stderr)
        return 1
    failed = False
    for exe in args.programs:
        if not os.path.isfile(exe):
            print(f"{exe} is missing: build the windows preset first", file=sys.stderr)
            failed = True
            continue
        dlls = imported_dlls(objdump, exe)
        print(f"{exe}: {', '.join(dlls)}")
        others = [dll for dll in dlls if dll.lower() not in ALLOWED_DLLS]
        if others:
            print(f"{exe}: imports DLLs that Windows may take from the program's folder: "
                  f"{', '.join(others)}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
