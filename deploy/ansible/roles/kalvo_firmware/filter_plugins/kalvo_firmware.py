"""The role's verdict on a host, and the check of what it stages.

Plain functions, so that fleet_summary.py judges collected records with the
very code the role's tasks use.
"""
import base64
import hashlib
import json
import os
import string
import xml.etree.ElementTree as ElementTree

import yaml

# Exit codes a successful run ends with, by the record's run mode.
EXPECTED_CODES = {"check-only": {4, 5, 6}, "upgrade": {2, 3}}
# Verdicts that stop the rollout after their batch.
STOPPING = ("failed", "unreachable", "lost contact", "timed out", "not started")
# The adapters a mode may flash, by how their version compares with the package's.
FLASHABLE = {
    "upgrade": {"older", "unknown"},
    "rewrite": {"older", "same", "unknown"},
    "downgrade": {"older", "newer", "unknown"},
    "force": {"older", "same", "newer", "unknown"},
}
CONFIGURATION = "NICFWData.xml"
SPECS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "meta", "argument_specs.yml")
# The least value of each number setting: a time limit or poll interval of 0
# would run the utility synchronously or divide by zero.
MINIMUM = {
    "kalvo_firmware_run_timeout": 1,
    "kalvo_firmware_flash_allowance": 1,
    "kalvo_firmware_discovery_allowance": 1,
    "kalvo_firmware_poll_interval": 1,
    "kalvo_firmware_busy_retries": 0,
    "kalvo_firmware_busy_delay": 0,
    "kalvo_firmware_keep_runs": 1,
}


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


def _unverified(record, verified):
    """Why the adapters this record flashed are not confirmed by the check
    after the flash (its record), or ""."""
    flashed = [a for a in record.get("adapters", []) if a["outcome"] == "flashed"]
    if not flashed:
        return ""
    if not verified:
        return "flashed, but the check after the flash wrote no record"
    found = {a["macAddress"]: a for a in verified.get("adapters", [])}
    stale = []
    for adapter in flashed:
        now = found.get(adapter["macAddress"], {}).get("installedVersion")
        if now != adapter["packageVersion"]:
            stale.append(f"{adapter['macAddress']} at {adapter['busLocation']} "
                         f"flashed but still reports {now or 'no version'}")
    return "; ".join(stale)


def verdict(record, run=None, error="", lost=None, verified=None, verify_run=None):
    """The host's verdict: status (changed, ok, failed, busy, unreachable,
    lost contact, timed out or not started), reason, and whether it stops
    the rollout.

    record: the run record this run wrote (a dict), or None/empty;
    run: the result of the wait for the utility's run, if it got that far;
    error: why the run was not started (settings, package, staging, its
    time limit), which the check before it may have recorded;
    lost: the result of the task that found the host unreachable;
    verified, verify_run: the record and the wait result of the check that
    followed a run that flashed (None when there was none)."""
    run = run or {}
    if lost:
        status, reason = "unreachable", _tail(lost.get("msg", "unreachable"))
    elif error:
        status, reason = "not started", _tail(error)
    elif record:
        status, reason = _record_verdict(record)
        if status == "changed" and verify_run is not None and record["run"]["mode"] != "check-only":
            if verify_run.get("lost"):
                status, reason = "lost contact", (
                    "flashed, then contact was lost before the check after the flash: "
                    + _tail(verify_run["lost"]))
            else:
                unverified = _unverified(record, verified)
                if unverified:
                    status, reason = "failed", unverified
    elif run.get("lost") and run.get("check_only"):
        status, reason = "unreachable", (
            "contact was lost during the check before the run, which flashes nothing: "
            + _tail(run["lost"]))
    elif run.get("lost"):
        status, reason = "lost contact", (
            "the controller lost contact with the host while the utility ran, which may still be"
            " flashing; the next run collects its record: " + _tail(run["lost"]))
    elif run.get("timed_out"):
        status, reason = "timed out", (
            "the utility ran past its time limit and was ended; its tool may still be flashing:"
            " check the host with -c before running it again")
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


def to_flash(record, mode):
    """How many adapters of a check's record the mode may flash."""
    flashable = FLASHABLE.get(mode, set())
    return sum(1 for a in (record or {}).get("adapters", []) if a["comparison"] in flashable)


def time_limit(check_record, mode, discovery, per_flash, most):
    """The time limit of a run in that mode (its discovery allowance, and a
    flash allowance per adapter the check found to flash), and why it cannot
    run: "" when the limit fits the most a run may take."""
    count = to_flash(check_record, mode) if mode != "check" else 0
    limit = int(discovery) + count * int(per_flash)
    if limit <= int(most):
        return {"limit": limit, "error": ""}
    return {
        "limit": limit,
        "error": f"{count} adapters to flash need up to {limit} s ({discovery} s discovery, "
        f"{per_flash} s per flash), more than kalvo_firmware_run_timeout ({most} s)",
    }


_SPEC = {}


def failure(result):
    """A failed task's message, with what a module that died wrote."""
    message = str(result.get("msg", "") or "")
    said = _tail(result.get("module_stderr") or result.get("module_stdout") or "", 400)
    return f"{message} {said}".strip() if said and said not in message else message


