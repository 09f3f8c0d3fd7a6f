#!/usr/bin/python3
"""Loopback fleet test of the Ansible rollout.

    fleet_test.py <folder of the built utility and simulator> <run record schema>

Lints the role and the example playbook, checks the paths and command line
the role computes for a Windows host, then runs the example playbook on a
fleet of local hosts, each with its own system drive, temporary folder,
staging folder and simulated adapters, and checks what the simulators and the
collected files show:

  1. a check (--check, and the check mode of the role) stages only what is
     missing or differs, changes no simulator and reports exactly the hosts
     with older firmware;
  2. a rollout whose second batch holds a failing host stops there: the last
     batch never starts;
  3. run again, the rollout flashes exactly the older adapters, marks every
     host changed, ok or failed, collects a log and a valid record for every
     host, and the summary matches the simulators;
  4. once the failing hosts are repaired, a rollout limited to them flashes
     what they still lack;
  5. a second rollout of the whole fleet flashes and stages nothing and
     reports every host ok.

Host statuses come from Ansible's JSON output of the role's verdict task, not
from its console text. The scratch folder is removed when every check passes
and kept otherwise.
"""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from typing import NamedTuple

import jsonschema
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
DEPLOY = os.path.dirname(HERE)
DEMO = os.path.join(DEPLOY, "..", "..", "demo")

PACKAGE_VERSION = "4.1.12"
# The adapter kinds of the demo package: devid, subdevid, product name.
KINDS = [
    ("0011", "0100", "Kalvo TZ-P3P Dual-Port 25GbE Adapter"),
    ("0011", "0200", "Kalvo TZ-P3P Quad-Port 25GbE Adapter"),
    ("0012", "0100", "Kalvo TZ-P3P Dual-Port 100GbE Adapter"),
]
VERDICT_TASK = "Report the firmware outcome"


class TestFailure(Exception):
    pass


class Verdict(NamedTuple):
    """What the role's verdict task said of a host."""

    status: str  # changed, ok or failed
    message: str


NO_VERDICT = Verdict("none", "")


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def is_older(version):
    def numbers(text):
        return [int(part) for part in text.split(".")]

    return numbers(version) < numbers(PACKAGE_VERSION)


def older_locations(firmware):
    return sorted(location for location, version in firmware.items() if is_older(version))


@dataclass
class Host:
    name: str
    firmware: list  # installed version per adapter
    failing: tuple = ()  # indexes of adapters whose flash fails
    flash_fault: bool = False  # every flash fails

    def location(self, index):
        return f"{16 * (index + 1)}:0.0"

    def failing_locations(self):
        indexes = range(len(self.firmware)) if self.flash_fault else self.failing
        return {self.location(index) for index in indexes}


# In inventory order. With batches of 1, 2 and the rest, host03 fails in the
# second batch; with the playbook's batches (1, a tenth, the rest) both
# failing hosts are in the last one.
FLEET = [
    Host("host01", ["4.0.8"]),
    Host("host02", ["4.1.12", "4.2.1"]),
    Host("host03", ["4.0.8", "4.1.10"], failing=(0,)),
    Host("host04", ["4.2.1"]),
    Host("host05", ["4.1.10", "4.1.12"]),
    Host("host06", ["4.1.12"]),
    Host("host07", ["4.0.8", "4.1.12", "4.2.1", "4.1.10"]),
    Host("host08", ["4.1.10"]),
    Host("host09", ["4.1.12", "4.1.12", "4.1.12"]),
    Host("host10", ["4.2.1", "4.0.8"]),
    Host("host11", ["4.1.10", "4.1.12"], flash_fault=True),
    Host("host12", ["4.1.12", "4.2.1", "4.2.1", "4.1.12"]),
]
NAMES = [host.name for host in FLEET]
HOSTS = {host.name: host for host in FLEET}
# The other hosts start with the package and programs staged by an earlier
# rollout; on one of them the staged image is another version.
UNSTAGED = NAMES[:3]
STALE_IMAGE = NAMES[3]


