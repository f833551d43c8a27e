#!/usr/bin/env python3
"""Whole install and removal runs of lodestar64.exe under Wine.

Each test prepares one prefix copy with a package folder, OEM INF files in the INF folder,
devices as registry Enum keys (imported with one .reg file) and the stand-in tools, then runs
the installer and compares its standard output, the tools it started and the registry
afterwards. Same command line as wine_suite.py (template, run TEST, list).

What Wine 8 does differently from Windows shows in the expected output:
  - SetupDiSetClassInstallParamsW is a stub that fails, so no device removal gets past it: each
    is refused on standard output, and a run with a device to remove ends with exit code 1;
  - CM_Get_Device_ID_ExW is a stub that writes nothing, so the purge prints an empty ID and its
    refusals name the device node;
  - CM_Locate_DevNodeW and CM_Reenumerate_DevNode fail with CR_FAILURE (0x13), so the
    re-enumerations are refused too (best-effort steps: printed, the exit code stays).
No USB hub interface is registered: below a hub the installer would restart found devices with
CM_Setup_DevNode, which Wine does not implement (calling it ends the process).
"""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
import wine_suite  # noqa: E402
import winelab  # noqa: E402
from wine_suite import EDITION_LINE, INSTALLER, INSTALLER_DIR, Checks  # noqa: E402

PACKAGE_DIR = r"C:\Drivers\Pkg"
INF_DIR = r"C:\windows\inf"
PNPUTIL = r"C:\windows\system32\pnputil.exe"
PNPUTIL_DELETE = r"C:\Windows\system32\pnputil.exe -f -d "
TOOL_PATH = {name: INSTALLER_DIR + "\\" + name for name in wine_suite.TOOL_NAMES}
SERVICES = r"HKLM\System\CurrentControlSet\Services"
SERIAL_SERVICE = SERVICES + r"\vxusbser"
NET_SERVICE = SERVICES + r"\vxusbnet"
SUSPEND_VALUE = "VXDriverSelectiveSuspendIdleTime"
WAKE_VALUE = "VXDriverWaitWakeEnabled"

MODEM_CLASS = "{4D36E96D-E325-11CE-BFC1-08002BE10318}"
PORTS_CLASS = "{4D36E978-E325-11CE-BFC1-08002BE10318}"
NET_CLASS = "{4D36E972-E325-11CE-BFC1-08002BE10318}"
USB_CLASS = "{36FC9E60-C465-11CF-8056-444553540000}"

# The network adapters' interface class the installer lists (the NDIS LAN class).
NET_INTERFACE = "{AD498944-762F-11D0-8DCB-00C04FC3358C}"
MODEM_INTERFACE = "{2C7089AA-2E0E-11D1-B114-00C04FC2AAE4}"
COMPORT_INTERFACE = "{86E0D1E0-8089-11D0-9CE4-08003E301F73}"
USB_DEVICE_INTERFACE = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"

EDITION = EDITION_LINE.rstrip("\n")
# The cleaner's banners start with the local time.
BANNER_TIME = re.compile(r"^\[\d\d:\d\d:\d\d\.\d\d\d\](?= === (Start|End) of Scanning ===)",
                         re.MULTILINE)
# Wine's stub fails without setting an error code, so these lines show whatever code was left:
# the device manager's debugger line and the refusal on standard output.
STUB_FAILURE = re.compile(r"^((?:Error: )?SetupDiSetClassInstallParams\(.*\) failure \[0x)"
                          r"[0-9A-F]{8}\]$")


# ---- fixtures ----

def inf_text(inf_class, *hardware_ids):
    lines = ["[Version]", 'Signature="$Windows NT$"', f"Class={inf_class}" if inf_class else "",
             "Provider=%Mfg%", "", "[Models]"]
    lines += [f"%Dev%=Install, {hardware_id}" for hardware_id in hardware_ids]
    lines += ["", "[Strings]", 'Mfg="Test Maker"', 'Dev="Test Device"', ""]
    return "\r\n".join(lines)


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


PACKAGE_FILES = {
    "vxser.inf": inf_text("Ports", r"USB\VID_3E8A&PID_90B1&MI_02"),
    "vxmdm.inf": inf_text("Modem", r"USB\VID_3E8A&PID_90B1&MI_03"),
    "vxfilter.inf": inf_text("USB", r"USB\VID_3E8A&PID_90B1"),
    "vxwwan.inf": inf_text("Net", r"USB\VID_3E8A&PID_90B1&MI_04"),
}


def multi_sz(strings):
    """REGEDIT4 hex(7) data: ANSI bytes, each string and the list ended by a zero."""
    data = b"".join(s.encode("latin-1") + b"\0" for s in strings) + b"\0"
    return "hex(7):" + ",".join(f"{byte:02x}" for byte in data)


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def device_reg(instance_id, class_guid, name, hardware_ids=(), compatible_ids=(),
               interfaces=()):
    """The Enum key of one device and the keys of its device interfaces."""
    key = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet"
    lines = [f"[{key}\\Enum\\{instance_id}]", f'"ClassGUID"="{class_guid}"',
             f'"FriendlyName"={reg_string(name)}']
    if hardware_ids:
        lines.append(f'"HardwareID"={multi_sz(hardware_ids)}')
    if compatible_ids:
        lines.append(f'"CompatibleIDs"={multi_sz(compatible_ids)}')
    for interface in interfaces:
        reference = "##?#" + instance_id.replace("\\", "#") + "#" + interface.lower()
        link = "\\\\?\\" + reference[len("##?#"):]
        interface_key = f"{key}\\Control\\DeviceClasses\\{interface}\\{reference}"
        lines += ["", f"[{interface_key}]", f'"DeviceInstance"={reg_string(instance_id)}',
                  "", f"[{interface_key}\\#]", f'"SymbolicLink"={reg_string(link)}']
    return "\n".join(lines) + "\n\n"


def service_reg(service, **values):
    lines = [f"[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\{service}]"]
    lines += [f'"{name}"=dword:{value:08x}' for name, value in values.items()]
    return "\n".join(lines) + "\n\n"


def prepare(suite, prefix, reg_text):
    suite.install_programs(prefix)
    for name, text in PACKAGE_FILES.items():
        prefix.write_file(PACKAGE_DIR + "\\" + name, text)
    prefix.import_reg("REGEDIT4\n\n" + reg_text)


