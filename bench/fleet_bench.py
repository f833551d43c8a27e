#!/usr/bin/env python3
"""The fleet's benchmark: scripts/bench fleet runs it.

  fleet_bench.py [--bin DIR] [--work DIR] [--pcs N] [--runs R] [--request ARG]

Generates a fleet of N captures (10,000 unless given; tests/fleet/make_fleet.py: the sample
machine's devices with variations, 5 to 300 store INF files each, each file kept once as
--pool-copies keeps it) and the fleets of its first N/2 and N/10 captures, once, into
build/bench-data/fleet-*. Then, each in turn R times (A B A B ...), medians printed:

- wall time of `lodestar64-sim --fleet --jobs 2` against `lodestar64-sim --machine` once per
  capture under `xargs -P 2` (the same captures, the same request);
- parallel efficiency from 1 to 2 jobs: T(1 job) / (2 T(2 jobs));
- peak memory at N against N/10 captures, and wall time at N against N/2;
- the fleet folder's size with each file once against the plain captures (du).
Figures are whole processes (wall time, CPU as user + system of the children); nothing is judged.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def timed(command, shell=False):
    """Wall seconds and CPU seconds (user + system of the children) of one run."""
    before = os.times()
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        subprocess.run(command, shell=shell, stdout=null, stderr=null, check=False)
    wall = time.monotonic() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system -
                                                          before.children_system)
    return wall, cpu


def peak_kib(command):
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                       stdout=null, stderr=null, check=False)
        return int(report.read().split()[-1])


def make_fleets(sim_sample, work, pcs):
    """The fleets of `pcs` captures, of its first half and of its first tenth (the same seed
    writes the same first captures), each written once."""
    folders = {}
    for size in (pcs, pcs // 2, pcs // 10):
        folders[size] = work / f"fleet-{size}"
        marker = work / f"fleet-{size}.done"
        if marker.exists():
            continue
        shutil.rmtree(folders[size], ignore_errors=True)
        print(f"fleet bench: writing {size} captures into {folders[size]} ...", flush=True)
        subprocess.run([sys.executable, str(REPO / "tests" / "fleet" / "make_fleet.py"),
                        "--sample", sim_sample, "--out", str(folders[size]), "--pcs", str(size),
                        "--min-infs", "5", "--max-infs", "300", "--pooled"], check=True)
        marker.write_text("")
    return folders


def du_kib(folder, count_links):
    flags = ["-sk"] + (["--count-links"] if count_links else [])
    return int(subprocess.run(["du", *flags, str(folder)], capture_output=True, text=True,
                              check=True).stdout.split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(REPO / "build" / "native"))
    parser.add_argument("--work", default=str(REPO / "build" / "bench-data"))
    parser.add_argument("--pcs", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--request", default="i|0|C:\\Drivers\\Pkg")
    args = parser.parse_args()
    sim = str(Path(args.bin).resolve() / "installer" / "lodestar64-sim")
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    folders = make_fleets(str(REPO / "examples" / "sample-machine.json"), work, args.pcs)
    big, half, tenth = args.pcs, args.pcs // 2, args.pcs // 10
    report = work / "fleet-report"

    def fleet(size, jobs):
        return [sim, "--fleet", str(folders[size]), "--jobs", str(jobs), "--report", str(report),
                "--", args.request]

    def one_by_one(size):
        quoted = args.request.replace("'", "'\\''")
        return (f"ls -d {folders[size]}/pc-*/ | xargs -P 2 -I{{}} {sim} --machine "
                f"{{}}machine.json -- '{quoted}'")

    rows = {}
    for _ in range(args.runs):
        for name, command, shell in (
                ("fleet --jobs 2", fleet(big, 2), False),
                ("xargs -P 2 --machine", one_by_one(big), True),
                ("fleet --jobs 1", fleet(big, 1), False),
                (f"fleet --jobs 2 at {half}", fleet(half, 2), False)):
            wall, cpu = timed(command, shell)
            rows.setdefault(name, []).append((wall, cpu))
            print(f"  {name}: {wall:.2f} s wall, {cpu:.2f} s CPU", flush=True)

    def median(name, index=0):
        return statistics.median(run[index] for run in rows[name])

    ratios = [a[0] / b[0] for a, b in zip(rows["fleet --jobs 2"], rows["xargs -P 2 --machine"])]
    efficiency = [one[0] / (2 * two[0])
                  for one, two in zip(rows["fleet --jobs 1"], rows["fleet --jobs 2"])]
    doubling = [a[0] / b[0] for a, b in zip(rows["fleet --jobs 2"], rows[f"fleet --jobs 2 at {half}"])]
    memory_big = peak_kib(fleet(big, 2))
    memory_tenth = peak_kib(fleet(tenth, 2))
    pooled, plain = du_kib(folders[big], False), du_kib(folders[big], True)
    figures = {
        "pcs": big,
        "request": args.request,
        "runs": args.runs,
        "wall_s": {name: median(name) for name in rows},
        "cpu_s": {name: median(name, 1) for name in rows},
        "fleet_vs_xargs": statistics.median(ratios),
        "parallel_efficiency_1_to_2": statistics.median(efficiency),
        f"time_{big}_vs_{half}": statistics.median(doubling),
        "peak_kib": {str(big): memory_big, str(tenth): memory_tenth},
        f"memory_{big}_vs_{tenth}": memory_big / memory_tenth,
        "folder_kib": {"one_copy_each": pooled, "plain": plain},
        "folder_ratio": pooled / plain,
    }
    print(f"fleet bench ({big} captures, request {args.request}, {args.runs} runs, medians):")
    print(f"  --fleet --jobs 2 / xargs -P 2 --machine: {figures['fleet_vs_xargs']:.2f} "
          f"(wall {median('fleet --jobs 2'):.1f} s / {median('xargs -P 2 --machine'):.1f} s)")
    print(f"  parallel efficiency 1 -> 2 jobs: {figures['parallel_efficiency_1_to_2']:.2f}")
    print(f"  time at {big} / at {half}: {figures[f'time_{big}_vs_{half}']:.2f}")
    print(f"  peak memory at {big} / at {tenth}: {figures[f'memory_{big}_vs_{tenth}']:.2f} "
          f"({memory_big} KiB / {memory_tenth} KiB)")
    print(f"  fleet folder, one copy of each file / plain: {pooled} KiB / {plain} KiB "
          f"= {figures['folder_ratio']:.3f}")
    (work / "fleet-bench.json").write_text(json.dumps(figures, indent=2) + "\n")


if __name__ == "__main__":
    main()
