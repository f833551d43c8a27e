#!/usr/bin/env python3
"""The machine-file schema (docs/machine.schema.json) against the simulator's own reader.

  - the schema is valid JSON Schema 2020-12;
  - every machine the project ships or writes validates: the sample machine, the machine
    examples of the README, machines written by --save (the writer that also writes captures,
    here with mounts and Wine's answers), and the property test's generated machines; and
    lodestar64-sim --check accepts each of them;
  - a table of machine files, most of them bad: the schema and --check give the same verdict on
    each row; the rows of what a schema cannot say (a member given twice, a parent cycle, ...)
    are listed apart and must stay accepted by the schema and refused by --check.

Needs Debian's python3-jsonschema (run with /usr/bin/python3).
"""

import argparse
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import jsonschema

MIN_MACHINE = {
    "devices": [{"instance_id": "USB\\VID_3E8A&PID_90B1\\SN1",
                 "hardware_ids": ["USB\\VID_3E8A&PID_90B1"], "interfaces": ["usb_device"]}],
    "files": {"C:\\Pkg\\vxser.inf": {"text": ""}},
}


def with_member(path, value):
    """MIN_MACHINE with one member set: path is a list of keys and indices."""
    machine = json.loads(json.dumps(MIN_MACHINE))
    target = machine
    for key in path[:-1]:
        if isinstance(key, str) and key not in target:
            target[key] = {}
        target = target[key]
    target[path[-1]] = value
    return machine


def device(**members):
    return with_member(["devices", 0], {"instance_id": "USB\\VID_3E8A&PID_90B1\\SN1", **members})


def file_entry(entry, path="C:\\Pkg\\vxser.inf"):
    return {"files": {path: entry}}


def chain(depth):
    devices = [{"instance_id": "ROOT\\D\\0"}]
    for n in range(1, depth):
        devices.append({"instance_id": f"ROOT\\D\\{n}", "parent": f"ROOT\\D\\{n - 1}"})
    return {"devices": devices}


# (name, machine as an object or as the file's exact text, expected verdict of both)
AGREED = [
    ("an empty object", {}, True),
    ("the smallest machine", MIN_MACHINE, True),
    ("architecture by number", {"system": {"arch": 9}}, True),
    ("local time without milliseconds", {"system": {"local_time": "2026-12-15T09:30:00"}}, True),
    ("alloc fault without error", {"faults": [{"call": "alloc", "bytes": 1048576}]}, True),
    ("tool exit code -1", file_entry({"tool": "dpinst", "exit_code": -1}), True),
    ("base64 over two lines", file_entry({"base64": "QUJD\nREVG"}), True),
    ("UTF-16 with byte-order mark", file_entry({"utf16le": "x", "bom": True}), True),
    ("mount with deleted names", {"mounts": {"C:\\Windows\\Inf": {"host": ".",
                                                                 "deleted": ["oem1.inf"]}}}, True),
    ("not an object", [], False),
    ("unknown member", {"sytem": {}}, False),
    ("unknown architecture", {"system": {"arch": "mips"}}, False),
    ("architecture above 65535", {"system": {"arch": 65536}}, False),
    ("wow64 as text", {"system": {"wow64": "yes"}}, False),
    ("version without minor", {"system": {"windows_version": [10]}}, False),
    ("local time with a blank", {"system": {"local_time": "2026-12-15 09:30:00"}}, False),
    ("local time in month 13", {"system": {"local_time": "2026-13-15T09:30:00"}}, False),
    ("local time before 1601", {"system": {"local_time": "1600-12-31T23:59:59"}}, False),
    ("relative program path", {"system": {"program": "lodestar64.exe"}}, False),
    ("relative folder in path", {"system": {"path": ["Windows"]}}, False),
    ("unknown platform", {"system": {"behaves_like": "wine9"}}, False),
    ("devices not a list", {"devices": {}}, False),
    ("device without instance ID", {"devices": [{"present": True}]}, False),
    ("empty instance ID", {"devices": [{"instance_id": ""}]}, False),
    ("devinst 0", device(devinst=0), False),
    ("devinst of the root node", device(devinst=2147483648), False),
    ("negative devinst", device(devinst=-1), False),
    ("unknown interface class", device(interfaces=["bluetooth"]), False),
    ("unknown device fault", device(faults={"eject": 5}), False),
    ("negative removal error", device(faults={"remove": -5}), False),
    ("hardware IDs as text", device(hardware_ids="USB\\VID_3E8A"), False),
    ("key outside HKLM", {"registry": {"HKCU\\Software": {}}}, False),
    ("registry value true", {"registry": {"HKLM\\S": {"v": True}}}, False),
    ("registry value above 32 bits", {"registry": {"HKLM\\S": {"v": 4294967296}}}, False),
    ("relative file path", file_entry({"text": ""}, path="Pkg\\vxser.inf"), False),
    ("text and base64", file_entry({"text": "a", "base64": "YQ=="}), False),
    ("base64 with a stray character", file_entry({"base64": "QU@D"}), False),
    ("base64 one character short", file_entry({"base64": "QUJDR"}), False),
    ("base64 with data after padding", file_entry({"base64": "QQ==QQ"}), False),
    ("bom without utf16le", file_entry({"text": "a", "bom": True}), False),
    ("exit code without tool", file_entry({"exit_code": 1}), False),
    ("unknown tool", file_entry({"tool": "msiexec"}), False),
    ("directory false", file_entry({"directory": False}), False),
    ("directory with text", file_entry({"directory": True, "text": ""}), False),
    ("padding above 256 MiB", file_entry({"pad_to": 268435457}), False),
    ("exit code below 32 bits", file_entry({"tool": "plain", "exit_code": -2147483649}), False),
    ("mount as a number", {"mounts": {"C:\\M": 5}}, False),
    ("mount without host", {"mounts": {"C:\\M": {"deleted": []}}}, False),
    ("mount on a relative folder", {"mounts": {"M": "."}}, False),
    ("unknown fault call", {"faults": [{"call": "RegOpenKeyExW", "error": 5}]}, False),
    ("fault without call", {"faults": [{"error": 5}]}, False),
    ("fault without error", {"faults": [{"call": "CreateProcessW"}]}, False),
    ("bytes on another call", {"faults": [{"call": "ReadFile", "error": 5, "bytes": 1}]}, False),
    ("invalid JSON", '{"devices": [}', False),
]

