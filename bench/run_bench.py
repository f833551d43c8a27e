#!/usr/bin/env python3
"""The simulator's benchmark set in one command: scripts/bench runs it.

Each figure is the CPU time (user + sys) of whole processes, taken from the kernel's accounting of
each finished child; two commands are run in turn (A B A B ...) and their ratio is taken pair by
pair, so a drift of the machine's speed hits both sides of a pair alike. Medians are printed.

  run_bench.py [--bin DIR] [--baseline DIR] [--runs N] [--work DIR] [--generator FILE]

--bin and --baseline are build folders (build/native layout). With --baseline every figure is
taken for both builds in the same run and printed side by side.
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
VENDOR_INF = (
    '[Version]\r\nSignature="$Windows NT$"\r\nClass=Modem\r\nProvider=%Mfg%\r\n\r\n'
    '[Models.NTamd64]\r\n%M%=Modem,USB\\VID_3E8A&PID_90B1&MI_02\r\n'
)
OTHER_INF = (
    '[Version]\r\nSignature="$Windows NT$"\r\nClass=Net\r\nProvider=%Mfg%\r\n\r\n'
    '[Models.NTamd64]\r\n%D%=Install,PCI\\VEN_8086&DEV_15F3\r\n'
)


class Build:
    def __init__(self, folder):
        self.folder = Path(folder).resolve()
        self.sim = self.folder / "installer" / "lodestar64-sim"
        self.bench = self.folder / "bench" / "lodestar-bench"
        for program in (self.sim, self.bench):
            if not os.access(program, os.X_OK):
                sys.exit(f"run_bench: {program} is missing; build the native preset first")


def run_once(command):
    """CPU seconds (user + sys) of one run of command."""
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(command, stdout=null, stderr=null)
        _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode < 0:
        sys.exit(f"run_bench: {command[0]} ended by signal {-process.returncode}")
    return usage.ru_utime + usage.ru_stime


def peak_kib(command):
    """Peak resident memory in KiB of one run of command, as /usr/bin/time reports it (a child
    of this script would also count the memory it had before it started the command)."""
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                       stdout=null, stderr=null, check=False)
        return int(report.read().split()[-1])


def paired(a, b, runs):
    """Medians of A's and B's CPU time and of the pairwise ratio A/B."""
    run_once(a)
    run_once(b)
    times_a, times_b, ratios = [], [], []
    for _ in range(runs):
        ta = run_once(a)
        tb = run_once(b)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / max(tb, 1e-4))
    return {
        "a": statistics.median(times_a),
        "b": statistics.median(times_b),
        "ratio": statistics.median(ratios),
    }


# ---- inputs ----


def corpus(work, generator, count):
    folder = work / f"infs-{count}"
    done = folder / ".complete"
    if not done.exists():
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run([sys.executable, str(generator), str(folder), str(count)], check=True)
        done.touch()
    return folder


def sample_machine():
    with open(REPO / "examples" / "sample-machine.json", encoding="utf-8") as f:
        return json.load(f)


def without_store(machine):
    machine["files"] = {
        path: entry
        for path, entry in machine["files"].items()
        if not path.lower().startswith("c:\\windows\\inf\\")
    }
    return machine


def write_machine(path, machine):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(machine, f)
    return path


def device(instance_id, parent=None, present=True):
    hardware_id = instance_id.rsplit("\\", 1)[0]
    out = {"instance_id": instance_id, "hardware_ids": [hardware_id], "present": present}
    if parent:
        out["parent"] = parent
    return out


def machine_removal_devices(work, n):
    machine = sample_machine()
    for k in range(n):
        ours = k % 100 == 3
        hwid = "USB\\VID_3E8A&PID_90B1&MI_00" if ours else f"PCI\\VEN_8086&DEV_{1000 + k % 9000}"
        machine["devices"].append(device(f"{hwid}\\{k}&BENCH", present=k % 3 != 0))
    return write_machine(work / f"removal-devices-{n}.json", machine)


def machine_hub_children(work, n):
    machine = sample_machine()
    hub = "USB\\ROOT_HUB30\\4&2A4B3D1E&0&0"
    for k in range(n):
        machine["devices"].append(device(f"USB\\VID_0BDA&PID_{k % 65536:04X}\\{k}&HUB", hub))
    return write_machine(work / f"hub-children-{n}.json", machine)


def machine_store_files(work, n):
    machine = without_store(sample_machine())
    for k in range(n):
        machine["files"][f"C:\\Windows\\Inf\\oem{k + 100}.inf"] = {
            "text": VENDOR_INF if k % 50 == 7 else OTHER_INF
        }
    return write_machine(work / f"store-files-{n}.json", machine)


def machine_mounted_removals(work, n):
    folder = work / f"removable-store-{n}"
    if not (folder / ".complete").exists():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for k in range(n):
            (folder / f"oem{k + 100}.inf").write_bytes(
                (VENDOR_INF if k % 4 == 0 else OTHER_INF).encode()
            )
        (folder / ".complete").touch()
    machine = without_store(sample_machine())
    machine["mounts"] = {"C:\\Windows\\Inf": str(folder.resolve())}
    return write_machine(work / f"mounted-removals-{n}.json", machine)


def machine_one_inf(work, name, inf):
    machine = without_store(sample_machine())
    machine["files"]["C:\\Windows\\Inf\\oem100.inf"] = {"text": inf}
    return write_machine(work / f"{name}.json", machine)


def machine_sections(work, n):
    body = [VENDOR_INF]
    for k in range(n):
        body.append(f"[Section{k}]\r\nKey{k}=Value{k}\r\n")
    return machine_one_inf(work, f"sections-{n}", "".join(body))


def machine_strings(work, n):
    body = [VENDOR_INF, "[Install]\r\n"]
    body += [f"Line{k}=%Str{k}%\r\n" for k in range(n)]
    body.append("[Strings]\r\n")
    body += [f'Str{k}="Text {k}"\r\n' for k in range(n)]
    return machine_one_inf(work, f"strings-{n}", "".join(body))


def machine_chain(work, n):
    machine = sample_machine()
    parent = None
    for k in range(n):
        instance_id = f"USB\\VID_0BDA&PID_5411\\{k}&CHAIN"
        machine["devices"].append(device(instance_id, parent))
        parent = instance_id
    return write_machine(work / f"chain-{n}.json", machine)


def machine_big_inf(work):
    """A store of one removable INF of 3 MB, which the cleaner parses."""
    folder = work / "big-inf-store"
    if not (folder / ".complete").exists():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        body, k = [VENDOR_INF], 0
        while sum(map(len, body)) < 3 * 1024 * 1024:
            if k % 400 == 0:
                body.append(f"[Install_{k // 400}.NT]\r\nAddReg=Reg_{k // 400}\r\n")
            body.append(f"HKR,Parameters,Value{k},0x00010001,%Str{k % 50}%\r\n")
            k += 1
        body.append("[Strings]\r\n" + "".join(f'Str{k}="Text {k}"\r\n' for k in range(50)))
        (folder / "oem100.inf").write_bytes("".join(body).encode())
        (folder / ".complete").touch()
    machine = without_store(sample_machine())
    machine["mounts"] = {"C:\\Windows\\Inf": str(folder.resolve())}
    return write_machine(work / "big-inf.json", machine)


def machine_install_over(work, store):
    machine = without_store(sample_machine())
    machine["mounts"] = {"C:\\Windows\\Inf": str(store.resolve())}
    return write_machine(work / "install-over-store.json", machine)


def system_calls(command):
    """Calls of each kind one run of command makes, as strace -c -f counts them."""
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        subprocess.run(["strace", "-f", "-c", "-o", report.name] + command,
                       stdout=null, stderr=null, check=False)
        counts = {}
        for line in report.read().splitlines():
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
        return counts


def print_system_calls(builds, files, rows):
    """The stat, open and read calls per file of each row's command: a function of the build, or
    one command for all builds (grep)."""
    if not rows:
        return
    if shutil.which("strace") is None:
        print("system calls: strace is missing")
        return
    kinds = (
        ("newfstatat", "fstat", "stat", "lstat", "statx"),
        ("openat", "open"),
        ("read", "pread64"),
    )
    title = "system calls per file of the store: stat / open / read"
    print(f"{title:58}" + "".join(f"{label:>18}" for label, _ in builds))
    for name, command in rows:
        cells = []
        for _, build in builds if callable(command) else builds[:1]:
            counts = system_calls(command(build) if callable(command) else command)
            cells.append(" / ".join(
                f"{sum(counts.get(call, 0) for call in calls) / files:.1f}" for calls in kinds))
        print(f"{name:58}" + "".join(f"{cell:>18}" for cell in cells), flush=True)


# ---- the set ----

INSTALL = "i|0|C:\\Drivers\\Pkg"

DOUBLING = [
    # name, machine writer, N: each is an install run, whose purge cleans devices and the INF
    # store in removal mode
    ("removal-mode device pass", machine_removal_devices, 10000),
    ("rescan below one hub", machine_hub_children, 10000),
    ("INF files given as machine files", machine_store_files, 1000),
    ("removal over a mounted store", machine_mounted_removals, 2000),
    ("one INF with many sections", machine_sections, 10000),
    ("many [Strings] references", machine_strings, 10000),
    ("machine file with a deep parent chain", machine_chain, 2000),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(REPO / "build" / "native"))
    parser.add_argument("--baseline", help="a second build folder, measured alongside")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=str(REPO / "build" / "bench-data"))
    parser.add_argument("--generator", default=str(REPO.parent / "shared" / "bench" / "gen_infs.py"))
    parser.add_argument("--only", help="run only the figures whose name contains this text")
    options = parser.parse_args()

    builds = [("after", Build(options.bin))]
    if options.baseline:
        builds.insert(0, ("before", Build(options.baseline)))
    work = Path(options.work)
    work.mkdir(parents=True, exist_ok=True)
    generator = Path(options.generator)
    if not generator.exists():
        sys.exit(f"run_bench: corpus generator {generator} is missing (--generator FILE)")
    runs = options.runs
    wanted = lambda name: not options.only or options.only in name

    store = corpus(work, generator, 5000)
    small = corpus(work, generator, 10)
    grep = ["grep", "-l", "-F", "-e", "VID_3E8A", "-e", "VID_6B1D", "-r", str(store)]
    plain_read = ["sh", "-c", 'cat "$0"/*.inf >/dev/null', str(store)]
    install_machine = machine_install_over(work, store)

    print(f"CPU time (user+sys) of whole processes, A/B paired, median of {runs} pairs")
    header = f"{'figure':58}" + "".join(f"{label:>12}" for label, _ in builds)
    print(header)

    def row(name, measure, unit="x"):
        if not wanted(name):
            return
        cells = []
        for _, build in builds:
            value = measure(build)
            cells.append(f"{value:>11.2f}{unit}" if unit == "x" else f"{value:>10.1f}{unit}")
        print(f"{name:58}" + "".join(cells), flush=True)

    row("INF pass / grep (5,000 files)",
        lambda b: paired([str(b.bench), "inf", str(store)], grep, runs)["ratio"])
    row("INF pass / plain read of the same bytes",
        lambda b: paired([str(b.bench), "inf", str(store)], plain_read, runs)["ratio"])
    row("install run over the mounted store / grep",
        lambda b: paired([str(b.sim), "--machine", str(install_machine), "--", INSTALL], grep,
                         runs)["ratio"])

    print_system_calls(builds, 5000, [
        (name, command) for name, command in [
            ("grep -l -F (5,000 files)", grep),
            ("INF pass (5,000 files)", lambda b: [str(b.bench), "inf", str(store)]),
            ("install run over the mounted store",
             lambda b: [str(b.sim), "--machine", str(install_machine), "--", INSTALL]),
        ] if wanted(f"system calls: {name}")
    ])

    peaks = {}

    def peak(b, folder):
        key = (str(b.folder), str(folder))
        if key not in peaks:
            peaks[key] = max(peak_kib([str(b.bench), "inf", str(folder)]) for _ in range(3))
        return peaks[key] / 1024

    row("INF pass peak memory, 10 files (MiB)", lambda b: peak(b, small), " M")
    row("INF pass peak memory, 5,000 files (MiB)", lambda b: peak(b, store), " M")
    row("  difference (MiB)", lambda b: peak(b, store) - peak(b, small), " M")
    big_inf = machine_big_inf(work)

    def install_peak(b):
        return max(peak_kib([str(b.sim), "--machine", str(big_inf), "--", INSTALL])
                   for _ in range(3)) / 1024

    row("install run parsing one 3 MB INF, peak memory (MiB)", install_peak, " M")
    row("device pass 100k / 10k devices",
        lambda b: paired([str(b.bench), "devices", "100000"], [str(b.bench), "devices", "10000"],
                         max(3, runs // 2))["ratio"])

    print("doubling ratios: CPU time at 2N / at N (2 is linear)")
    for name, writer, n in DOUBLING:
        if not wanted(f"{name} (N={n})"):
            continue
        small_machine, large_machine = writer(work, n), writer(work, 2 * n)
        row(f"{name} (N={n})",
            lambda b: paired([str(b.sim), "--machine", str(large_machine), "--", INSTALL],
                             [str(b.sim), "--machine", str(small_machine), "--", INSTALL],
                             runs)["ratio"])


if __name__ == "__main__":
    started = time.monotonic()
    main()
    print(f"({time.monotonic() - started:.0f} s)")
