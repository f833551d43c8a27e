"""Mutation testing of the installer's own code (run through scripts/mutate).

Each mutant is one small change to one source file: a relational or arithmetic operator swapped,
a constant moved by one, a boolean or a returned value flipped, a call or statement deleted. The
mutants are made on a copy of the tree (build/mutate/src, kept in step with the working tree),
one at a time; the copy is built in build/mutate/build and the fast tests (the unit test programs
and the property test) run against it. A mutant is

  killed     when a test program fails, crashes or runs out of time,
  survived   when every test program passes,
  invalid    when it does not compile,
  equivalent when its object file is byte for byte the original's (same machine code, so no
             test can tell them apart; not run).

The score is killed / (killed + survived).
"""

import argparse
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# The installer's code that runs on Windows as it runs here. Left out: the simulated machine and
# its front end (platform/sim, sim), the Windows backend and live-machine reader (platform/win32,
# platform/capture) and the exe's entry point (app/windows), none of which the Linux tests build
# as the installer; and the port's header, whose constants are Windows' own values shared with the
# simulator, so a changed value changes the simulated Windows alike.
DEFAULT_DIRS = ["app", "cleanup", "devmgr", "diagnostics", "install", "text"]

# The fast tests, and the programs they need built.
TEST_PROGRAMS = [
    "text_tests", "diagnostics_tests", "app_tests", "devmgr_tests", "install_tests",
    "cleanup_tests", "capture_tests", "property_tests", "sim_tests",
]
PROGRAM_TARGETS = {program: [program] for program in TEST_PROGRAMS}
PROGRAM_TARGETS["sim_tests"].append("lodestar64-sim")  # its front-end tests run the program
BUILD_TARGETS = [target for targets in PROGRAM_TARGETS.values() for target in targets]

# ---------------------------------------------------------------------------------------------
# A small C++ lexer: enough to find operators, literals and statements outside comments, string
# literals and preprocessor lines.

PUNCTUATORS = sorted(
    """>>= <<= ... -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= :: { } [ ] ( ) ; :
    ? , . + - * / % & | ^ ~ ! = < >""".split(),
    key=len, reverse=True)
KEYWORDS = set("""
    alignas alignof auto bool break case catch char char16_t char32_t char8_t class const
    consteval constexpr constinit continue decltype default delete do double else enum explicit
    extern false float for friend goto if inline int long mutable namespace new noexcept nullptr
    operator private protected public register return short signed sizeof static static_assert
    static_cast struct switch template this thread_local throw true try typedef typename union
    unsigned using virtual void volatile while reinterpret_cast const_cast dynamic_cast
    """.split())


@dataclass
class Token:
    kind: str  # "id", "num", "str", "chr", "op"
    text: str
    start: int
    end: int
    line: int


def lex(source):
    tokens = []
    i, line, n = 0, 1, len(source)
    at_line_start = True
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if at_line_start and c == "#":  # a preprocessor line, with its continuations
            while i < n and source[i] != "\n":
                if source[i] == "\\" and i + 1 < n and source[i + 1] == "\n":
                    line += 1
                    i += 1
                i += 1
            continue
        at_line_start = False
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += source.count("\n", i, end)
            i = end
            continue
        m = re.compile(r'(?:u8|u|U|L)?R"([^(\s]*)\(').match(source, i)
        if m:  # a raw string literal
            end = source.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            tokens.append(Token("str", source[i:end], i, end, line))
            line += source.count("\n", i, end)
            i = end
            continue
        m = re.compile(r"(?:u8|u|U|L)?(['\"])").match(source, i)
        if m:
            quote, j = m.group(1), m.end()
            while j < n and source[j] != quote:
                j += 2 if source[j] == "\\" else 1
            end = j + 1
            tokens.append(Token("str" if quote == '"' else "chr", source[i:end], i, end, line))
            i = end
            continue
        m = re.compile(r"[A-Za-z_]\w*").match(source, i)
        if m:
            tokens.append(Token("id", m.group(), i, m.end(), line))
            i = m.end()
            continue
        m = re.compile(r"\.?\d(?:[\w.']|[eEpP][+-])*").match(source, i)
        if m:
            tokens.append(Token("num", m.group(), i, m.end(), line))
            i = m.end()
            continue
        for p in PUNCTUATORS:
            if source.startswith(p, i):
                tokens.append(Token("op", p, i, i + len(p), line))
                i += len(p)
                break
        else:
            i += 1  # a character C++ has no use for here: skipped
    return tokens


