#!/usr/bin/env python3
"""Runs the console examples of a Markdown file with cram and compares their output.

Every ```console block is an example: lines that begin with "$ " are commands ("> " continues
one), the lines after them are what they print (standard output and standard error together,
as on a terminal), and a line "[N]" after the output is a non-zero exit status. The blocks run
in order in one shell, in a scratch folder where build/demo is the build under test and its
programs are on PATH and examples/ is the source tree's, so an example runs as written in a
clone after scripts/demo.

With --update, a failing run writes what the examples printed into the file's console blocks
(review the change before committing it).

Hidden directives, as HTML comments on the line before a block:
  <!-- example-file: NAME -->   the block's text is written to NAME in the scratch folder
                                (a machine file that later examples use)

What the text shows and the run prints may differ only where nothing can be fixed: "␍␊" in the
text stands for the bytes CR LF, and a pseudo-terminal's number (/dev/pts/N) matches any
number. A block of another language that shows a "$ " prompt is an error: an example that
prints something must be a console block, so that it is run.
"""

import argparse
import codecs
import os
import re
import subprocess
import sys
from pathlib import Path

FENCE = re.compile(r"^```(\S*)\s*$")
FILE_DIRECTIVE = re.compile(r"^<!-- example-file: (\S+) -->\s*$")
PTY = re.compile(r"/dev/pts/[0-9]+")
# The bytes cram shows escaped, and how (cram 0.7).
NEEDS_ESCAPE = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f-\xff]")
ESCAPE = re.compile(rb"[\x00-\x09\x0b-\x1f\\\x7f-\xff]")
ESCAPES = {bytes([i]): b"\\x%02x" % i for i in range(256)}
ESCAPES.update({b"\\": b"\\\\", b"\r": b"\\r", b"\t": b"\\t"})


class Block:
    def __init__(self, language, line, indent, lines, file_name):
        self.language = language
        self.line = line  # the number of its opening fence in the file
        self.indent = indent
        self.lines = lines
        self.file_name = file_name


def blocks(text):
    """The fenced blocks of a Markdown text."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i].strip())
        if not match or not match.group(1):
            i += 1
            continue
        directive = FILE_DIRECTIVE.match(lines[i - 1]) if i > 0 else None
        indent = len(lines[i]) - len(lines[i].lstrip())
        start = i
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][indent:])
            i += 1
        i += 1
        yield Block(match.group(1), start + 1, indent, body,
                    directive.group(1) if directive else None)


def expected_lines(shown):
    """A shown output line as the lines cram compares the run's output with."""
    data = shown.replace("␍␊", "\r\n").encode("utf-8") + b"\n"
    out = []
    for line in data.splitlines(True):
        if NEEDS_ESCAPE.search(line):
            line = ESCAPE.sub(lambda m: ESCAPES[m.group(0)], line[:-1]) + b" (esc)\n"
        elif PTY.search(line.decode()):
            parts = PTY.split(line[:-1].decode())
            line = ("/dev/pts/[0-9]+".join(re.escape(p) for p in parts) + " (re)\n").encode()
        out.append(b"  " + line)
    return out


def cram_test(source, text):
    """The cram test of a Markdown text, and the number of examples in it."""
    out = [b"The console examples of %s, in order.\n" % source.encode(),
           b"  $ cd \"$EXAMPLES_WORK\"\n"]
    examples = 0
    for block in blocks(text):
        if block.file_name:
            out.append(b"%s line %d: the file %s\n" % (source.encode(), block.line,
                                                       block.file_name.encode()))
            content = "\n".join(block.lines) + "\n"
            out.append(b"  $ cat > %s <<'EXAMPLE_FILE'\n" % block.file_name.encode())
            out += [b"  > " + line.encode() + b"\n" for line in content.splitlines()]
            out.append(b"  > EXAMPLE_FILE\n")
            continue
        prompts = [line for line in block.lines if line.startswith("$ ")]
        if block.language != "console":
            if prompts:
                raise SystemExit(f"{source}:{block.line}: a {block.language} block shows a "
                                 f"prompt: make it a console block so that it runs")
            continue
        if not block.lines or not block.lines[0].startswith("$ "):
            raise SystemExit(f"{source}:{block.line}: a console block begins with a command")
        examples += 1
        out.append(b"%s line %d:\n" % (source.encode(), block.line))
        for line in block.lines:
            if line.startswith("$ ") or line.startswith("> "):
                out.append(b"  " + line.encode() + b"\n")
            else:
                out += expected_lines(line)
    return b"".join(out), examples


