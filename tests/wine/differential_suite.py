#!/usr/bin/env python3
"""The simulator against the real build under Wine, scenario by scenario.

Each scenario prepares one prefix (package folder, INF store, devices and service values in the
registry, stand-in tools, Windows version) and copies it. lodestar64.exe runs on one copy,
lodestar64-sim.exe --live --capture on the other, and the Linux lodestar64-sim replays the
capture twice: as captured (the live reader marks a machine read under Wine "behaves_like":
"wine8", so the simulator gives Wine 8's answers) and with that mark taken off (Windows'
answers). The aspects compared:

  exit code       the run's exit code
  stdout          standard output, CR removed; the cleaner's banner times, the stubs' error
                  codes and the device-node numbers masked (see KNOWN_DIFFERENCES)
  command lines   the tools started, in order: the stand-ins' log against the journal
  debug output    the debugger messages (Wine shows them through its seh channel)
  files           files the installer deleted or created in the prefix, against the journal
  registry        service values deleted and device keys of the Enum tree removed
  replay          the Linux replay of the capture gives the --live run's output and journal

Each aspect of each scenario is "agree" (the --live run gives what Wine gave, as does the
Windows replay), "modelled" (only the Wine-8 answers give what Wine gave) or "known difference"
(listed in KNOWN_DIFFERENCES with the reason). Anything else fails the suite. The table is
printed at the end, with the time taken.

  differential_suite.py --windows-build DIR --work DIR --native-sim FILE [--jobs N] [SCENARIO...]
"""

import concurrent.futures
import hashlib
import json
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
import install_removal_suite as runs  # noqa: E402
import wine_suite  # noqa: E402
import winelab  # noqa: E402
from install_removal_suite import (INF_DIR, PACKAGE_DIR, PACKAGE_FILES, SUSPEND_VALUE,  # noqa: E402
                                   WAKE_VALUE, device_reg, inf_text, service_reg, utf16)
from wine_suite import INSTALLER, INSTALLER_DIR  # noqa: E402

PREVIEW = INSTALLER_DIR + r"\lodestar64-sim.exe"
ASPECTS = ("exit code", "stdout", "command lines", "debug output", "files", "registry", "replay")
AGREE, MODELLED = "agree", "modelled"

# Differences that the simulator does not model, by aspect: (name, why). The table marks the
# scenarios where each one shows.
STUB_ERROR_CODE = (
    "stub error code",
    "Wine's SetupDiSetClassInstallParamsW stub fails without setting an error, so the "
    "installer's failure line shows whatever code earlier calls left; the simulator, told "
    "to answer as Wine 8, leaves its own last error. The code is masked before comparing.")
KNOWN_DIFFERENCES = {
    "stdout": [
        STUB_ERROR_CODE,
        ("device node numbers",
         "a refusal that names a device by its node (\"device node 6\") shows the number the "
         "platform handed out: Wine numbers the nodes of each device list from 0 in the list's "
         "order, the simulator gives each device one number for the whole run, from 1 in the "
         "machine's order (a capture renumbers Wine's, see its notes). The number is masked "
         "before comparing."),
    ],
    "debug output": [
        STUB_ERROR_CODE,
        ("cut messages",
         "Wine shows a debugger message through its seh channel cut after about 300 characters "
         "and ending in \"...\"; such a message agrees when the simulator's starts with it."),
    ],
    "files": [
        ("tool effects",
         "the stand-in tools only record their command line; the simulator's pnputil deletes "
         "the OEM INF and its PNF, its DPInst copies the package into the INF store. Compared "
         "are the files the installer itself deleted or created."),
    ],
}


DEVICE_NODE = re.compile(r"\bdevice node \d+\b")


def masked_stdout(stdout):
    """Standard output as compared: CR removed, the cleaner's banner times, the stubs' codes
    and the device-node numbers masked."""
    return [DEVICE_NODE.sub("device node (n)", line)
            for line in runs.masked_stub_codes(runs.without_times(stdout).split("\n"))]


# ---- scenarios ----

@dataclass
class Scenario:
    name: str
    request: str
    what: str
    registry: str = ""  # REGEDIT4 body
    store: dict = field(default_factory=dict)  # INF-store file name -> bytes or text
    package: dict = field(default_factory=lambda: dict(PACKAGE_FILES))
    tools: tuple = wine_suite.TOOL_NAMES  # stand-ins beside the installer
    pnputil: bool = True  # a stand-in pnputil.exe in the system folder
    windows_version: str = ""  # Wine's reported version ("winxp64"); empty: the template's
    package_dir: str = PACKAGE_DIR  # where the package files are put