# ---------------------------------------------------------------------------------------------
# The mutants of one file.

@dataclass
class Mutant:
    path: str  # relative to the repository
    line: int
    start: int
    end: int
    replacement: str
    operator: str
    original: str

    def describe(self):
        original = " ".join(self.original.split())
        if len(original) > 60:
            original = original[:57] + "..."
        replacement = " ".join(self.replacement.split()) if self.replacement != ";" else "(deleted)"
        return f"{self.path}:{self.line}: {self.operator}: '{original}' -> '{replacement}'"


RELATIONAL = {"<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"],
              "==": ["!="], "!=": ["=="]}
ARITHMETIC = {"+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["*"], "<<": [">>"],
              ">>": ["<<"], "+=": ["-="], "-=": ["+="], "*=": ["/="], "/=": ["*="],
              "++": ["--"], "--": ["++"], "&": ["|"], "|": ["&"], "^": ["&"], "|=": ["&="],
              "&=": ["|="]}
LOGICAL = {"&&": ["||"], "||": ["&&"]}
CONDITION_KEYWORDS = {"if", "for", "while", "switch", "catch"}
INTEGER = re.compile(r"^(0[xX][0-9a-fA-F']+|0|[1-9][\d']*)([uUlLzZ]*)$")


def spaced(source, token):
    """A binary operator: clang-format puts blanks on both sides of one and on neither side of
    template brackets, a unary operator or a pointer's star."""
    return (token.start > 0 and source[token.start - 1] in " \n" and token.end < len(source)
            and source[token.end] in " \n")


def match_brackets(tokens):
    pairs, stack = {}, []
    for k, t in enumerate(tokens):
        if t.kind != "op":
            continue
        if t.text in "([{":
            stack.append(k)
        elif t.text in ")]}" and stack:
            opening = stack.pop()
            pairs[opening], pairs[k] = k, opening
    return pairs


def block_kinds(tokens, pairs):
    """For each opening brace, what a return statement directly inside it returns: "bool",
    "void", "value", "lambda" (unknown, left alone) or None outside any function."""
    kinds, stack = {}, []
    for k, t in enumerate(tokens):
        if t.kind != "op" or t.text not in "{}":
            continue
        if t.text == "}":
            if stack:
                stack.pop()
            continue
        inherited = stack[-1] if stack else None
        kind = inherited
        j = k - 1
        while j >= 0 and tokens[j].text in ("const", "noexcept", "override", "mutable"):
            j -= 1
        if j >= 0 and tokens[j].text == "]":
            kind = "lambda"
        elif j >= 0 and tokens[j].text == ")" and j in pairs:
            before = pairs[j] - 1
            name = tokens[before] if before >= 0 else None
            if name is None:
                pass
            elif name.text == "]" or tokens[j + 1].text == "mutable":
                kind = "lambda"
            elif name.kind == "id" and name.text in CONDITION_KEYWORDS:
                pass
            elif name.kind == "id" and name.text not in KEYWORDS and inherited is None:
                # A function: the return type stands before its qualified name.
                b = before
                while b >= 2 and tokens[b - 1].text == "::" and tokens[b - 2].kind == "id":
                    b -= 2
                type_token = tokens[b - 1] if b >= 1 else None
                if type_token is None or type_token.text in (":", ",", "}", ";", "{"):
                    kind = "void"  # a constructor, or its initialiser list
                elif type_token.text in ("bool", "void"):
                    kind = type_token.text
                else:
                    kind = "value"
        elif j >= 0 and tokens[j].text == ">" and inherited is not None:
            kind = "lambda"  # a lambda's trailing return type
        kinds[k] = kind
        stack.append(kind)
    return kinds


