#!/usr/bin/env python3
"""Loopback fleet test of the Ansible rollout.

    fleet_test.py <folder of the built utility and simulator> <run record schema>

Lints the role and the example playbook, then runs the example playbook on a
fleet of local hosts, each with its own system drive, temporary folder,
staging folder and simulated adapters, and checks what the simulators and the
collected files show:

  1. a check (--check) changes nothing and reports exactly the hosts with
     older firmware;
  2. a rollout whose second batch has a failing host stops there: the last
     batch never starts;
  3. resumed, the rollout flashes exactly the older adapters, marks every
     host changed, ok or failed, collects a log and a valid record for every
     host, and the summary matches the simulators;
  4. once the failing hosts are repaired, a rollout limited to them flashes
     what they still lacked;
  5. a second rollout of the whole fleet flashes and stages nothing and
     reports every host ok.

Host statuses come from Ansible's JSON output of the role's verdict task.
The scratch folder is removed when every check passes and kept otherwise.
"""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
DEPLOY = os.path.dirname(HERE)
DEMO = os.path.join(DEPLOY, "..", "..", "demo")

PACKAGE_VERSION = "4.1.12"
OLDER = ("4.0.8", "4.1.10")
# The adapter kinds of the demo package, as (devid, subdevid, product).
KINDS = [("0011", "0100", "Kalvo TZ-P3P Dual-Port 25GbE Adapter"),
         ("0011", "0200", "Kalvo TZ-P3P Quad-Port 25GbE Adapter"),
         ("0012", "0100", "Kalvo TZ-P3P Dual-Port 100GbE Adapter")]
VERDICT_TASK = "Report the firmware outcome"


@dataclass
class Adapter:
    firmware: str
    fails: bool = False  # the simulator fails flashing this adapter


@dataclass
class Host:
    name: str
    adapters: list
    flash_fault: bool = False  # the simulator fails every flash

    def failing(self):
        return self.flash_fault or any(adapter.fails for adapter in self.adapters)


# In inventory order. With batches of 1, 4 and the rest, host05 fails in the
# second batch; with the default batches (1, a tenth, the rest), both failing
# hosts are in the last one.
FLEET = [
    Host("host01", [Adapter("4.0.8")]),
    Host("host02", [Adapter("4.1.12"), Adapter("4.2.1")]),
    Host("host03", [Adapter("4.1.10"), Adapter("4.1.12")]),
    Host("host04", [Adapter("4.2.1")]),
    Host("host05", [Adapter("4.0.8", fails=True), Adapter("4.1.10")]),
    Host("host06", [Adapter("4.1.12")]),
    Host("host07", [Adapter("4.0.8"), Adapter("4.1.12"), Adapter("4.2.1"), Adapter("4.1.10")]),
    Host("host08", [Adapter("4.1.10")]),
    Host("host09", [Adapter("4.1.12"), Adapter("4.1.12"), Adapter("4.1.12")]),
    Host("host10", [Adapter("4.2.1"), Adapter("4.0.8")]),
    Host("host11", [Adapter("4.1.10"), Adapter("4.1.12")], flash_fault=True),
    Host("host12", [Adapter("4.1.12"), Adapter("4.2.1"), Adapter("4.2.1"), Adapter("4.1.12")]),
    Host("host13", [Adapter("4.0.8"), Adapter("4.0.8")]),
    Host("host14", [Adapter("4.1.12")]),
]
NAMES = [host.name for host in FLEET]


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def location(index):
    return f"{16 * (index + 1)}:0.0"


