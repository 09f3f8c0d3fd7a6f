"""The role's verdict on a host, and the check of what it stages.

Plain functions, so that fleet_summary.py judges collected records with the
very code the role's tasks use.
"""
import base64
import hashlib
import json
import os
import re
import shutil
import string
import struct
import subprocess
import tempfile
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
SIGNATURE = CONFIGURATION + ".p7s"
# Names as openssl prints a signature's issuer; subjects reversed, as the
# utility and Windows write them ("CN=..., O=...").
NAME_FORMAT = "esc_2253,esc_ctrl,esc_msb,utf8,dump_nostr,dump_der,use_quote,sep_comma_plus_space,sname"
# The role's argument specs: beside this folder in the role, or in the role
# of the collection whose plugins/filter folder holds this copy.
_HERE = os.path.dirname(os.path.abspath(__file__))
SPECS = next(
    (path for path in (os.path.join(_HERE, "..", "meta", "argument_specs.yml"),
                       os.path.join(_HERE, "..", "..", "roles", "kalvo_firmware", "meta",
                                    "argument_specs.yml"))
     if os.path.isfile(path)),
    os.path.join(_HERE, "..", "meta", "argument_specs.yml"),
)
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


def busy(record):
    """Whether the run of this record found another run holding the run lock."""
    return bool(record) and (record.get("failure") or {}).get("code") == "run-lock-held"


def _record_verdict(record):
    if not str(record.get("schemaVersion", "")).startswith("1."):
        return "failed", f"run record schema {record.get('schemaVersion')} is not 1.x"
    run = record["run"]
    failure = record["failure"]
    if failure:
        status = "busy" if busy(record) else "failed"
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


def verdict(record, run=None, error="", lost=None, verified=None, verify_run=None, staging=False):
    """The host's verdict: status (changed, ok, failed, busy, unreachable,
    lost contact, timed out, not started, or in a play that only stages,
    staged), reason, and whether it stops the rollout.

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
    elif staging:
        status, reason = "staged", ""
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
    """A record as the role reads it (base64), or None when it does not read."""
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


def _find_image(package_dir, name, ignore_case):
    """The package's file that the image name names, or None: the name as
    written, else, for a host that ignores case (Windows), the one file
    whose name differs from it only in case."""
    path = os.path.join(package_dir, name)
    if os.path.isfile(path):
        return path
    if not ignore_case:
        return None
    matches = [entry for entry in os.listdir(package_dir) if entry.lower() == name.lower()]
    found = [os.path.join(package_dir, m) for m in matches if os.path.isfile(os.path.join(package_dir, m))]
    return found[0] if len(found) == 1 else None


def _same_file(one, other):
    return os.path.samefile(one, other)


def _image_error(package_dir, entries, ignore_case):
    """Why the package's image and the digests its entries give do not hold,
    by the utility's rules; "" when they do. The image the run flashes is the
    one the last entry with an image names; every digest any entry gives
    must be its SHA-256, and a digest must be 64 hexadecimal digits."""
    names = [entry.get("fwFile") or "" for entry in entries]
    named = [name for name in names if name]
    if not named:
        return f"{CONFIGURATION} names no image"
    missing = sorted({name for name in named if not _find_image(package_dir, name, ignore_case)})
    if missing:
        return f"the package {package_dir} lacks the image {', '.join(missing)}"
    image = _find_image(package_dir, named[-1], ignore_case)
    digests = [entry.get("sha256") for entry in entries if entry.get("sha256") is not None]
    malformed = sorted({d for d in digests if len(d) != 64 or not all(c in string.hexdigits for c in d)})
    if malformed:
        return f"{CONFIGURATION} gives a malformed SHA-256 digest: {', '.join(malformed)}"
    if not digests:
        return ""
    actual = _digest(image, "sha256")
    wrong = sorted({d.lower() for d in digests} - {actual})
    if wrong:
        same = [n for n in named if _same_file(_find_image(package_dir, n, ignore_case), image)]
        return (f"the image {named[-1]} does not match the SHA-256 digest {', '.join(wrong)} "
                f"that {CONFIGURATION} gives (actual {actual})"
                + ("" if len(set(same)) == len(set(named)) else "; entries name other images"))
    return ""


def _openssl(*arguments):
    return subprocess.run(["openssl", *arguments], capture_output=True, text=True, check=False)


def _openssl_reason(ran):
    """What openssl's refusal says, in its own words: the verify error, or
    the last error line's reason."""
    found = re.search(r"Verify error:([^:\n]+)", ran.stderr)
    if found:
        return found.group(1).strip()
    reasons = re.findall(r":error:[0-9A-F]+:[^:]*:[^:]*:([^:\n]+)", ran.stderr)
    return reasons[-1] if reasons else (ran.stderr.strip().splitlines() or ["openssl failed"])[-1]


def _certificate_field(certificate, field):
    order = ",dn_rev" if field == "subject" else ""
    ran = _openssl("x509", "-in", certificate, "-noout", f"-{field}", "-nameopt", NAME_FORMAT + order)
    return ran.stdout.strip().partition("=")[2]