def key_values(prefix, key):
    """{value name: data} of one registry key as `reg query` prints them (one Wine start for
    the whole key); None when the key is missing."""
    result = subprocess.run(["wine", "reg", "query", key], env=prefix.env(), capture_output=True,
                            timeout=winelab.RUN_TIMEOUT_SECONDS)
    if result.returncode != 0:
        winelab.saw_start_failure(result.stderr)
        return None
    values = {}
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) == 3 and fields[1].startswith("REG_"):
            values[fields[0]] = fields[2]
    return values


def without_times(stdout):
    """The output with the clock time of the cleaner's banners replaced by [time]."""
    return BANNER_TIME.sub("[time]", stdout)


def masked_stub_codes(lines):
    return [STUB_FAILURE.sub(r"\g<1>(code)]", line) for line in lines]


def check_run(checks, what, result, exit_code, stdout, tools, debug):
    checks.equal(f"{what}: exit code", result.exit_code, exit_code)
    checks.equal(f"{what}: output", masked_stub_codes(without_times(result.stdout).split("\n")),
                 stdout)
    checks.equal(f"{what}: tools started", result.tool_log, tools)
    checks.equal(f"{what}: debug output", masked_stub_codes(result.debug_output()), debug)


# A removal refused by Wine's stub as standard output shows it, the code masked.
def params_refused(device):
    return f"Error: SetupDiSetClassInstallParams( {device} ) failure [0x(code)]"


def node(index):
    """The device node Wine gives the fixture's USB device at `index` (in Wine's order): Wine
    numbers a list's nodes from 0, and the template's own six devices (a monitor, two HID
    devices, a PCI device, two ROOT devices) come before USB."""
    return f"device node {6 + index}"


# Wine cannot find the root node: the re-enumeration at the end of every run is refused.
ROOT_REFUSED = r"Error: CM_Locate_DevNode( HTREE\ROOT\0 ) failure [0x00000013]"


# The cleaner tool, then DPInst for five INF files in this order, missing ones included.
REMOVAL_TOOLS = [(TOOL_PATH["Vxdclr64.exe"], "Vxdclr64.exe")] + [
    (TOOL_PATH["dpinst64.exe"], f'dpinst64.exe /U "{PACKAGE_DIR}\\{name}" /Q')
    for name in ("vxwwan.inf", "vxmdm.inf", "vxser.inf", "vxfilter.inf", "android_winusb.inf")]


INSTALL_TOOL = (TOOL_PATH["dpinst64.exe"], 'dpinst64.exe  /LM /SA /SW /F /PATH "' + PACKAGE_DIR)


# ---- tests ----

# The INF folder: what the cleaner makes of each file. Wine lists the folder sorted by name,
# whatever the letter case, so the lines come in this order.
INF_STORE = [
    ("oem1.inf", inf_text("Modem", r"USB\VID_3E8A&PID_90B1&MI_03"),
     ["", "Deleting oem1.inf ..."]),
    # The product ID need not stand in the same hardware ID as the vendor.
    ("oem10.inf", inf_text("Ports", r"USB\VID_3E8A&PID_7000", r"USB\VID_1A2B&PID_90B2"),
     ["", "Deleting oem10.inf ..."]),
    ("oem11.inf", inf_text("Ports", r"USB\VID_3E8A&PID_7000"),
     [r"(A) Candidate but not to be removed: <C:\Windows\Inf\oem11.inf>"]),
    ("oem2.inf", utf16(inf_text("Ports", r"USB\VID_6B1D&PID_1001&MI_01")),
     ["(W) match halvora inf to be removed", "", "Deleting oem2.inf ..."]),
    ("OEM4.INF", utf16(inf_text("Net", r"USB\VID_6B1D&PID_1006")),
     [r"(W) Candidate but not to be removed: <C:\Windows\Inf\OEM4.INF>"]),
    ("oem5.inf", inf_text("Bluetooth", r"USB\VID_3E8A&PID_90B2"), []),
    ("oem6.inf", inf_text("", r"USB\VID_3E8A&PID_9003"),
     [r"Error: SetFindFirstLine <C:\Windows\Inf\oem6.inf> 0xE0000102"]),
    # A UTF-8 byte-order mark makes the text count as UTF-16, where nothing is found.
    ("oem7.inf", b"\xef\xbb\xbf" + inf_text("Modem", r"USB\VID_3E8A&PID_90B1").encode(), []),
    ("oem8.inf", inf_text("Ports", r"USB\VID_1A2B&PID_0001"), []),
    # Only oem*.inf files are looked at.
    ("vxmdm.inf", inf_text("Modem", r"USB\VID_3E8A&PID_90B1&MI_03"), []),
]
REMOVED_INFS = ("oem1.inf", "oem10.inf", "oem2.inf")

# Devices as the purge and the cleaner's device pass see them, in Wine's enumeration order
# (sorted by key name). Wine cannot remove any of them (see the module's text); the purge line
# shows no ID since Wine's CM_Get_Device_ID_ExW writes none. The device pass follows its own two
# lines with the refusal.
PURGE_FAILED = " " * 60 + ": FAIL"
CANNOT_REMOVE = ["Error: SetupDiSetClassInstallParams failure", "Error: failed to remove device"]


def purge_lines(index):
    """A purged device under Wine: its line, the refused removal, the refused re-enumeration."""
    return [PURGE_FAILED, params_refused(node(index)),
            f"Error: CM_Reenumerate_DevNode( {node(index)} ) failure [0x00000013]"]


def device_pass_lines(index, lines):
    return lines + [params_refused(node(index))] if lines[-2:] == CANNOT_REMOVE else lines


