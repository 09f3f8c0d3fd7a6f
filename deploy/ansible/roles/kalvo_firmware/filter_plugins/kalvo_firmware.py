"""The role's verdict on a host, and the check of what it stages.

Plain functions, so that fleet_summary.py judges collected records with the
very code the role's tasks use.
"""
import base64
import hashlib
import json
import os
import xml.etree.ElementTree as ElementTree

# Exit codes a successful run ends with, by the record's run mode.
EXPECTED_CODES = {"check-only": {4, 5, 6}, "upgrade": {2, 3}}
# Verdicts that stop the rollout after their batch.
STOPPING = ("failed", "unreachable", "not started")
CONFIGURATION = "NICFWData.xml"


def _tail(text, limit=600):
    text = " ".join(str(text or "").split())
    return text if len(text) <= limit else "..." + text[-limit:]


def _started(run):
    """Whether the run result shows the utility itself ran: a module that
    could not start it fails with its own message instead of the exit code's."""
    if not run or "rc" not in run or run.get("finished") == 0:
        return False
    return run["rc"] == 0 or run.get("msg") in (None, "", "non-zero return code")


def _record_verdict(record):
    if not str(record.get("schemaVersion", "")).startswith("1."):
        return "failed", f"run record schema {record.get('schemaVersion')} is not 1.x"
    run = record["run"]
    failure = record["failure"]
    if failure:
        status = "busy" if failure["code"] == "run-lock-held" else "failed"
        return status, f"{failure['reason']} ({failure['code']})"
    if run["exitCode"] not in EXPECTED_CODES.get(run["mode"], set()):
        return (
            "failed",
            f"exit code {run['exitCode']} ({run['exitCodeMeaning']}) cannot end a {run['mode']} run",
        )
    if run["mode"] == "check-only":
        changed = run["exitCodeMeaning"] == "recommended"
    else:
        changed = any(adapter["outcome"] == "flashed" for adapter in record["adapters"])
    return ("changed" if changed else "ok"), ""


def verdict(record, run=None, error="", lost=None):
    """The host's verdict: status (changed, ok, failed, busy, unreachable or
    not started), reason, and whether it stops the rollout.

    record: the run record this run wrote (a dict), or None/empty;
    run: the result of the utility's run (its async status), if it got that far;
    error: why a step before the run failed (package, staging);
    lost: the result of the task that found the host unreachable."""
    if lost:
        status, reason = "unreachable", _tail(lost.get("msg", "unreachable"))
    elif record:
        status, reason = _record_verdict(record)
    elif error:
        status, reason = "not started", _tail(error)
    elif not run:
        status, reason = "not started", "the utility was not run"
    elif not _started(run):
        status, reason = "not started", "the utility could not be started: " + _tail(
            run.get("msg", "")
        )
    else:
        said = _tail(run.get("stderr") or run.get("stdout"))
        status = "failed"
        reason = f"the utility ended with exit code {run['rc']} and wrote no run record" + (
            f": {said}" if said else ""
        )
    return {"status": status, "reason": reason, "stops": status in STOPPING}


def decode_record(content):
    """A record as slurp reads it (base64), or None when it does not read."""
    if not content:
        return None
    try:
        record = json.loads(base64.b64decode(content))
    except ValueError:
        return None
    return record if isinstance(record, dict) else None


def report(record):
    """One line per adapter, for the console."""
    if not record:
        return ""
    lines = [record["run"]["exitCodeMeaning"]]
    for adapter in record.get("adapters", []):
        lines.append(
            f"{adapter['macAddress']} at {adapter['busLocation']}: "
            f"{adapter['installedVersion'] or 'unknown'} ({adapter['comparison']}, package "
            f"{adapter['packageVersion']}) {adapter['outcome']}"
        )
    return "; ".join(lines)


def _sha1(path):
    digest = hashlib.sha1()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _images(configuration):
    """The image files the package's configuration names."""
    root = ElementTree.parse(configuration).getroot()
    return sorted({element.get("fwFile") for element in root.iter() if element.get("fwFile")})


def _sources(package_dir, programs):
    package_dir = package_dir.rstrip("/") or "/"
    try:
        entries = sorted(
            entry
            for entry in os.listdir(package_dir)
            if os.path.isfile(os.path.join(package_dir, entry))
        )
    except OSError as error:
        return {"error": f"the package folder {package_dir} cannot be read: {error.strerror}"}
    if CONFIGURATION not in entries:
        return {"error": f"no {CONFIGURATION} in the package folder {package_dir}"}
    try:
        images = _images(os.path.join(package_dir, CONFIGURATION))
    except (ElementTree.ParseError, OSError) as error:
        return {"error": f"{CONFIGURATION} in {package_dir} does not read: {error}"}
    present = {entry.lower() for entry in entries}
    missing = [image for image in images if image.lower() not in present]
    if missing:
        return {"error": f"the package {package_dir} lacks the image {', '.join(missing)}"}
    files = [("package", os.path.join(package_dir, entry)) for entry in entries]
    files += [("program", program) for program in programs]
    try:
        staged = [
            {"folder": folder, "name": os.path.basename(path), "src": path, "sha1": _sha1(path)}
            for folder, path in files
        ]
    except OSError as error:
        return {"error": f"{error.filename} cannot be read: {error.strerror}"}
    version = hashlib.sha1(
        json.dumps([[f["folder"], f["name"], f["sha1"]] for f in staged]).encode()
    ).hexdigest()[:12]
    return {"error": "", "files": staged, "version": version}


def sources(inputs):
    """What every distinct package and program set of a batch stages: each
    input ({"package": folder, "programs": [paths]}) by its JSON text, to its
    files with their checksums and the version folder they go into, or to the
    error that keeps it from being staged. Reads each file once."""
    result = {}
    for item in inputs:
        key = input_key(item)
        if key not in result:
            result[key] = _sources(item["package"], list(item["programs"]))
    return result


def open_runs(host_results, current):
    """Runs of the host, other than the current one, whose results were never
    stored: the controller stopped while they ran."""
    try:
        runs = os.listdir(host_results)
    except OSError:
        return []
    return sorted(
        run
        for run in runs
        if run != current
        and os.path.isfile(os.path.join(host_results, run, "run.json"))
        and not os.path.isfile(os.path.join(host_results, run, "verdict.json"))
    )


def input_key(item):
    return json.dumps({"package": item["package"], "programs": list(item["programs"])})


class FilterModule:
    def filters(self):
        return {
            "kalvo_firmware_verdict": verdict,
            "kalvo_firmware_record": decode_record,
            "kalvo_firmware_report": report,
            "kalvo_firmware_sources": sources,
            "kalvo_firmware_input_key": input_key,
            "kalvo_firmware_open_runs": open_runs,
        }