class Fleet:
    """The hosts' scratch folders, the controller's package and the inventory."""

    def __init__(self, scratch, bin_folder):
        self.scratch = scratch
        self.package = os.path.join(scratch, "package")
        os.makedirs(self.package)
        for name in ("NICFWData.xml", "P3P_ROM_4_1_12.img"):
            shutil.copy(os.path.join(DEMO, name), self.package)
        for host in FLEET:
            for folder in ("drive", "temp", "staging/package"):
                os.makedirs(self.path(host.name, folder))
            self.write_state(host)
        self.inventory = os.path.join(scratch, "inventory.yml")
        with open(self.inventory, "w", encoding="utf-8") as file:
            json.dump(self.inventory_data(bin_folder), file, indent=1)

    def path(self, name, *parts):
        return os.path.join(self.scratch, "fleet", name, *parts)

    def inventory_data(self, bin_folder):
        hosts = {host.name: {
            "kalvo_firmware_staging_dir": self.path(host.name, "staging"),
            "kalvo_firmware_environment": {"SYSTEMDRIVE": self.path(host.name, "drive"),
                                           "TMPDIR": self.path(host.name, "temp")},
        } for host in FLEET}
        return {"kalvo_fleet": {"hosts": hosts, "vars": {
            "ansible_connection": "local",
            "ansible_python_interpreter": sys.executable,
            "kalvo_firmware_package_dir": self.package,
            "kalvo_firmware_utility": os.path.join(bin_folder, "KalvoRuZuzez"),
            "kalvo_firmware_tools": [os.path.join(bin_folder, "revoziv")],
        }}}

    def state_file(self, name):
        return self.path(name, "staging", "package", "revoziv-state.xml")

    def write_state(self, host):
        root = ElementTree.Element("revoziv_state", family="RIVOVA_NIC")
        if host.flash_fault:
            ElementTree.SubElement(root, "fault", command="flash", exit="7")
        number = int(host.name[-2:])
        for index, adapter in enumerate(host.adapters):
            devid, subdevid, product = KINDS[(number + index) % len(KINDS)]
            bus = location(index).split(":")[0]
            attributes = dict(
                device_id=f"Ethernet {index + 1}", venid="1A2B", devid=devid, subvenid="1A2B",
                subdevid=subdevid, macaddress=f"00:0A:F7:00:{number:02X}:{index:02X}",
                product_id=product, bus=bus, device="0", function="0", fw_type="rom",
                firmware=adapter.firmware, action="update")
            if adapter.fails:
                attributes["exit"] = "7"
            ElementTree.SubElement(root, "adapter", attributes)
        ElementTree.ElementTree(root).write(self.state_file(host.name))

    def firmware(self, name):
        """Installed firmware by bus location, as the simulator holds it now."""
        root = ElementTree.parse(self.state_file(name)).getroot()
        return {f"{a.get('bus')}:{a.get('device')}.{a.get('function')}": a.get("firmware")
                for a in root.iter("adapter")}

    def journal(self, name):
        try:
            with open(self.path(name, "staging", "package", "revoziv-journal.txt")) as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def flashed_locations(self, name, journal_before):
        """Bus locations the simulator was asked to flash since that journal."""
        lines = self.journal(name)[len(journal_before):]
        return sorted(line.split()[3] for line in lines if " -i " in line)

    def snapshot(self):
        """Every byte the simulators and the staging keep, per host."""
        shot = {}
        for name in NAMES:
            files = {}
            for folder, _, entries in os.walk(self.path(name, "staging")):
                for entry in entries:
                    path = os.path.join(folder, entry)
                    with open(path, "rb") as file:
                        files[path] = (file.read(), os.stat(path).st_mtime_ns)
            shot[name] = files
        return shot

    def staged_mtimes(self, name):
        folder = self.path(name, "staging", "program")
        return {entry: os.stat(os.path.join(folder, entry)).st_mtime_ns
                for entry in os.listdir(folder)}

    def repair(self, name):
        host = next(host for host in FLEET if host.name == name)
        firmware = self.firmware(name)
        self.write_state(Host(name, [Adapter(firmware[location(i)]) for i in range(len(host.adapters))]))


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
            ANSIBLE_NOCOLOR="true",
            ANSIBLE_HOME=os.path.join(fleet.scratch, "ansible-home"),
            ANSIBLE_LOCAL_TEMP=os.path.join(fleet.scratch, "ansible-tmp"),
        )

    def results(self, run):
        return os.path.join(self.fleet.scratch, "results", run)

    def playbook(self, run, *options, **extra_vars):
        """Host statuses (changed, ok, failed) of the verdict task, by host."""
        extra_vars["kalvo_firmware_results_dir"] = self.results(run)
        command = ["ansible-playbook", "-i", self.fleet.inventory,
                   os.path.join(DEPLOY, "rollout.yml"), "-e", json.dumps(extra_vars), *options]
        completed = subprocess.run(command, env=self.environment, cwd=self.fleet.scratch,
                                   capture_output=True, text=True, check=False)
        output = os.path.join(self.fleet.scratch, f"{run}.json")
        with open(output, "w", encoding="utf-8") as file:
            file.write(completed.stdout + completed.stderr)
        try:
            report = json.loads(completed.stdout)
        except ValueError:
            raise TestFailure(f"{run}: ansible-playbook wrote no JSON report, see {output}")
        return verdicts(report)


