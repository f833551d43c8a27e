"""Wine prefixes for the Wine suite: one template per build tree, one copy per test.

The template is made once (wineboot, Windows 10 reported, no crash debugger) and kept under the
build tree; each test gets a copy of it made of hard links, except the files Wine rewrites in
place (the registry hives and the .inf/.ini/.pnf/.log files), which are real copies so that no
test can change the template. Each copy has its own wineserver, stopped when the test ends.
"""

import contextlib
import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath

TEMPLATE_MARKER = ".lodestar-template"
# Files that Wine may rewrite in place; a hard link would let a test change the template.
PRIVATE_SUFFIXES = (".inf", ".ini", ".pnf", ".log")
RUN_TIMEOUT_SECONDS = 120
# Wine's process start fails now and then: the new process cannot map the shared user data at
# its fixed address (where the randomised Unix layout already put something) and ends before it
# runs. Seen once in 7,000 to 10,000 starts on a loaded machine, whatever the program. Started by
# `wine`, the process prints this on the virtual channel (always on in the suites); started by
# the installer, CreateProcess fails with 0x54F (ERROR_INTERNAL_ERROR), which the installer names
# in its debugger line (tool runner) and on standard output (the INF store cleaner's pnputil).
SHARED_DATA_FAILURE = "failed to map the shared user data"
WINE_START_FAILURE = re.compile(r"CreateProcess.* failure \[?0x0*54F\b")
SEH_CHANNEL = ":warn:seh:"


class SuiteError(Exception):
    """A problem with the test set-up itself (missing program, Wine failure)."""


def wine_environment(prefix, debug="-all"):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["WINEPREFIX"] = str(prefix)
    env["WINEDEBUG"] = debug + ",err+virtual"  # the sign of a failed start, see above
    # No dialogs for Mono or Gecko while a prefix is made.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return env


def run_checked(command, env, timeout=RUN_TIMEOUT_SECONDS):
    # Output goes to a file, not a pipe: a wineserver started here inherits the descriptors and
    # would keep a pipe open for seconds after the command ended.
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT, timeout=timeout)
        if result.returncode != 0:
            output.seek(0)
            text = output.read().decode(errors="replace")
            saw_start_failure(text)
            raise SuiteError(
                f"{' '.join(map(str, command))} failed with status {result.returncode}: "
                f"{text[-2000:]}")


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    except FileNotFoundError as error:
        raise SuiteError("wine is not installed (Debian packages wine, wine64)") from error


def ensure_template(template):
    """Makes the prefix template unless a complete one for this Wine version exists."""
    template = Path(template)
    template.parent.mkdir(parents=True, exist_ok=True)
    version = wine_version()
    with open(template.parent / "template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        marker = template / TEMPLATE_MARKER
        if marker.is_file() and marker.read_text() == version:
            return False
        building = Path(tempfile.mkdtemp(prefix="template.", dir=template.parent))
        try:
            env = wine_environment(building)
            run_checked(["wineboot", "-i"], env)
            run_checked(["wine", "winecfg", "/v", "win10"], env)
            aedebug = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
            run_checked(["wine", "reg", "add", aedebug, "/v", "Debugger", "/d", "", "/f"], env)
            run_checked(["wineserver", "-w"], env)
            (building / TEMPLATE_MARKER).write_text(version)
            shutil.rmtree(template, ignore_errors=True)
            building.rename(template)
        finally:
            shutil.rmtree(building, ignore_errors=True)
        return True


@dataclass
class RunResult:
    exit_code: int
    raw_stdout: bytes
    stderr: str
    tool_log: list  # [(tool path, command line)], in start order

    @property
    def stdout(self):
        """Standard output as text, CR removed."""
        return self.raw_stdout.decode("utf-8").replace("\r", "")

    def debug_output(self):
        """The OutputDebugStringW messages of a run made with debug_output=True.

        Wine shows them converted to ANSI, C-escaped and cut after about 300 characters; a cut
        message ends in "..." here."""
        marker = ":warn:seh:OutputDebugStringA "
        return [_unescape_debug_text(line.split(marker, 1)[1])
                for line in self.stderr.splitlines() if marker in line]


def _unescape_debug_text(quoted):
    truncated = quoted.endswith('"...')
    body = quoted[1:-4] if truncated else quoted[1:-1]
    text, i = [], 0
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body):
            escape = body[i + 1]
            if escape == "x":
                hex_digits = body[i + 2:i + 4]
                text.append(bytes([int(hex_digits, 16)]).decode("cp1252", errors="replace"))
                i += 2 + len(hex_digits)
                continue
            text.append({"n": "\n", "r": "\r", "t": "\t"}.get(escape, escape))
            i += 2
        else:
            text.append(body[i])
            i += 1
    return "".join(text) + ("..." if truncated else "")