def settings_error(names, values):
    """Why the host's settings (the values of the role's variables, in the
    order of names) cannot run, checked against the role's argument specs
    and the least values; "" when they can."""
    # Imported here: only the role's tasks need it, not fleet_summary.py.
    from ansible.module_utils.common.arg_spec import ArgumentSpecValidator

    if not _SPEC:
        with open(SPECS, encoding="utf-8") as file:
            _SPEC.update(yaml.safe_load(file)["argument_specs"]["settings"]["options"])
    spec = _SPEC
    given = dict(zip(names, values))
    checked = ArgumentSpecValidator(spec).validate(given)
    errors = list(checked.error_messages)
    for name, least in MINIMUM.items():
        value = checked.validated_parameters.get(name)
        if isinstance(value, int) and value < least:
            errors.append(f"{name} must be at least {least}, got {value}")
    return "; ".join(errors)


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


def _digest(path, algorithm):
    digest = hashlib.new(algorithm)
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _entries(configuration):
    """The adapter entries of the package's configuration, in order, as the
    utility reads them: each <nic> inside a <nic> group of the root."""
    root = ElementTree.parse(configuration).getroot()
    if root.tag != "nic_fw_package":
        raise ValueError(f"its root element is <{root.tag}>, not <nic_fw_package>")
    return [entry for group in root if group.tag == "nic" for entry in group if entry.tag == "nic"]


def _find_image(package_dir, name):
    """The package's file that the image name names, or None: the name as
    written, else the one file whose name differs from it only in case
    (Windows hosts ignore case)."""
    path = os.path.join(package_dir, name)
    if os.path.isfile(path):
        return path
    matches = [entry for entry in os.listdir(package_dir) if entry.lower() == name.lower()]
    found = [os.path.join(package_dir, m) for m in matches if os.path.isfile(os.path.join(package_dir, m))]
    return found[0] if len(found) == 1 else None


def _same_file(one, other):
    return os.path.samefile(one, other)


def _image_error(package_dir, entries):
    """Why the package's image and the digests its entries give do not hold,
    by the utility's rules; "" when they do. The image the run flashes is the
    one the last entry with an image names; every digest any entry gives
    must be its SHA-256, and a digest must be 64 hexadecimal digits."""
    names = [entry.get("fwFile") or "" for entry in entries]
    named = [name for name in names if name]
    if not named:
        return f"{CONFIGURATION} names no image"
    missing = sorted({name for name in named if not _find_image(package_dir, name)})
    if missing:
        return f"the package {package_dir} lacks the image {', '.join(missing)}"
    image = _find_image(package_dir, named[-1])
    digests = [entry.get("sha256") for entry in entries if entry.get("sha256") is not None]
    malformed = sorted({d for d in digests if len(d) != 64 or not all(c in string.hexdigits for c in d)})
    if malformed:
        return f"{CONFIGURATION} gives a malformed SHA-256 digest: {', '.join(malformed)}"
    if not digests:
        return ""
    actual = _digest(image, "sha256")
    wrong = sorted({d.lower() for d in digests} - {actual})
    if wrong:
        same = [n for n in named if _same_file(_find_image(package_dir, n), image)]
        return (f"the image {named[-1]} does not match the SHA-256 digest {', '.join(wrong)} "
                f"that {CONFIGURATION} gives (actual {actual})"
                + ("" if len(set(same)) == len(set(named)) else "; entries name other images"))
    return ""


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
        error = _image_error(package_dir, _entries(os.path.join(package_dir, CONFIGURATION)))
    except (ElementTree.ParseError, OSError, ValueError) as error:
        return {"error": f"{CONFIGURATION} in {package_dir} does not read: {error}"}
    if error:
        return {"error": error}
    files = [("package", os.path.join(package_dir, entry)) for entry in entries]
    files += [("program", program) for program in programs]
    try:
        staged = [
            {"folder": folder, "name": os.path.basename(path), "src": path,
             "sha1": _digest(path, "sha1")}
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


def _open(folder):
    """Whether a run's folder waits for its record: the controller stopped,
    or lost contact, before the run's end."""
    if not os.path.isfile(os.path.join(folder, "run.json")):
        return False
    try:
        with open(os.path.join(folder, "verdict.json"), encoding="utf-8") as file:
            judged = json.load(file)
    except FileNotFoundError:
        return True
    except (OSError, ValueError):
        return False
    return isinstance(judged, dict) and judged.get("status") == "lost contact" and not (
        os.path.isfile(os.path.join(folder, "record.json"))
    )


def open_runs(host_results, current):
    """Runs of the host, other than the current one, whose records were never
    collected: the controller stopped, or lost contact, while they ran."""
    try:
        runs = os.listdir(host_results)
    except OSError:
        return []
    return sorted(
        run for run in runs if run != current and _open(os.path.join(host_results, run))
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
            "kalvo_firmware_time_limit": time_limit,
            "kalvo_firmware_settings_error": settings_error,
            "kalvo_firmware_failure": failure,
        }
