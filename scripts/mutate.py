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
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
WORK = REPO / "build" / "mutate"
SOURCE_COPY = WORK / "src"
BUILD = WORK / "build"

# The installer's code that runs on Windows as it runs here. Left out: the simulated machine and
# its front end (platform/sim, sim), the Windows backend and live-machine reader (platform/win32,
# platform/capture) and the exe's entry point (app/windows), none of which the Linux tests build
# as the installer; and the port's header, whose constants are Windows' own values shared with the
# simulator, so a changed value changes the simulated Windows alike.
DEFAULT_DIRS = ["app", "cleanup", "devmgr", "diagnostics", "install", "text"]

# The fast tests, and the programs they need built.
TEST_PROGRAMS = [
    "text_tests", "diagnostics_tests", "app_tests", "devmgr_tests", "install_tests",
    "cleanup_tests", "property_tests", "sim_tests",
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
# The copy of the tree, its build and the tests.

def sync_copy():
    """Brings build/mutate/src in step with the working tree, copying only what differs so that
    the build stays incremental."""
    listed = subprocess.run(["git", "-C", str(REPO), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    wanted = {name for name in listed.decode().split("\0") if name}
    for name in sorted(wanted):
        source, copy = REPO / name, SOURCE_COPY / name
        if not source.is_file():
            continue
        data = source.read_bytes()
        if copy.is_file() and copy.read_bytes() == data:
            continue
        copy.parent.mkdir(parents=True, exist_ok=True)
        copy.write_bytes(data)
        shutil.copymode(source, copy)
    for copy in SOURCE_COPY.rglob("*"):
        if copy.is_file() and str(copy.relative_to(SOURCE_COPY)) not in wanted:
            copy.unlink()


def configure():
    options = []
    if shutil.which("ccache"):
        options += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    # Every mutant relinks the test programs: lld does it several times faster than ld.
    if shutil.which("ld.lld"):
        options += ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld"]
    # Optimised, without debug information: a mutant that leaves the machine code as it was is
    # then found by comparing object files.
    subprocess.run(["cmake", "-S", str(SOURCE_COPY), "-B", str(BUILD), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=", "-DCMAKE_CXX_FLAGS=-O1", *options],
                   check=True, stdout=subprocess.DEVNULL)


def ninja(targets, jobs, timeout=None, show_errors=False):
    try:
        build = subprocess.run(["ninja", "-C", str(BUILD), f"-j{jobs}", *targets],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=timeout)
    except subprocess.TimeoutExpired:
        return False
    if build.returncode != 0 and show_errors:
        print(build.stdout[-4000:], file=sys.stderr)
    return build.returncode == 0


def object_files():
    """The object file of each source file of the copy, by path relative to the repository."""
    commands = json.loads((BUILD / "compile_commands.json").read_text())
    objects = {}
    for entry in commands:
        source = Path(entry["file"])
        if source.is_relative_to(SOURCE_COPY) and "output" in entry:
            objects[str(source.relative_to(SOURCE_COPY))] = Path(entry["directory"]) / entry["output"]
    return objects


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


def run_test(program, timeout):
    """True when the test program passes within the time-out."""
    process = subprocess.Popen([str(BUILD / "tests" / program), "--gtest_fail_fast"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               cwd=str(BUILD), start_new_session=True)
    try:
        return process.wait(timeout=timeout) == 0
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return False


def tests_for(path, order):
    """The test programs in the order to run them: the mutated subsystem's own first."""
    parts = Path(path).parts
    own = f"{parts[1]}_tests" if len(parts) > 2 and parts[0] == "installer" else None
    return sorted(order, key=lambda program: program != own)


def default_files():
    files = []
    for directory in DEFAULT_DIRS:
        files += sorted(str(p.relative_to(REPO)) for p in (REPO / "installer" / directory).glob("*.cpp"))
    return files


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
    parser.add_argument("--list", action="store_true",
                        help="print the mutants that would be tested, build nothing")
    parser.add_argument("--jobs", type=int, default=2, metavar="J",
                        help="parallel compile jobs (default 2)")
    parser.add_argument("--json", metavar="FILE", help="also write every result to FILE as JSON")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="source files to mutate, relative to the repository (default: the "
                             "installer's .cpp files in " + ", ".join(DEFAULT_DIRS) + ")")
    args = parser.parse_args()

    files = args.files or default_files()
    mutants = []
    for name in files:
        path = Path(name).resolve()
        if not path.is_file() or not path.is_relative_to(REPO):
            parser.error(f"{name}: not a file of this repository")
        relative = str(path.relative_to(REPO))
        mutants += mutants_of(relative, path.read_text())
    if args.sample is not None and args.sample < len(mutants):
        mutants = random.Random(args.seed).sample(mutants, args.sample)
    # One file after another: a mutant of the file just restored costs one compile, not two.
    mutants.sort(key=lambda m: (m.path, m.start, m.replacement))
    if args.list:
        for mutant in mutants:
            print(mutant.describe())
        print(f"{len(mutants)} mutants")
        return 0

    SOURCE_COPY.mkdir(parents=True, exist_ok=True)
    sync_copy()
    configure()
    print(f"mutate: building the tests in {BUILD.relative_to(REPO)}", file=sys.stderr)
    if not ninja(BUILD_TARGETS, args.jobs, show_errors=True):
        print("mutate: the unmutated tree does not build", file=sys.stderr)
        return 2
    timeouts = {}
    for program in TEST_PROGRAMS:
        started = time.monotonic()
        if not run_test(program, 600):
            print(f"mutate: {program} fails without a mutant", file=sys.stderr)
            return 2
        timeouts[program] = max(60.0, 10 * (time.monotonic() - started))
    order = sorted(TEST_PROGRAMS, key=lambda program: timeouts[program])
    objects = object_files()
    baseline = {path: digest(obj) for path, obj in objects.items()}

    results = {"killed": [], "survived": [], "invalid": [], "equivalent": []}
    started = time.monotonic()
    for number, mutant in enumerate(mutants, 1):
        copy = SOURCE_COPY / mutant.path
        original = copy.read_bytes()
        text = original.decode()
        try:
            copy.write_text(text[:mutant.start] + mutant.replacement + text[mutant.end:])
            obj = objects.get(mutant.path)
            if obj is not None and not ninja([str(obj.relative_to(BUILD))], args.jobs):
                outcome = "invalid"
            elif obj is not None and digest(obj) == baseline[mutant.path]:
                outcome = "equivalent"
            else:
                # Each test program is linked just before it runs: most mutants are killed by
                # the first, and the others need not be linked then.
                outcome = "survived"
                for program in tests_for(mutant.path, order):
                    if not ninja(PROGRAM_TARGETS[program], args.jobs):
                        outcome = "invalid"
                        break
                    if not run_test(program, timeouts[program]):
                        outcome = "killed"
                        break
        finally:
            copy.write_bytes(original)
        results[outcome].append(mutant)
        print(f"[{number}/{len(mutants)}] {outcome:10} {mutant.describe()}", file=sys.stderr,
              flush=True)

    killed, survived = len(results["killed"]), len(results["survived"])
    if args.json:
        Path(args.json).write_text(json.dumps(
            {outcome: [vars(m) for m in group] for outcome, group in results.items()}, indent=1))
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