def verdicts(report):
    statuses = {}
    for play in report["plays"]:
        for task in play["tasks"]:
            if task["task"]["name"].endswith(VERDICT_TASK):
                for name, result in task["hosts"].items():
                    statuses[name] = ("failed" if result.get("failed")
                                      else "changed" if result.get("changed") else "ok")
    return statuses


def expected_flashes(fleet, names, journals):
    """Bus locations that are older than the package, by host."""
    return {name: sorted(loc for loc, version in fleet.firmware(name).items() if version in OLDER)
            for name in names}


def failing_locations(name):
    host = next(host for host in FLEET if host.name == name)
    return {location(i) for i, adapter in enumerate(host.adapters)
            if adapter.fails or host.flash_fault}


class Checks:
    def __init__(self, fleet, ansible, schema):
        self.fleet = fleet
        self.ansible = ansible
        self.validator = jsonschema.Draft202012Validator(schema)

    def record(self, run, name):
        path = os.path.join(self.ansible.results(run), name, "record.json")
        check(os.path.isfile(path), f"{run}: no record collected for {name}")
        check(os.path.getsize(os.path.join(self.ansible.results(run), name, "kalvoqlflash.log")) > 0,
              f"{run}: no log collected for {name}")
        with open(path, encoding="utf-8") as file:
            record = json.load(file)
        errors = [error.message for error in self.validator.iter_errors(record)]
        check(not errors, f"{run}: record of {name} does not validate: {errors[:3]}")
        return record

    def rollout(self, run, names, statuses, before, journals):
        """Exactly the older adapters were flashed (or failed where the
        simulator fails them), and each host has its status and record."""
        for name in names:
            older = sorted(loc for loc, version in before[name].items() if version in OLDER)
            check(self.fleet.flashed_locations(name, journals[name]) == older,
                  f"{run}: {name} flashed {self.fleet.flashed_locations(name, journals[name])}, "
                  f"its older adapters are {older}")
            failing = failing_locations(name) & set(older)
            after = {loc: version if loc not in older or loc in failing else PACKAGE_VERSION
                     for loc, version in before[name].items()}
            check(self.fleet.firmware(name) == after,
                  f"{run}: {name} holds {self.fleet.firmware(name)}, expected {after}")
            status = "failed" if failing else "changed" if older else "ok"
            check(statuses.get(name) == status,
                  f"{run}: {name} reported {statuses.get(name)}, expected {status}")
            record = self.record(run, name)
            check(record["run"]["exitCode"] == (0 if failing else 2 if older else 3),
                  f"{run}: {name} record has exit code {record['run']['exitCode']}")

    def summary(self, run, names, before):
        """The summary's rows and totals against the simulators."""
        results = self.ansible.results(run)
        with open(os.path.join(results, "summary.csv"), encoding="utf-8") as file:
            rows = list(csv.DictReader(file))
        simulated = sorted((name, loc, version, self.fleet.firmware(name)[loc])
                           for name in names for loc, version in before[name].items())
        summarised = sorted((row["host"], row["bus_location"], row["version_before"],
                             row["version_after"]) for row in rows)
        check(summarised == simulated, f"{run}: summary.csv rows {summarised} != simulators {simulated}")
        totals = markdown_totals(os.path.join(results, "summary.md"))
        for column, versions in (("adapters before", [v for _, _, v, _ in simulated]),
                                 ("adapters after", [v for _, _, _, v in simulated])):
            expected = {v: str(versions.count(v)) for v in set(versions)}
            got = {v: n for v, n in totals["version"][column].items() if n != "0"}
            check(got == expected, f"{run}: summary.md {column} {got} != simulators {expected}")