PROTECTED = ["     ^ candidate but not to be removed ^"]
INSTALL_DEVICES = [
    # (instance ID, hardware IDs, compatible IDs, purge line, device pass lines)
    (r"USB\VID_1A2B&PID_0001\SERD", [r"USB\VID_1A2B&PID_0001"], [r"usb\vid_3e8a&pid_9003"],
     True, [r"COMPAT ID <USB\VID_3E8A&PID_9003>", "     <Device SERD>"] + CANNOT_REMOVE),
    # The vendor text behind another enumerator: not purged, found by the device pass.
    (r"USB\VID_1A2B&PID_0002\SERH", [r"HID\VID_3E8A&PID_90B1&Col01"], [],
     False, [r"HWID <HID\VID_3E8A&PID_90B1&COL01>", "     <Device SERH>"] + CANNOT_REMOVE),
    # Neither vendor.
    (r"USB\VID_1A2B&PID_0003\SERX", [r"USB\VID_1A2B&PID_0003"], [r"USB\Class_FF"], False, []),
    # A protected product: spared by the purge and kept by the device pass.
    (r"USB\VID_3E8A&PID_7001\SER7001",
     [r"USB\VID_3E8A&PID_7001&REV_0200", r"USB\VID_3E8A&PID_7001"], [],
     False, [r"HWID <USB\VID_3E8A&PID_7001&REV_0200>", "     <Device SER7001>"] + PROTECTED),
    # The excluded interface fragment does not cover an ID with a revision in between.
    (r"USB\VID_3E8A&PID_7201&MI_01\7&3C&0&0001",
     [r"USB\VID_3E8A&PID_7201&REV_0300&MI_01", r"USB\VID_3E8A&PID_7201&MI_01"], [],
     True, [r"HWID <USB\VID_3E8A&PID_7201&REV_0300&MI_01>", "     <Device 7&3C&0&0001>"]
     + CANNOT_REMOVE),
    # Lower-case IDs match both.
    (r"USB\VID_3E8A&PID_9008&MI_00\8&2B&0&0000", [r"usb\vid_3e8a&pid_9008&mi_00"], [],
     True, [r"HWID <USB\VID_3E8A&PID_9008&MI_00>", "     <Device 8&2B&0&0000>"]
     + CANNOT_REMOVE),
    (r"USB\VID_3E8A&PID_90B1&MI_02\7&1A2B3C&0&0002",
     [r"USB\VID_3E8A&PID_90B1&REV_0100&MI_02", r"USB\VID_3E8A&PID_90B1&MI_02"],
     [r"USB\Class_02&SubClass_02"],
     True, [r"HWID <USB\VID_3E8A&PID_90B1&REV_0100&MI_02>", "     <Device 7&1A2B3C&0&0002>"]
     + CANNOT_REMOVE),
    # The partner vendor: never purged.
    (r"USB\VID_6B1D&PID_1006\SER1006", [r"USB\VID_6B1D&PID_1006"], [],
     False, [r"HWID <USB\VID_6B1D&PID_1006>", "     <Device SER1006>"] + PROTECTED),
]


def test_install_run(suite):
    """An installation: purge, cleaner (devices, INF folder, service values), DPInst. Wine
    removes no device, so the run ends with exit code 1."""
    devices = "".join(device_reg(instance_id, USB_CLASS, "Device " + instance_id.split("\\")[-1],
                                 hardware_ids, compatible_ids)
                      for instance_id, hardware_ids, compatible_ids, _, _ in INSTALL_DEVICES)
    services = (service_reg("vxusbser", **{SUSPEND_VALUE: 1, WAKE_VALUE: 1, "Start": 3})
                + service_reg("vxusbnet", **{SUSPEND_VALUE: 5, "Start": 3}))
    infs = len([name for name, _, _ in INF_STORE if name.lower().startswith("oem")])
    stdout = [EDITION]
    for index, (*_, purged, _) in enumerate(INSTALL_DEVICES):
        stdout += purge_lines(index) if purged else []
    stdout += ["[time] === Start of Scanning === (0 files) WOW64-0", "   Mode: Removal", ""]
    for index, (*_, lines) in enumerate(INSTALL_DEVICES):
        stdout += device_pass_lines(index, lines)
    stdout += ["", r"   INF Scan Path: <C:\Windows\Inf>"]
    for _, _, lines in INF_STORE:
        stdout += lines
    # vxusbwwan is missing: one warning per value.
    stdout += ["   Warning: service key not found"] * 2
    stdout += [f"[time] === End of Scanning === ({infs} files) WOW64-0", "", ROOT_REFUSED, ""]

    checks = Checks()
    with suite.prefix("install_run") as prefix:
        prepare(suite, prefix, devices + services)
        prefix.copy_file(suite.stand_in, PNPUTIL)
        for name, content, _ in INF_STORE:
            prefix.write_file(INF_DIR + "\\" + name, content)

        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR], debug_output=True)
        tools = [(PNPUTIL, PNPUTIL_DELETE + name) for name in REMOVED_INFS] + [INSTALL_TOOL]
        check_run(checks, "install", result, 1, stdout, tools, [])
        # Only the two power-management values go.
        checks.equal("vxusbser", key_values(prefix, SERIAL_SERVICE), {"Start": "0x3"})
        checks.equal("vxusbnet", key_values(prefix, NET_SERVICE), {"Start": "0x3"})
    checks.finish()


MODEM = r"USB\VID_3E8A&PID_90B1&MI_02\7&1A2B3C&0&0002"
NETWORK = r"USB\VID_3E8A&PID_90B1&MI_04\7&1A2B3C&0&0004"
COMPOSITE = r"USB\VID_3E8A&PID_90B1\HV0001"
REMOVAL_DEVICES = [
    # (instance ID, class, interfaces)
    (MODEM, MODEM_CLASS, [MODEM_INTERFACE, COMPORT_INTERFACE]),
    (NETWORK, NET_CLASS, [NET_INTERFACE]),
    (COMPOSITE, USB_CLASS, [USB_DEVICE_INTERFACE]),
    # Not this edition's product.
    (r"USB\VID_3E8A&PID_7001\SER7001", PORTS_CLASS, [COMPORT_INTERFACE]),
    # This edition's product, without a device interface.
    (r"USB\VID_3E8A&PID_90B2&MI_02\9&1&0&0002", PORTS_CLASS, []),
]


