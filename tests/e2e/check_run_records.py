#!/usr/bin/env python3
"""Checks the run-record schema itself, then every record named: a file, or a
folder whose *.json files are all records (a folder without any fails).
Records must be strict UTF-8. Usage: check_run_records.py SCHEMA TARGET..."""
import json
import pathlib
import sys

from jsonschema import Draft202012Validator


def records_in(target):
    path = pathlib.Path(target)
    if not path.is_dir():
        return [path]
    found = sorted(path.glob("*.json"))
    if not found:
        sys.exit(f"no records in {path}")
    return found


def problems_of(validator, path):
    try:
        record = json.loads(path.read_bytes().decode("utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as error:
        return [str(error)]
    return [f"/{'/'.join(map(str, error.absolute_path))}: {error.message}"
            for error in validator.iter_errors(record)]


def main(schema_path, *targets):
    schema = json.loads(pathlib.Path(schema_path).read_text(encoding="utf-8"))
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    paths = [path for target in targets for path in records_in(target)]
    invalid = 0
    for path in paths:
        problems = problems_of(validator, path)
        invalid += bool(problems)
        for problem in problems:
            print(f"{path.name}: {problem}")
    print(f"{len(paths) - invalid} of {len(paths)} records match {schema_path}")
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
