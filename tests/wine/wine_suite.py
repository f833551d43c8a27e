#!/usr/bin/env python3
"""lodestar64.exe under Wine.

  wine_suite.py --windows-build DIR --work DIR template    make (or reuse) the prefix template
  wine_suite.py --windows-build DIR --work DIR run TEST    run one test in its own prefix copy
  wine_suite.py list                                       the names of the tests
"""

import argparse
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
import winelab  # noqa: E402

EDITION_LINE = "<rlb>oemName=Halvora\n"
# A valid request whose package folder lacks the required INF files ends with exit code 1 after
# the edition line (install_removal_suite.py runs the requests with a package).
NO_PACKAGE_EXIT = 1

INSTALLER_DIR = r"C:\Tools\Lodestar"
INSTALLER = INSTALLER_DIR + r"\lodestar64.exe"
PROBE = INSTALLER_DIR + r"\port_probe.exe"
TOOL_NAMES = ("dpinst64.exe", "pnputil.exe", "Vxdclr64.exe")


class Checks:
    """Collects failed expectations so that one run reports every failing row."""

    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}: got {actual!r}, expected {expected!r}")

    def finish(self):
        if self.failures:
            raise AssertionError("\n".join(self.failures))


class Suite:
    def __init__(self, windows_build, work):
        self.work = Path(work)
        self.template = self.work / "prefix-template"
        self.installer = Path(windows_build) / "installer" / "lodestar64.exe"
        self.stand_in = Path(windows_build) / "tests" / "wine" / "tools" / "stand_in_tool.exe"
        self.probe = Path(windows_build) / "tests" / "wine" / "tools" / "port_probe.exe"

    def require_programs(self):
        missing = [p for p in (self.installer, self.stand_in, self.probe) if not p.is_file()]
        if missing:
            raise winelab.SuiteError(
                "missing from the Windows build (build it first, or point "
                "LODESTAR_WINDOWS_BUILD_DIR at it): " + ", ".join(map(str, missing)))

    def prefix(self, test_name):
        return winelab.prefix_copy(self.template, self.work / "prefixes" / test_name)

    def install_programs(self, prefix, with_tools=True):
        """Puts lodestar64.exe, the port probe and (optionally) the stand-in tools into
        one folder, where a bare tool name is searched first."""
        prefix.copy_file(self.installer, INSTALLER)
        prefix.copy_file(self.probe, PROBE)
        if with_tools:
            for name in TOOL_NAMES:
                prefix.copy_file(self.stand_in, INSTALLER_DIR + "\\" + name)


# ---- tests ----

def test_command_line(suite):
    """Exit codes of the command-line rules; an invalid command line prints nothing."""
    invalid = [[], ["i", "x"], ["i", "q"], ["ix"], ["--i"], ["/"], ["i", "x|0|C:\\Drivers\\Pkg"]]
    valid = [(["/X"], NO_PACKAGE_EXIT), (["i|0|C:\\Drivers\\Pkg"], NO_PACKAGE_EXIT),
             (["-I"], NO_PACKAGE_EXIT)]
    checks = Checks()
    with suite.prefix("command_line") as prefix:
        suite.install_programs(prefix, with_tools=False)
        for arguments in invalid:
            result = prefix.run(INSTALLER, arguments)
            checks.equal(f"{arguments} exit code", result.exit_code, 2)
            checks.equal(f"{arguments} output", result.stdout, "")
        for arguments, exit_code in valid:
            result = prefix.run(INSTALLER, arguments)
            checks.equal(f"{arguments} exit code", result.exit_code, exit_code)
            checks.equal(f"{arguments} first line", result.stdout[: len(EDITION_LINE)],
                         EDITION_LINE)
    checks.finish()


def test_edition_line(suite):
    """The edition line reaches a redirected standard output, in text mode (CR LF), and a run
    whose standard output takes no writes ends the same way."""
    checks = Checks()
    with suite.prefix("edition_line") as prefix:
        suite.install_programs(prefix, with_tools=False)
        for mode in ("file", "pipe"):
            result = prefix.run(INSTALLER, ["x"], stdout=mode)
            checks.equal(f"{mode} exit code", result.exit_code, NO_PACKAGE_EXIT)
            checks.equal(f"{mode} first line", result.raw_stdout[: len(EDITION_LINE) + 1],
                         EDITION_LINE.replace("\n", "\r\n").encode())
        result = prefix.run(INSTALLER, ["x"], stdout="unwritable")
        checks.equal("unwritable: exit code", result.exit_code, NO_PACKAGE_EXIT)
    checks.finish()