def test_removal_run(suite):
    """A removal: the package's devices by interface class, the cleaner tool, DPInst for five
    INF files and the serial service's value; run twice, the second time after the value has
    gone. Wine removes none of the devices, so each removal is refused in both runs, and both end
    with exit code 1 after doing the rest."""
    devices = "".join(device_reg(instance_id, device_class, "Device",
                                 [instance_id.rsplit("\\", 1)[0]], interfaces=interfaces)
                      for instance_id, device_class, interfaces in REMOVAL_DEVICES)
    services = service_reg("vxusbser", **{SUSPEND_VALUE: 1, WAKE_VALUE: 1})
    # Network adapters, modems, COM ports, USB devices; the modem is listed twice.
    debug = []
    refused = []
    for instance_id in (NETWORK, MODEM, MODEM, COMPOSITE):
        debug += ["Removing " + instance_id, "SetupDiSetClassInstallParams() failure [0x(code)]"]
        refused.append(params_refused(instance_id))
    stdout = [EDITION] + refused + [ROOT_REFUSED, ""]

    checks = Checks()
    with suite.prefix("removal_run") as prefix:
        prepare(suite, prefix, devices + services)
        request = ["x|0|" + PACKAGE_DIR]
        result = prefix.run(INSTALLER, request, debug_output=True)
        check_run(checks, "first removal", result, 1, stdout, REMOVAL_TOOLS, debug)
        # The other power-management value is the cleaner's, not the removal's.
        checks.equal("vxusbser", key_values(prefix, SERIAL_SERVICE), {WAKE_VALUE: "0x1"})

        result = prefix.run(INSTALLER, request, debug_output=True)
        check_run(checks, "second removal", result, 1, stdout, REMOVAL_TOOLS,
                  debug + [f"RegDeleteKey( {SUSPEND_VALUE} ) = 2"])
    checks.finish()


def test_old_windows_store(suite):
    """Windows before 6 has no pnputil: the cleaner deletes stale INF files itself and, where that
    fails (a read-only INF), has the system folder's cmd.exe run del on the INF and its PNF. The
    read-only INF stays, so the run ends with exit code 1."""
    stale = inf_text("Modem", r"USB\VID_3E8A&PID_90B1&MI_03")
    checks = Checks()
    with suite.prefix("old_windows_store") as prefix:
        prepare(suite, prefix, '[HKEY_CURRENT_USER\\Software\\Wine]\n"Version"="winxp64"\n\n')
        for name in ("oem1", "oem2"):
            prefix.write_file(f"{INF_DIR}\\{name}.inf", stale)
            prefix.write_file(f"{INF_DIR}\\{name}.PNF", b"precompiled")
        prefix.host_path(INF_DIR + r"\oem1.inf").chmod(0o444)  # read-only: DeleteFileW refuses

        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR])
        stdout = without_times(result.stdout).split("\n")
        start = stdout.index(r"   INF Scan Path: <C:\Windows\Inf>") + 1
        checks.equal("exit code", result.exit_code, 1)
        checks.equal("INF pass", stdout[start:start + 6], [
            r"Deleting <c:\windows\inf\oem1.inf>...", "   Deletion failure 0x5",
            "", "Deleting oem1.inf ...",
            r"Deleting <c:\windows\inf\oem2.inf>...", r"Deleting <c:\windows\inf\oem2.PNF>..."])
        # del cannot delete a read-only file either, but takes its PNF.
        remaining = sorted(path.name for path in prefix.host_path(INF_DIR).glob("oem*"))
        checks.equal("INF folder", remaining, ["oem1.inf"])
        checks.equal("tools started", result.tool_log, [INSTALL_TOOL])
    checks.finish()


# An installation on a prefix without OEM INF files, without service keys and without devices:
# what the cleaner prints after the edition line, then what DPInst's start adds, then the
# refused re-enumeration.
def empty_store_install(after_dpinst=()):
    return ([EDITION, "[time] === Start of Scanning === (0 files) WOW64-0", "   Mode: Removal",
             "", "", r"   INF Scan Path: <C:\Windows\Inf>", "FindFirstFile failure"]
            + ["   Warning: service key not found"] * 6
            + ["[time] === End of Scanning === (0 files) WOW64-0", "", *after_dpinst,
               ROOT_REFUSED, ""])


EMPTY_STORE_INSTALL = empty_store_install()


def test_incomplete_package(suite):
    """Without the filter INF both runs go through; without the serial INF neither starts
    anything. No service keys and no OEM INF files in the INF folder."""
    checks = Checks()
    with suite.prefix("incomplete_package") as prefix:
        suite.install_programs(prefix)
        for name, text in PACKAGE_FILES.items():
            if name != "vxfilter.inf":
                prefix.write_file(PACKAGE_DIR + "\\" + name, text)

        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR], debug_output=True)
        check_run(checks, "install", result, 0, EMPTY_STORE_INSTALL, [INSTALL_TOOL],
                  ["Unable to locate filter INF file"])

        # The same installation with every write to standard output failing.
        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR], stdout="unwritable")
        checks.equal("install, unwritable output: exit code", result.exit_code, 0)
        checks.equal("install, unwritable output: tools", result.tool_log, [INSTALL_TOOL])

        result = prefix.run(INSTALLER, ["x|0|" + PACKAGE_DIR], debug_output=True)
        check_run(checks, "removal", result, 0, [EDITION, ROOT_REFUSED, ""], REMOVAL_TOOLS,
                  ["Unable to locate filter INF file",
                   r"RegOpenKeyEx( SYSTEM\CurrentControlSet\Services\vxusbser ) = 2"])

        for switch in ("i", "x"):
            result = prefix.run(INSTALLER, [switch + r"|0|C:\Drivers\Missing"], debug_output=True)
            check_run(checks, f"{switch} without a package", result, 1,
                      [EDITION, ""], [], ["Unable to locate serial INF file"])
    checks.finish()


NO_SERIAL_SERVICE = r"RegOpenKeyEx( SYSTEM\CurrentControlSet\Services\vxusbser ) = 2"


def not_started(tool, error=2):
    """The debugger line of a tool that could not be started; standard output has it after
    "Error: "."""
    return f"CreateProcess( {TOOL_PATH[tool]} ) failure [0x{error:08X}]"


def test_planted_tools(suite):
    """Tools are started from the installer's own folder only: stand-ins planted in the current
    folder (a Downloads folder) and in a folder of the PATH are not started, and the runs, which
    go on to their end, exit with 1."""
    downloads = r"C:\users\Public\Downloads"
    path_folder = r"C:\PlantedTools"
    checks = Checks()
    with suite.prefix("planted_tools") as prefix:
        suite.install_programs(prefix, with_tools=False)
        for name, text in PACKAGE_FILES.items():
            prefix.write_file(PACKAGE_DIR + "\\" + name, text)
        for folder in (downloads, path_folder):
            for name in ("dpinst64.exe", "Vxdclr64.exe"):
                prefix.copy_file(suite.stand_in, folder + "\\" + name)

        run = dict(cwd=downloads, path=[path_folder], debug_output=True)
        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR], **run)
        check_run(checks, "install", result, 1,
                  empty_store_install(["Error: " + not_started("dpinst64.exe")]), [],
                  [not_started("dpinst64.exe")])

        result = prefix.run(INSTALLER, ["x|0|" + PACKAGE_DIR], **run)
        starts = [not_started("Vxdclr64.exe")] + [not_started("dpinst64.exe")] * 5
        check_run(checks, "removal", result, 1,
                  [EDITION] + ["Error: " + line for line in starts] + [ROOT_REFUSED, ""], [],
                  starts + [NO_SERIAL_SERVICE])

        # The planted copies do run when started themselves.
        result = prefix.run(downloads + r"\dpinst64.exe", ["/Q"], cwd=downloads)
        checks.equal("stand-in in Downloads", [path.lower() for path, _ in result.tool_log],
                     [(downloads + r"\dpinst64.exe").lower()])
    checks.finish()


