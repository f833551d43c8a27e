#!/usr/bin/env python3
"""lodestar64-sim --fleet, --shard and --merge-reports, run as a user runs them.

  fleet_test.py --sim LODESTAR64_SIM --sample examples/sample-machine.json --work DIR

A generated fleet (make_fleet.py) with captures that cannot be read:
- each row of the report is what a replay of that capture alone (--machine, --journal) did:
  exit code, devices removed, INF copies deleted, tools started, restart needed;
- a capture that cannot be read is a row with its reason and the status is 1;
- the report is the same bytes with one worker or many, and the merge of N shards is the
  unsharded report byte for byte, for several N; the shards are disjoint and cover the fleet;
- overlapping shards, shards of other arguments and bad options are refused with status 64.
Exit status 0 when all hold, 1 otherwise.
"""
import argparse
import csv
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REMOVE = "x|0|C:\\Drivers\\Pkg"
INSTALL = "i|0|C:\\Drivers\\Pkg"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run(sim, *args, cwd=None):
    return subprocess.run([sim, *args], capture_output=True, text=True, cwd=cwd)


def report_bytes(folder):
    return {name: (folder / name).read_bytes()
            for name in ("report.json", "report.csv", "report.html")}


def replay_alone(sim, capture, argument, work):
    journal = work / "alone.json"
    result = run(sim, "--machine", str(capture / "machine.json"), "--journal", str(journal),
                 "--", argument)
    return result.returncode, json.loads(journal.read_text())


def files_of(folder):
    """Every regular file below folder: its bytes and its inode."""
    out = {}
    for path in sorted(folder.rglob("*")):
        if path.is_file() and not path.is_symlink():
            out[str(path.relative_to(folder))] = (path.read_bytes(), path.stat().st_ino)
    return out


