#!/usr/bin/env python3
"""The preview under Wine: lodestar64-sim.exe --live and --capture on a prepared prefix, and the
replay of the capture with the Linux lodestar64-sim.

A prefix is prepared as for the install and removal runs (devices with interfaces, service
values, stale OEM INF files, a package folder, stand-in tools that log every start). The checks:
  - a --live run changes nothing in the prefix: the files under drive_c and the registry hives
    are the same afterwards, and no tool is started;
  - the capture folder holds machine.json, the INF store's oem*.inf/.PNF files and the package
    folder's files, and nothing else of the prefix;
  - the Linux simulator on the capture gives the same standard output, exit code, debug lines
    and journal as the --live run that wrote it;
  - with --validate-machine, the capture's machine.json validates against the machine-file
    schema.
Same command line as wine_suite.py, plus --native-sim (the Linux lodestar64-sim).
"""

import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
import install_removal_suite as runs  # noqa: E402
import wine_suite  # noqa: E402
import winelab  # noqa: E402
from wine_suite import INSTALLER_DIR, Checks  # noqa: E402

PREVIEW = INSTALLER_DIR + r"\lodestar64-sim.exe"
USAGE_ERROR = 64
# The run on the prepared prefix's capture answers as Wine 8 does: it removes none of the
# devices (Wine's SetupDiSetClassInstallParamsW is a stub), so it fails.
CAPTURED_RUN_EXIT = 1


def prepare_prefix(suite, prefix):
    devices = "".join(
        runs.device_reg(instance_id, runs.USB_CLASS, "Device " + instance_id.split("\\")[-1],
                        hardware_ids, compatible_ids)
        for instance_id, hardware_ids, compatible_ids, _, _ in runs.INSTALL_DEVICES)
    devices += "".join(
        runs.device_reg(instance_id, device_class, "Device", [instance_id.rsplit("\\", 1)[0]],
                        interfaces=interfaces)
        for instance_id, device_class, interfaces in runs.REMOVAL_DEVICES)
    services = (runs.service_reg("vxusbser", **{runs.SUSPEND_VALUE: 1, runs.WAKE_VALUE: 1,
                                                "Start": 3})
                + runs.service_reg("vxusbnet", **{runs.SUSPEND_VALUE: 5, "Start": 3}))
    runs.prepare(suite, prefix, devices + services)
    prefix.copy_file(suite.stand_in, runs.PNPUTIL)
    for name, content, _ in runs.INF_STORE:
        prefix.write_file(runs.INF_DIR + "\\" + name, content)
    prefix.write_file(runs.INF_DIR + r"\oem1.PNF", b"precompiled")
    prefix.copy_file(suite.preview, PREVIEW)


def prefix_state(prefix):
    """What a run could change: every file under drive_c (size, time, and the bytes of small
    files) and the registry hives as the stopped server wrote them."""
    prefix.flush()
    files = {}
    drive = prefix.path / "drive_c"
    for root, _, names in os.walk(drive):
        for name in names:
            path = Path(root) / name
            stat = path.lstat()
            digest = (hashlib.sha256(path.read_bytes()).hexdigest()
                      if path.is_file() and stat.st_size < 1 << 20 else None)
            files[str(path.relative_to(drive))] = (stat.st_size, stat.st_mtime_ns, digest)
    hives = {name: hive_content((prefix.path / name).read_bytes())
             for name in ("system.reg", "user.reg", "userdef.reg")}
    return files, hives


# Wine's hives give each key its last write time, and Wine's display driver writes its driver
# date afresh whenever the server starts; neither is a change made by a run.
KEY_TIME = re.compile(r"^(\[.*\]) \d+$")
WINE_OWN_LINES = ("#time=", '"DriverDateData"=')


def hive_content(hive):
    return [KEY_TIME.sub(r"\1", line) for line in hive.decode("latin-1").splitlines()
            if not line.startswith(WINE_OWN_LINES)]


def run_preview(prefix, options, request=None):
    """lodestar64-sim.exe under Wine; (exit code, stdout without CR, debug lines, other stderr
    lines, tools started)."""
    arguments = [*options, "--", request] if request is not None else options
    result = prefix.run(PREVIEW, arguments, cwd=INSTALLER_DIR)
    return split_run(result.exit_code, result.stdout, result.stderr) + (result.tool_log,)


def split_run(exit_code, stdout, stderr):
    lines = stderr.replace("\r", "").splitlines()
    debug = [line for line in lines if line.startswith("debug: ")]
    other = [line for line in lines if not line.startswith("debug: ")]
    return exit_code, stdout.replace("\r", ""), debug, other