INSTALL = "i|0|" + PACKAGE_DIR
REMOVAL = "x|0|" + PACKAGE_DIR
OTHER_PACKAGE_DIR = "C:\\Treiber\\Paket f\u00fcr Modems"

INSTALL_DEVICES = "".join(
    device_reg(instance_id, runs.USB_CLASS, "Device " + instance_id.split("\\")[-1],
               hardware_ids, compatible_ids)
    for instance_id, hardware_ids, compatible_ids, _, _ in runs.INSTALL_DEVICES)
REMOVAL_DEVICES = "".join(
    device_reg(instance_id, device_class, "Device", [instance_id.rsplit("\\", 1)[0]],
               interfaces=interfaces)
    for instance_id, device_class, interfaces in runs.REMOVAL_DEVICES)
ALL_SERVICE_VALUES = (service_reg("vxusbser", **{SUSPEND_VALUE: 1, WAKE_VALUE: 1, "Start": 3})
                      + service_reg("vxusbnet", **{SUSPEND_VALUE: 5, "Start": 3}))
STORE = {name: content for name, content, _ in runs.INF_STORE}

STALE_MODEM = inf_text("Modem", r"USB\VID_3E8A&PID_90B1&MI_03")
STALE_PARTNER = inf_text("Ports", r"USB\VID_6B1D&PID_1001&MI_01")
VERSION = '[Version]\r\nSignature="$Windows NT$"\r\n'
MODEL_LINE = "%Dev%=Install, USB\\VID_3E8A&PID_90B1&MI_03\r\n"
MODELS = "[Models]\r\n" + MODEL_LINE


def without(files, name):
    return {key: value for key, value in files.items() if key != name}


SCENARIOS = [
    Scenario("install_stale_infs", INSTALL,
             "stale INF files of both vendors and unrelated ones, devices, service values",
             INSTALL_DEVICES + ALL_SERVICE_VALUES, STORE),
    Scenario("removal_devices", REMOVAL,
             "the package's devices by interface class, the serial service's values",
             REMOVAL_DEVICES + service_reg("vxusbser", **{SUSPEND_VALUE: 1, WAKE_VALUE: 1})),
    Scenario("removal_clean_machine", REMOVAL,
             "a removal with no devices and no service keys"),
    Scenario("install_empty_store", INSTALL,
             "no OEM INF files, no service keys"),
    Scenario("install_encodings", INSTALL,
             "stale INF files of both vendors in every encoding",
             store={
                 "oem1.inf": STALE_MODEM,
                 "oem2.inf": utf16(STALE_MODEM),
                 "oem3.inf": STALE_MODEM.encode("utf-16-le"),
                 "oem4.inf": b"\xef\xbb\xbf" + STALE_MODEM.encode(),
                 "oem5.inf": STALE_PARTNER,
                 "oem6.inf": utf16(STALE_PARTNER),
                 "oem7.inf": STALE_PARTNER.encode("utf-16-le"),
                 "oem8.inf": b"\xef\xbb\xbf" + STALE_PARTNER.encode(),
             }),
    Scenario("old_windows_del", INSTALL,
             "Windows XP x64: the cleaner deletes stale INF files and their PNF itself",
             ALL_SERVICE_VALUES,
             store={"oem1.inf": STALE_MODEM, "oem1.PNF": b"precompiled",
                    "oem2.inf": utf16(STALE_PARTNER), "oem2.PNF": b"precompiled",
                    "oem3.inf": inf_text("Printer", r"USBPRINT\MakerPrinter0A1B")},
             pnputil=False, windows_version="winxp64"),
    Scenario("old_windows_removal", REMOVAL, "Windows XP x64: a removal with devices",
             REMOVAL_DEVICES, pnputil=False, windows_version="winxp64"),
    Scenario("package_without_filter", INSTALL,
             "the optional filter INF missing: the installation goes through",
             ALL_SERVICE_VALUES, {"oem1.inf": STALE_MODEM},
             package=without(PACKAGE_FILES, "vxfilter.inf")),
    Scenario("package_without_serial", INSTALL,
             "the serial INF missing: nothing is started, exit code 1",
             INSTALL_DEVICES, package=without(PACKAGE_FILES, "vxser.inf")),
    Scenario("removal_without_wwan", REMOVAL,
             "the WWAN INF missing from a removal", REMOVAL_DEVICES,
             package=without(PACKAGE_FILES, "vxwwan.inf")),
    Scenario("registry_values_mixed", INSTALL,
             "service values present in some keys and missing in others",
             service_reg("vxusbser", **{WAKE_VALUE: 0})
             + service_reg("vxusbnet", **{SUSPEND_VALUE: 7, WAKE_VALUE: 1})
             + service_reg("vxusbwwan", **{SUSPEND_VALUE: 2})),
    Scenario("removal_registry_missing", REMOVAL,
             "the serial service's key without the value the removal deletes",
             REMOVAL_DEVICES + service_reg("vxusbser", **{WAKE_VALUE: 1})),
    Scenario("enum_tree_vendors", INSTALL,
             "devices of both vendors, protected and unrelated ones in the Enum tree",
             INSTALL_DEVICES + REMOVAL_DEVICES),
    Scenario("inf_parsing", INSTALL,
             "INF files Windows and Wine parse differently: no section at all, text before "
             "the first section with and without [Strings], a Class field past 511 characters",
             store={
                 # No section at all: Windows says ERROR_WRONG_INF_STYLE, Wine 0xE0000000.
                 "oem1.inf": "Signature=x\r\n" + MODEL_LINE,
                 # Text before the first section, passed over because of [Strings].
                 "oem2.inf": "Stray text\r\n" + VERSION + "Class=Modem\r\n"
                 + MODELS + "[Strings]\r\nDev=x\r\n",
                 # The same without [Strings]: refused by both.
                 "oem3.inf": "Stray text\r\n" + VERSION + "Class=Modem\r\n"
                 + MODELS,
                 # The class word after character 511: Windows reads it, Wine cuts it off.
                 "oem4.inf": VERSION + "Class=" + "X" * 520 + "Modem\r\n"
                 + MODELS,
             }),
    Scenario("removal_non_ascii_folder", "x|0|" + OTHER_PACKAGE_DIR,
             "a package folder with blanks and letters outside ASCII",
             REMOVAL_DEVICES, package_dir=OTHER_PACKAGE_DIR),
    Scenario("install_without_dpinst", INSTALL, "DPInst missing: exit code 1",
             ALL_SERVICE_VALUES, {"oem1.inf": STALE_MODEM},
             tools=("pnputil.exe", "Vxdclr64.exe")),
    Scenario("removal_without_cleaner", REMOVAL, "the maker's cleaner tool missing",
             REMOVAL_DEVICES, tools=("dpinst64.exe", "pnputil.exe")),
]