def check_pool(sim, sample, work):
    """--pool-copies converts a fleet in place: nothing lost, replays equal, each copy once."""
    fleet = work / "pool-fleet"
    subprocess.run([sys.executable, str(HERE / "make_fleet.py"), "--sample", sample, "--out",
                    str(fleet), "--pcs", "12", "--max-infs", "40"], check=True)
    # Files no capture listed: a note of the admin's and a file beside a capture's copies.
    (fleet / "pc-01" / "notes.txt").write_text("mine\n")
    (fleet / "pc-02" / "inf-store" / "extra.inf").write_text("[Version]\n")
    # What a stopped run leaves in the pool is cleared.
    (fleet / "inf-pool").mkdir()
    (fleet / "inf-pool" / "0123.partial").write_text("left over")
    before = files_of(fleet)
    report = work / "pool-before"
    run(sim, "--fleet", str(fleet), "--report", str(report), "--", REMOVE)

    result = run(sim, "--pool-copies", str(fleet))
    check(result.returncode == 0, f"--pool-copies: {result.returncode} {result.stderr}")
    after = files_of(fleet)
    for name, (data, inode) in before.items():
        if name.startswith("inf-pool"):
            continue
        check(name in after and after[name][0] == data, f"{name} lost or changed")
    for name in ("pc-01/notes.txt", "pc-02/inf-store/extra.inf"):
        check(after[name][1] == before[name][1], f"{name}, not a capture's, was replaced")
    pooled = {name for name in after if name.startswith("inf-pool/")}
    check(not any(name.endswith(".partial") for name in pooled), "a partial file stays")
    distinct = {data for name, (data, _) in before.items()
                if "/" in name and name.split("/")[1] in ("inf-store", "package")
                and not name.endswith("extra.inf")}
    check(len(pooled) == len(distinct), f"{len(pooled)} files in the pool, {len(distinct)} distinct")
    copies = [name for name in after if name.count("/") == 2 and not name.endswith("extra.inf")]
    check(all(os.stat(fleet / name).st_nlink > 1 for name in copies), "a copy not linked")
    again = work / "pool-after"
    run(sim, "--fleet", str(fleet), "--report", str(again), "--", REMOVE)
    check(report_bytes(again) == report_bytes(report), "the replays changed with the pool")
    result = run(sim, "--pool-copies", str(fleet))
    check(result.returncode == 0 and " 0 now linked" in result.stdout,
          f"a second --pool-copies: {result.stdout}")
    check(files_of(fleet) == after, "a second --pool-copies changed files")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    sim = os.path.abspath(args.sim)
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    fleet = work / "fleet"
    subprocess.run([sys.executable, str(HERE / "make_fleet.py"), "--sample", args.sample,
                    "--out", str(fleet), "--pcs", "24", "--max-infs", "30", "--unreadable", "2"],
                   check=True)
    # A capture one level further down, and a folder that holds no capture.
    (fleet / "site-b").mkdir()
    shutil.copytree(fleet / "pc-01", fleet / "site-b" / "pc-01")
    (fleet / "empty").mkdir()

    for argument in (REMOVE, INSTALL):
        whole = work / "whole"
        result = run(sim, "--fleet", str(fleet), "--report", str(whole), "--jobs", "4", "--",
                     argument)
        check(result.returncode == 1, f"{argument}: status {result.returncode} with two "
              f"unreadable captures: {result.stderr}")
        report = json.loads((whole / "report.json").read_text())
        names = [pc["name"] for pc in report["pcs"]]
        expected = sorted([f"pc-{i:02d}" for i in range(1, 27)] + ["site-b/pc-01"])
        check(names == expected, f"{argument}: rows {names}")
        check(report["arguments"] == [argument], f"arguments {report['arguments']}")
        for pc in report["pcs"]:
            name = pc["name"]
            if name in ("pc-25", "pc-26"):
                check(pc["status"] == "unreadable" and pc["exit_code"] is None and
                      pc["reason"].startswith(name + "/machine.json: "),
                      f"{name}: unreadable row {pc}")
                continue
            code, journal = replay_alone(sim, fleet / name, argument, work)
            check(pc["status"] == "replayed" and pc["exit_code"] == code,
                  f"{argument} {name}: exit {pc['exit_code']} in the report, {code} alone")
            check([d["instance_id"] for d in pc["devices_removed"]] ==
                  [d["instance_id"] for d in journal["device_removals"]],
                  f"{argument} {name}: devices removed differ")
            check([f["path"] for f in pc["inf_copies_deleted"]] ==
                  [f["path"] for f in journal["file_deletions"]
                   if f["path"].lower().endswith(".inf")],
                  f"{argument} {name}: INF copies deleted differ")
            check([t["command_line"] for t in pc["tools_started"]] ==
                  [p["command_line"] for p in journal["process_starts"] if p["started"]],
                  f"{argument} {name}: tools started differ")
            check(pc["restart_needed"] == journal["restart_needed"],
                  f"{argument} {name}: restart needed differs")
        rows = list(csv.DictReader((whole / "report.csv").open(newline="")))
        check([row["name"] for row in rows] == expected, "CSV rows")
        check(all(int(row["devices_removed"]) == len(pc["devices_removed"])
                  for row, pc in zip(rows, report["pcs"])), "CSV counts")
        totals = report["totals"]
        check(totals["captures"] == 27 and totals["not_replayed"] == 2 and
              sum(totals["exit_codes"].values()) == 25, f"totals {totals}")

        one = work / "one"
        run(sim, "--fleet", str(fleet), "--report", str(one), "--jobs", "1", "--", argument)
        check(report_bytes(one) == report_bytes(whole), f"{argument}: --jobs 1 and 4 differ")

        for count in (1, 2, 3, 7):
            shards = []
            seen = []
            for index in range(count):
                shard = work / f"shard-{count}-{index}"
                result = run(sim, "--fleet", str(fleet), "--report", str(shard), "--shard",
                             f"{index}/{count}", "--", argument)
                check(result.returncode in (0, 1), f"shard {index}/{count}: {result.stderr}")
                seen += [pc["name"] for pc in
                         json.loads((shard / "report.json").read_text())["pcs"]]
                shards.append(str(shard))
            check(sorted(seen) == expected, f"{count} shards do not cover the fleet once: {seen}")
            merged = work / f"merged-{count}"
            result = run(sim, "--merge-reports", str(merged), *shards)
            check(result.returncode == 1, f"merge of {count}: status {result.returncode}")
            check(report_bytes(merged) == report_bytes(whole),
                  f"{argument}: the merge of {count} shards is not the whole report")

    # Refusals: overlapping shards, other arguments, bad options.
    refused = [
        ("--merge-reports", str(work / "m"), str(work / "shard-2-0"), str(work / "shard-2-0")),
        ("--merge-reports", str(work / "m"), str(work / "shard-2-0"), str(work / "nothing")),
        ("--fleet", str(fleet), "--shard", "2/2", "--", REMOVE),
        ("--fleet", str(fleet), "--shard", "x", "--", REMOVE),
        ("--fleet", str(fleet), "--jobs", "0", "--", REMOVE),
        ("--fleet", str(fleet)),
        ("--fleet", str(fleet), "--machine", "pc.json", "--", REMOVE),
        ("--jobs", "2", "--", REMOVE),
        ("--fleet", str(work / "no-such-folder"), "--", REMOVE),
    ]
    other = work / "other-arguments"
    run(sim, "--fleet", str(fleet), "--report", str(other), "--shard", "1/2", "--", REMOVE)
    refused.append(("--merge-reports", str(work / "m"), str(work / "shard-2-0"), str(other)))
    for command in refused:
        result = run(sim, *command)
        check(result.returncode == 64 and result.stderr.startswith("lodestar64-sim: "),
              f"{command}: status {result.returncode}, {result.stderr!r}")

    # A fleet of readable captures only: status 0. A name a spreadsheet would run is defused.
    clean = work / "clean"
    shutil.copytree(fleet / "pc-01", clean / "=cmd")
    result = run(sim, "--fleet", str(clean), "--", REMOVE)
    check(result.returncode == 0, f"clean fleet: status {result.returncode}: {result.stderr}")
    check("\n'=cmd," in (clean / "report.csv").read_text(), "a formula-like name in the CSV")
    check(result.stdout.startswith("fleet: 1 capture: 1 replayed"), f"stdout {result.stdout!r}")
    empty = work / "no-captures"
    empty.mkdir()
    result = run(sim, "--fleet", str(empty), "--", REMOVE)
    check(result.returncode == 1 and "no capture" in result.stderr, "a fleet of no capture")

    check_pool(sim, args.sample, work)

    print(f"fleet test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
