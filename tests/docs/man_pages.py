#!/usr/bin/env python3
"""The man pages say what the programs do: the options, the operands and the exit codes.

  man_pages.py --man-dir DIR --sim LODESTAR64_SIM --halvora-at HALVORA_AT

Each page is rendered as man shows it (groff, which must give no warning). lodestar64-sim(1)
documents exactly the options of `lodestar64-sim --help`, and both name the same exit codes;
lodestar64(1) names the installer's exit codes (the simulator's without its own 64, 70, 74) and each
switch it documents is one the installer takes; HALVORA_AT(1) shows the tool's usage line and
takes no option, as the tool. Exit status 0 when all agree, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys

# An option in running text: -h, --help, --summary (before "=FILE"), and "--" alone.
OPTION = re.compile(r"(?<![\w-])(--?[a-z][\w-]*|--)(?=[\s,=\[\]]|$)")
# An exit code as the help text and the pages name it.
HELP_EXIT_CODES = re.compile(r"\b(\d+) (?:success|failure|invalid arguments|when)\b")
# The simulator's own exit codes: nothing was run, the front end failed, output was lost.
SIM_ONLY_EXIT_CODES = {"64", "70", "74"}


def render(page):
    """The page as man shows it, in plain text; groff's warnings fail the check."""
    result = subprocess.run(["groff", "-k", "-man", "-ww", "-Tutf8", "-P-cbou", "-rLL=100n", page],
                            capture_output=True, check=True)
    warnings = result.stderr.decode()
    if warnings:
        raise AssertionError(f"{page}: groff warns:\n{warnings}")
    return result.stdout.decode()


def section(text, name):
    """The lines of one section of a rendered page (headings stand at the margin)."""
    lines, inside = [], False
    for line in text.splitlines():
        if line and not line[0].isspace():
            inside = line.strip() == name
            continue
        if inside:
            lines.append(line)
    return lines


def terms(lines):
    """The lines of a section that name an item (the texts below them are indented further)."""
    indent = min(len(line) - len(line.lstrip()) for line in lines if line.strip())
    return [line.strip() for line in lines
            if line.strip() and len(line) - len(line.lstrip()) == indent]


def options_of_help(help_text):
    """The options the help text lists: each line of the option table begins with them."""
    options = set()
    for line in help_text.splitlines():
        match = re.match(r"^  (-\S.*?)(?:\s{2,}|$)", line)
        if match:
            options.update(OPTION.findall(match.group(1)))
    return options


def run(command):
    return subprocess.run(command, capture_output=True, text=True)


class Check:
    def __init__(self):
        self.failures = []

    def equal(self, what, got, expected):
        if got != expected:
            self.failures.append(f"{what}: {sorted(got) if isinstance(got, set) else got!r} "
                                 f"!= {sorted(expected) if isinstance(expected, set) else expected!r}")


def check_simulator(check, page, sim):
    help_text = run([sim, "--help"]).stdout
    documented = set()
    for term in terms(section(page, "OPTIONS")):
        documented.update(OPTION.findall(term))
    check.equal("lodestar64-sim: options in --help and in the man page", documented,
                options_of_help(help_text))
    help_codes = set(HELP_EXIT_CODES.findall(help_text))
    page_codes = {term for term in terms(section(page, "EXIT STATUS")) if term.isdigit()}
    check.equal("lodestar64-sim: exit codes in the man page and in --help", page_codes, help_codes)
    return help_codes


def check_installer(check, page, sim, sim_codes):
    codes = {term for term in terms(section(page, "EXIT STATUS")) if term.isdigit()}
    check.equal("lodestar64: exit codes in the man page and the simulator's less its own",
                codes, sim_codes - SIM_ONLY_EXIT_CODES)
    switches = [term for term in terms(section(page, "ARGUMENTS")) if re.fullmatch(r"[a-z]+", term)]
    check.equal("lodestar64: switches in the man page", sorted(switches), ["i", "x"])
    for switch in switches:
        # The sample machine has the package: each documented switch is taken and succeeds.
        status = run([sim, "--", f"{switch}|0|C:\\Drivers\\Pkg"]).returncode
        check.equal(f"lodestar64: exit code of switch {switch} on the sample machine", status, 0)


def check_halvora_at(check, page, tool):
    usage = [line for line in run([tool]).stdout.splitlines() if "HALVORA_AT" in line]
    check.equal("HALVORA_AT: usage lines", len(usage), 1)
    if usage and usage[0].strip() not in page:
        check.failures.append(f"HALVORA_AT: the man page does not show the usage line {usage[0]!r}")
    synopsis = " ".join(line.strip() for line in section(page, "SYNOPSIS") if line.strip())
    check.equal("HALVORA_AT: options in the synopsis", set(OPTION.findall(synopsis)), set())
    check.equal("HALVORA_AT: operands in the synopsis and in the usage line",
                len(synopsis.split()) - 1, len(usage[0].split()) - 2 if usage else -1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--man-dir", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--halvora-at", required=True)
    args = parser.parse_args()

    check = Check()
    pages = {name: render(os.path.join(args.man_dir, name + ".1"))
             for name in ("lodestar64-sim", "lodestar64", "HALVORA_AT")}
    sim_codes = check_simulator(check, pages["lodestar64-sim"], args.sim)
    check_installer(check, pages["lodestar64"], args.sim, sim_codes)
    check_halvora_at(check, pages["HALVORA_AT"], args.halvora_at)
    for failure in check.failures:
        print(failure, file=sys.stderr)
    print(f"man pages: {len(check.failures)} disagreement(s)")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