class Fleet:
    """The controller's package, the hosts' scratch folders and the inventory."""

    def __init__(self, scratch, bin_folder):
        self.scratch = scratch
        self.package = os.path.join(scratch, "package")
        os.makedirs(self.package)
        for name in ("NICFWData.xml", "P3P_ROM_4_1_12.img"):
            shutil.copy(os.path.join(DEMO, name), self.package)
        self.programs = [os.path.join(bin_folder, name) for name in ("KalvoRuZuzez", "revoziv")]
        for host in FLEET:
            for folder in ("drive", "temp", "staging/package"):
                os.makedirs(self.path(host.name, folder))
            self.write_state(host)
            if host.name not in UNSTAGED:
                self.stage(host.name)
        with open(self.path(STALE_IMAGE, "staging", "package", "P3P_ROM_4_1_12.img"), "w") as file:
            file.write('<revoziv_image version="4.1.11"/>\n')
        self.inventory = os.path.join(scratch, "inventory.yml")
        with open(self.inventory, "w", encoding="utf-8") as file:
            json.dump(self.inventory_data(), file, indent=1)

    def sources(self):
        """The controller's files that the role stages, by their staged path
        relative to a host's folder."""
        staged = {
            os.path.join("staging", "package", entry): os.path.join(self.package, entry)
            for entry in os.listdir(self.package)
        }
        staged.update(
            {
                os.path.join("staging", "program", os.path.basename(program)): program
                for program in self.programs
            }
        )
        return staged

    def stage(self, name):
        """Stages as an earlier rollout would have."""
        os.makedirs(self.path(name, "staging", "program"))
        for staged, source in self.sources().items():
            shutil.copy2(source, self.path(name, staged))

    def path(self, name, *parts):
        return os.path.join(self.scratch, "fleet", name, *parts)

    def inventory_data(self):
        hosts = {
            name: {
                "kalvo_firmware_staging_dir": self.path(name, "staging"),
                "kalvo_firmware_environment": {
                    "SYSTEMDRIVE": self.path(name, "drive"),
                    "TMPDIR": self.path(name, "temp"),
                },
            }
            for name in NAMES
        }
        return {
            "kalvo_fleet": {
                "hosts": hosts,
                "vars": {
                    "ansible_connection": "local",
                    "ansible_python_interpreter": "{{ ansible_playbook_python }}",
                    "kalvo_firmware_package_dir": self.package,
                    "kalvo_firmware_utility": self.programs[0],
                    "kalvo_firmware_tools": self.programs[1:],
                },
            }
        }

    def state_file(self, name):
        return self.path(name, "staging", "package", "revoziv-state.xml")

    def write_state(self, host):
        root = ElementTree.Element("revoziv_state", family="RIVOVA_NIC")
        if host.flash_fault:
            ElementTree.SubElement(root, "fault", command="flash", exit="7")
        number = int(host.name[-2:])
        for index, firmware in enumerate(host.firmware):
            devid, subdevid, product = KINDS[(number + index) % len(KINDS)]
            adapter = ElementTree.SubElement(
                root,
                "adapter",
                {
                    "device_id": f"Ethernet {index + 1}",
                    "venid": "1A2B",
                    "devid": devid,
                    "subvenid": "1A2B",
                    "subdevid": subdevid,
                    "macaddress": f"00:0A:F7:00:{number:02X}:{index:02X}",
                    "product_id": product,
                    "bus": host.location(index).split(":")[0],
                    "device": "0",
                    "function": "0",
                    "fw_type": "rom",
                    "firmware": firmware,
                    "action": "update",
                },
            )
            if index in host.failing:
                adapter.set("exit", "7")
        ElementTree.ElementTree(root).write(self.state_file(host.name))

    def repair(self, name):
        """Keeps the host's adapters at their versions, without the failures."""
        host = HOSTS[name]
        installed = self.firmware(name)
        self.write_state(
            Host(name, [installed[host.location(i)] for i in range(len(host.firmware))])
        )

    def firmware(self, name):
        """Installed version by bus location, as the simulator holds it now."""
        root = ElementTree.parse(self.state_file(name)).getroot()
        return {
            f"{a.get('bus')}:{a.get('device')}.{a.get('function')}": a.get("firmware")
            for a in root.iter("adapter")
        }

    def journal(self, name):
        try:
            with open(
                self.path(name, "staging", "package", "revoziv-journal.txt"), encoding="utf-8"
            ) as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def staging(self, name):
        """Every file under the host's staging folder: its bytes and time."""
        files = {}
        for folder, _, entries in os.walk(self.path(name, "staging")):
            for entry in entries:
                path = os.path.join(folder, entry)
                with open(path, "rb") as file:
                    files[os.path.relpath(path, self.path(name))] = (
                        file.read(),
                        os.stat(path).st_mtime_ns,
                    )
        return files


