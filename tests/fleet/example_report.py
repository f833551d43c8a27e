#!/usr/bin/env python3
"""The committed sample report is what lodestar64-sim makes of the committed example fleet.

  example_report.py --sim LODESTAR64_SIM --fleet examples/fleet --report examples/fleet-report
                    --work DIR

Replays the removal on every capture of the fleet into DIR and compares report.json,
report.csv and report.html with the committed ones byte for byte. Exit status 0 when all three
are the same, 1 otherwise (with the command that makes them anew).
"""
import argparse
import difflib
import shutil
import subprocess
import sys
from pathlib import Path

REQUEST = "x|0|C:\\Drivers\\Pkg"
FILES = ("report.json", "report.csv", "report.html")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--fleet", required=True, type=Path)
    parser.add_argument("--report", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    run = subprocess.run(
        [args.sim, "--fleet", str(args.fleet), "--report", str(args.work), "--", REQUEST],
        capture_output=True, text=True)
    if run.returncode != 0:
        print(f"lodestar64-sim --fleet exited {run.returncode}:\n{run.stdout}{run.stderr}")
        return 1
    stale = []
    for name in FILES:
        made = (args.work / name).read_bytes()
        committed_path = args.report / name
        committed = committed_path.read_bytes() if committed_path.exists() else b""
        if made == committed:
            continue
        stale.append(name)
        diff = difflib.unified_diff(
            committed.decode(errors="replace").splitlines(),
            made.decode(errors="replace").splitlines(),
            str(committed_path), f"made now: {name}", lineterm="", n=1)
        print("\n".join(list(diff)[:40]))
    if stale:
        print(f"\n{', '.join(stale)} in {args.report} are not what the fleet gives now; make "
              f"them anew with:\n  lodestar64-sim --fleet {args.fleet} --report {args.report} "
              f"-- '{REQUEST}'")
        return 1
    print(f"{args.report}: the same bytes as a fleet run makes now")
    return 0


if __name__ == "__main__":
    sys.exit(main())