def test_tool_failures(suite):
    """A DPInst that cannot be started or that reports a package it could not install (bit 31
    of its result), or a removal whose cleaner tool cannot be started, ends with exit code 1 and
    one line on standard output and the debugger; the other tools run as in a good run. In a
    removal only DPInst's failure for the three required INF files counts; for the two optional
    ones it is shown. A restart DPInst asks for (bit 30) is shown and is no failure, and what the
    maker's cleaner tool returns is shown, not judged."""
    dpinst = TOOL_PATH["dpinst64.exe"]
    failed = f"{dpinst}: a driver package could not be installed [0x80010000]"
    not_installed = (f"Error: {dpinst}: 1 driver package(s) could not be installed, 0 installed, "
                     "0 copied to the driver store [0x80010000]")
    restart = f"{dpinst}: Windows must be restarted to finish [0x40000002]"

    def not_uninstalled(name, optional=False):
        return (f"{dpinst}: {PACKAGE_DIR}\\{name} was not uninstalled"
                + (" (optional)" if optional else "") + " [0x80010000]")

    required_failed = [not_uninstalled(name) for name in ("vxwwan.inf", "vxmdm.inf", "vxser.inf")]
    optional_failed = [not_uninstalled(name, optional=True)
                       for name in ("vxfilter.inf", "android_winusb.inf")]
    checks = Checks()
    with suite.prefix("tool_failures") as prefix:
        suite.install_programs(prefix)
        for name, text in PACKAGE_FILES.items():
            prefix.write_file(PACKAGE_DIR + "\\" + name, text)
        install = ["i|0|" + PACKAGE_DIR]
        removal = ["x|0|" + PACKAGE_DIR]

        # Restart needed, packages installed: a good run.
        result = prefix.run(INSTALLER, install, tool_exit_code=0x40000002, debug_output=True)
        check_run(checks, "install, restart bit", result, 0, empty_store_install([restart]),
                  [INSTALL_TOOL], [restart])
        result = prefix.run(INSTALLER, install, tool_exit_code=0x80010000, debug_output=True)
        check_run(checks, "install, failure bit", result, 1, empty_store_install([not_installed]),
                  [INSTALL_TOOL], [failed])
        result = prefix.run(INSTALLER, removal, tool_exit_code=0x80010000, debug_output=True)
        check_run(checks, "removal, failure bit", result, 1,
                  [EDITION, f"{TOOL_PATH['Vxdclr64.exe']} ended with exit code 0x80010000"]
                  + ["Error: " + line for line in required_failed] + optional_failed
                  + [ROOT_REFUSED, ""], REMOVAL_TOOLS, required_failed + [NO_SERIAL_SERVICE])
        # Only the two optional files fail, as they may where the package lacks them.
        result = prefix.run(INSTALLER, removal, debug_output=True, tool_exit_codes={
            "vxfilter.inf": 0x80010000, "android_winusb.inf": 0x80010000})
        check_run(checks, "removal, optional files failed", result, 0,
                  [EDITION] + optional_failed + [ROOT_REFUSED, ""], REMOVAL_TOOLS,
                  [NO_SERIAL_SERVICE])
        result = prefix.run(INSTALLER, removal, debug_output=True,
                            tool_exit_codes={"vxmdm.inf": 0x80010000})
        check_run(checks, "removal, a required file failed", result, 1,
                  [EDITION, "Error: " + not_uninstalled("vxmdm.inf"), ROOT_REFUSED, ""],
                  REMOVAL_TOOLS, [not_uninstalled("vxmdm.inf"), NO_SERIAL_SERVICE])
        # Each uninstall that asks for a restart says so.
        result = prefix.run(INSTALLER, removal, debug_output=True,
                            tool_exit_codes={"/U ": 0x40000000})
        restart_removal = [f"{dpinst}: Windows must be restarted to finish [0x40000000]"] * 5
        check_run(checks, "removal, restart bit", result, 0,
                  [EDITION] + restart_removal + [ROOT_REFUSED, ""], REMOVAL_TOOLS,
                  restart_removal + [NO_SERIAL_SERVICE])

        prefix.host_path(TOOL_PATH["Vxdclr64.exe"]).unlink()
        result = prefix.run(INSTALLER, removal, debug_output=True)
        check_run(checks, "removal without the cleaner tool", result, 1,
                  [EDITION, "Error: " + not_started("Vxdclr64.exe"), ROOT_REFUSED, ""],
                  REMOVAL_TOOLS[1:], [not_started("Vxdclr64.exe"), NO_SERIAL_SERVICE])

        prefix.host_path(TOOL_PATH["dpinst64.exe"]).unlink()
        result = prefix.run(INSTALLER, install, debug_output=True)
        check_run(checks, "install without DPInst", result, 1,
                  empty_store_install(["Error: " + not_started("dpinst64.exe")]), [],
                  [not_started("dpinst64.exe")])
    checks.finish()