def path_and_section_scenarios():
    """INF section names and package folder spellings the real build reads as Win32 does."""
    return [
        Scenario("inf_section_blanks", INSTALL,
                 "a stale copy whose section names have blanks inside the brackets: no [Version] "
                 "section, refused with 0xE0000100 and kept",
                 store={"oem1.inf": STALE_MODEM.replace("[Version]", "[ Version ]"),
                        "oem2.inf": STALE_MODEM.replace("[Version]", "[Version ]")}),
        Scenario("package_folder_trailing_dots", "i|0|C:\\Drivers.\\Pkg.",
                 "a package folder named with trailing periods, which Win32 paths drop",
                 ALL_SERVICE_VALUES, {"oem1.inf": STALE_MODEM}),
        Scenario("package_folder_verbatim", "i|0|\\\\?\\" + PACKAGE_DIR,
                 "a package folder given as a \\\\?\\ path: the capture mounts it by its drive path",
                 ALL_SERVICE_VALUES, {"oem1.inf": STALE_MODEM}),
    ]


SCENARIOS += path_and_section_scenarios()


# ---- preparation ----

def prepare(suite, prefix, scenario):
    prefix.copy_file(suite.installer, INSTALLER)
    prefix.copy_file(suite.preview, PREVIEW)
    for name in scenario.tools:
        prefix.copy_file(suite.stand_in, INSTALLER_DIR + "\\" + name)
    if scenario.pnputil:
        prefix.copy_file(suite.stand_in, runs.PNPUTIL)
    for name, content in scenario.package.items():
        prefix.write_file(scenario.package_dir + "\\" + name, content)
    for name, content in scenario.store.items():
        prefix.write_file(INF_DIR + "\\" + name, content)
    registry = scenario.registry
    if scenario.windows_version:
        registry += ('[HKEY_CURRENT_USER\\Software\\Wine]\n'
                     f'"Version"="{scenario.windows_version}"\n\n')
    if registry:
        prefix.import_reg("REGEDIT4\n\n" + registry)