def markdown_totals(path):
    """The totals tables of summary.md, by first column name."""
    with open(path, encoding="utf-8") as file:
        text = file.read().split("## Totals", 1)[1]
    tables = {}
    for block in text.strip().split("\n\n"):
        lines = [[c.strip() for c in line.strip("|").split("|")] for line in block.splitlines()]
        header, body = lines[0], lines[2:]
        tables[header[0]] = {column: {row[0]: row[i] for row in body}
                             for i, column in enumerate(header[1:], 1)}
    return tables


def lint():
    """ansible-lint and a syntax check; ansible-lint cannot read the options
    of PowerShell modules, so the Windows tasks' options are checked against
    the modules' documentation."""
    print("lint", flush=True)
    for command in (["ansible-lint", "--nocolor", "rollout.yml", "roles/kalvo_firmware"],
                    ["ansible-playbook", "-i", "inventory.example.yml", "rollout.yml",
                     "--syntax-check"]):
        completed = subprocess.run(command, cwd=DEPLOY, capture_output=True, text=True, check=False)
        check(completed.returncode == 0, f"{' '.join(command[:1])} failed:\n{completed.stdout}{completed.stderr}")
    import yaml
    with open(os.path.join(DEPLOY, "roles/kalvo_firmware/tasks/windows.yml"), encoding="utf-8") as file:
        tasks = yaml.safe_load(file)
    modules = {name: args for task in tasks for name, args in task.items()
               if name.startswith("ansible.windows.")}
    documentation = json.loads(subprocess.run(["ansible-doc", "--json", *modules],
                                              capture_output=True, text=True, check=True).stdout)
    for module, args in modules.items():
        options = documentation[module]["doc"]["options"]
        known = set(options) | {alias for option in options.values() for alias in option.get("aliases", [])}
        check(set(args) <= known, f"{module}: unknown options {set(args) - known}")
        required = {name for name, option in options.items() if option.get("required")}
        check(required <= set(args), f"{module}: missing options {required - set(args)}")