def replay(native_sim, machine_file, journal, request):
    result = subprocess.run([str(native_sim), "--machine", str(machine_file), "--journal",
                             str(journal), "--", request], capture_output=True, timeout=60)
    return split_run(result.returncode, result.stdout.decode(), result.stderr.decode())


# What the capture must have read from the prepared prefix.
INTERFACE_NAMES = {runs.NET_INTERFACE: "net", runs.MODEM_INTERFACE: "modem",
                   runs.COMPORT_INTERFACE: "comport", runs.USB_DEVICE_INTERFACE: "usb_device"}
CAPTURED_TOOLS = {
    INSTALLER_DIR: {"directory": True},
    INSTALLER_DIR + r"\dpinst64.exe": {"tool": "dpinst"},
    INSTALLER_DIR + r"\Vxdclr64.exe": {"tool": "cleaner"},
    r"C:\Windows\system32\pnputil.exe": {"tool": "pnputil"},
    r"C:\Windows\system32\cmd.exe": {"tool": "cmd"},
}


def check_captured_machine(checks, what, machine):
    checks.equal(f"{what}: program", machine["system"]["program"], wine_suite.INSTALLER)
    checks.equal(f"{what}: current folder", machine["system"]["current_dir"], INSTALLER_DIR)
    # Read under Wine: replays give Wine's answers.
    checks.equal(f"{what}: behaves like", machine["system"].get("behaves_like"), "wine8")
    # Only the values the installer deletes, not the services' other values.
    services = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\"
    checks.equal(f"{what}: registry", machine["registry"], {
        services + "vxusbser": {runs.SUSPEND_VALUE: 1, runs.WAKE_VALUE: 1},
        services + "vxusbnet": {runs.SUSPEND_VALUE: 5}})
    checks.equal(f"{what}: tools", machine["files"], CAPTURED_TOOLS)
    devices = {device["instance_id"]: device for device in machine["devices"]}
    for instance_id, _, interfaces in runs.REMOVAL_DEVICES:
        device = devices.get(instance_id.upper(), {})
        checks.equal(f"{what}: interfaces of {instance_id}", device.get("interfaces", []),
                     [name for guid, name in INTERFACE_NAMES.items() if guid in interfaces])
    removal_ids = {instance_id for instance_id, _, _ in runs.REMOVAL_DEVICES}
    for instance_id, hardware_ids, compatible_ids, _, _ in runs.INSTALL_DEVICES:
        if instance_id in removal_ids:
            continue  # imported again, with the removal devices' IDs
        device = devices.get(instance_id.upper(), {})
        checks.equal(f"{what}: IDs of {instance_id}",
                     (device.get("hardware_ids"), device.get("compatible_ids")),
                     (hardware_ids, compatible_ids or None))


def test_preview_replay(suite):
    """--live runs of an installation and a removal leave the prefix as it was and start no
    tool; each run's capture replays on Linux with the same output, exit code and journal."""
    checks = Checks()
    with suite.prefix("preview_replay") as prefix:
        prepare_prefix(suite, prefix)
        # Wine's setupapi writes to the registry while it lists devices (it lower-cases the
        # interfaces' SymbolicLink and adds a Class value where it knows the class), for every
        # program that lists them. One capture first lets Wine settle the prefix; from then on
        # the runs must leave it as it is.
        capture = prefix.path / "capture-only"
        code, stdout, debug, _, tools = run_preview(
            prefix, ["--capture", winelab.windows_host_path(capture)])
        checks.equal("capture only", (code, stdout, debug, tools), (0, "", [], []))
        checks.equal("capture only: machine file", (capture / "machine.json").is_file(), True)
        before = prefix_state(prefix)

        for request in ("i|0|" + runs.PACKAGE_DIR, "x|0|" + runs.PACKAGE_DIR):
            what = request[0]
            # A non-ASCII folder name: the program reads its paths as UTF-8.
            capture = prefix.path / f"capture-\u00fc-{what}"
            live_journal = prefix.path / f"live-{what}.json"
            code, stdout, debug, other, tools = run_preview(
                prefix, ["--live", "--capture", winelab.windows_host_path(capture),
                         "--journal", winelab.windows_host_path(live_journal)], request)
            checks.equal(f"{what}: tools started", tools, [])
            checks.equal(f"{what}: edition line", stdout.split("\n")[:1],
                         [runs.EDITION])
            # Wine's device-node stubs are noted, nothing else goes to standard error.
            checks.equal(f"{what}: other stderr lines",
                         [line for line in other if not line.startswith("capture: ")], [])

            listing = sorted(str(p.relative_to(capture)) for p in capture.rglob("*"))
            checks.equal(f"{what}: capture folder", listing, sorted(
                ["machine.json", "capture-notes.txt", "capture-files.txt", "inf-store", "package"]
                + ["inf-store/" + name for name, _, _ in runs.INF_STORE
                   if name.lower().startswith("oem")] + ["inf-store/oem1.PNF"]
                # The store's copy of a package INF: the driver tool finds it by its bytes.
                + ["inf-store/vxmdm.inf"]
                + ["package/" + name for name in runs.PACKAGE_FILES]))
            machine = json.loads((capture / "machine.json").read_text())
            checks.equal(f"{what}: mounts", machine["mounts"],
                         {r"C:\Windows\Inf": "inf-store", runs.PACKAGE_DIR: "package"})
            check_captured_machine(checks, what, machine)
            if suite.validate_machine:
                checks.equal(f"{what}: problems the machine-file schema finds", subprocess.run(
                    suite.validate_machine + [str(capture / "machine.json")],
                    capture_output=True, text=True, timeout=60).stdout, "")

            replay_journal = prefix.path / f"replay-{what}.json"
            replayed = replay(suite.native_sim, capture / "machine.json", replay_journal, request)
            checks.equal(f"{what}: replay", replayed, (code, stdout, debug, []))
            checks.equal(f"{what}: replay journal", json.loads(replay_journal.read_text()),
                         json.loads(live_journal.read_text()))

        # --machine does not go with the live PC.
        code, *_ = run_preview(prefix, ["--live", "--machine", "x.json"])
        checks.equal("--live with --machine", code, USAGE_ERROR)

        after = prefix_state(prefix)
        changed = sorted(name for name in set(before[0]) | set(after[0])
                         if before[0].get(name) != after[0].get(name))
        checks.equal("files changed by the runs", changed, [])
        checks.equal("registry hives changed by the runs",
                     [name for name in before[1] if before[1][name] != after[1][name]], [])
    checks.finish()