def test_odd_inf_names(suite):
    """A stale package copy whose name another command would read differently is not handed to
    pnputil: "pnputil -f -d oem3.inf x.inf" would take the unrelated printer package oem3.inf.
    A pnputil that fails (the stand-in deletes nothing either way) fails the run, with its code."""
    stale = inf_text("Modem", r"USB\VID_3E8A&PID_90B1&MI_03")
    odd = ["oem3.inf x.inf", "oem4&x.inf", "oem5%PATH%.inf"]
    checks = Checks()
    with suite.prefix("odd_inf_names") as prefix:
        prepare(suite, prefix, "")
        prefix.copy_file(suite.stand_in, PNPUTIL)
        prefix.write_file(INF_DIR + r"\oem3.inf", inf_text("Printer", r"USBPRINT\MakerPrinter0A1B"))
        prefix.write_file(INF_DIR + r"\oem3.PNF", b"precompiled")
        prefix.write_file(INF_DIR + r"\oem6.inf", stale)
        for name in odd:
            prefix.write_file(INF_DIR + "\\" + name, stale)

        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR])
        stdout = without_times(result.stdout).split("\n")
        start = stdout.index(r"   INF Scan Path: <C:\Windows\Inf>") + 1
        skipped = "Error: INF name unsafe on a command line, skipped <{}>"
        checks.equal("exit code", result.exit_code, 0)
        # Wine lists the folder sorted by name.
        checks.equal("INF pass", stdout[start:start + 5],
                     [skipped.format("oem3.inf x.inf"), skipped.format("oem4&x.inf"),
                      skipped.format("oem5%PATH%.inf"), "", "Deleting oem6.inf ..."])
        checks.equal("tools started", result.tool_log,
                     [(PNPUTIL, PNPUTIL_DELETE + "oem6.inf"), INSTALL_TOOL])
        remaining = sorted(path.name for path in prefix.host_path(INF_DIR).glob("oem*"))
        checks.equal("INF folder", remaining, sorted(["oem3.inf", "oem3.PNF", "oem6.inf"] + odd))

        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR], tool_exit_codes={"-f -d ": 1})
        stdout = without_times(result.stdout).split("\n")
        checks.equal("pnputil failed: exit code", result.exit_code, 1)
        checks.equal("pnputil failed: INF pass", stdout[start + 4:start + 6], [
            "Deleting oem6.inf ...",
            f"Error: {PNPUTIL_DELETE}oem6.inf ended with exit code 0x00000001"])
    checks.finish()


def test_planted_dll(suite):
    """A cfgmgr32.dll dropped beside the installer is never loaded, neither at start nor when the
    device-node calls are first made. Wine is told to prefer a DLL found beside a program to its
    own, as Windows does for a DLL it does not always take from the system folder; the control,
    a program that imports cfgmgr32.dll at load time, shows that the planted copy is then taken."""
    tools = Path(suite.installer).parent.parent / "tests" / "wine" / "tools"
    prefer_planted = "cfgmgr32=n,b"
    planted = INSTALLER_DIR + r"\cfgmgr32.dll"
    control = INSTALLER_DIR + r"\plant_control.exe"
    device = device_reg(r"USB\VID_3E8A&PID_90B1\SER1", USB_CLASS, "Device SER1",
                        [r"USB\VID_3E8A&PID_90B1"])

    def loaded_markers(prefix):
        return sorted(path.name for path in prefix.host_path(INSTALLER_DIR).iterdir()
                      if path.name.lower().endswith(".loaded"))

    checks = Checks()
    with suite.prefix("planted_dll") as prefix:
        prepare(suite, prefix, device)
        prefix.copy_file(tools / "planted_dll.dll", planted)
        prefix.copy_file(tools / "plant_control.exe", control)

        result = prefix.run(control, dll_overrides=prefer_planted)
        if loaded_markers(prefix) == []:
            raise winelab.SuiteError("the control did not load the planted DLL: "
                                     f"exit code {result.exit_code}, {result.stderr[-500:]}")
        for marker in loaded_markers(prefix):
            prefix.host_path(INSTALLER_DIR + "\\" + marker).unlink()

        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR], dll_overrides=prefer_planted)
        # Wine cannot remove the device.
        checks.equal("exit code", result.exit_code, 1)
        checks.equal("planted DLL loaded", loaded_markers(prefix), [])
        # The purge's lines show that the device-node calls reached Wine's own cfgmgr32: its
        # CM_Get_Device_ID_ExW stub succeeds without writing the ID, its CM_Reenumerate_DevNode
        # stub fails with CR_FAILURE.
        checks.equal("purge lines", masked_stub_codes(result.stdout.split("\n")[1:4]),
                     purge_lines(0))
    checks.finish()


def test_cfgmgr32_unavailable(suite):
    """When cfgmgr32.dll cannot be loaded, every device-node call fails with CR_FAILURE and the
    installation goes on to its end with exit code 1: the purge skips the device whose ID it
    cannot read and says so, the cleaner's device pass (which needs no device-node call) tries
    the device, DPInst runs, and the re-enumeration is refused."""
    device = device_reg(r"USB\VID_3E8A&PID_90B1\SER1", USB_CLASS, "Device SER1",
                        [r"USB\VID_3E8A&PID_90B1"])
    checks = Checks()
    with suite.prefix("cfgmgr32_unavailable") as prefix:
        prepare(suite, prefix, device)
        result = prefix.run(INSTALLER, ["i|0|" + PACKAGE_DIR], dll_overrides="cfgmgr32=")
        stdout = masked_stub_codes(without_times(result.stdout).split("\n"))
        checks.equal("exit code", result.exit_code, 1)
        checks.equal("first lines", stdout[:4],
                     [EDITION, f"Error: CM_Get_Device_ID_Ex( {node(0)} ) failure [0x00000013]",
                      "[time] === Start of Scanning === (0 files) WOW64-0", "   Mode: Removal"])
        checks.equal("device pass", stdout[5:10],
                     [r"HWID <USB\VID_3E8A&PID_90B1>", "     <Device SER1>", *CANNOT_REMOVE,
                      params_refused(node(0))])
        checks.equal("last lines", stdout[-3:], ["", ROOT_REFUSED, ""])
        checks.equal("tools started", result.tool_log, [INSTALL_TOOL])
    checks.finish()


RUN_LOG = r"C:\windows\lodestar64.log"
RUN_LOG_HEADER = re.compile(r"^=== lodestar64 \S+ started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: "
                            + re.escape(f'"{INSTALLER}" '))
RUN_LOG_FOOTER = re.compile(r"^=== exit code (\d+), ended \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")