def statement_starts(tokens, pairs, kinds):
    """Indexes of tokens that begin a statement inside a function, with the function's kind."""
    starts = []
    stack = []  # per open brace: its kind and the parenthesis depth at which it opened
    depth = 0
    for k, t in enumerate(tokens):
        if t.kind == "op" and t.text in "([":
            depth += 1
        elif t.kind == "op" and t.text in ")]":
            depth -= 1
        elif t.kind == "op" and t.text == "{":
            stack.append((kinds.get(k), depth))
        elif t.kind == "op" and t.text == "}":
            if stack:
                stack.pop()
        if not stack or stack[-1][0] is None or depth > stack[-1][1] or k == 0:
            continue  # outside a function, or inside parentheses (a for loop's header)
        prev = tokens[k - 1]
        begins = prev.text in (";", "{", "}", "else") and prev.kind in ("op", "id")
        if prev.text == ")" and k - 1 in pairs:
            opener = pairs[k - 1]
            begins = opener > 0 and tokens[opener - 1].text in CONDITION_KEYWORDS
        if prev.text == ":":  # after a case or default label, not a conditional's colon
            j = k - 2
            while j >= 0 and tokens[j].text not in ("case", "default", ";", "{", "}", "?"):
                j -= 1
            begins = j >= 0 and tokens[j].text in ("case", "default")
        if t.text in ("{", "}", ";", ")", "]"):
            begins = False
        if begins:
            starts.append((k, stack[-1][0]))
    return starts


def statement_end(tokens, pairs, k):
    """Index of the ';' that ends the statement starting at k, or None when a block ends first."""
    j = k
    while j < len(tokens):
        t = tokens[j]
        if t.kind == "op" and t.text in "([{" and j in pairs:
            j = pairs[j] + 1  # an argument list, a subscript or a braced initialiser
            continue
        if t.kind == "op" and t.text == "}":
            return None
        if t.kind == "op" and t.text == ";":
            return j
        j += 1
    return None


def is_expression_statement(tokens, k, end):
    """A call, an assignment or an increment, not a declaration."""
    first = tokens[k]
    if first.kind == "op":
        return first.text in ("++", "--")
    if first.kind != "id" or first.text in KEYWORDS:
        return False
    j = k + 1
    while j + 1 < end and tokens[j].text == "::" and tokens[j + 1].kind == "id":
        j += 2
    return j < end and tokens[j].text in (
        "(", ".", "->", "[", "=", "+=", "-=", "*=", "/=", "%=", "|=", "&=", "^=", "<<=", ">>=",
        "++", "--")


def mutants_of(path, source):
    tokens = lex(source)
    pairs = match_brackets(tokens)
    kinds = block_kinds(tokens, pairs)
    found = []

    def add(first, last, replacement, operator):
        start, end = tokens[first].start, tokens[last].end
        found.append(Mutant(path, tokens[first].line, start, end, replacement, operator,
                            source[start:end]))

    in_static_assert = -1
    for k, t in enumerate(tokens):
        if t.text == "static_assert" and k + 1 in pairs:
            in_static_assert = pairs[k + 1]
        if k <= in_static_assert:
            continue  # a compile-time check: any change is a build failure
        if t.kind == "op":
            if t.text in RELATIONAL and spaced(source, t):
                for r in RELATIONAL[t.text]:
                    add(k, k, r, "relational")
            elif t.text in ("++", "--"):
                add(k, k, ARITHMETIC[t.text][0], "arithmetic")
            elif t.text in ARITHMETIC and spaced(source, t):
                for r in ARITHMETIC[t.text]:
                    add(k, k, r, "arithmetic")
            elif t.text in LOGICAL:
                add(k, k, LOGICAL[t.text][0], "logical")
            elif t.text == "!":
                add(k, k, "", "negation removed")
        elif t.kind == "id" and t.text in ("true", "false"):
            add(k, k, "false" if t.text == "true" else "true", "boolean")
        elif t.kind == "num":
            m = INTEGER.match(t.text)
            if not m:
                continue
            digits, suffix = m.group(1).replace("'", ""), m.group(2)
            hexadecimal = digits[:2] in ("0x", "0X")
            value = int(digits, 16 if hexadecimal else 10)
            for changed in (value + 1, value - 1):
                if changed < 0:
                    continue
                text = (f"0x{changed:X}" if hexadecimal else str(changed)) + suffix
                add(k, k, text, "constant")

    for k, kind in statement_starts(tokens, pairs, kinds):
        end = statement_end(tokens, pairs, k)
        if end is None:
            continue
        first = tokens[k]
        if first.text in ("break", "continue") or (first.text == "return" and end == k + 1):
            add(k, end, ";", "statement deleted")
        elif first.text == "return":
            value = source[tokens[k + 1].start:tokens[end - 1].end]
            if kind == "bool" and value not in ("true", "false"):
                found.append(Mutant(path, first.line, tokens[k + 1].start, tokens[end - 1].end,
                                    f"!({value})", "return value negated", value))
            elif kind == "value" and value not in ("{}", "0", "nullptr", "std::nullopt"):
                found.append(Mutant(path, first.line, tokens[k + 1].start, tokens[end - 1].end,
                                    "{}", "return value emptied", value))
        elif is_expression_statement(tokens, k, end):
            add(k, end, ";", "statement deleted")
    found.sort(key=lambda m: (m.start, m.end, m.replacement))
    return found