def test_program_path(suite):
    """The program must lie at least two folders below a drive root to do anything."""
    checks = Checks()
    with suite.prefix("program_path") as prefix:
        for location, exit_code, output in [
            (r"C:\lodestar64.exe", 1, ""),
            (r"C:\Tools\lodestar64.exe", 1, ""),
            (r"C:\Tools\Lodestar\lodestar64.exe", NO_PACKAGE_EXIT, EDITION_LINE),
        ]:
            prefix.copy_file(suite.installer, location)
            result = prefix.run(location, ["i|0|C:\\Drivers\\Pkg"])
            checks.equal(f"{location} exit code", result.exit_code, exit_code)
            checks.equal(f"{location} output", result.stdout[: len(EDITION_LINE)], output)
    checks.finish()


def test_tool_command_lines(suite):
    """The tools receive their command lines byte for byte; their exit codes change nothing."""
    rows = [
        (["cleaner"], "Vxdclr64.exe", "Vxdclr64.exe"),
        (["uninstall", r"C:\Drivers\Pkg\vxser.inf"], "dpinst64.exe",
         r'dpinst64.exe /U "C:\Drivers\Pkg\vxser.inf" /Q'),
        (["uninstall", r"C:\Drivers\My Pkg\vxser.inf"], "dpinst64.exe",
         r'dpinst64.exe /U "C:\Drivers\My Pkg\vxser.inf" /Q'),
        (["uninstall", ""], "dpinst64.exe", 'dpinst64.exe /U "" /Q'),
        (["install", r"C:\Drivers\Pkg"], "dpinst64.exe",
         r'dpinst64.exe  /LM /SA /SW /F /PATH "C:\Drivers\Pkg'),
        (["install", "C:\\Drivers\\My Pkg\\"], "dpinst64.exe",
         'dpinst64.exe  /LM /SA /SW /F /PATH "C:\\Drivers\\My Pkg\\'),
        (["install", ""], "dpinst64.exe", 'dpinst64.exe  /LM /SA /SW /F /PATH "'),
    ]
    checks = Checks()
    with suite.prefix("tool_command_lines") as prefix:
        suite.install_programs(prefix)
        for arguments, tool, command_line in rows:
            result = prefix.run(PROBE, arguments, tool_exit_code=3010)
            checks.equal(f"{arguments} exit code", result.exit_code, 0)
            checks.equal(f"{arguments} started", result.tool_log,
                         [(INSTALLER_DIR + "\\" + tool, command_line)])
    checks.finish()


def test_missing_tool(suite):
    """A tool that cannot be found is not started, and the tool runner itself says nothing:
    its callers report it on the debugger output (install_removal_suite.py)."""
    checks = Checks()
    with suite.prefix("missing_tool") as prefix:
        suite.install_programs(prefix, with_tools=False)
        for arguments in (["cleaner"], ["uninstall", r"C:\Drivers\Pkg\vxser.inf"],
                          ["install", r"C:\Drivers\Pkg"]):
            result = prefix.run(PROBE, arguments, stdout="pipe")
            checks.equal(f"{arguments} exit code", result.exit_code, 0)
            checks.equal(f"{arguments} output", result.raw_stdout, b"")
            checks.equal(f"{arguments} started", result.tool_log, [])
    checks.finish()


def test_windows_version(suite):
    """The port reports the version Windows really has (the template says Windows 10), not the
    one GetVersionExW shows to programs without a compatibility manifest."""
    with suite.prefix("windows_version") as prefix:
        suite.install_programs(prefix, with_tools=False)
        result = prefix.run(PROBE, ["version"], stdout="pipe")
        checks = Checks()
        checks.equal("exit code", result.exit_code, 0)
        checks.equal("version", result.stdout, "10.0\n")
        checks.finish()