# What only --check can tell: the schema accepts these, the reader refuses them.
CHECK_ONLY = [
    ("a member given twice", '{"system": {}, "system": {}}'),
    ("one path in two letter cases",
     {"files": {"C:\\Pkg\\a.inf": {"text": ""}, "C:\\PKG\\A.INF": {"text": ""}}}),
    ("one instance ID twice", {"devices": [{"instance_id": "A\\B\\1"}, {"instance_id": "a\\b\\1"}]}),
    ("one devinst twice", {"devices": [{"instance_id": "A\\1", "devinst": 7},
                                       {"instance_id": "A\\2", "devinst": 7}]}),
    ("a parent cycle", {"devices": [{"instance_id": "A\\1", "parent": "A\\2"},
                                    {"instance_id": "A\\2", "parent": "A\\1"}]}),
    ("a chain 65 devices deep", chain(65)),
    ("files over 256 MiB in all",
     {"files": {"C:\\a": {"pad_to": 200 << 20}, "C:\\b": {"pad_to": 100 << 20}}}),
    ("31 April", {"system": {"local_time": "2026-04-31T09:30:00"}}),
    ("a number written with a fraction", {"registry": {"HKLM\\S": {"v": 5.0}}}),
    ("a host folder that does not exist", {"mounts": {"C:\\M": "no-such-folder"}}),
]


