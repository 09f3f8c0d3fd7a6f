#!/usr/bin/env python3
"""Fleet summary of a firmware rollout, built from the collected run records.

    fleet_summary.py <results folder> [-]

The results folder holds one folder per host with the host's run record
(record.json) and log, as the kalvo_firmware role collects them. With "-",
standard input first gives records to store there: a JSON object that maps
host names to records in base64, or to an empty text for a host whose run
wrote no record. Writes summary.csv (one row per adapter; a host without
adapters gets one row) and summary.md (hosts, adapters, totals) into the
results folder.
"""
import base64
import csv
import io
import json
import os
import sys
from collections import Counter

RECORD = "record.json"
CSV_COLUMNS = (
    "host mac_address bus_location product version_before package_version comparison decision"
    " outcome version_after"
).split()
HOST_HEADER = ["host", "mode", "exit code", "result", "status", "failure"]
ADAPTER_HEADER = [
    "host",
    "MAC",
    "bus",
    "product",
    "version before",
    "package version",
    "comparison",
    "decision",
    "outcome",
]
# Exit codes a successful run ends with, by the record's run mode.
EXPECTED_CODES = {"check-only": {4, 5, 6}, "upgrade": {2, 3}}


def load_record(folder):
    """The host's record, or None when it has none or it does not read."""
    try:
        with open(os.path.join(folder, RECORD), encoding="utf-8") as file:
            record = json.load(file)
    except (OSError, ValueError):
        return None
    if not isinstance(record, dict) or not str(record.get("schemaVersion", "")).startswith("1."):
        return None
    return record


def host_verdict(record):
    """(status, reason): changed, ok or failed, as the role reports the host."""
    if record is None:
        return "failed", "no readable run record"
    run = record["run"]
    if record["failure"]:
        return "failed", record["failure"]["reason"]
    if run["exitCode"] not in EXPECTED_CODES.get(run["mode"], set()):
        return (
            "failed",
            f"exit code {run['exitCode']} ({run['exitCodeMeaning']}) in a {run['mode']} run",
        )
    if run["mode"] == "check-only":
        changed = run["exitCodeMeaning"] == "recommended"
    else:
        changed = any(adapter["outcome"] == "flashed" for adapter in record["adapters"])
    return ("changed" if changed else "ok"), ""


def decision_text(adapter):
    """Such as "flash (assumed)"; empty where the mode decides nothing."""
    decision, source = adapter["decision"], adapter["decisionSource"]
    return f"{decision} ({source})" if decision and source else decision or ""


def adapter_row(host, adapter):
    before = adapter["installedVersion"] or "unknown"
    return {
        "host": host,
        "mac_address": adapter["macAddress"],
        "bus_location": adapter["busLocation"],
        "product": adapter["productName"],
        "version_before": before,
        "package_version": adapter["packageVersion"],
        "comparison": adapter["comparison"],
        "decision": decision_text(adapter),
        "outcome": adapter["outcome"],
        "version_after": adapter["packageVersion"] if adapter["outcome"] == "flashed" else before,
    }


def collect(results):
    """Hosts (name, record, status, reason) and adapter rows, by host name."""
    hosts, rows = [], []
    for name in sorted(os.listdir(results)):
        folder = os.path.join(results, name)
        if not os.path.isdir(folder):
            continue
        record = load_record(folder)
        status, reason = host_verdict(record)
        hosts.append((name, record, status, reason))
        adapters = record["adapters"] if record else []
        rows.extend(adapter_row(name, adapter) for adapter in adapters)
        if not adapters:
            rows.append(
                dict.fromkeys(CSV_COLUMNS, "")
                | {"host": name, "outcome": "failed" if status == "failed" else "no-adapter"}
            )
    return hosts, rows


def version_key(version):
    parts = version.split(".")
    return (0, [int(part) for part in parts]) if all(p.isdigit() for p in parts) else (1, version)


def csv_text(rows):
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=CSV_COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    return out.getvalue()


def cell(text):
    return str(text).replace("\\", "\\\\").replace("|", "\\|").replace("\n", " ")


def table(header, lines):
    text = "| " + " | ".join(header) + " |\n|" + "---|" * len(header) + "\n"
    return text + "".join("| " + " | ".join(cell(c) for c in line) + " |\n" for line in lines)


def host_line(name, record, status, reason):
    run = record["run"] if record else {}
    fields = ("mode", "exitCode", "exitCodeMeaning")
    return [name, *(run.get(field, "") for field in fields), status, reason]


def markdown_text(hosts, rows):
    adapter_rows = [row for row in rows if row["mac_address"]]
    statuses = Counter(status for _, _, status, _ in hosts)
    outcomes = Counter(row["outcome"] for row in adapter_rows)
    before = Counter(row["version_before"] for row in adapter_rows)
    after = Counter(row["version_after"] for row in adapter_rows)
    versions = sorted(set(before) | set(after), key=version_key)
    sections = [
        "# Firmware rollout summary",
        f"{len(hosts)} hosts, {len(adapter_rows)} adapters.",
        "## Hosts",
        table(HOST_HEADER, [host_line(*host) for host in hosts]),
        "## Adapters",
        table(ADAPTER_HEADER, [[row[c] for c in CSV_COLUMNS[:-1]] for row in adapter_rows]),
        "## Totals",
        table(["host status", "hosts"], sorted(statuses.items())),
        table(["adapter outcome", "adapters"], sorted(outcomes.items())),
        table(
            ["version", "adapters before", "adapters after"],
            [(v, before[v], after[v]) for v in versions],
        ),
    ]
    return "\n\n".join(section.rstrip("\n") for section in sections) + "\n"


def write_file(path, data):
    """Replaces the file whole, so a reader never sees half of it."""
    temporary = path + ".tmp"
    with open(temporary, "wb") as file:
        file.write(data)
    os.replace(temporary, path)


def store_records(results, records):
    for host, content in records.items():
        path = os.path.join(results, host, RECORD)
        if content:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_file(path, base64.b64decode(content))
        elif os.path.exists(path):
            os.remove(path)


def main(argv):
    if len(argv) not in (2, 3) or argv[2:] not in ([], ["-"]):
        sys.exit(__doc__)
    results = argv[1]
    os.makedirs(results, exist_ok=True)
    if argv[2:]:
        store_records(results, json.load(sys.stdin))
    hosts, rows = collect(results)
    write_file(os.path.join(results, "summary.csv"), csv_text(rows).encode())
    write_file(os.path.join(results, "summary.md"), markdown_text(hosts, rows).encode())


if __name__ == "__main__":
    main(sys.argv)