def shown_output(lines):
    """The run's output lines of a cram .err file as the text shows them (the reverse of
    expected_lines)."""
    data = b""
    for line in lines:
        if line.endswith(b" (esc)\n"):
            line = codecs.escape_decode(line[:-len(b" (esc)\n")])[0] + b"\n"
        data += line
    return data.replace(b"\r\n", "␍␊".encode()).decode("utf-8", "backslashreplace").splitlines()


def update(markdown, err_file):
    """Writes the run's output into the console blocks of the Markdown file."""
    runs = {}  # opening-fence line: the block's lines as run
    current = None
    for line in err_file.read_bytes().splitlines(True):
        if not line.startswith(b"  "):  # a comment: the next block, an example or a file
            header = re.match(rb"^\S+ line (\d+):$", line)
            current = runs.setdefault(int(header.group(1)), []) if header else None
        elif current is not None:
            current.append(line[2:])
    text = markdown.read_text(encoding="utf-8").splitlines()
    for block in sorted(blocks("\n".join(text)), key=lambda b: -b.line):
        if block.language != "console" or block.line not in runs:
            continue
        body, pending = [], []
        for line in runs[block.line] + [b"$ \n"]:
            if line.startswith(b"$ ") or line.startswith(b"> "):
                body += shown_output(pending)
                pending = []
                body.append(line.decode("utf-8").rstrip("\n"))
            else:
                pending.append(line)
        body.pop()
        pad = " " * block.indent
        text[block.line:block.line + len(block.lines)] = [pad + line if line else line
                                                          for line in body]
    markdown.write_text("\n".join(text) + "\n", encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True,
                        help="the build under test (stands for build/demo)")
    parser.add_argument("--work", type=Path, required=True, help="a scratch folder")
    parser.add_argument("--source", type=Path, required=True,
                        help="the source tree (its examples/ folder is there for the examples)")
    parser.add_argument("--cram", default="cram3")
    parser.add_argument("--update", action="store_true",
                        help="write what the examples printed into the text where it differs")
    parser.add_argument("markdown", type=Path, nargs="+")
    args = parser.parse_args()

    args.work.mkdir(parents=True, exist_ok=True)
    failed = False
    for markdown in args.markdown:
        test, examples = cram_test(markdown.name, markdown.read_text(encoding="utf-8"))
        if examples == 0:
            raise SystemExit(f"{markdown}: no console example")
        scratch = args.work / (markdown.stem + "-run")
        subprocess.run(["rm", "-rf", str(scratch)], check=True)
        (scratch / "build").mkdir(parents=True)
        (scratch / "build" / "demo").symlink_to(args.build.resolve())
        (scratch / "examples").symlink_to(args.source.resolve() / "examples")
        test_file = args.work / (markdown.stem + ".t")
        test_file.write_bytes(test)
        env = dict(os.environ)
        env["EXAMPLES_WORK"] = str(scratch)
        env["PATH"] = os.pathsep.join([str(args.build.resolve() / "installer"),
                                       str(args.build.resolve() / "attool"), env["PATH"]])
        print(f"{markdown}: {examples} examples, run as {test_file}", flush=True)
        result = subprocess.run([args.cram, "--shell=/bin/bash", "--indent=2", str(test_file)],
                                env=env)
        failed = failed or result.returncode != 0
        err_file = Path(str(test_file) + ".err")
        if args.update and result.returncode != 0 and err_file.exists():
            update(markdown, err_file)
            print(f"{markdown}: examples updated with what they printed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