# ---------------------------------------------------------------------------------------------
# A copy of the tree with its build: one per worker.

# The builds and tests running now, each in a process group of its own, so that a run that is
# stopped stops them too: a mutant that loops would otherwise run on.
running = set()
running_lock = threading.Lock()


def run(command, timeout=None, **options):
    """Runs the command in a process group of its own; its exit status, or None when it ran out
    of time (then the whole group is killed)."""
    process = subprocess.Popen(command, start_new_session=True, **options)
    with running_lock:
        running.add(process)
    try:
        process.communicate(timeout=timeout)
        return process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None
    finally:
        with running_lock:
            running.discard(process)


def stop_running(signum, frame):
    with running_lock:
        for process in running:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    os._exit(128 + signum)


def run_test(program_path, cwd, timeout, failing=()):
    """True when the test program passes within the time-out; the tests named in failing (those
    that fail on the unmutated tree) are not run."""
    command = [str(program_path), "--gtest_fail_fast"]
    if failing:
        command.append("--gtest_filter=-" + ":".join(failing))
    return run(command, timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
               cwd=str(cwd)) == 0


def failing_tests(program_path, cwd):
    """The full names of the tests of the program that fail on the unmutated tree, or None when
    the program does not finish (a crash, a hang) and so says nothing about its tests."""
    report = cwd / f"mutate-{program_path.name}.json"
    report.unlink(missing_ok=True)
    run([str(program_path), f"--gtest_output=json:{report}"], 600, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, cwd=str(cwd))
    if not report.is_file():
        return None
    failing = []
    for suite in json.loads(report.read_text()).get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("failures"):
                failing.append(f"{suite['name']}.{case['name']}")
    return failing


def object_of(command):
    """The object file a compile command writes (CMake before 3.28 names it only there)."""
    words = shlex.split(command)
    return words[words.index("-o") + 1] if "-o" in words[:-1] else None


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


