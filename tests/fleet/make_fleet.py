#!/usr/bin/env python3
"""Writes a fleet folder of generated captures, as `lodestar64-sim.exe --capture` writes them.

  make_fleet.py --sample examples/sample-machine.json --out DIR --pcs N
                [--min-infs 5] [--max-infs 300] [--seed S] [--unreadable K] [--pooled]

Each PC is the sample machine with variations: which of the sample's modems are there, attached
or not, under other serial numbers; a driver store (inf-store/) of the sample's OEM INF files and
of other makers' INF files drawn from a shared set (so PCs hold the same files, as a fleet does),
between --min-infs and --max-infs of them; now and then a device whose removal fails, a DPInst that
asks for a restart, or a missing cleaner tool. --unreadable K makes K more captures whose
machine.json is cut short. --pooled writes each distinct file once into DIR/inf-pool/ and links
the captures' copies to it, as `lodestar64-sim --pool-copies` leaves a fleet (for a benchmark
fleet that would not fit the disk otherwise). The same seed writes the same fleet.
"""
import argparse
import base64
import copy
import errno
import hashlib
import json
import os
import random
from pathlib import Path

LIST_HEADER = ("lodestar64-sim capture: the files below were written by the capture; the next "
               "capture into this folder replaces them and leaves every other file alone")
OTHER_INF = ('[Version]\r\nSignature="$Windows NT$"\r\nClass={cls}\r\nProvider=%Mfg%\r\n'
             'DriverVer=01/{day:02d}/2024,{major}.{minor}.0.0\r\n\r\n[Models.NTamd64]\r\n'
             '%D%=Install,{hwid}\r\n')
CLASSES = ["Net", "Display", "Media", "HIDClass", "Ports", "USB", "Bluetooth", "Printer"]


def file_bytes(entry):
    if "text" in entry:
        data = entry["text"].encode("utf-8")
    elif "utf16le" in entry:
        data = (b"\xff\xfe" if entry.get("bom") else b"") + entry["utf16le"].encode("utf-16-le")
    else:
        data = base64.b64decode(entry["base64"])
    return data


def other_infs(count, rng):
    """A fleet's shared set of other makers' INF files: (name stem, bytes)."""
    out = []
    for i in range(count):
        text = OTHER_INF.format(cls=CLASSES[i % len(CLASSES)], day=1 + i % 28, major=1 + i % 9,
                                minor=i, hwid=f"PCI\\VEN_{0x1000 + i:04X}&DEV_{rng.randrange(65536):04X}")
        out.append(text.encode("ascii"))
    return out


class Writer:
    def __init__(self, out, pooled):
        self.out = out
        self.pool = out / "inf-pool" if pooled else None
        if self.pool:
            self.pool.mkdir(parents=True, exist_ok=True)

    def put(self, path, data):
        if not self.pool:
            path.write_bytes(data)
            return
        digest = hashlib.sha256(data).hexdigest()
        for generation in range(1, 100000):  # past the file system's links, as --pool-copies
            pooled = self.pool / (digest if generation == 1 else f"{digest}.{generation}")
            if not pooled.exists():
                pooled.write_bytes(data)
            try:
                os.link(pooled, path)
                return
            except OSError as error:
                if error.errno != errno.EMLINK:
                    raise


def make_pc(sample, name, rng, others, args, writer):
    machine = copy.deepcopy(sample)
    folder = writer.out / name
    store = folder / "inf-store"
    package = folder / "package"
    store.mkdir(parents=True)
    package.mkdir()
    listed = ["capture-notes.txt", "machine.json"]

    # The modems: the sample's, each top-level USB device kept or dropped with its children, the
    # serial numbers of the kept ones changed.
    devices = machine["devices"]
    tops = {d["instance_id"] for d in devices if d["instance_id"].startswith("USB\\VID_")
            and "&MI_" not in d["instance_id"]}
    dropped = {t for t in tops if rng.random() < 0.3}
    renamed = {}
    for top in tops - dropped:
        head, serial = top.rsplit("\\", 1)
        if "&" not in serial:
            renamed[top] = head + "\\" + "".join(rng.choice("0123456789ABCDEF")
                                                 for _ in serial)
    kept = []
    for device in devices:  # parents come before their children
        if device["instance_id"] in dropped or device.get("parent") in dropped:
            dropped.add(device["instance_id"])
            continue
        device["instance_id"] = renamed.get(device["instance_id"], device["instance_id"])
        if "parent" in device:
            device["parent"] = renamed.get(device["parent"], device["parent"])
        if rng.random() < 0.3:
            device["present"] = not device.get("present", True)
        if rng.random() < 0.03:
            device.setdefault("faults", {})["remove"] = 5
        kept.append(device)
    machine["devices"] = kept

    # The files: the store and the package folder go to the mounted copies.
    files = {}
    store_names = []
    for path, entry in machine["files"].items():
        lower = path.lower()
        if lower.startswith("c:\\windows\\inf\\"):
            leaf = path.rsplit("\\", 1)[1]
            writer.put(store / leaf, file_bytes(entry))
            store_names.append(leaf)
            listed.append("inf-store/" + leaf)
        elif lower.startswith("c:\\drivers\\pkg\\"):
            leaf = path.rsplit("\\", 1)[1]
            writer.put(package / leaf, file_bytes(entry))
            listed.append("package/" + leaf)
        else:
            files[path] = entry
    wanted = rng.randint(args.min_infs, args.max_infs)
    sample_infs = sum(1 for n in store_names if n.lower().startswith("oem") and n.endswith(".inf"))
    used = {int(n[3:-4]) for n in store_names if n.lower().startswith("oem") and n.endswith(".inf")}
    number = 0
    for data in rng.sample(others, max(0, min(len(others), wanted - sample_infs))):
        while number in used:
            number += 1
        used.add(number)
        leaf = f"oem{number}.inf"
        writer.put(store / leaf, data)
        listed.append("inf-store/" + leaf)
    if rng.random() < 0.05:
        files["C:\\Program Files\\Lodestar\\dpinst64.exe"]["exit_code"] = 0x40000000
    if rng.random() < 0.03:
        del files["C:\\Program Files\\Lodestar\\Vxdclr64.exe"]
    machine["files"] = files
    machine["mounts"] = {"C:\\Windows\\Inf": "inf-store", "C:\\Drivers\\Pkg": "package"}
    (folder / "machine.json").write_text(json.dumps(machine, indent=2) + "\n")
    (folder / "capture-notes.txt").write_text("")
    (folder / "capture-files.txt").write_text(LIST_HEADER + "\n" + "".join(
        line + "\n" for line in sorted(listed)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sample", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pcs", type=int, required=True)
    parser.add_argument("--min-infs", type=int, default=5)
    parser.add_argument("--max-infs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--unreadable", type=int, default=0)
    parser.add_argument("--pooled", action="store_true")
    args = parser.parse_args()
    sample = json.loads(Path(args.sample).read_text())
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(args.seed)
    others = other_infs(max(args.max_infs * 2, 16), rng)
    writer = Writer(out, args.pooled)
    width = len(str(args.pcs + args.unreadable))
    for i in range(args.pcs):
        make_pc(sample, f"pc-{i + 1:0{width}d}", random.Random(args.seed * 1000003 + i), others,
                args, writer)
    for i in range(args.unreadable):
        folder = out / f"pc-{args.pcs + i + 1:0{width}d}"
        folder.mkdir()
        (folder / "machine.json").write_text('{"devices": [')


if __name__ == "__main__":
    main()