def scenarios(fleet, ansible, checks):
    initial = fleet.snapshot()
    older_hosts = {name for name in NAMES if expected_flashes(fleet, [name], None)[name]}

    print("1. check", flush=True)
    statuses = ansible.playbook("check", "--check")
    check(all(fleet.flashed_locations(name, []) == [] for name in NAMES), "check: a flash was asked for")
    check({name: files for name, files in fleet.snapshot().items()} is not None, "")
    for name in NAMES:
        state = fleet.state_file(name)
        check(initial[name][state] == (open(state, "rb").read(), os.stat(state).st_mtime_ns),
              f"check: the simulator state of {name} changed")
        record = checks.record("check", name)
        recommended = record["run"]["exitCodeMeaning"] == "recommended"
        check(recommended == (name in older_hosts), f"check: {name} record says {record['run']['exitCodeMeaning']}")
        expected = "changed" if name in older_hosts else "ok"
        check(statuses.get(name) == expected, f"check: {name} reported {statuses.get(name)}, expected {expected}")

    print("2. rollout stopped by a failing host in its second batch", flush=True)
    before = {name: fleet.firmware(name) for name in NAMES}
    journals = {name: fleet.journal(name) for name in NAMES}
    untouched = fleet.snapshot()
    statuses = ansible.playbook("stopped", kalvo_rollout_batches=[1, 4, "100%"])
    started, stopped = NAMES[:5], NAMES[5:]
    checks.rollout("stopped", started, statuses, before, journals)
    after = fleet.snapshot()
    for name in stopped:
        check(after[name] == untouched[name], f"stopped: {name} of the last batch was touched")
        check(name not in statuses, f"stopped: {name} of the last batch was reported")
        check(not os.path.exists(os.path.join(ansible.results("stopped"), name)),
              f"stopped: results were collected for {name}")

    print("3. rollout resumed", flush=True)
    before = {name: fleet.firmware(name) for name in NAMES}
    journals = {name: fleet.journal(name) for name in NAMES}
    staged = {name: fleet.staged_mtimes(name) for name in started}
    statuses = ansible.playbook("resumed")
    checks.rollout("resumed", NAMES, statuses, before, journals)
    checks.summary("resumed", NAMES, before)
    check(all(fleet.staged_mtimes(name) == staged[name] for name in started),
          "resumed: unchanged programs were staged again")

    print("4. repaired hosts rolled out", flush=True)
    repaired = sorted(host.name for host in FLEET if host.failing())
    for name in repaired:
        fleet.repair(name)
    before = {name: fleet.firmware(name) for name in NAMES}
    journals = {name: fleet.journal(name) for name in NAMES}
    statuses = ansible.playbook("repaired", "--limit", ",".join(repaired))
    check(sorted(statuses) == repaired, f"repaired: reported {sorted(statuses)}")
    for name in repaired:
        check(statuses[name] == "changed", f"repaired: {name} reported {statuses[name]}")
        older = sorted(loc for loc, version in before[name].items() if version in OLDER)
        check(fleet.flashed_locations(name, journals[name]) == older, f"repaired: {name} flashed wrong adapters")

    print("5. second rollout", flush=True)
    before = fleet.snapshot()
    journals = {name: fleet.journal(name) for name in NAMES}
    firmware = {name: fleet.firmware(name) for name in NAMES}
    statuses = ansible.playbook("second")
    for name in NAMES:
        check(fleet.flashed_locations(name, journals[name]) == [], f"second: {name} was flashed")
        check(fleet.firmware(name) == firmware[name], f"second: {name} firmware changed")
        check(all(v == PACKAGE_VERSION or v == "4.2.1" for v in firmware[name].values()),
              f"second: {name} still has older firmware {firmware[name]}")
        check(statuses.get(name) == "ok", f"second: {name} reported {statuses.get(name)}")
        check(fleet.staged_mtimes(name) == {entry: mtime for path, (_, mtime) in before[name].items()
                                            for entry in [os.path.basename(path)]
                                            if os.sep + "program" + os.sep in path},
              f"second: {name} had programs staged again")
        checks.record("second", name)
    checks.summary("second", NAMES, firmware)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    bin_folder, schema_path = (os.path.abspath(arg) for arg in argv[1:])
    with open(schema_path, encoding="utf-8") as file:
        schema = json.load(file)
    scratch = tempfile.mkdtemp(prefix="kalvo-fleet-")
    try:
        lint()
        fleet = Fleet(scratch, bin_folder)
        ansible = Ansible(fleet)
        scenarios(fleet, ansible, Checks(fleet, ansible, schema))
    except TestFailure as failure:
        print(f"FAILED: {failure}\nScratch folder kept: {scratch}", file=sys.stderr)
        return 1
    shutil.rmtree(scratch)
    print("fleet test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
