#!/usr/bin/env python3
"""Validates machine files against the machine-file schema: validate_machine.py SCHEMA FILE...

Prints one line per problem (file, place, message) and exits with 1 when there is any. The Wine
preview suite runs it on the captures it makes. Needs Debian's python3-jsonschema.
"""

import json
import sys
from pathlib import Path

import jsonschema


def main():
    if len(sys.argv) < 3:
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 64
    schema = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    validator = jsonschema.Draft202012Validator(schema)
    problems = 0
    for name in sys.argv[2:]:
        machine = json.loads(Path(name).read_text(encoding="utf-8"))
        for error in validator.iter_errors(machine):
            place = "/" + "/".join(str(part) for part in error.path)
            print(f"{name}: {place}: {error.message}")
            problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