def logged_runs(log_bytes):
    """[(arguments, stdout, debug lines, exit code)] of each run in a run log."""
    if not log_bytes.startswith(b"\xef\xbb\xbf"):
        raise AssertionError(f"run log without byte-order mark: {log_bytes[:40]!r}")
    text = log_bytes[3:].decode("utf-8")
    if not text.endswith("\r\n") or "\n" in text.replace("\r\n", ""):
        raise AssertionError(f"run log with other line ends than CR LF: {text!r}")
    runs = []
    for line in text[:-2].split("\r\n"):
        header = RUN_LOG_HEADER.match(line)
        footer = RUN_LOG_FOOTER.match(line)
        if header:
            runs.append([line[header.end():], "", [], None])
        elif footer:
            runs[-1][3] = int(footer.group(1))
        elif line == "out:" or line.startswith("out: "):
            runs[-1][1] += line[5:] + "\n"
        elif line.startswith("debug: "):
            runs[-1][2].append(line[7:])
        else:
            raise AssertionError(f"unexpected run log line {line!r}")
    return [tuple(run) for run in runs]


def test_run_log(suite):
    """An install and a removal leave their runs in the Windows folder's lodestar64.log: the
    command line, every standard-output and debugger line in order, and the exit code."""
    checks = Checks()
    devices = "".join(device_reg(instance_id, device_class, "Device",
                                 [instance_id.rsplit("\\", 1)[0]], interfaces=interfaces)
                      for instance_id, device_class, interfaces in REMOVAL_DEVICES)
    with suite.prefix("run_log") as prefix:
        prepare(suite, prefix,
                devices + service_reg("vxusbser", **{SUSPEND_VALUE: 1, WAKE_VALUE: 1}))
        results = []
        for request in ("i|0|" + PACKAGE_DIR, "x|0|" + PACKAGE_DIR):
            results.append((request, prefix.run(INSTALLER, [request], debug_output=True)))
        log = prefix.host_path(RUN_LOG).read_bytes()
        (suite.work / "run_log.txt").write_bytes(log)  # kept for a look after the run
        checks.equal("runs", logged_runs(log), [
            (request, result.stdout, result.debug_output(), result.exit_code)
            for request, result in results])
        # Wine removes none of the devices.
        checks.equal("exit codes", [result.exit_code for _, result in results], [1, 1])
        checks.equal("removal's last debugger line", results[1][1].debug_output()[-1:],
                     [f"RegDeleteKey( {SUSPEND_VALUE} ) = 2"])
    checks.finish()


def test_run_log_unwritable(suite):
    """A run log that cannot be opened (a folder of that name, a read-only file) is left alone,
    and the runs print, log to the debugger, start tools and exit as they do with a log."""
    requests = ("i|0|" + PACKAGE_DIR, "x|0|" + PACKAGE_DIR)
    checks = Checks()
    with suite.prefix("run_log_unwritable") as prefix:
        prepare(suite, prefix, "")
        log_path = prefix.host_path(RUN_LOG)

        def runs():
            return [(result.exit_code, without_times(result.stdout), result.debug_output(),
                     result.tool_log)
                    for result in (prefix.run(INSTALLER, [request], debug_output=True)
                                   for request in requests)]

        logged = runs()
        checks.equal("logged runs", len(logged_runs(log_path.read_bytes())), 2)
        log_path.unlink()
        log_path.mkdir()
        checks.equal("folder of that name: runs", runs(), logged)
        checks.equal("folder of that name: left alone", list(log_path.iterdir()), [])
        log_path.rmdir()
        log_path.write_bytes(b"kept\r\n")
        log_path.chmod(0o444)
        # Wine opens a read-only file for writing when the user is root, as Unix lets root do;
        # made immutable as well, the file refuses root too.
        immutable = os.geteuid() == 0 and subprocess.run(
            ["chattr", "+i", str(log_path)], capture_output=True).returncode == 0
        try:
            if os.geteuid() != 0 or immutable:
                checks.equal("read-only log: runs", runs(), logged)
                checks.equal("read-only log: left alone", log_path.read_bytes(), b"kept\r\n")
            else:
                print("read-only log not tried: root, and chattr +i is not available")
        finally:
            if immutable:
                subprocess.run(["chattr", "-i", str(log_path)], check=True)
    checks.finish()


NOT_WRITTEN = f"Run log {RUN_LOG} not written: "
NOT_OURS = "the file there was not written by this program"


def old_run(mark, size):
    """An earlier run of `size` bytes in the log, its lines made of `mark`."""
    run = f'=== lodestar64 0.9 started 2026-01-01 00:00:00.000: "{INSTALLER}" {mark}\r\n'
    line = f"out: {mark * 70}\r\n"
    while len(run) + len(line) + 50 < size:
        run += line
    return run + "=== exit code 0, ended 2026-01-01 00:00:01.000\r\n"


def test_run_log_left_alone(suite):
    """The run log writes nothing it did not write: someone's 3.3 MB file at its path (past the
    log's limit) and the file a link there points to stay as they were. A log past the limit is
    trimmed into a new file beside it, which then takes its place; a file of someone's under
    that new file's name keeps the log from being trimmed."""
    request = "i|0|" + PACKAGE_DIR
    checks = Checks()
    with suite.prefix("run_log_left_alone") as prefix:
        prepare(suite, prefix, "")
        log_path = prefix.host_path(RUN_LOG)
        new_path = prefix.host_path(RUN_LOG + ".new")

        someones = b"someone's data\r\n" * 206_250
        log_path.write_bytes(someones)
        result = prefix.run(INSTALLER, [request], debug_output=True)
        checks.equal("someone's file: exit code", result.exit_code, 0)
        checks.equal("someone's file: size after the run", log_path.stat().st_size, len(someones))
        checks.equal("someone's file: unchanged", log_path.read_bytes() == someones, True)
        checks.equal("someone's file: debug line", result.debug_output()[:1],
                     [NOT_WRITTEN + NOT_OURS])

        # Wine 8 shows a Unix symbolic link as the file it points to, not as a reparse point:
        # here the link is refused because of what it points to.
        notes = prefix.write_file(r"C:\users\notes.txt", b"notes\r\n")
        log_path.unlink()
        log_path.symlink_to(notes)
        result = prefix.run(INSTALLER, [request], debug_output=True)
        checks.equal("link: exit code", result.exit_code, 0)
        checks.equal("link: file it points to", notes.read_bytes(), b"notes\r\n")
        checks.equal("link: still a link", log_path.is_symlink(), True)
        checks.equal("link: debug line", result.debug_output()[:1], [NOT_WRITTEN + NOT_OURS])

        # A log past the limit, and the new file of a trim that died midway.
        log_path.unlink()
        log_path.write_bytes(b"\xef\xbb\xbf" + (old_run("a", 600_000) + old_run("b", 500_000))
                             .encode())
        new_path.write_bytes(b"=== lodestar64 half of a trim")
        result = prefix.run(INSTALLER, [request], debug_output=True)
        log = log_path.read_bytes()
        checks.equal("trimmed: runs kept", [run[0] for run in logged_runs(log)], ["b", request])
        checks.equal("trimmed: this run", logged_runs(log)[-1][1:],
                     (result.stdout, result.debug_output(), 0))
        checks.equal("trimmed: below 1 MiB", len(log) < 1024 * 1024, True)
        checks.equal("trimmed: new file gone", new_path.exists(), False)

        # Someone's file under the new file's name: the log stays as it is, untrimmed.
        log_path.write_bytes(b"\xef\xbb\xbf" + (old_run("a", 600_000) + old_run("b", 500_000))
                             .encode())
        new_path.write_bytes(b"kept\r\n")
        result = prefix.run(INSTALLER, [request], debug_output=True)
        checks.equal("someone's new file: runs kept",
                     [run[0] for run in logged_runs(log_path.read_bytes())], ["a", "b", request])
        checks.equal("someone's new file: unchanged", new_path.read_bytes(), b"kept\r\n")
        checks.equal("someone's new file: debug line", result.debug_output()[:1],
                     [f"Run log {RUN_LOG} not trimmed: {RUN_LOG}.new: {NOT_OURS}"])
    checks.finish()