class Moment:
    """What the fleet held before a run, to compare with what it holds after."""

    def __init__(self, fleet):
        self.fleet = fleet
        self.firmware = {name: fleet.firmware(name) for name in NAMES}
        self.journals = {name: fleet.journal(name) for name in NAMES}
        self.staging = {name: fleet.staging(name) for name in NAMES}

    def flashed(self, name):
        """Bus locations the simulator was asked to flash since then."""
        lines = self.fleet.journal(name)[len(self.journals[name]) :]
        return sorted(line.split()[3] for line in lines if " -i " in line)

    def staged_again(self, name):
        """Package and program files staged since then; the staging must now
        equal the controller's files."""
        now = self.fleet.staging(name)
        for path, source in self.fleet.sources().items():
            with open(source, "rb") as file:
                check(now[path][0] == file.read(), f"{name}: staged {path} differs from {source}")
        return sorted(
            path
            for path in self.fleet.sources()
            if self.staging[name].get(path, (None, None))[1] != now[path][1]
        )


class Ansible:
    """Runs the example playbook on the fleet, one results folder per run."""

    def __init__(self, fleet):
        self.fleet = fleet
        self.environment = dict(
            os.environ,
            ANSIBLE_STDOUT_CALLBACK="ansible.posix.json",
            ANSIBLE_FORKS=str(os.cpu_count() or 1),
            ANSIBLE_PIPELINING="true",
            ANSIBLE_RETRY_FILES_ENABLED="false",
            ANSIBLE_CACHE_PLUGIN="jsonfile",
            ANSIBLE_CACHE_PLUGIN_CONNECTION=os.path.join(fleet.scratch, "facts"),
            ANSIBLE_HOME=os.path.join(fleet.scratch, "ansible-home"),
            ANSIBLE_LOCAL_TEMP=os.path.join(fleet.scratch, "ansible-tmp"),
        )

    def results(self, run):
        return os.path.join(self.fleet.scratch, "results", run)

    def playbook(self, run, *options, **extra_vars):
        """Runs the playbook; the verdicts by host."""
        extra_vars["kalvo_firmware_results_dir"] = self.results(run)
        command = [
            "ansible-playbook",
            "-i",
            self.fleet.inventory,
            os.path.join(DEPLOY, "rollout.yml"),
            "-e",
            json.dumps(extra_vars),
            *options,
        ]
        completed = subprocess.run(
            command,
            env=self.environment,
            cwd=self.fleet.scratch,
            capture_output=True,
            text=True,
            check=False,
        )
        output = os.path.join(self.fleet.scratch, f"{run}.json")
        with open(output, "w", encoding="utf-8") as file:
            file.write(completed.stdout + completed.stderr)
        try:
            report = json.loads(completed.stdout)
        except ValueError:
            raise TestFailure(
                f"{run}: ansible-playbook wrote no JSON report, see {output}"
            ) from None
        verdicts = {}
        for play in report["plays"]:
            for task in play["tasks"]:
                if task["task"]["name"].endswith(VERDICT_TASK):
                    for name, result in task["hosts"].items():
                        verdicts[name] = Verdict(status_of(result), result.get("msg", ""))
        return verdicts


def status_of(result):
    if result.get("failed"):
        return "failed"
    return "changed" if result.get("changed") else "ok"