class Workspace:
    def __init__(self, folder, jobs, sanitize):
        self.source = folder / "src"
        self.build = folder / "build"
        self.jobs = jobs
        self.sanitize = sanitize

    def sync(self, wanted):
        """Brings the copy in step with the working tree, copying only what differs so that the
        build stays incremental."""
        for name in sorted(wanted):
            source, copy = REPO / name, self.source / name
            if not source.is_file():
                continue
            data = source.read_bytes()
            if copy.is_file() and copy.read_bytes() == data:
                continue
            copy.parent.mkdir(parents=True, exist_ok=True)
            copy.write_bytes(data)
            shutil.copymode(source, copy)
        for copy in self.source.rglob("*"):
            if copy.is_file() and str(copy.relative_to(self.source)) not in wanted:
                copy.unlink()

    def configure(self):
        options = []
        if shutil.which("ccache"):
            options += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache",
                        "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        # Every mutant relinks test programs: lld does it several times faster than ld.
        if shutil.which("ld.lld"):
            options += ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld"]
        # The sanitizers catch what a test's checks may not see: a write past a buffer that
        # lands in the heap's slack, a read of memory never written.
        options.append(f"-DLODESTAR_SANITIZE={'ON' if self.sanitize else 'OFF'}")
        # Optimised, without debug information: a mutant that leaves the machine code as it was
        # is then found by comparing object files.
        subprocess.run(["cmake", "-S", str(self.source), "-B", str(self.build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=", "-DCMAKE_CXX_FLAGS=-O1", *options],
                       check=True, stdout=subprocess.DEVNULL)

    def ninja(self, targets, show_errors=False):
        log = self.build / "mutate-ninja.log"
        with open(log, "w") as output:
            status = run(["ninja", "-C", str(self.build), f"-j{self.jobs}", *targets],
                         stdout=output, stderr=subprocess.STDOUT)
        if status != 0 and show_errors:
            print(log.read_text()[-4000:], file=sys.stderr)
        return status == 0

    def prepare(self, wanted):
        """Builds the unmutated copy and runs its tests once: they must pass, and their times
        set the time-outs. False when they do not."""
        self.source.mkdir(parents=True, exist_ok=True)
        self.sync(wanted)
        self.configure()
        if not self.ninja(BUILD_TARGETS, show_errors=True):
            print(f"mutate: the unmutated tree does not build in {self.build}", file=sys.stderr)
            return False
        # A mutant is judged by the tests that pass on the unmutated tree: a test that already
        # fails (work in progress elsewhere) would kill every mutant and tell nothing.
        self.timeouts, self.failing = {}, {}
        for program in TEST_PROGRAMS:
            path = self.build / "tests" / program
            failing = failing_tests(path, self.build)
            if failing is None:
                print(f"mutate: {program} does not finish without a mutant", file=sys.stderr)
                return False
            self.failing[program] = failing
            started = time.monotonic()
            if not run_test(path, self.build, 600, failing):
                print(f"mutate: {program} fails without a mutant, even without its "
                      f"{len(failing)} failing tests", file=sys.stderr)
                return False
            self.timeouts[program] = max(60.0, 10 * (time.monotonic() - started))
        self.order = sorted(TEST_PROGRAMS, key=lambda program: self.timeouts[program])
        # The object file of each source file, and its unmutated digest.
        self.objects = {}
        for entry in json.loads((self.build / "compile_commands.json").read_text()):
            source = Path(entry["file"])
            output = entry.get("output") or object_of(entry.get("command", ""))
            if source.is_relative_to(self.source) and output:
                self.objects[str(source.relative_to(self.source))] = (
                    Path(entry["directory"]) / output)
        self.baseline = {path: digest(obj) for path, obj in self.objects.items()}
        return True

    def test(self, mutant):
        copy = self.source / mutant.path
        original = copy.read_bytes()
        text = original.decode()
        try:
            copy.write_text(text[:mutant.start] + mutant.replacement + text[mutant.end:])
            obj = self.objects.get(mutant.path)
            if obj is not None and not self.ninja([str(obj.relative_to(self.build))]):
                return "invalid"
            if obj is not None and digest(obj) == self.baseline[mutant.path]:
                return "equivalent"
            # Each test program is linked just before it runs: most mutants are killed by the
            # first, and the others need not be linked then.
            for program in tests_for(mutant.path, self.order):
                if not self.ninja(PROGRAM_TARGETS[program]):
                    return "invalid"
                if not run_test(self.build / "tests" / program, self.build,
                                self.timeouts[program], self.failing[program]):
                    return "killed"
            return "survived"
        finally:
            copy.write_bytes(original)


def tests_for(path, order):
    """The test programs in the order to run them: the mutated subsystem's own first."""
    parts = Path(path).parts
    own = f"{parts[1]}_tests" if len(parts) > 2 and parts[0] == "installer" else None
    return sorted(order, key=lambda program: program != own)


def default_files():
    files = []
    for directory in DEFAULT_DIRS:
        files += sorted(str(p.relative_to(REPO))
                        for p in (REPO / "installer" / directory).glob("*.cpp"))
    return files


def identity(mutant):
    """What names a mutant across runs: its place by line, not by character offset."""
    return (mutant["path"], mutant["line"], mutant["operator"], mutant["original"],
            mutant["replacement"])


def main():
    parser = argparse.ArgumentParser(
        prog="scripts/mutate",
        description="Applies one source mutation at a time to the installer's code, rebuilds the "
                    "Linux test programs and runs the fast tests; prints killed, survived, "
                    "invalid and equivalent mutants and lists the survivors.")
    parser.add_argument("--sample", type=int, metavar="N",
                        help="test N mutants drawn at random (default: all)")
    parser.add_argument("--seed", type=int, default=1, metavar="S",
                        help="seed of the draw (default 1): the same seed on the same code "
                             "draws the same mutants")
    parser.add_argument("--survivors-of", metavar="JSON",
                        help="test only the survivors of an earlier run (its --json file) that "
                             "are still in the code, for instance after adding tests")
    parser.add_argument("--list", action="store_true",
                        help="print the mutants that would be tested, build nothing")
    parser.add_argument("--workers", type=int, default=1, metavar="W",
                        help="mutants tested at once, each in a copy of its own (default 1)")
    parser.add_argument("--jobs", type=int, default=2, metavar="J",
                        help="parallel compile jobs of each worker (default 2)")
    parser.add_argument("--json", metavar="FILE", help="also write every result to FILE as JSON")
    parser.add_argument("--resume", metavar="FILE",
                        help="append each result to FILE (one JSON line a mutant) as soon as it "
                             "is known; the mutants FILE already holds are not tested again, so a "
                             "stopped run goes on where it stopped")
    parser.add_argument("--sanitize", action="store_true",
                        help="build with AddressSanitizer and UndefinedBehaviorSanitizer, as the "
                             "asan preset does: a mutant that reads or writes out of bounds or "
                             "has undefined behaviour is killed even when every check passes "
                             "(slower; the property test still checks as many machines)")
    parser.add_argument("--dir", metavar="DIR",
                        help="where the copies (DIR/src, DIR/w2/src, ...) and their builds "
                             "live (default build/mutate, with --sanitize build/mutate-asan); "
                             "two runs at once need two")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="source files to mutate, relative to the repository, each with "
                             "its lines as FILE:FIRST-LAST if wanted (default: the installer's "
                             ".cpp files in " + ", ".join(DEFAULT_DIRS) + ")")
    args = parser.parse_args()

    earlier = None
    if args.survivors_of:
        earlier = {identity(m) for m in json.loads(Path(args.survivors_of).read_text())["survived"]}
    files = args.files or (sorted({m[0] for m in earlier}) if earlier else default_files())
    mutants = []
    for name in files:
        # FILE:FIRST-LAST takes the mutants of those lines only.
        name, _, lines = name.partition(":")
        first, _, last = lines.partition("-")
        path = (REPO / name).resolve()
        if not path.is_file() or not path.is_relative_to(REPO):
            parser.error(f"{name}: not a file of this repository")
        if lines and not (first.isdigit() and (not last or last.isdigit())):
            parser.error(f"{name}:{lines}: lines are FIRST or FIRST-LAST")
        found = mutants_of(str(path.relative_to(REPO)), path.read_text())
        if lines:
            low, high = int(first), int(last or first)
            found = [m for m in found if low <= m.line <= high]
        mutants += found
    if earlier is not None:
        # Two mutants of one line may look alike (a line with two zeros): both are tested.
        mutants = [m for m in mutants if identity(vars(m)) in earlier]
        gone = len(earlier - {identity(vars(m)) for m in mutants})
        if gone:
            print(f"mutate: {gone} of the {len(earlier)} earlier survivors are no longer in the "
                  "code", file=sys.stderr)
    if args.sample is not None and args.sample < len(mutants):
        mutants = random.Random(args.seed).sample(mutants, args.sample)
    # One file after another: a mutant of the file just restored costs one compile, not two.
    mutants.sort(key=lambda m: (m.path, m.start, m.replacement))
    if args.list:
        for mutant in mutants:
            print(mutant.describe())
        print(f"{len(mutants)} mutants")
        return 0

    listed = subprocess.run(["git", "-C", str(REPO), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    wanted = {name for name in listed.decode().split("\0") if name}
    default_dir = "build/mutate-asan" if args.sanitize else "build/mutate"
    work = (REPO / (args.dir or default_dir)).resolve()
    if args.sanitize:
        # The sanitizer build checks fewer generated machines by default; a mutant is judged by
        # as many as the plain build's.
        os.environ.setdefault("LODESTAR_PROPERTY_MACHINES", "300")
    # A stopped run leaves a mutated file in its copy at most: the next run's copy is made anew.
    signal.signal(signal.SIGTERM, stop_running)
    signal.signal(signal.SIGINT, stop_running)
    # The copies share one compiler cache: paths below `work` are hashed as relative ones.
    os.environ["CCACHE_BASEDIR"] = str(work)
    workspaces = [Workspace(work if n == 1 else work / f"w{n}", args.jobs, args.sanitize)
                  for n in range(1, max(1, args.workers) + 1)]
    print(f"mutate: building the tests in {work}", file=sys.stderr)

    results = {"killed": [], "survived": [], "invalid": [], "equivalent": []}
    queue = list(reversed(mutants))
    resumed = 0
    if args.resume and Path(args.resume).is_file():
        known = {}
        for line in Path(args.resume).read_text().splitlines():
            if line.strip():
                entry = json.loads(line)
                known[identity(entry)] = entry["outcome"]
        for mutant in mutants:
            if identity(vars(mutant)) in known:
                results[known[identity(vars(mutant))]].append(mutant)
        queue = [m for m in queue if identity(vars(m)) not in known]
        resumed = len(mutants) - len(queue)
        print(f"mutate: {resumed} mutants already tested ({args.resume})", file=sys.stderr)
    lock = threading.Lock()
    ready = []
    started = time.monotonic()

    def work_through(workspace):
        # Each worker starts as soon as its own copy is built.
        if not workspace.prepare(wanted):
            return
        with lock:
            ready.append(workspace)
            if len(ready) == 1:
                excluded = sum(len(names) for names in workspace.failing.values())
                if excluded:
                    print(f"mutate: {excluded} tests fail without a mutant and are not run:",
                          file=sys.stderr)
                    for program, names in workspace.failing.items():
                        for name in names:
                            print(f"  {program}: {name}", file=sys.stderr)
        while True:
            with lock:
                if not queue:
                    return
                mutant = queue.pop()
            outcome = workspace.test(mutant)
            with lock:
                results[outcome].append(mutant)
                if args.resume:
                    with open(args.resume, "a") as log:
                        log.write(json.dumps({**vars(mutant), "outcome": outcome}) + "\n")
                done = sum(len(group) for group in results.values())
                print(f"[{done}/{len(mutants)}] {outcome:10} {mutant.describe()}",
                      file=sys.stderr, flush=True)

    threads = [threading.Thread(target=work_through, args=(w,)) for w in workspaces]
    for thread in threads:
        thread.start()
    for thread in threads:
        while thread.is_alive():
            thread.join(1)  # wakes the main thread now and then, for the signal handlers
    if not ready:
        return 2

    for group in results.values():
        group.sort(key=lambda m: (m.path, m.start, m.replacement))
    killed, survived = len(results["killed"]), len(results["survived"])
    if args.json:
        Path(args.json).write_text(json.dumps(
            {**{outcome: [vars(m) for m in group] for outcome, group in results.items()},
             "not_run": ready[0].failing}, indent=1))
    print()
    print(f"survivors ({survived}):")
    for mutant in results["survived"]:
        print(f"  {mutant.describe()}")
    score = f"{100 * killed / (killed + survived):.1f} %" if killed + survived else "n/a"
    minutes = (time.monotonic() - started) / 60
    print(f"mutants: {len(mutants)} ({minutes:.0f} min): {killed} killed, {survived} survived, "
          f"{len(results['invalid'])} invalid, {len(results['equivalent'])} equivalent "
          f"(same object code); score {score}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