class Checks:
    def __init__(self, sim, schema, work):
        self.sim = sim
        self.validator = jsonschema.Draft202012Validator(
            schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
        self.work = work
        self.failures = []

    def fail(self, message):
        self.failures.append(message)

    def schema_verdict(self, text):
        """(accepted, first problem) of the schema on the file's text."""
        try:
            machine = json.loads(text)
        except json.JSONDecodeError as error:
            return False, f"invalid JSON: {error}"
        problems = sorted(self.validator.iter_errors(machine), key=lambda e: list(e.path))
        if not problems:
            return True, ""
        first = problems[0]
        return False, f"/{'/'.join(str(p) for p in first.path)}: {first.message}"

    def check_verdict(self, path):
        result = subprocess.run([self.sim, "--check", str(path)], capture_output=True, text=True,
                                timeout=60)
        if result.returncode == 0:
            return True, result.stdout.strip()
        if result.returncode != 64:
            self.fail(f"{path}: --check ended with status {result.returncode}: {result.stderr}")
        return False, result.stderr.strip()

    def both_accept(self, what, path):
        schema_ok, schema_says = self.schema_verdict(path.read_text(encoding="utf-8"))
        check_ok, check_says = self.check_verdict(path)
        if not schema_ok:
            self.fail(f"{what}: the schema refuses it: {schema_says}")
        if not check_ok:
            self.fail(f"{what}: --check refuses it: {check_says}")

    def write(self, name, machine):
        path = self.work / f"{name}.json"
        path.write_text(machine if isinstance(machine, str) else json.dumps(machine, indent=1),
                        encoding="utf-8")
        return path


def readme_machines(readme):
    """The README's json blocks that are whole machine files (the others are excerpts)."""
    text = readme.read_text(encoding="utf-8")
    for number, block in enumerate(re.findall(r"^```json\n(.*?)^```", text, re.M | re.S)):
        try:
            machine = json.loads(block)
        except json.JSONDecodeError:
            continue
        yield number, machine


def run_sim(sim, *args):
    result = subprocess.run([sim, *args], capture_output=True, text=True, timeout=60)
    if result.returncode not in (0, 1):
        raise AssertionError(f"lodestar64-sim {' '.join(args)}: status {result.returncode}: "
                             f"{result.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", type=Path, required=True)
    parser.add_argument("--sim", required=True, help="the Linux lodestar64-sim")
    parser.add_argument("--generator", required=True, help="write_generated_machines")
    parser.add_argument("--source", type=Path, required=True, help="the source tree")
    parser.add_argument("--machines", type=int, default=100, help="generated machines to check")
    args = parser.parse_args()

    schema = json.loads(args.schema.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    with tempfile.TemporaryDirectory() as temporary:
        work = Path(temporary)
        checks = Checks(args.sim, schema, work)

        # Shipped and written machines: both accept each.
        checks.both_accept("examples/sample-machine.json",
                           args.source / "examples" / "sample-machine.json")
        shown = 0
        for number, machine in readme_machines(args.source / "README.md"):
            checks.both_accept(f"README json block {number}",
                               checks.write(f"readme-{number}", machine))
            shown += 1
        if shown == 0:
            checks.fail("README: no machine example found")
        installed, removed = work / "installed.json", work / "removed.json"
        run_sim(args.sim, "--save", str(installed), "--", "i|0|C:\\Drivers\\Pkg")
        run_sim(args.sim, "--machine", str(installed), "--save", str(removed), "--",
                "x|0|C:\\Drivers\\Pkg")
        (work / "store").mkdir()
        (work / "store" / "oem1.inf").write_text("[Version]\nClass=Ports\n")
        mounted = checks.write("mounted", {"system": {"behaves_like": "wine8"},
                                           "mounts": {"C:\\Windows\\Inf": "store"}})
        mounted_saved = work / "mounted-saved.json"
        run_sim(args.sim, "--machine", str(mounted), "--save", str(mounted_saved), "--", "i")
        for saved in (installed, removed, mounted_saved):
            checks.both_accept(f"--save: {saved.name}", saved)
        generated = work / "generated"
        generated.mkdir()
        subprocess.run([args.generator, str(generated), str(args.machines)], check=True,
                       timeout=300)
        for machine in sorted(generated.iterdir()):
            checks.both_accept(f"generated {machine.name}", machine)

        # The table: one verdict of each on every row.
        print(f"{'machine file':44} {'schema':8} {'--check':8}")
        rows = [(name, machine, expected, expected) for name, machine, expected in AGREED]
        rows += [(name, machine, True, False) for name, machine in CHECK_ONLY]
        for number, (name, machine, schema_expected, check_expected) in enumerate(rows):
            if number == len(AGREED):
                print("-- only --check can tell:")
            path = checks.write(f"row-{number}", machine)
            schema_ok, schema_says = checks.schema_verdict(path.read_text(encoding="utf-8"))
            check_ok, check_says = checks.check_verdict(path)
            verdict = {True: "accepts", False: "refuses"}
            print(f"{name:44} {verdict[schema_ok]:8} {verdict[check_ok]:8}")
            if not check_ok:
                print(f"    --check: {check_says.replace(str(work) + '/', '')}")
            if not schema_ok:
                print(f"    schema:  {schema_says[:100]}{'...' if len(schema_says) > 100 else ''}")
            if (schema_ok, check_ok) != (schema_expected, check_expected):
                checks.fail(f"{name}: schema {verdict[schema_ok]}, --check {verdict[check_ok]}; "
                            f"expected schema {verdict[schema_expected]}, "
                            f"--check {verdict[check_expected]}")

    print(f"{len(rows)} rows, {args.machines} generated machines, "
          f"jsonschema {jsonschema.__file__}")
    for failure in checks.failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