# Files a run may change: the INF store, the package folder and the Windows folder's files.
WATCHED = (INF_DIR, PACKAGE_DIR, OTHER_PACKAGE_DIR, r"C:\windows")


def file_state(prefix):
    state = {}
    for folder in WATCHED:
        host = prefix.host_path(folder)
        if not host.is_dir():
            continue
        for path in host.iterdir():
            if path.is_file():
                windows_path = (folder + "\\" + path.name).lower()
                state[windows_path] = hashlib.sha256(path.read_bytes()).hexdigest()
    return state


HIVE_KEY = re.compile(r"^\[(.*)\](?: \d+)?$")
SERVICES = "system\\currentcontrolset\\services\\"
ENUM = "system\\currentcontrolset\\enum\\"


def registry_state(prefix):
    """The vxusb* services' value names and the Enum tree's device keys, from the hive the
    stopped server wrote."""
    values, devices = set(), set()
    key = None
    for line in (prefix.path / "system.reg").read_text(encoding="latin-1").splitlines():
        match = HIVE_KEY.match(line)
        if match:
            key = match.group(1).replace("\\\\", "\\").lower()
            if key.startswith(ENUM) and key[len(ENUM):].count("\\") == 2:
                devices.add(key[len(ENUM):])
            continue
        if key and key.startswith(SERVICES + "vxusb") and line.startswith('"'):
            name = line[1:line.index('"', 1)]
            values.add(f"hklm\\{key}\\{name.lower()}")
    return values, devices


# ---- runs ----

@dataclass
class Outcome:
    exit_code: int
    stdout: list
    command_lines: list
    debug: list
    files: tuple  # (deleted, created or changed)
    registry: tuple  # (deleted values, removed devices)


def real_outcome(result, before, after):
    deleted = sorted(set(before[0]) - set(after[0]))
    created = sorted(name for name in after[0] if before[0].get(name) != after[0][name])
    return Outcome(result.exit_code, masked_stdout(result.stdout),
                   [command for _, command in result.tool_log],
                   runs.masked_stub_codes(result.debug_output()), (deleted, created),
                   (sorted(before[1][0] - after[1][0]), sorted(before[1][1] - after[1][1])))


def sim_outcome(exit_code, stdout, debug, journal):
    """What the simulator says a run did, in the terms of real_outcome. Files changed by
    started tools are left out (see KNOWN_DIFFERENCES); they are returned second."""
    def own(entries):
        return sorted({entry["path"].lower() for entry in entries
                       if entry["by"] in ("DeleteFileW", "CreateFileW")})

    tool_effects = sorted({entry["path"].lower()
                           for entry in journal["file_deletions"] + journal["created_files"]
                           if entry["by"] not in ("DeleteFileW", "CreateFileW")})
    values = sorted(value.lower() for value in journal["deleted_registry_values"])
    devices = sorted(device.lower() for device in journal["removed_devices"])
    outcome = Outcome(exit_code, masked_stdout(stdout),
                      [process["command_line"] for process in journal["processes"]],
                      runs.masked_stub_codes([line[len("debug: "):] for line in debug]),
                      (own(journal["file_deletions"]), own(journal["created_files"])),
                      (values, devices))
    return outcome, tool_effects


def debug_agrees(real, simulated):
    """Wine cuts a debugger message after about 300 characters and marks it with "..."."""
    if len(real) != len(simulated):
        return False
    return all(r == s or (r.endswith("...") and s.startswith(r[:-3]))
               for r, s in zip(real, simulated))


def first_difference(wine, windows):
    """Where the Windows answers part from Wine's, for the list of modelled differences."""
    if isinstance(wine, list) and isinstance(windows, list) and wine and \
            all(isinstance(item, str) for item in wine + windows):
        for index, (a, b) in enumerate(zip(wine + [None] * len(windows),
                                           windows + [None] * len(wine))):
            if a != b:
                return f"item {index}: Wine {a!r}, Windows {b!r}"
    return f"Wine {wine!r}, Windows {windows!r}"


def aspect_values(outcome):
    return {"exit code": outcome.exit_code, "stdout": outcome.stdout,
            "command lines": outcome.command_lines, "debug output": outcome.debug,
            "files": outcome.files, "registry": outcome.registry}


def same(aspect, real, simulated):
    if aspect == "debug output":
        return debug_agrees(real, simulated)
    return real == simulated