class Prefix:
    """A private copy of the template for one test."""

    def __init__(self, template, path):
        self.path = Path(path)
        self._remove()
        self.path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cp", "-al", str(template), str(self.path)], check=True)
        for file in self.path.glob("*.reg"):
            self._make_private(file)
        for root, _, files in os.walk(self.path / "drive_c"):
            for name in files:
                if name.lower().endswith(PRIVATE_SUFFIXES):
                    self._make_private(Path(root) / name)
        self.tool_log_path = self.path / "tool.log"
        self._start_server()

    def _start_server(self):
        """Starts the prefix's server and services with no connection to the test's output.

        A server or service started by a test run would inherit that run's stdout/stderr pipes
        and hold them open, so that reading them would wait until the server exits. A persistent
        server also keeps later runs fast (no start-up per run)."""
        env = self.env()
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], env=env, check=True, **quiet)
        subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=env, timeout=RUN_TIMEOUT_SECONDS,
                       **quiet)

    @staticmethod
    def _make_private(file):
        if file.is_symlink():
            return
        copy = file.with_name(file.name + ".private")
        shutil.copy2(file, copy)
        os.replace(copy, file)

    def _remove(self):
        if self.path.exists():
            subprocess.run(["wineserver", "-k"], env=wine_environment(self.path),
                           capture_output=True)
            shutil.rmtree(self.path, ignore_errors=True)

    def env(self, debug="-all"):
        return wine_environment(self.path, debug)

    def host_path(self, windows_path):
        """The Unix path of a C: path of this prefix."""
        path = PureWindowsPath(windows_path)
        if path.drive.upper() != "C:":
            raise ValueError(f"not a C: path: {windows_path}")
        return self.path.joinpath("drive_c", *path.parts[1:])

    def write_file(self, windows_path, content):
        """Writes bytes or UTF-8 text to a C: path, making its folders."""
        target = self.host_path(windows_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
        return target

    def copy_file(self, source, windows_path):
        target = self.host_path(windows_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
        return target

    def import_reg(self, text):
        """Imports a REGEDIT4 text (written as ANSI) with regedit."""
        reg_file = self.path / "import.reg"
        reg_file.write_bytes(text.replace("\r\n", "\n").replace("\n", "\r\n").encode("latin-1"))
        run_checked(["wine", "regedit", "/S", windows_host_path(reg_file)], self.env())

    def query_value(self, key, name):
        """The data of a registry value as `reg query` prints it, or None when it is absent."""
        result = subprocess.run(["wine", "reg", "query", key, "/v", name], env=self.env(),
                                capture_output=True, timeout=RUN_TIMEOUT_SECONDS)
        if result.returncode != 0:
            saw_start_failure(result.stderr)
            return None
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) >= 2 and fields[0].lower() == name.lower():
                return fields[2] if len(fields) == 3 else ""
        return None

    def run(self, program, arguments=(), cwd=None, stdout="file", tool_exit_code=0,
            debug_output=False, path=(), dll_overrides=None, tool_exit_codes=None):
        """Runs a Windows program under Wine.

        program: a C: path inside the prefix or a host path. cwd: a C: path (default: the
        prefix's drive_c). stdout: "file", "pipe" or "unwritable" (every write fails, the
        nearest a Unix parent comes to starting a GUI program without standard output).
        debug_output: keep the debugger messages (Wine's seh channel) in the result's stderr;
        they are always read, to count Wine's start failures (`start_failures()`).
        path: C: folders put at the front of the Windows PATH (WINEPATH).
        dll_overrides: more WINEDLLOVERRIDES entries ("cfgmgr32=n,b").
        tool_exit_codes: {text: code}: a stand-in whose command line holds the text ends with
        that code instead of tool_exit_code.
        The stand-in tools' log starts empty for each run.
        """
        if self.tool_log_path.exists():
            self.tool_log_path.unlink()
        env = self.env("-all,warn+seh")
        if dll_overrides:
            env["WINEDLLOVERRIDES"] += ";" + dll_overrides
        env["LODESTAR_TOOL_LOG"] = windows_host_path(self.tool_log_path)
        env["LODESTAR_TOOL_EXIT"] = str(tool_exit_code)
        if tool_exit_codes:
            env["LODESTAR_TOOL_EXIT_WHEN"] = ";".join(f"{text}={code}"
                                                      for text, code in tool_exit_codes.items())
        if path:
            env["WINEPATH"] = ";".join(path)
        command = ["wine", str(program), *arguments]
        working_dir = self.host_path(cwd) if cwd else self.path / "drive_c"
        out_file = self.path / "stdout.txt"

        if stdout == "file":
            with open(out_file, "wb") as sink:
                result = subprocess.run(command, env=env, cwd=working_dir, stdout=sink,
                                        stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_SECONDS)
            raw = out_file.read_bytes()
        elif stdout == "pipe":
            result = subprocess.run(command, env=env, cwd=working_dir, capture_output=True,
                                    timeout=RUN_TIMEOUT_SECONDS)
            raw = result.stdout
        elif stdout == "unwritable":
            result = subprocess.run(command, env=env, cwd=working_dir, stderr=subprocess.PIPE,
                                    preexec_fn=_unwritable_stdout, timeout=RUN_TIMEOUT_SECONDS)
            raw = b""
        else:
            raise ValueError(stdout)

        stderr = result.stderr.decode("utf-8", errors="replace")
        saw_start_failure(stderr, raw)
        if not debug_output:
            stderr = "".join(line for line in stderr.splitlines(keepends=True)
                             if SEH_CHANNEL not in line)
        return RunResult(result.returncode, raw, stderr, self.read_tool_log())

    def read_tool_log(self):
        return self.read_tool_log_file(self.tool_log_path)

    @staticmethod
    def read_tool_log_file(tool_log_path):
        """[(tool path, command line)] of a stand-in tools' log, in start order."""
        if not tool_log_path.exists():
            return []
        entries = []
        for line in tool_log_path.read_bytes().decode("utf-8").split("\n"):
            if line:
                path, _, command_line = line.partition("\t")
                entries.append((path, command_line))
        return entries

    def stop(self):
        """Ends the prefix's wineserver and every process still running in the prefix."""
        env = self.env()
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True)

    def flush(self):
        """Has the server write the registry hives to disk: it stops, and a new one starts."""
        self.stop()
        self._start_server()

    def remove(self):
        self.stop()
        shutil.rmtree(self.path, ignore_errors=True)