def _authenticode(path):
    """The PKCS#7 signature a PE file carries (its security directory), or
    None: an unsigned or non-PE program."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        return None
    optional = header + 24
    directories = optional + (112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96)
    offset, size = struct.unpack_from("<II", data, directories + 4 * 8)
    if not offset or size < 8 or offset + size > len(data):
        return None
    length = struct.unpack_from("<I", data, offset)[0]
    return data[offset + 8:offset + min(length, size)]


def _publisher(utility, scratch):
    """The subject of the certificate that signed the utility, or None for
    an unsigned utility: the signer found by the issuer and serial number
    its signature names among the certificates it carries."""
    signature = _authenticode(utility)
    if signature is None:
        return None
    der = os.path.join(scratch, "utility.p7")
    with open(der, "wb") as file:
        file.write(signature)
    printed = _openssl("pkcs7", "-inform", "DER", "-in", der, "-print").stdout
    signer = re.search(r"issuer_and_serial:\s*issuer: (.*)\n\s*serial: 0x([0-9A-Fa-f]+)", printed)
    if signer is None:
        return None
    certificates = _openssl("pkcs7", "-inform", "DER", "-in", der, "-print_certs").stdout
    issuer, serial = signer.group(1).strip(), signer.group(2).upper().lstrip("0")
    for number, pem in enumerate(re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----",
                                            certificates, re.S)):
        path = os.path.join(scratch, f"utility-{number}.pem")
        with open(path, "w", encoding="ascii") as file:
            file.write(pem + "\n")
        if (_certificate_field(path, "serial").upper().lstrip("0") == serial
                and _certificate_field(path, "issuer") == issuer):
            return _certificate_field(path, "subject")
    return None


def _signature_error(package_dir, entries, utility, required, anchors):
    """Why the package's signature does not hold by the utility's rules; ""
    when it does, or when the package is unsigned and may be. Trusted are
    the certificates of anchors, else openssl's default ones."""
    signature = os.path.join(package_dir, SIGNATURE)
    if not os.path.isfile(signature):
        return (f"the package {package_dir} is not signed (no {SIGNATURE}), and "
                "kalvo_firmware_require_signed_package is true") if required else ""
    if shutil.which("openssl") is None:
        return "the package is signed, and openssl, which checks its signature, is not installed"
    invalid = f"the package signature {SIGNATURE} is invalid: "
    undigested = sorted({e.get("fwFile") for e in entries if e.get("fwFile") and e.get("sha256") is None})
    if undigested:
        return invalid + ("a signed package must give the SHA-256 digest of every image it names, "
                          f"and {CONFIGURATION} gives none for {', '.join(undigested)}")
    printed = _openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", signature)
    if printed.returncode:
        return invalid + f"it is not a CMS SignedData in DER ({_openssl_reason(printed)})"
    if "eContent: <ABSENT>" not in printed.stdout:
        return invalid + "it is not detached: it carries content of its own"
    if printed.stdout.count("signatureAlgorithm:") != 1:
        return invalid + "it must have exactly one signer"
    if set(re.findall(r"digestAlgorithm:\s*algorithm: (\S+)", printed.stdout)) != {"sha256"}:
        return invalid + "its digest is not SHA-256"
    with tempfile.TemporaryDirectory() as scratch:
        signer = os.path.join(scratch, "signer.pem")
        verify = ["cms", "-verify", "-binary", "-inform", "DER", "-in", signature,
                  "-content", os.path.join(package_dir, CONFIGURATION), "-purpose", "any",
                  "-signer", signer, "-out", os.devnull]
        ran = _openssl(*verify, "-noverify")
        if ran.returncode:
            return invalid + f"it does not hold over the file's bytes ({_openssl_reason(ran)})"
        subject = _certificate_field(signer, "subject")
        trust = ["-CAfile", anchors, "-no-CApath", "-no-CAstore"] if anchors else []
        ran = _openssl(*verify, *trust)
        untrusted = f"the package signature {SIGNATURE} is not trusted: "
        if ran.returncode:
            return untrusted + f"{_openssl_reason(ran)} (signer {subject})"
        usage = _openssl("x509", "-in", signer, "-noout", "-ext", "extendedKeyUsage").stdout
        if "Code Signing" not in usage:
            return untrusted + f"the signer's certificate is not for code signing (signer {subject})"
        publisher = _publisher(utility, scratch) if utility else None
        if publisher is not None and subject != publisher:
            return (f"the package {CONFIGURATION} is signed by {subject}, but the signer is not "
                    f"the publisher of the utility, {publisher}")
    return ""


def _sources(package_dir, programs, required, anchors, ignore_case):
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
        adapters = _entries(os.path.join(package_dir, CONFIGURATION))
        error = _signature_error(package_dir, adapters, programs[0] if programs else "",
                                 required, anchors) or _image_error(package_dir, adapters, ignore_case)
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
    input ({"package": folder, "programs": [paths], and whether the host
    ignores case in names}) by its JSON text, to its
    files with their checksums and the version folder they go into, or to the
    error that keeps it from being staged. Reads each file once."""
    result = {}
    for item in inputs:
        key = input_key(item)
        if key not in result:
            result[key] = _sources(item["package"], list(item["programs"]),
                                   bool(item.get("require_signed")), item.get("trust_anchors") or "",
                                   bool(item.get("ignore_case")))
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
    return json.dumps({"package": item["package"], "programs": list(item["programs"]),
                       "require_signed": bool(item.get("require_signed")),
                       "trust_anchors": item.get("trust_anchors") or "",
                       "ignore_case": bool(item.get("ignore_case"))})


class FilterModule:
    def filters(self):
        return {
            "kalvo_firmware_verdict": verdict,
            "kalvo_firmware_busy": busy,
            "kalvo_firmware_record": decode_record,
            "kalvo_firmware_report": report,
            "kalvo_firmware_sources": sources,
            "kalvo_firmware_input_key": input_key,
            "kalvo_firmware_open_runs": open_runs,
            "kalvo_firmware_time_limit": time_limit,
            "kalvo_firmware_settings_error": settings_error,
            "kalvo_firmware_failure": failure,
        }