class Checks:
    """Assertions on the simulators and the collected files after a run."""

    def __init__(self, fleet, ansible, schema):
        self.fleet = fleet
        self.ansible = ansible
        self.validator = jsonschema.Draft202012Validator(schema)

    def record(self, run, name):
        """The host's collected record, once it is known valid and beside a log."""
        folder = os.path.join(self.ansible.results(run), name)
        log = os.path.join(folder, "kalvoqlflash.log")
        check(
            os.path.isfile(log) and os.path.getsize(log) > 0, f"{run}: no log collected for {name}"
        )
        check(
            os.path.isfile(os.path.join(folder, "record.json")),
            f"{run}: no record collected for {name}",
        )
        with open(os.path.join(folder, "record.json"), encoding="utf-8") as file:
            record = json.load(file)
        errors = [error.message for error in self.validator.iter_errors(record)]
        check(not errors, f"{run}: the record of {name} does not validate: {errors[:3]}")
        return record

    def rollout(self, run, names, verdicts, before):
        """Exactly the older adapters were flashed, the failing ones kept their
        version, and each host has its verdict, log and record."""
        for name in names:
            older = older_locations(before.firmware[name])
            check(
                before.flashed(name) == older,
                f"{run}: {name} was asked to flash {before.flashed(name)}, older are {older}",
            )
            failing = HOSTS[name].failing_locations() & set(older)
            expected = dict(before.firmware[name])
            expected.update((location, PACKAGE_VERSION) for location in set(older) - failing)
            check(
                self.fleet.firmware(name) == expected,
                f"{run}: {name} holds {self.fleet.firmware(name)}, expected {expected}",
            )
            status = "failed" if failing else "changed" if older else "ok"
            verdict = verdicts.get(name, NO_VERDICT)
            check(
                verdict.status == status,
                f"{run}: {name} reported {verdict.status}, expected {status}",
            )
            record = self.record(run, name)
            code = record["run"]["exitCode"]
            check(
                code == (0 if failing else 2 if older else 3),
                f"{run}: {name} record says exit code {code}",
            )
            if failing:
                check(
                    verdict.message == record["failure"]["reason"],
                    f"{run}: {name} failed with {verdict.message!r}, not the record's reason",
                )

    def summary(self, run, names, before, verdicts):
        """Every adapter's row and the totals match the simulators; the host
        totals match the verdicts."""
        results = self.ansible.results(run)
        with open(os.path.join(results, "summary.csv"), encoding="utf-8") as file:
            rows = sorted(
                (row["host"], row["bus_location"], row["version_before"], row["version_after"])
                for row in csv.DictReader(file)
            )
        simulated = sorted(
            (name, location, version, self.fleet.firmware(name)[location])
            for name in names
            for location, version in before.firmware[name].items()
        )
        check(rows == simulated, f"{run}: summary.csv has {rows}, the simulators {simulated}")
        summary = os.path.join(results, "summary.md")
        versions = markdown_table(summary, "version")
        for column, index in (("adapters before", 2), ("adapters after", 3)):
            expected = counts(row[index] for row in simulated)
            summarised = {
                version: row[column] for version, row in versions.items() if row[column] != "0"
            }
            check(
                summarised == expected,
                f"{run}: summary.md {column} {summarised}, simulators {expected}",
            )
        outcomes = counts(
            outcome(before, name, location, version, after)
            for name, location, version, after in simulated
        )
        summarised = {
            outcome: row["adapters"]
            for outcome, row in markdown_table(summary, "adapter outcome").items()
        }
        check(
            summarised == outcomes,
            f"{run}: summary.md outcomes {summarised}, simulators {outcomes}",
        )
        statuses = counts(verdict.status for verdict in verdicts.values())
        summarised = {
            status: row["hosts"] for status, row in markdown_table(summary, "host status").items()
        }
        check(
            summarised == statuses,
            f"{run}: summary.md host statuses {summarised}, verdicts {statuses}",
        )


def outcome(before, name, location, version, after):
    """The adapter's outcome as its simulator tells it."""
    if after != version:
        return "flashed"
    return "failed" if location in before.flashed(name) else "not-attempted"


def counts(items):
    items = list(items)
    return {item: str(items.count(item)) for item in set(items)}


def markdown_table(path, first_column):
    """The table of summary.md whose first column has that name, by row."""
    with open(path, encoding="utf-8") as file:
        blocks = file.read().split("\n\n")
    for block in blocks:
        lines = [
            [cell.strip() for cell in line.strip("|").split("|")] for line in block.splitlines()
        ]
        if lines and lines[0][0] == first_column:
            return {row[0]: dict(zip(lines[0][1:], row[1:])) for row in lines[2:]}
    raise TestFailure(f"{path} has no table of {first_column}")