def tree(folder):
    """Every file below a folder with its bytes."""
    return {str(path.relative_to(folder)): path.read_bytes()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def test_capture_keeps_files(suite):
    """--capture writes into a new, an empty or an earlier capture's folder only; there it
    replaces only the files that capture listed, and a person's files stay as they were."""
    checks = Checks()
    request = "i|0|" + runs.PACKAGE_DIR
    with suite.prefix("capture_keeps_files") as prefix:
        prepare_prefix(suite, prefix)

        # A folder of someone's that looks like a capture (a machine.json, a package folder).
        kept = prefix.path / "kept"
        for name, content in {"machine.json": b"{}", "package/tax.pdf": b"%PDF own",
                              "inf-store/own.inf": b"own", "letter.txt": b"own"}.items():
            (kept / name).parent.mkdir(parents=True, exist_ok=True)
            (kept / name).write_bytes(content)
        before = tree(kept)
        code, stdout, debug, other, tools = run_preview(
            prefix, ["--capture", winelab.windows_host_path(kept)], request)
        checks.equal("a person's folder: refused", (code, stdout, debug, tools),
                     (USAGE_ERROR, "", [], []))
        # Besides the notes on what Wine could not tell, one line.
        other = [line for line in other if not line.startswith("capture: ")]
        checks.equal("a person's folder: one line", len(other), 1)
        checks.equal("a person's folder: says why",
                     "is no capture folder" in "".join(other), True)
        checks.equal("a person's folder: files kept", tree(kept), before)

        # An earlier capture: its files are replaced, files put beside them stay.
        capture = prefix.path / "capture"
        code, *_ = run_preview(prefix, ["--capture", winelab.windows_host_path(capture)], request)
        checks.equal("first capture", code, CAPTURED_RUN_EXIT)
        (capture / "package" / "notes.txt").write_bytes(b"own notes")
        (capture / "journal.json").write_bytes(b"own journal")
        code, *_ = run_preview(prefix, ["--capture", winelab.windows_host_path(capture)], request)
        checks.equal("second capture", code, CAPTURED_RUN_EXIT)
        checks.equal("second capture: files kept",
                     ((capture / "package" / "notes.txt").read_bytes(),
                      (capture / "journal.json").read_bytes()), (b"own notes", b"own journal"))
        checks.equal("second capture: listed", "package/vxser.inf" in
                     (capture / "capture-files.txt").read_text().splitlines(), True)

        # A package folder inside the capture folder is refused, its files untouched.
        inside = capture / "mine"
        for name, text in runs.PACKAGE_FILES.items():
            inside.mkdir(exist_ok=True)
            (inside / name).write_text(text)
        before = tree(capture)
        code, stdout, _, other, _ = run_preview(
            prefix, ["--capture", winelab.windows_host_path(capture)],
            "i|0|" + winelab.windows_host_path(inside))
        checks.equal("package inside: refused", (code, stdout), (USAGE_ERROR, ""))
        other = [line for line in other if not line.startswith("capture: ")]
        checks.equal("package inside: says why",
                     ["lies inside the capture folder" in line for line in other], [True])
        checks.equal("package inside: files kept", tree(capture), before)
    checks.finish()


def test_fleet_capture(suite):
    """--capture --per-pc --anonymize: a subfolder named by the host name's keyed hash and the
    time, serial numbers replaced by HMAC-SHA-256 under the key as any HMAC computes it (the
    Windows build's CNG against Python's hmac), the copies linked to the fleet's pool, and the
    replay deciding as the replay of the plain capture."""
    import hmac
    import socket
    checks = Checks()
    request = "i|0|" + runs.PACKAGE_DIR
    key = b"the fleet's key, 32 bytes long.."
    with suite.prefix("fleet_capture") as prefix:
        prepare_prefix(suite, prefix)
        (prefix.path / "fleet.key").write_bytes(key + b"\r\n")
        fleet = prefix.path / "fleet"
        code, _, _, other, tools = run_preview(
            prefix, ["--capture", winelab.windows_host_path(fleet), "--per-pc", "--anonymize",
                     "--key-file", winelab.windows_host_path(prefix.path / "fleet.key")], request)
        # Wine refuses some of the install's calls: the exit code is the plain capture's.
        live_code = code
        checks.equal("fleet capture: no tool started", tools, [])
        stand_in = lambda kind, text: hmac.new(key, f"{kind}:{text.upper()}".encode(),
                                                "sha256").hexdigest()
        host = "pc-" + stand_in("host", socket.gethostname().split(".")[0])[:12]
        folders = sorted(p.name for p in fleet.iterdir() if p.name != "inf-pool")
        checks.equal("fleet capture: one folder, named by the host's stand-in and the time",
                     [re.fullmatch(re.escape(host) + r"-\d{8}-\d{6}", name) is not None
                      for name in folders], [True])
        checks.equal("fleet capture: says where",
                     [line for line in other if line.startswith("capture: written to ")],
                     ["capture: written to " + winelab.windows_host_path(fleet / folders[0])]
                     if folders else [])
        if not folders:
            checks.finish()
            return
        capture = fleet / folders[0]
        text = (capture / "machine.json").read_text()
        for instance_id, *_ in runs.INSTALL_DEVICES:
            head, serial = instance_id.rsplit("\\", 1)
            # Only a serial number the device reported; Windows made up those with "&".
            mapped = head + "\\" + stand_in("serial", serial)[:16].upper() if "&" not in serial \
                else instance_id
            if mapped == instance_id:
                continue
            checks.equal(f"fleet capture: {instance_id} as its stand-in",
                         (json.dumps(instance_id)[1:-1] in text, json.dumps(mapped)[1:-1] in text),
                         (False, True))
        copies = [p for p in (capture / "inf-store").iterdir()]
        checks.equal("fleet capture: copies linked to the pool",
                     all(p.stat().st_nlink >= 2 for p in copies) and bool(copies), True)

        plain = prefix.path / "plain"
        code, *_ = run_preview(prefix, ["--capture", winelab.windows_host_path(plain)], request)
        checks.equal("plain capture: the exit code of the anonymized one", code, live_code)
        results = []
        for name, folder in (("plain", plain), ("anonymized", capture)):
            journal = prefix.path / f"{name}-journal.json"
            code, stdout, _, _ = replay(suite.native_sim, folder / "machine.json", journal,
                                        request)
            done = json.loads(journal.read_text())
            results.append((code, len(done["device_removals"]), len(done["file_deletions"]),
                            len(done["process_starts"])))
        checks.equal("fleet capture: the replay decides as on the plain capture", results[1],
                     results[0])
    checks.finish()


TESTS = {"preview_replay": test_preview_replay, "capture_keeps_files": test_capture_keeps_files,
         "fleet_capture": test_fleet_capture}


def main():
    parser = wine_suite.suite_arguments(__doc__, native_sim=True)
    parser.add_argument("--validate-machine", default="",
                        help="a command that validates a machine file against the schema")
    parser.add_argument("action", choices=["run"])
    parser.add_argument("test", choices=sorted(TESTS))
    options = parser.parse_args()

    suite = wine_suite.Suite(options.windows_build, options.work)
    suite.preview = options.windows_build / "installer" / "lodestar64-sim.exe"
    suite.native_sim = options.native_sim
    suite.validate_machine = shlex.split(options.validate_machine)
    return wine_suite.run_test(suite, options.test, TESTS[options.test], suite.preview)


if __name__ == "__main__":
    sys.exit(main())