# Long enough for Wine to start a program on a busy machine.
SECOND_RUN_START_SECONDS = 15

WAITING = ("Another run of lodestar64 is in progress: waiting for it to end "
           "(at most 10 minutes)")


def start_installer(prefix, request, tool_log, name, tool_hold=None):
    """Starts lodestar64.exe without waiting for it; the stand-in tools log to `tool_log` and,
    given `tool_hold` (a host path), run on until that file exists."""
    env = prefix.env("-all,warn+seh")
    env["LODESTAR_TOOL_LOG"] = winelab.windows_host_path(tool_log)
    if tool_hold:
        env["LODESTAR_TOOL_HOLD"] = winelab.windows_host_path(tool_hold)
    stdout = open(prefix.path / f"stdout-{name}.txt", "wb")
    process = subprocess.Popen(["wine", INSTALLER, request], env=env, cwd=prefix.path / "drive_c",
                               stdout=stdout, stderr=subprocess.PIPE)
    process.stdout_file = stdout
    return process


def finish_installer(process):
    """The RunResult of a started lodestar64.exe, once it has ended."""
    _, stderr = process.communicate(timeout=winelab.RUN_TIMEOUT_SECONDS)
    process.stdout_file.close()
    raw = Path(process.stdout_file.name).read_bytes()
    stderr = stderr.decode("utf-8", errors="replace")
    winelab.saw_start_failure(stderr, raw)
    return winelab.RunResult(process.returncode, raw, stderr, [])


def test_two_runs(suite):
    """A run started while another is in progress says so, waits for the other to end and then
    runs: its tools start only after the other run has ended, and the run log keeps both runs."""
    request = "i|0|" + PACKAGE_DIR
    checks = Checks()
    with suite.prefix("two_runs") as prefix:
        prepare(suite, prefix, "")
        tool_log = prefix.path / "tools-two-runs.log"
        release = prefix.path / "release-first-dpinst"
        first = start_installer(prefix, request, tool_log, "first", tool_hold=release)
        deadline = time.monotonic() + winelab.RUN_TIMEOUT_SECONDS
        while not (tool_log.exists() and tool_log.read_bytes()):  # the first run's DPInst
            if first.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the first run did not start DPInst")
            time.sleep(0.05)
        second = start_installer(prefix, request, tool_log, "second")
        # The first run's DPInst ends once the second run has had ample time to reach the lock
        # (or has ended without waiting for it).
        try:
            second.wait(timeout=SECOND_RUN_START_SECONDS)
        except subprocess.TimeoutExpired:
            pass
        release.write_bytes(b"")
        first_result = finish_installer(first)
        tools_when_first_ended = prefix.read_tool_log_file(tool_log)
        second_result = finish_installer(second)

        checks.equal("exit codes", [first_result.exit_code, second_result.exit_code], [0, 0])
        checks.equal("tools started while the first run ran", tools_when_first_ended,
                     [INSTALL_TOOL])
        checks.equal("tools started", prefix.read_tool_log_file(tool_log), [INSTALL_TOOL] * 2)
        checks.equal("second run's output", without_times(second_result.stdout),
                     WAITING + "\n" + without_times(first_result.stdout))
        checks.equal("run log", logged_runs(prefix.host_path(RUN_LOG).read_bytes()), [
            (request, result.stdout, result.debug_output(), 0)
            for result in (first_result, second_result)])
    checks.finish()


def test_cut_program_path(suite):
    """A program whose path does not fit its 260-character buffer says so and ends with exit
    code 1 before it removes, deletes or starts anything."""
    # Cut, the path still lies two folders below the drive's root.
    folder = INSTALLER_DIR + "\\" + "L" * 130 + "\\" + "M" * 120
    installer = folder + r"\lodestar64.exe"
    checks = Checks()
    with suite.prefix("cut_program_path") as prefix:
        prepare(suite, prefix, "")
        prefix.copy_file(suite.installer, installer)
        for name in wine_suite.TOOL_NAMES:
            prefix.copy_file(suite.stand_in, folder + "\\" + name)
        prefix.copy_file(suite.stand_in, PNPUTIL)
        name, content, _ = INF_STORE[0]  # a stale copy that the cleaner would delete
        stale = prefix.write_file(INF_DIR + "\\" + name, content)
        for request in ("i|0|" + PACKAGE_DIR, "x|0|" + PACKAGE_DIR):
            result = prefix.run(installer, [request], debug_output=True)
            checks.equal(f"{request}: exit code", result.exit_code, 1)
            checks.equal(f"{request}: output", result.stdout,
                         "Error: the program's path is too long (260 characters or more): "
                         "nothing was done; run lodestar64.exe from a folder with a shorter "
                         "path\n")
            checks.equal(f"{request}: tools started", result.tool_log, [])
            checks.equal(f"{request}: stale INF kept", stale.exists(), True)
    checks.finish()


TESTS = {name[len("test_"):]: test for name, test in globals().items()
         if name.startswith("test_")}

if __name__ == "__main__":
    # The runner of wine_suite.py, over the tests of this file.
    wine_suite.TESTS = TESTS
    sys.exit(wine_suite.main())