def lint():
    """ansible-lint and a syntax check. ansible-lint cannot read the options of
    PowerShell modules, so the Windows tasks' options are checked against the
    modules' documentation."""
    for command in (
        ["ansible-lint", "--nocolor", "rollout.yml", "roles/kalvo_firmware"],
        ["ansible-playbook", "-i", "inventory.example.yml", "rollout.yml", "--syntax-check"],
    ):
        completed = subprocess.run(command, cwd=DEPLOY, capture_output=True, text=True, check=False)
        check(
            completed.returncode == 0, f"{command[0]} failed:\n{completed.stdout}{completed.stderr}"
        )
    with open(
        os.path.join(DEPLOY, "roles/kalvo_firmware/tasks/windows.yml"), encoding="utf-8"
    ) as file:
        modules = {
            name: args
            for task in yaml.safe_load(file)
            for name, args in task.items()
            if name.startswith("ansible.windows.")
        }
    documentation = json.loads(
        subprocess.run(
            ["ansible-doc", "--json", *modules], capture_output=True, text=True, check=True
        ).stdout
    )
    for module, args in modules.items():
        options = documentation[module]["doc"]["options"]
        known = set(options) | {
            alias for option in options.values() for alias in option.get("aliases", [])
        }
        required = {name for name, option in options.items() if option.get("required")}
        check(set(args) <= known, f"{module}: unknown options {set(args) - known}")
        check(required <= set(args), f"{module}: missing options {required - set(args)}")


def windows_values(ansible):
    """The role's paths, command line and record check for a Windows host.
    No Windows host runs here, so the role's variables are computed on the
    controller with Windows facts and a listing of staged files."""
    role = os.path.join(DEPLOY, "roles", "kalvo_firmware")
    staging = "C:\\ProgramData\\Kalvo\\FirmwareRollout"
    record = staging + "\\kalvo-run-record.json"
    listing = [{"path": record.upper(), "checksum": "1"}]
    values = {
        "command": "{{ __kalvo_firmware_command }}",
        "folders": "{{ __kalvo_firmware_stage_plan | map('first') | unique }}",
        "previous_record": "{{ __kalvo_firmware_previous_record }}",
        "log": "{{ __kalvo_firmware_log_on_host }}",
    }
    playbook = os.path.join(ansible.fleet.scratch, "windows-values.yml")
    with open(playbook, "w", encoding="utf-8") as file:
        yaml.safe_dump(
            [
                {
                    "hosts": "localhost",
                    "gather_facts": False,
                    "vars_files": [
                        os.path.join(role, "defaults", "main.yml"),
                        os.path.join(role, "vars", "main.yml"),
                    ],
                    "tasks": [{"ansible.builtin.debug": {"msg": values}}],
                }
            ],
            file,
        )
    facts = {
        "ansible_facts": {"os_family": "Windows"},
        "__kalvo_firmware_staged_files": {"files": listing},
        "kalvo_firmware_package_dir": ansible.fleet.package,
    }
    completed = subprocess.run(
        ["ansible-playbook", playbook, "-e", json.dumps(facts)],
        env=ansible.environment,
        cwd=ansible.fleet.scratch,
        capture_output=True,
        text=True,
        check=False,
    )
    try:
        result = json.loads(completed.stdout)["plays"][0]["tasks"][0]["hosts"]["localhost"]["msg"]
    except (ValueError, LookupError):
        raise TestFailure(
            f"Windows values: no result\n{completed.stdout}{completed.stderr}"
        ) from None
    expected = {
        "command": [staging + "\\program\\KalvoRuZuzez.exe", "-s", "-r", record],
        "folders": [staging + "\\package", staging + "\\program"],
        "previous_record": "1",
        "log": "C:\\dornsystem\\log\\kalvoqlflash.log",
    }
    check(result == expected, f"Windows values: {result}, expected {expected}")


def check_run(fleet, ansible, checks):
    before = Moment(fleet)
    verdicts = ansible.playbook("check", "--check")
    for name in NAMES:
        state = os.path.relpath(fleet.state_file(name), fleet.path(name))
        check(
            fleet.staging(name)[state] == before.staging[name][state],
            f"check: the simulator state of {name} changed",
        )
        check(before.flashed(name) == [], f"check: {name} was asked to flash")
        older = bool(older_locations(before.firmware[name]))
        meaning = checks.record("check", name)["run"]["exitCodeMeaning"]
        check((meaning == "recommended") == older, f"check: the record of {name} says {meaning}")
        status = "changed" if older else "ok"
        verdict = verdicts.get(name, NO_VERDICT)
        check(
            verdict.status == status, f"check: {name} reported {verdict.status}, expected {status}"
        )
        for location, version in before.firmware[name].items():
            check(
                f"at {location}: {version} (" in verdict.message,
                f"check: {name} reported {verdict.message!r}, not {version} at {location}",
            )
        staged = before.staged_again(name)
        expected = []
        if name in UNSTAGED:
            expected = sorted(fleet.sources())
        elif name == STALE_IMAGE:
            expected = [os.path.join("staging", "package", "P3P_ROM_4_1_12.img")]
        check(staged == expected, f"check: {name} had {staged} staged, expected {expected}")

    name = next(name for name in NAMES if older_locations(before.firmware[name]))
    verdicts = ansible.playbook("mode-check", "--limit", name, kalvo_firmware_mode="check")
    check(before.flashed(name) == [], f"mode-check: {name} was asked to flash")
    check(
        verdicts.get(name, NO_VERDICT).status == "changed",
        f"mode-check: {name} reported {verdicts.get(name)}",
    )
    meaning = checks.record("mode-check", name)["run"]["exitCodeMeaning"]
    check(meaning == "recommended", f"mode-check: the record of {name} says {meaning}")