_start_failures = 0
_start_failures_lock = threading.Lock()


def saw_start_failure(*outputs):
    """Counts a run whose output (text or bytes) shows that Wine failed to start a program."""
    text = "\n".join(o.decode("utf-8", errors="replace") if isinstance(o, bytes) else o
                     for o in outputs)
    if SHARED_DATA_FAILURE in text or WINE_START_FAILURE.search(text):
        global _start_failures
        with _start_failures_lock:
            _start_failures += 1


def start_failures():
    """How many runs in this process showed that Wine failed to start a program."""
    with _start_failures_lock:
        return _start_failures


@contextlib.contextmanager
def prefix_copy(template, path):
    """A prefix copy for one test; its server is stopped at the end, and the copy is removed
    when the test passed (kept for inspection when it failed)."""
    prefix = Prefix(template, path)
    try:
        yield prefix
    except BaseException:
        prefix.stop()
        raise
    prefix.remove()


def _unwritable_stdout():
    # Read-only, so a write fails; a closed descriptor could be reused for some other file.
    read_only = os.open(os.devnull, os.O_RDONLY)
    os.dup2(read_only, 1)
    os.close(read_only)


def windows_host_path(host_path):
    """A host path as Wine's Z: drive shows it."""
    return "Z:" + str(Path(host_path).resolve()).replace("/", "\\")