# INF files that Windows and Wine parse differently, and what Wine 8 answers (the simulator
# follows Windows unless its machine behaves like Wine 8). "open ERROR LINE" is the open's
# result and error line, "class ERROR SIZE LENGTH" the Class line's required size and the
# characters returned.
INF_VERSION = '[Version]\r\nSignature="$Windows NT$"\r\n'
INF_CASES = [
    # Text before the first section is passed over when the file has a [Strings] section,
    # empty or not, whatever its letter case.
    ("text before a section, strings", "Stray\r\n" + INF_VERSION + "Class=Modem\r\n[strings]\r\n",
     ["open 0x0 65535", "class 0x0 6 5"]),
    ("text before a section", "Stray\r\n" + INF_VERSION + "Class=Modem\r\n",
     ["open 0xE0000000 1"]),
    # Windows: ERROR_WRONG_INF_STYLE.
    ("no section at all", "\r\nSignature=$Chicago$\r\nClass=Modem\r\n", ["open 0xE0000000 2"]),
    ("comments only", "; nothing else\r\n", ["open 0xE0000100 0"]),
    # Windows since Vista: up to 4,095 characters. Each field is cut on its own.
    ("field of 511", INF_VERSION + "Class=" + "A" * 511 + "\r\n", ["open 0x0 65535",
                                                                    "class 0x0 512 511"]),
    ("field of 600", INF_VERSION + "Class=" + "A" * 600 + "\r\n", ["open 0x0 65535",
                                                                    "class 0x0 512 511"]),
    ("two fields of 600", INF_VERSION + "Class=" + "A" * 600 + "," + "B" * 600 + "\r\n",
     ["open 0x0 65535", "class 0x0 1024 1023"]),
    # A field is cut as written, before its %strkey% tokens are replaced (each string of
    # [Strings] being cut at 511 too), not after.
    ("two strings of 600", INF_VERSION + "Class=%a%%b%\r\n[Strings]\r\na=" + "A" * 600
     + "\r\nb=" + "B" * 600 + "\r\n", ["open 0x0 65535", "class 0x0 1023 1022"]),
    ("606 characters as written", INF_VERSION + "Class=" + "X" * 300 + "%a%" + "Y" * 300
     + "\r\n[Strings]\r\na=" + "A" * 10 + "\r\n", ["open 0x0 65535", "class 0x0 519 518"]),
]


def test_inf_parsing(suite):
    """Wine's INF parser where it differs from Windows', in ANSI and UTF-16 files."""
    checks = Checks()
    with suite.prefix("inf_parsing") as prefix:
        suite.install_programs(prefix, with_tools=False)
        for name, text, expected in INF_CASES:
            for encoding, content in (("ANSI", text.encode("latin-1")),
                                      ("UTF-16", b"\xff\xfe" + text.encode("utf-16-le"))):
                path = r"C:\Probe\probe.inf"
                prefix.write_file(path, content)
                result = prefix.run(PROBE, ["inf", path], stdout="pipe")
                checks.equal(f"{name}, {encoding}", result.stdout.split("\n")[:-1], expected)
    checks.finish()


TESTS = {name[len("test_"):]: test for name, test in globals().items()
         if name.startswith("test_")}


def run_reported(suite, action):
    """Runs the action once the suite's programs are there; prints FAILED and why, or nothing, and
    the time taken. Returns the exit status."""
    started = time.monotonic()
    try:
        suite.require_programs()
        action()
    except (winelab.SuiteError, AssertionError) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        print(f"{time.monotonic() - started:.1f} s")
    return 0


def run_test(suite, name, test, *required):
    """Runs one test on the prefix template; `required` are more files the test needs."""
    def action():
        for path in required:
            if not path.is_file():
                raise winelab.SuiteError(f"missing from the Windows build: {path}")
        if not (suite.template / winelab.TEMPLATE_MARKER).is_file():
            raise winelab.SuiteError(f"no prefix template at {suite.template}")
        run_once_more_after_wine_start_failure(name, lambda: test(suite))
        print(f"{name}: passed")
    return run_reported(suite, action)


def run_once_more_after_wine_start_failure(name, test):
    """Runs the test; when it fails after Wine failed to start a program in one of its runs
    (winelab.SHARED_DATA_FAILURE: Wine's fault, not the program's), runs it once more from fresh
    prefix copies. A failure without that sign, or a second failure, stands."""
    seen = winelab.start_failures()
    try:
        return test()
    except (winelab.SuiteError, AssertionError) as error:
        if winelab.start_failures() == seen:
            raise
        print(f"{name}: Wine failed to start a program during the test; once more. The failure "
              f"was: {str(error)[:2000]}")
    return test()


def suite_arguments(description, native_sim=False):
    """The command line every suite shares: where the Windows build and the work folder are,
    and for suites that replay on Linux, the native lodestar64-sim."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows-build", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    if native_sim:
        parser.add_argument("--native-sim", type=Path, required=True)
    return parser


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows-build", type=Path)
    parser.add_argument("--work", type=Path)
    parser.add_argument("action", choices=["template", "run", "list"])
    parser.add_argument("test", nargs="?")
    options = parser.parse_args()
    if options.action == "list":
        print("\n".join(TESTS))
        return 0
    if options.windows_build is None or options.work is None:
        parser.error("--windows-build and --work are required")

    suite = Suite(options.windows_build, options.work)
    if options.action == "template":
        def make_template():
            made = winelab.ensure_template(suite.template)
            print(("made" if made else "reused") + f" prefix template {suite.template}")
        return run_reported(
            suite, lambda: run_once_more_after_wine_start_failure("template", make_template))
    if options.test not in TESTS:
        parser.error(f"unknown test {options.test!r}; known: {', '.join(TESTS)}")
    return run_test(suite, options.test, TESTS[options.test])

if __name__ == "__main__":
    sys.exit(main())
