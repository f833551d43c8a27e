#!/usr/bin/env python3
"""lodestar64-sim's bash completion offers what the program takes.

  completion.py --script COMPLETION_SCRIPT --sim LODESTAR64_SIM

The options offered for an empty word are those of `lodestar64-sim --help` less the ones of
lodestar64-sim.exe on Windows (marked so in the help); files are offered after an option that
takes one, in both of its forms, and nothing among the installer's own arguments. Each case runs
the completion function in bash, with the words cut as bash cuts them (at "="). Exit status 0
when every case gives what it should, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])(--?[a-z][\w-]*|--)(?=[\s,=\[\]]|$)")


def complete(script, words, folder):
    """COMPREPLY for the command line `words`, the last word being the one completed."""
    program = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
               '_lodestar64_sim; printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", program, "completion", script, *words], cwd=folder,
                            capture_output=True, text=True, check=True)
    return sorted(line for line in result.stdout.splitlines() if line)


def options_for_this_platform(help_text):
    """The options of the help's table, less those marked for lodestar64-sim.exe."""
    options = set()
    for line in help_text.splitlines():
        match = re.match(r"^  (-\S.*?)(?:\s{2,}(.*)|$)", line)
        if match and "(lodestar64-sim.exe" not in (match.group(2) or "") and \
                "(with --live" not in (match.group(2) or ""):
            options.update(OPTION.findall(match.group(1)))
    return options


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--sim", required=True)
    args = parser.parse_args()

    help_text = subprocess.run([args.sim, "--help"], capture_output=True, text=True,
                               check=True).stdout
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name in ("pc.json", "pc-old.json", "notes.txt"):
            open(os.path.join(folder, name), "w").close()
        os.mkdir(os.path.join(folder, "captures"))
        script = os.path.abspath(args.script)
        offered = complete(script, ["lodestar64-sim", ""], folder)
        expected = options_for_this_platform(help_text)
        # "--summary=" is offered on its own, to take its file in the same word.
        if {option.rstrip("=") for option in offered} != expected:
            failures.append(f"options offered {offered} != options of --help {sorted(expected)}")

        pc_files = ["pc-old.json", "pc.json"]
        cases = [
            (["--ma"], ["--machine"]),
            (["--su"], ["--summary", "--summary="]),
            (["--machine", "pc"], pc_files),
            (["--machine", "=", "pc"], pc_files),  # --machine=pc
            (["--check", "="], ["captures", "notes.txt", *pc_files]),  # --check=
            (["--summary", "=", "no"], ["notes.txt"]),  # --summary=no
            (["--summary", "pc"], []),  # --summary takes no file of its own
            (["--machine", "pc.json", "--jou"], ["--journal"]),
            (["--machine", "=", "pc.json", "--jou"], ["--journal"]),
            (["--fleet", ""], ["captures"]),  # a folder, not a file
            (["--fleet", "captures", "--jobs", ""], []),
            (["--fleet", "captures", "--shard", "0/2", "--re"], ["--report"]),
            (["--", "--j"], []),  # the installer's arguments
            (["i|0|C:\\Pkg", "--j"], []),
            (["--live"], []),  # lodestar64-sim.exe's
        ]
        for words, want in cases:
            got = complete(script, ["lodestar64-sim", *words], folder)
            if got != sorted(want):
                failures.append(f"lodestar64-sim {' '.join(words)}<TAB>: {got} != {sorted(want)}")
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"completion: {len(cases) + 1} cases, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
