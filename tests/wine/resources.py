#!/usr/bin/env python3
"""The application manifest and the version resource of the shipped Windows programs.

  resources.py --sim LODESTAR64_SIM EXE=LEVEL...

Each EXE must carry a manifest (RT_MANIFEST, ID 1) whose requestedExecutionLevel is LEVEL and
that names Windows 7, 8, 8.1 and 10/11 as supported, and a version resource whose file and
product versions, fixed and as text, are the version `LODESTAR64_SIM --version` prints
(deployment tools detect an installed tool by its file version). Read with pefile. Exit status 0
when every EXE has both as it should, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def manifest_of(pe):
    """The bytes of the process manifest, or None."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            if name.id != CREATEPROCESS_MANIFEST_RESOURCE_ID:
                continue
            for language in name.directory.entries:
                data = language.data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def version_strings(pe):
    """The StringFileInfo values, text to text."""
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    return strings


def check(exe, level, version):
    problems = []
    pe = pefile.PE(exe)
    manifest = manifest_of(pe)
    if manifest is None:
        problems.append("no application manifest")
    else:
        root = ElementTree.fromstring(manifest)
        levels = [element.get("level") for element in root.iter(ASM_V3 + "requestedExecutionLevel")]
        if levels != [level]:
            problems.append(f"requestedExecutionLevel {levels}, expected [{level!r}]")
        supported = {element.get("Id") for element in root.iter(COMPATIBILITY + "supportedOS")}
        if supported != set(SUPPORTED_OS):
            problems.append(f"supportedOS {sorted(supported)}, expected {sorted(SUPPORTED_OS)}")

    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    expected = tuple(int(part) for part in version.split(".")) + (0,)
    if not fixed:
        problems.append("no version resource")
    else:
        info = fixed[0]
        for what, high, low in (("file", info.FileVersionMS, info.FileVersionLS),
                                ("product", info.ProductVersionMS, info.ProductVersionLS)):
            got = (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
            if got != expected:
                problems.append(f"fixed {what} version {got}, expected {expected}")
        strings = version_strings(pe)
        for key, want in (("FileVersion", version), ("ProductVersion", version),
                          ("OriginalFilename", os.path.basename(exe))):
            if strings.get(key) != want:
                problems.append(f"{key} {strings.get(key)!r}, expected {want!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True, help="the Linux lodestar64-sim, for --version")
    parser.add_argument("programs", nargs="+", metavar="EXE=LEVEL")
    args = parser.parse_args()

    printed = subprocess.run([args.sim, "--version"], capture_output=True, text=True,
                             check=True).stdout
    match = re.match(r"lodestar64-sim (\d+\.\d+\.\d+) ", printed)
    if not match:
        print(f"--version printed {printed!r}", file=sys.stderr)
        return 1
    version = match.group(1)
    failed = False
    for program in args.programs:
        exe, level = program.rsplit("=", 1)
        if not os.path.isfile(exe):
            print(f"{exe} is missing: build the windows preset first", file=sys.stderr)
            failed = True
            continue
        problems = check(exe, level, version)
        print(f"{exe}: {level}, version {version}: {'; '.join(problems) or 'as it should be'}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