def replay(native_sim, machine_file, journal_file, request):
    result = subprocess.run([str(native_sim), "--machine", str(machine_file), "--journal",
                             str(journal_file), "--", request], capture_output=True, timeout=60)
    stderr = result.stderr.decode().splitlines()
    return (result.returncode, result.stdout.decode(),
            [line for line in stderr if line.startswith("debug: ")],
            json.loads(journal_file.read_text()))


@dataclass
class Verdict:
    scenario: str
    aspects: dict = field(default_factory=dict)  # aspect -> AGREE, MODELLED or None (differs)
    details: dict = field(default_factory=dict)  # aspect -> how it differs, or what is modelled
    known: dict = field(default_factory=dict)  # aspect -> names of the known differences shown
    seconds: float = 0.0

    def cell(self, aspect):
        verdict = self.aspects[aspect]
        if verdict is None:
            return "DIFFERS"
        return verdict + (" + known" if self.known.get(aspect) else "")

    def failures(self):
        return [f"{self.scenario}: {aspect}: {self.details[aspect]}"
                for aspect, verdict in self.aspects.items() if verdict is None]


def judge(scenario, real, live, windows, tool_effects, replay_agrees):
    verdict = Verdict(scenario)
    live_values, windows_values = aspect_values(live), aspect_values(windows)
    for aspect, real_value in aspect_values(real).items():
        if not same(aspect, real_value, live_values[aspect]):
            verdict.aspects[aspect] = None
            verdict.details[aspect] = f"Wine {real_value!r}, simulator {live_values[aspect]!r}"
        elif same(aspect, real_value, windows_values[aspect]):
            verdict.aspects[aspect] = AGREE
        else:
            verdict.aspects[aspect] = MODELLED
            verdict.details[aspect] = first_difference(real_value, windows_values[aspect])
    # Known differences, where they show in this scenario; they come on top of what agrees or
    # is modelled in the rest of the aspect.
    verdict.known["files"] = ["tool effects"] if tool_effects else []
    verdict.known["stdout"] = [name for name, shown in (
        ("stub error code", any("(code)" in line for line in real.stdout)),
        ("device node numbers", any("device node (n)" in line for line in real.stdout)))
        if shown]
    verdict.known["debug output"] = [name for name, shown in (
        ("stub error code", any("(code)" in line for line in real.debug)),
        ("cut messages", any(line.endswith("...") for line in real.debug))) if shown]
    verdict.aspects["replay"] = AGREE if replay_agrees is True else None
    verdict.details["replay"] = "" if replay_agrees is True else replay_agrees
    return verdict


def run_scenario(suite, scenario):
    started = time.monotonic()
    folder = suite.work / "differential" / scenario.name
    shutil.rmtree(folder, ignore_errors=True)
    base = winelab.Prefix(suite.template, folder / "wine")
    try:
        prepare(suite, base, scenario)
        base.stop()  # the hives on disk: the other copy starts from them
        before = (file_state(base), registry_state(base))
        live_prefix = winelab.Prefix(base.path, folder / "live")
        base._start_server()
    except BaseException:
        base.stop()
        raise
    try:
        # The preview on its copy: what the simulator makes of this PC.
        capture = folder / "capture"
        live_journal = folder / "live-journal.json"
        result = live_prefix.run(PREVIEW, ["--live", "--capture",
                                           winelab.windows_host_path(capture), "--journal",
                                           winelab.windows_host_path(live_journal), "--",
                                           scenario.request], cwd=INSTALLER_DIR)
        live_debug = [line for line in result.stderr.replace("\r", "").splitlines()
                      if line.startswith("debug: ")]
        if not live_journal.is_file():
            raise AssertionError(f"{scenario.name}: the --live run wrote no journal: "
                                 f"{result.exit_code}, {result.stderr[-1000:]}")
        live_run = (result.exit_code, result.stdout, live_debug,
                    json.loads(live_journal.read_text()))
        live_prefix.stop()

        # The real build on the other copy.
        result = base.run(INSTALLER, [scenario.request], cwd=INSTALLER_DIR, debug_output=True)
        base.stop()
        real = real_outcome(result, before, (file_state(base), registry_state(base)))

        # The capture replayed on Linux, as captured and with Windows' answers.
        machine = json.loads((capture / "machine.json").read_text())
        if machine["system"].get("behaves_like") != "wine8":
            raise AssertionError(f"{scenario.name}: the capture is not marked as read under Wine")
        replayed = replay(suite.native_sim, capture / "machine.json", folder / "replay.json",
                          scenario.request)
        del machine["system"]["behaves_like"]
        (capture / "machine-windows.json").write_text(json.dumps(machine, indent=1))
        as_windows = replay(suite.native_sim, capture / "machine-windows.json",
                            folder / "replay-windows.json", scenario.request)

        live, tool_effects = sim_outcome(*live_run)
        windows, _ = sim_outcome(*as_windows)
        replay_agrees = True if replayed == live_run else (
            f"live {live_run[:3]!r}, replay {replayed[:3]!r}"
            + (", journals differ" if replayed[3] != live_run[3] else ""))
        verdict = judge(scenario.name, real, live, windows, tool_effects, replay_agrees)
        (folder / "outcomes.json").write_text(json.dumps(
            {"wine": aspect_values(real), "simulator": aspect_values(live),
             "simulator as windows": aspect_values(windows), "tool effects": tool_effects},
            indent=1))
    finally:
        live_prefix.stop()
        base.stop()
    verdict.seconds = time.monotonic() - started
    if not verdict.failures() and not suite.keep:
        shutil.rmtree(folder, ignore_errors=True)  # kept for a look when it failed
    return verdict