def stopped_run(fleet, ansible, checks):
    before = Moment(fleet)
    verdicts = ansible.playbook("stopped", kalvo_rollout_batches=[1, 2, "100%"])
    checks.rollout("stopped", NAMES[:3], verdicts, before)
    for name in NAMES[3:]:
        check(
            fleet.staging(name) == before.staging[name],
            f"stopped: {name} of the last batch was touched",
        )
        check(name not in verdicts, f"stopped: {name} of the last batch was reported")
        check(
            not os.path.exists(os.path.join(ansible.results("stopped"), name)),
            f"stopped: results of {name} were collected",
        )


def full_rollout(fleet, ansible, checks):
    before = Moment(fleet)
    verdicts = ansible.playbook("rollout")
    checks.rollout("rollout", NAMES, verdicts, before)
    checks.summary("rollout", NAMES, before, verdicts)
    for name in NAMES:
        check(
            before.staged_again(name) == [],
            f"rollout: {name} had {before.staged_again(name)} staged again",
        )


def repaired_run(fleet, ansible):
    repaired = [host.name for host in FLEET if host.failing_locations()]
    for name in repaired:
        fleet.repair(name)
    before = Moment(fleet)
    verdicts = ansible.playbook("repaired", "--limit", ",".join(repaired))
    check(sorted(verdicts) == repaired, f"repaired: {sorted(verdicts)} reported")
    for name in repaired:
        check(
            verdicts[name].status == "changed", f"repaired: {name} reported {verdicts[name].status}"
        )
        check(
            before.flashed(name) == older_locations(before.firmware[name]),
            f"repaired: {name} was asked to flash {before.flashed(name)}",
        )
        check(
            older_locations(fleet.firmware(name)) == [],
            f"repaired: {name} still has older firmware",
        )


def second_rollout(fleet, ansible, checks):
    before = Moment(fleet)
    verdicts = ansible.playbook("second")
    for name in NAMES:
        check(
            before.flashed(name) == [], f"second: {name} was asked to flash {before.flashed(name)}"
        )
        check(
            fleet.firmware(name) == before.firmware[name], f"second: the firmware of {name} changed"
        )
        check(
            before.staged_again(name) == [],
            f"second: {name} had {before.staged_again(name)} staged again",
        )
        status = verdicts.get(name, NO_VERDICT).status
        check(status == "ok", f"second: {name} reported {status}")
        checks.record("second", name)
    checks.summary("second", NAMES, before, verdicts)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    bin_folder = os.path.abspath(argv[1])
    with open(argv[2], encoding="utf-8") as file:
        schema = json.load(file)
    scratch = tempfile.mkdtemp(prefix="kalvo-fleet-")
    try:
        print("lint", flush=True)
        lint()
        fleet = Fleet(scratch, bin_folder)
        ansible = Ansible(fleet)
        checks = Checks(fleet, ansible, schema)
        print("Windows values", flush=True)
        windows_values(ansible)
        print("1. check", flush=True)
        check_run(fleet, ansible, checks)
        print("2. rollout stopped by a failing host in its second batch", flush=True)
        stopped_run(fleet, ansible, checks)
        print("3. rollout of the whole fleet", flush=True)
        full_rollout(fleet, ansible, checks)
        print("4. rollout limited to the repaired hosts", flush=True)
        repaired_run(fleet, ansible)
        print("5. second rollout", flush=True)
        second_rollout(fleet, ansible, checks)
    except TestFailure as failure:
        print(f"FAILED: {failure}\nScratch folder kept: {scratch}", file=sys.stderr)
        return 1
    shutil.rmtree(scratch)
    print("fleet test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