def run_scenario_checked(suite, scenario):
    """A scenario that differs or fails after Wine failed to start a program (Wine's fault, see
    winelab.SHARED_DATA_FAILURE) runs once more; a second difference stands."""
    seen = winelab.start_failures()
    try:
        verdict = run_scenario(suite, scenario)
        if not verdict.failures() or winelab.start_failures() == seen:
            return verdict
        why = "; ".join(verdict.failures())
    except (winelab.SuiteError, AssertionError) as error:
        if winelab.start_failures() == seen:
            raise
        why = str(error)
    print(f"{scenario.name}: Wine failed to start a program; once more. It failed with: "
          f"{why[:2000]}")
    return run_scenario(suite, scenario)


def print_table(verdicts):
    width = max(len(v.scenario) for v in verdicts)
    widths = [max([len(a)] + [len(v.cell(a)) for v in verdicts]) for a in ASPECTS]
    print("| " + "scenario".ljust(width) + " | "
          + " | ".join(a.ljust(w) for a, w in zip(ASPECTS, widths)) + " | s |")
    print("|" + "-" * (width + 2) + "|" + "|".join("-" * (w + 2) for w in widths) + "|---|")
    for v in verdicts:
        cells = [v.cell(a).ljust(w) for a, w in zip(ASPECTS, widths)]
        print(f"| {v.scenario.ljust(width)} | " + " | ".join(cells) + f" | {v.seconds:.0f} |")
    print("\nmodelled (the replay with Windows' answers differs from Wine, Wine 8's agree):")
    for v in verdicts:
        for aspect in ASPECTS:
            if v.aspects[aspect] == MODELLED:
                print(f"  {v.scenario}: {aspect}: {v.details[aspect][:300]}")
    print("\nknown differences:")
    for aspect, entries in KNOWN_DIFFERENCES.items():
        for name, why in entries:
            shown = [v.scenario for v in verdicts if name in v.known.get(aspect, [])]
            print(f"  {aspect} / {name} ({len(shown)} scenarios): {why}")


def main():
    parser = wine_suite.suite_arguments(__doc__, native_sim=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep", action="store_true",
                        help="keep every scenario's prefixes, capture and outcomes.json")
    parser.add_argument("scenarios", nargs="*", help="default: all")
    options = parser.parse_args()
    chosen = [s for s in SCENARIOS if not options.scenarios or s.name in options.scenarios]
    if options.scenarios and len(chosen) != len(options.scenarios):
        parser.error("known scenarios: " + ", ".join(s.name for s in SCENARIOS))

    suite = wine_suite.Suite(options.windows_build, options.work)
    suite.preview = options.windows_build / "installer" / "lodestar64-sim.exe"
    suite.native_sim = options.native_sim
    suite.keep = options.keep

    def action():
        suite.require_programs()
        for path in (suite.preview, suite.native_sim):
            if not Path(path).is_file():
                raise winelab.SuiteError(f"missing: {path}")
        if not (suite.template / winelab.TEMPLATE_MARKER).is_file():
            raise winelab.SuiteError(f"no prefix template at {suite.template}")
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            verdicts = list(pool.map(lambda s: run_scenario_checked(suite, s), chosen))
        print_table(verdicts)
        failures = [line for v in verdicts for line in v.failures()]
        if failures:
            raise AssertionError("unexplained differences:\n" + "\n".join(failures))
        print(f"{len(verdicts)} scenarios: no unexplained difference")
    return wine_suite.run_reported(suite, action)


if __name__ == "__main__":
    sys.exit(main())
