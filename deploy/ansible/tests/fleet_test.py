#!/usr/bin/python3
"""Loopback fleet test of the Ansible rollout.

    fleet_test.py <folder of the built utility and simulator> <run record schema>

Lints the role and the example playbook, checks the paths, command line and
task arguments the role computes for a Windows host and the controller's
package check against tables of digest and signature cases, then runs the
example playbook on fleets of local hosts, each with its own system drive,
temporary folder, staging folder and simulated adapters, and checks what the
simulators, the verdicts and the collected files show. The failure cases (6)
run beside the main fleet's steps (1 to 5), on hosts of their own; the
programs are staged without their debugging information:

  1. a check stages only what is missing or differs (nothing where staging
     in a check is off), changes no simulator, reports exactly the hosts with
     older firmware and keeps its results apart from the rollout's;
  2. a rollout whose second batch holds a failing host stops there, the
     hosts of its last batch pending in the summary and the report;
  3. run again, the rollout flashes exactly the older adapters and the
     summary covers both runs;
  4. once the failing hosts are repaired, a rollout limited to them stages
     alone (--tags stage), then runs without staging and flashes what they
     still lack;
  5. a second rollout, through the role as the collection kalvo.firmware
     (built and installed), flashes and stages nothing and reports every
     host ok;
  6. a table of failure cases, a host each (an unreachable host tried once,
     a utility that cannot start or writes no record beside a stale one, a
     staging error, a broken interpreter, a package without its image or
     with a corrupt one, a signed package and a tampered one, a staging folder with a trailing separator, a busy
     host, a controller interrupted mid-flash and run again, a host-level
     check, a connection that drops during a flash and comes back or does
     not (a connection plugin failing while a flag file exists), a run past
     its time limit, a time limit that cannot fit, wrong settings on one
     host, a flash that does not take, and, when the test runs as root, a
     host reached over SSH as an account of its own that becomes root
     through sudo): each host's verdict, summary row, flashes and log, an
     unreachable host stopping the rollout, the lost
     contact's record collected by the next run, and the HTML report as
     headless Chromium renders it, with axe-core's WCAG 2 A/AA rules;
  7. a report of 500 synthetic hosts: its build time and size, its rows.

Verdicts come from Ansible's JSON output of the role's verdict task. The
scratch folder is removed when every check passes and kept otherwise.
"""
import base64
import copy
import csv
import fcntl
import hashlib
import html
import importlib.util
import json
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree
import zlib
from dataclasses import dataclass
from typing import NamedTuple

import jsonschema
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
DEPLOY = os.path.dirname(HERE)
ROLE = os.path.join(DEPLOY, "roles", "kalvo_firmware")
DEMO = os.path.join(DEPLOY, "..", "..", "demo")
ROOT = os.path.join(DEPLOY, "..", "..")
# Any Windows program serves as a utility to sign: Wine's are at hand.
SOME_PE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/hostname.exe"
# Loaded by path: keep the source folders free of bytecode caches.
sys.dont_write_bytecode = True
_SPEC = importlib.util.spec_from_file_location(
    "kalvo_firmware", os.path.join(ROLE, "filter_plugins", "kalvo_firmware.py")
)
plugin = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(plugin)
_SPEC = importlib.util.spec_from_file_location(
    "kalvo_firmware_run", os.path.join(ROLE, "action_plugins", "kalvo_firmware_run.py")
)
action = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(action)

PACKAGE_VERSION = "4.1.12"
IMAGE = "P3P_ROM_4_1_12.img"
# The adapter kinds of the demo package: devid, subdevid, product name.
KINDS = [
    ("0011", "0100", "Kalvo TZ-P3P Dual-Port 25GbE Adapter"),
    ("0011", "0200", "Kalvo TZ-P3P Quad-Port 25GbE Adapter"),
    ("0012", "0100", "Kalvo TZ-P3P Dual-Port 100GbE Adapter"),
]
VERDICT_TASK = "Report the firmware outcome"
LOCK = "kalvoruzuzez_run.lock"


class TestFailure(Exception):
    pass


class Verdict(NamedTuple):
    """What the role's verdict task said of a host."""

    status: str  # changed, ok, failed, busy, unreachable, not started
    message: str
    failed: bool  # whether Ansible counted the host failed


NO_VERDICT = Verdict("none", "", False)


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
    delay_ms: int = 0  # each flash takes this long
    stuck: tuple = ()  # indexes of adapters whose flash reports success and does not take

    def location(self, index):
        return f"{16 * (index + 1)}:0.0"

    def older(self):
        """Bus locations of the adapters that start with older firmware."""
        return older_locations({self.location(i): v for i, v in enumerate(self.firmware)})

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
    Host("host05", ["4.0.8", "4.1.12", "4.2.1", "4.1.10"]),
    Host("host06", ["4.1.10", "4.1.12"], flash_fault=True),
]
NAMES = [host.name for host in FLEET]
HOSTS = {host.name: host for host in FLEET}
# The other hosts start with this package version staged by an earlier
# rollout; on one of them the staged image differs. On one, a check may not
# stage.
UNSTAGED = NAMES[:3]
STALE_IMAGE = NAMES[3]
NO_STAGING_IN_CHECK = NAMES[2]


class Fleet:
    """The controller's package, the hosts' scratch folders and inventories."""

    def __init__(self, scratch, bin_folder):
        self.scratch = scratch
        self.package = os.path.join(scratch, "package")
        os.makedirs(self.package)
        for name in ("NICFWData.xml", IMAGE):
            shutil.copy(os.path.join(DEMO, name), self.package)
        # Without their debugging information, as the programs handed out:
        # every run checksums them on every host.
        self.programs = [os.path.join(scratch, name) for name in ("KalvoRuZuzez", "revoziv")]
        for program in self.programs:
            subprocess.run(["objcopy", "--strip-debug",
                            os.path.join(bin_folder, os.path.basename(program)), program], check=True)
        self.hosts = {}  # every host of every fleet, by name
        self.held = []  # run locks held for hosts that must be busy
        self.servers = []  # what the test started for its hosts, stopped with it
        self.version = self.source(self.package, self.programs)["version"]
        self.versions = {}  # the package version of hosts given a package of their own

    def source(self, package, programs, trust_anchors=""):
        inputs = {"package": package, "programs": programs, "trust_anchors": trust_anchors}
        return plugin.sources([inputs])[plugin.input_key(inputs)]

    def path(self, name, *parts):
        return os.path.join(self.scratch, "fleet", name, *parts)

    def package_folder(self, name):
        return self.path(name, "staging", self.versions.get(name, self.version), "package")

    def add(self, host, staged=True):
        """A host with its folders and simulated adapters; staged, it holds
        this package version as an earlier rollout left it."""
        self.hosts[host.name] = host
        for folder in ("drive", "temp"):
            os.makedirs(self.path(host.name, folder), exist_ok=True)
        os.makedirs(self.package_folder(host.name), exist_ok=True)
        self.write_state(host)
        if staged:
            for staged_path, source in self.sources().items():
                os.makedirs(os.path.dirname(self.path(host.name, staged_path)), exist_ok=True)
                shutil.copy2(source, self.path(host.name, staged_path))

    def host_vars(self, name, **extra):
        return {
            "kalvo_firmware_staging_dir": self.path(name, "staging"),
            "kalvo_firmware_environment": {
                "SYSTEMDRIVE": self.path(name, "drive"),
                "TMPDIR": self.path(name, "temp"),
            },
        } | extra

    def inventory(self, label, hosts):
        """Writes an inventory of these hosts (name to host variables)."""
        path = os.path.join(self.scratch, f"inventory-{label}.yml")
        data = {
            "kalvo_fleet": {
                "hosts": hosts,
                "vars": {
                    "ansible_connection": "local",
                    "ansible_python_interpreter": "{{ ansible_playbook_python }}",
                    "kalvo_firmware_package_dir": self.package,
                    "kalvo_firmware_utility": self.programs[0],
                    "kalvo_firmware_tools": self.programs[1:],
                    "kalvo_firmware_poll_interval": 1,
                },
            }
        }
        with open(path, "w", encoding="utf-8") as file:
            json.dump(data, file, indent=1)
        return path

    def sources(self):
        """The controller's files that the role stages, by their staged path
        relative to a host's folder."""
        version = os.path.join("staging", self.version)
        staged = {
            os.path.join(version, "package", entry): os.path.join(self.package, entry)
            for entry in os.listdir(self.package)
        }
        staged.update(
            {
                os.path.join(version, "program", os.path.basename(program)): program
                for program in self.programs
            }
        )
        return staged

    def run_lock(self, name):
        """The utility's run lock on the host: beside its log."""
        return self.path(name, "drive", "dornsystem", "log", LOCK)

    def state_file(self, name):
        return os.path.join(self.package_folder(name), "revoziv-state.xml")

    def write_state(self, host):
        root = ElementTree.Element("revoziv_state", family="RIVOVA_NIC")
        if host.flash_fault:
            ElementTree.SubElement(root, "fault", command="flash", exit="7")
        number = sum(map(ord, host.name))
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
                    "macaddress": f"00:0A:F7:{number % 256:02X}:{len(host.name):02X}:{index:02X}",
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
            if host.delay_ms:
                adapter.set("delay_ms", str(host.delay_ms))
            if index in host.stuck:
                adapter.set("keep_version", "yes")
        ElementTree.ElementTree(root).write(self.state_file(host.name))

    def repair(self, name):
        """Keeps the host's adapters at their versions, without the failures."""
        host = self.hosts[name]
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
                os.path.join(self.package_folder(name), "revoziv-journal.txt"), encoding="utf-8"
            ) as file:
                return file.read().splitlines()
        except (FileNotFoundError, NotADirectoryError):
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


def flash_locations(journal):
    """Bus locations the simulator was asked to flash in these journal lines."""
    return sorted(line.split()[3] for line in journal if " -i " in line)


class Moment:
    """What the fleet held before a run, to compare with what it holds after."""

    def __init__(self, fleet, names):
        self.fleet = fleet
        self.firmware = {name: fleet.firmware(name) for name in names}
        self.journals = {name: fleet.journal(name) for name in names}
        self.staging = {name: fleet.staging(name) for name in names}

    def flashed(self, name):
        """Bus locations the simulator was asked to flash since then."""
        return flash_locations(self.fleet.journal(name)[len(self.journals[name]) :])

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


class SshServer:
    """A loopback SSH server that lets in, by key, one account made for the
    test and allowed to become root through sudo: a POSIX host as the README
    has the role reach one. The account, its sudo rule and the server go
    with the test."""

    ACCOUNT = "kalvo-fleet"
    SUDOERS = f"/etc/sudoers.d/{ACCOUNT}"

    def __init__(self, scratch):
        self.folder = os.path.join(scratch, "sshd")
        self.key = os.path.join(self.folder, "client")
        self.process = None

    def start(self):
        folder = self.folder
        os.makedirs(folder)
        for key in (self.key, os.path.join(folder, "host")):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        self.remove_account()
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh", self.ACCOUNT], check=True)
        home = os.path.expanduser(f"~{self.ACCOUNT}")
        os.makedirs(os.path.join(home, ".ssh"))
        shutil.copy(self.key + ".pub", os.path.join(home, ".ssh", "authorized_keys"))
        subprocess.run(["chown", "-R", f"{self.ACCOUNT}:", os.path.join(home, ".ssh")], check=True)
        with open(self.SUDOERS, "w", encoding="utf-8") as file:
            file.write(f"{self.ACCOUNT} ALL=(ALL) NOPASSWD: ALL\n")
        os.chmod(self.SUDOERS, 0o440)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        config = os.path.join(folder, "sshd_config")
        with open(config, "w", encoding="utf-8") as file:
            file.write(f"Port {self.port}\nListenAddress 127.0.0.1\nHostKey {folder}/host\n"
                       f"PidFile {folder}/sshd.pid\nUsePAM yes\nPasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\nPermitRootLogin no\n"
                       f"AllowUsers {self.ACCOUNT}\n")
        os.makedirs("/run/sshd", exist_ok=True)
        self.log = open(os.path.join(folder, "sshd.log"), "w", encoding="utf-8")
        self.process = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                        stderr=self.log)
        wait_until(self.listening, 10, f"sshd did not start, see {self.log.name}")

    def listening(self):
        check(self.process.poll() is None, f"sshd ended, see {self.log.name}")
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", self.port)) == 0

    def host_vars(self):
        return {"ansible_connection": "ssh", "ansible_host": "127.0.0.1", "ansible_port": self.port,
                "ansible_user": self.ACCOUNT, "ansible_ssh_private_key_file": self.key,
                "ansible_ssh_common_args": "-o UserKnownHostsFile=/dev/null",
                "ansible_become": True, "ansible_python_interpreter": "/usr/bin/python3"}

    def stop(self):
        """Whatever start() got to."""
        if self.process:
            self.process.terminate()
            self.process.wait()
            self.log.close()
        if os.path.exists(self.SUDOERS):
            os.remove(self.SUDOERS)
        self.remove_account()

    def remove_account(self):
        """Removes the account (one a killed test left too) with what it
        still runs: the sessions that Ansible's connection keeps open."""
        try:
            uid = pwd.getpwnam(self.ACCOUNT).pw_uid
        except KeyError:
            return
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.stat(f"/proc/{pid}").st_uid == uid:
                    os.kill(int(pid), signal.SIGKILL)
            except (FileNotFoundError, ProcessLookupError):
                continue
        subprocess.run(["userdel", "--force", "--remove", self.ACCOUNT], capture_output=True,
                       check=True)


class Ansible:
    """Runs the example playbook, copied beside the scratch inventories so
    that its default results folders land in the scratch folder."""

    def __init__(self, fleet):
        self.fleet = fleet
        self.rollout = os.path.join(fleet.scratch, "rollout.yml")
        shutil.copy(os.path.join(DEPLOY, "rollout.yml"), self.rollout)
        self.environment = dict(
            os.environ,
            ANSIBLE_STDOUT_CALLBACK="ansible.posix.json",
            ANSIBLE_ROLES_PATH=os.path.join(DEPLOY, "roles"),
            # A fork per host of the largest batch: hosts waiting for their
            # utility do not hold others back.
            ANSIBLE_FORKS=str(len(CASES)),
            ANSIBLE_CONNECTION_PLUGINS=os.path.join(HERE, "connection_plugins"),
            # No host_vars or group_vars folders here: read them once, not per task.
            ANSIBLE_RUN_VARS_PLUGINS="start",
            ANSIBLE_PIPELINING="true",
            ANSIBLE_RETRY_FILES_ENABLED="false",
            ANSIBLE_HOST_KEY_CHECKING="false",
            ANSIBLE_HOME=os.path.join(fleet.scratch, "ansible-home"),
            ANSIBLE_LOCAL_TEMP=os.path.join(fleet.scratch, "ansible-tmp"),
            ANSIBLE_ASYNC_DIR=os.path.join(fleet.scratch, "ansible-async"),
        )

    def results(self, name="rollout"):
        return os.path.join(self.fleet.scratch, "results", name)

    def through_collection(self):
        """This runner with the example playbook giving the role by its full
        name, from the collection as scripts/build-collection builds it and
        ansible-galaxy installs it; the role's folder out of reach."""
        scratch = self.fleet.scratch
        built = subprocess.run(
            [os.path.join(ROOT, "scripts", "build-collection"), os.path.join(scratch, "collection")],
            check=True, capture_output=True, text=True,
        ).stdout.strip()
        installed = os.path.join(scratch, "collections")
        subprocess.run(["ansible-galaxy", "collection", "install", "--no-deps", "-p", installed, built],
                       env=self.environment, check=True, capture_output=True)
        other = copy.copy(self)
        other.rollout = os.path.join(scratch, "collection-rollout.yml")
        with open(self.rollout, encoding="utf-8") as file:
            text = file.read()
        named = text.replace("- role: kalvo_firmware", "- role: kalvo.firmware.kalvo_firmware")
        check(named != text, "collection: rollout.yml names no role kalvo_firmware")
        with open(other.rollout, "w", encoding="utf-8") as file:
            file.write(named)
        other.environment = dict(self.environment, ANSIBLE_COLLECTIONS_PATH=installed,
                                 ANSIBLE_ROLES_PATH=os.path.join(scratch, "no-roles"))
        return other

    def command(self, inventory, options, extra_vars):
        return [
            "ansible-playbook",
            "-i",
            inventory,
            self.rollout,
            *(["-e", json.dumps(extra_vars)] if extra_vars else []),
            *options,
        ]

    def start(self, inventory, *options, **extra_vars):
        """Starts the playbook in a session of its own, as from a terminal."""
        return subprocess.Popen(
            self.command(inventory, options, extra_vars),
            env=self.environment,
            cwd=self.fleet.scratch,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )

    def playbook(self, run, inventory, *options, **extra_vars):
        """Runs the playbook; the verdicts by host."""
        completed = subprocess.run(
            self.command(inventory, options, extra_vars),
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
        self.report = report
        verdicts = {}
        for play in report["plays"]:
            for task in play["tasks"]:
                if task["task"]["name"].endswith(VERDICT_TASK):
                    for name, result in task["hosts"].items():
                        status, _, message = result.get("msg", "").partition(": ")
                        verdicts[name] = Verdict(status, message, bool(result.get("failed")))
        return verdicts


class Checks:
    """Assertions on the simulators and the collected files after a run."""

    def __init__(self, fleet, ansible, schema):
        self.fleet = fleet
        self.ansible = ansible
        self.validator = jsonschema.Draft202012Validator(schema)

    def runs(self, results, name):
        """The host's run folders, oldest first."""
        folder = os.path.join(results, name)
        return [os.path.join(folder, run) for run in sorted(os.listdir(folder))]

    def record(self, results, name, run=-1):
        """The host's collected record of a run, once it is known valid and,
        unless it was collected by a later run, beside a log."""
        folder = self.runs(results, name)[run]
        log = os.path.join(folder, "kalvoqlflash.log")
        check(
            run != -1 or os.path.isfile(log) and os.path.getsize(log) > 0,
            f"{folder}: no log collected",
        )
        check(os.path.isfile(os.path.join(folder, "record.json")), f"{folder}: no record")
        with open(os.path.join(folder, "record.json"), encoding="utf-8") as file:
            record = json.load(file)
        errors = [error.message for error in self.validator.iter_errors(record)]
        check(not errors, f"{folder}: the record does not validate: {errors[:3]}")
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
            failing = self.fleet.hosts[name].failing_locations() & set(older)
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
            record = self.record(self.ansible.results(), name)
            code = record["run"]["exitCode"]
            check(
                code == (0 if failing else 2 if older else 3),
                f"{run}: {name} record says exit code {code}",
            )
            if failing:
                failure = record["failure"]
                check(
                    verdict.message == f"{failure['reason']} ({failure['code']})",
                    f"{run}: {name} failed with {verdict.message!r}, not the record's reason",
                )

    def summary(self, run, names, start, verdicts):
        """Across every run since start: every adapter's row and the totals
        match the simulators; the host totals match the latest verdicts."""
        results = self.ansible.results()
        rows = summary_rows(results)
        got = sorted(
            (row["host"], row["bus_location"], row["version_before"], row["version_after"])
            for row in rows
        )
        simulated = sorted(
            (name, location, version, self.fleet.firmware(name)[location])
            for name in names
            for location, version in start.firmware[name].items()
        )
        check(got == simulated, f"{run}: summary.csv has {got}, the simulators {simulated}")
        flashes = sum(int(row["flashes"]) for row in rows)
        changed = sum(
            start.firmware[name][location] != self.fleet.firmware(name)[location]
            for name in names
            for location in start.firmware[name]
        )
        check(flashes == changed, f"{run}: summary.csv counts {flashes} flashes, not {changed}")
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
        statuses = counts(verdict.status for verdict in verdicts.values())
        summarised = {
            status: row["hosts"] for status, row in markdown_table(summary, "host status").items()
        }
        check(
            summarised == statuses,
            f"{run}: summary.md host statuses {summarised}, verdicts {statuses}",
        )


def summary_rows(results):
    with open(os.path.join(results, "summary.csv"), encoding="utf-8") as file:
        return list(csv.DictReader(file))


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


def task_modules():
    """Every module task of the role's task files, with its arguments."""

    def walk(tasks):
        for task in tasks or []:
            for key in ("block", "rescue", "always"):
                yield from walk(task.get(key))
            for name, args in task.items():
                if name.startswith(("ansible.windows.", "ansible.builtin.")):
                    yield name, args

    tasks = os.path.join(ROLE, "tasks")
    for entry in sorted(os.listdir(tasks)):
        with open(os.path.join(tasks, entry), encoding="utf-8") as file:
            yield from walk(yaml.safe_load(file))


def lint():
    """ansible-lint on the production profile and a syntax check. ansible-lint
    cannot read the options of PowerShell modules, so the Windows tasks'
    options are checked against the modules' documentation."""
    for command in (
        ["ansible-lint", "--nocolor", "--profile", "production", "rollout.yml", "roles/kalvo_firmware"],
        ["ansible-playbook", "-i", "inventory.example.yml", "rollout.yml", "--syntax-check"],
    ):
        completed = subprocess.run(command, cwd=DEPLOY, capture_output=True, text=True, check=False)
        check(
            completed.returncode == 0, f"{command[0]} failed:\n{completed.stdout}{completed.stderr}"
        )
    modules = [(name, args) for name, args in task_modules() if name.startswith("ansible.windows.")]
    documentation = json.loads(
        subprocess.run(
            ["ansible-doc", "--json", *{name for name, _ in modules}],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
    )
    for module, args in modules:
        options = documentation[module]["doc"]["options"]
        known = set(options) | {
            alias for option in options.values() for alias in option.get("aliases", [])
        }
        required = {name for name, option in options.items() if option.get("required")}
        check(set(args) <= known, f"{module}: unknown options {set(args) - known}")
        check(required <= set(args), f"{module}: missing options {required - set(args)}")
    with open(os.path.join(ROLE, "meta", "argument_specs.yml"), encoding="utf-8") as file:
        specified = set(yaml.safe_load(file)["argument_specs"]["settings"]["options"])
    with open(os.path.join(ROLE, "defaults", "main.yml"), encoding="utf-8") as file:
        defaults = set(yaml.safe_load(file))
    with open(os.path.join(ROLE, "vars", "main.yml"), encoding="utf-8") as file:
        checked = set(yaml.safe_load(file)["__kalvo_firmware_setting_names"])
    check(specified == defaults == checked,
          f"argument specs {specified}, defaults {defaults} and checked settings {checked} differ")


def package_rules(scratch):
    """The controller's check of a package's image digests, by the
    utility's rules: a table of NICFWData.xml entries (fwFile, sha256) and
    what the check says for a Windows host and for a POSIX one (one text
    for both); only Windows finds an image by a name in another case."""
    with open(os.path.join(DEMO, IMAGE), "rb") as file:
        image = file.read()
    real = hashlib.sha256(image).hexdigest()
    other = hashlib.sha256(b"other").hexdigest()
    rows = [
        # entries, the text the refusal holds ("" accepts)
        ([(IMAGE, real)], ""),
        ([(IMAGE, real.upper()), (IMAGE, None)], ""),
        ([(IMAGE, None)], ""),
        ([(IMAGE.lower(), real)], ("", f"lacks the image {IMAGE.lower()}")),
        ([(IMAGE, other)], "does not match the SHA-256 digest"),
        ([(IMAGE, real), (IMAGE, other)], "does not match the SHA-256 digest"),
        ([(IMAGE, real), (IMAGE.lower(), other)],
         ("does not match the SHA-256 digest", f"lacks the image {IMAGE.lower()}")),
        # The run flashes the image of the last entry that names one.
        ([("other.img", other), (IMAGE, real)], "does not match the SHA-256 digest"),
        ([(IMAGE, real), ("other.img", None)], "does not match the SHA-256 digest"),
        ([(IMAGE, None), ("", real)], ""),
        ([(IMAGE, real[:63])], "malformed SHA-256 digest"),
        ([(IMAGE, real[:63] + "g")], "malformed SHA-256 digest"),
        ([(IMAGE, f'{real}" sha256="{real}')], "does not read"),
        ([("absent.img", None), (IMAGE, None)], "lacks the image absent.img"),
    ]
    for number, (entries, refusal) in enumerate(rows):
        package = os.path.join(scratch, "package-rules", str(number))
        os.makedirs(package)
        with open(os.path.join(package, IMAGE), "wb") as file:
            file.write(image)
        with open(os.path.join(package, "other.img"), "wb") as file:
            file.write(b"other")
        lines = []
        for name, digest in entries:
            attributes = f' fwFile="{name}"' + (f' sha256="{digest}"' if digest else "")
            lines.append(f'<nic venid="1A2B" devid="0011" subvenid="1A2B" subdevid="0100"'
                         f' rom="4.1.12"{attributes}/>')
        with open(os.path.join(package, "NICFWData.xml"), "w", encoding="utf-8") as file:
            file.write("<nic_fw_package><nic>" + "".join(lines) + "</nic></nic_fw_package>\n")
        windows, posix = refusal if isinstance(refusal, tuple) else (refusal, refusal)
        for ignore_case, expected in ((True, windows), (False, posix)):
            inputs = {"package": package, "programs": [], "ignore_case": ignore_case}
            error = plugin.sources([inputs])[plugin.input_key(inputs)]["error"]
            check(expected in error and bool(error) == bool(expected),
                  f"package rules: {entries} gave {error!r}, expected {expected!r}"
                  f" ({'Windows' if ignore_case else 'POSIX'})")


def signing(scratch):
    """The throw-away CAs, signers and signed packages of the utility's
    signature tests, made once: scratch/signed/<case>, ca.pem, signer.p12."""
    folder = os.path.join(scratch, "signed")
    if not os.path.isdir(folder):
        subprocess.run([os.path.join(ROOT, "tests", "e2e", "make-signed-packages"), folder],
                       check=True, capture_output=True)
    return folder


def sign(folder, signer, package):
    subprocess.run([os.path.join(ROOT, "scripts", "sign-package"), "--add-digests", package],
                   env=dict(os.environ, KALVO_SIGN_PKCS12=os.path.join(folder, f"{signer}.p12"),
                            KALVO_SIGN_PASSWORD_FILE=os.path.join(folder, f"{signer}.password")),
                   check=True, capture_output=True)


def signed_utility(folder, signer):
    """A Windows program signed (Authenticode) by the signer, as a utility."""
    utility = os.path.join(folder, f"utility-{signer}.exe")
    with open(os.path.join(folder, f"{signer}.password"), encoding="ascii") as file:
        password = file.read().strip()
    subprocess.run(["osslsigncode", "sign", "-pkcs12", os.path.join(folder, f"{signer}.p12"),
                    "-pass", password, "-in", SOME_PE, "-out", utility],
                   check=True, capture_output=True)
    return utility


def signature_rules(scratch):
    """The controller's check of a package's signature, by the utility's
    rules: the signed-package cases of the utility's tests, with and
    without the policy, and a signed utility whose publisher must sign."""
    folder = signing(scratch)
    ca = os.path.join(folder, "ca.pem")
    native = os.path.join(folder, "program")  # an unsigned utility: any trusted signer
    open(native, "w").close()
    own, other = signed_utility(folder, "signer"), signed_utility(folder, "stranger")
    rows = [
        # case, required, utility, the text the refusal holds ("" accepts)
        ("valid", True, native, ""),
        ("valid", True, own, ""),
        ("valid", False, other, "but the signer is not the publisher of the utility, CN=KalvoRuZuzez"
                                " test packages stranger"),
        ("config-changed", False, native, "is invalid: it does not hold over the file's bytes"),
        ("other-file", False, native, "is invalid: it does not hold over the file's bytes"),
        ("image-changed", False, native, "does not match the SHA-256 digest"),
        ("untrusted", False, native, "is not trusted"),
        ("expired", False, native, "is not trusted: certificate has expired"),
        ("not-for-code-signing", False, native, "is not trusted: the signer's certificate is not for"
                                                " code signing"),
        ("no-digest", False, native, "gives none for P3P_ROM.img"),
        ("unsigned", False, native, ""),
        ("unsigned", True, native, "is not signed (no NICFWData.xml.p7s)"),
    ]
    for case, required, utility, refusal in rows:
        inputs = {"package": os.path.join(folder, case), "programs": [utility],
                  "require_signed": required, "trust_anchors": ca}
        error = plugin.sources([inputs])[plugin.input_key(inputs)]["error"]
        check(refusal in error and bool(error) == bool(refusal),
              f"signature rules: {case} (required {required}, {os.path.basename(utility)}) gave"
              f" {error!r}, expected {refusal!r}")
    inputs = {"package": os.path.join(folder, "valid"), "programs": [native], "require_signed": True}
    error = plugin.sources([inputs])[plugin.input_key(inputs)]["error"]
    check("is not trusted" in error, f"signature rules: the default trust accepted the test CA: {error!r}")


def windows_values(ansible):
    """The role's paths, command line and staging for a Windows host. No
    Windows host runs here, so the role's variables are computed on the
    controller with Windows facts and a listing of staged files."""
    fleet = ansible.fleet
    staging = "C:\\Program Files\\Kalvo\\FirmwareRollout"
    programs = [os.path.join(fleet.scratch, name) for name in ("KalvoRuZuzez.exe", "revoziv.exe")]
    for program in programs:
        with open(program, "w", encoding="utf-8") as file:
            file.write(os.path.basename(program))
    source = fleet.source(fleet.package, programs)
    version = staging + "\\" + source["version"]
    image = next(f for f in source["files"] if f["name"] == IMAGE)
    listing = [{"path": (version + "\\package\\" + IMAGE).upper(), "checksum": image["sha1"]}]
    values = {
        "command": "{{ __kalvo_firmware_command }}",
        "before": "{{ __kalvo_firmware_before_command }}",
        "unstaged": "{{ __kalvo_firmware_unstaged | map(attribute='dest') | list }}",
        "chdir": "{{ __kalvo_firmware_package_on_host }}",
        "log": "{{ __kalvo_firmware_log_on_host }}",
    }
    # The arguments of the tasks that secure the staging folder and register
    # the event source, as stage_windows.yml gives them (the script aside).
    with open(os.path.join(ROLE, "tasks", "stage_windows.yml"), encoding="utf-8") as file:
        tasks = {task["name"]: task for task in yaml.safe_load(file)}
    secure = dict(tasks["Secure the staging folder"]["ansible.windows.win_powershell"])
    check("secure_staging.ps1" in secure.pop("script"), "Windows values: the staging script")
    values["secure"] = secure
    values["event_source"] = tasks["Register the utility's Event Log source"][
        "ansible.windows.win_regedit"]
    playbook = os.path.join(fleet.scratch, "windows-values.yml")
    with open(playbook, "w", encoding="utf-8") as file:
        yaml.safe_dump(
            [
                {
                    "hosts": "localhost",
                    "gather_facts": False,
                    "vars_files": [
                        os.path.join(ROLE, "defaults", "main.yml"),
                        os.path.join(ROLE, "vars", "main.yml"),
                    ],
                    "tasks": [
                        {
                            "ansible.builtin.set_fact": {
                                "__kalvo_firmware_run_input": "{{ __kalvo_firmware_input }}",
                                "__kalvo_firmware_sources": (
                                    "{{ [__kalvo_firmware_input] | kalvo_firmware_sources }}"
                                ),
                            }
                        },
                        {"ansible.builtin.debug": {"msg": values}},
                    ],
                }
            ],
            file,
        )
    facts = {
        "ansible_facts": {"os_family": "Windows"},
        "__kalvo_firmware_found_windows": {"files": listing},
        "__kalvo_firmware_run_id": "RUN",
        "kalvo_firmware_package_dir": fleet.package,
        "kalvo_firmware_utility": programs[0],
        "kalvo_firmware_tools": programs[1:],
    }
    completed = subprocess.run(
        ["ansible-playbook", playbook, "-e", json.dumps(facts)],
        env=dict(ansible.environment, ANSIBLE_FILTER_PLUGINS=os.path.join(ROLE, "filter_plugins")),
        cwd=fleet.scratch,
        capture_output=True,
        text=True,
        check=False,
    )
    try:
        result = json.loads(completed.stdout)["plays"][0]["tasks"][1]["hosts"]["localhost"]["msg"]
    except (ValueError, LookupError):
        raise TestFailure(
            f"Windows values: no result\n{completed.stdout}{completed.stderr}"
        ) from None
    expected = {
        "command": [version + "\\program\\KalvoRuZuzez.exe", "-s", "-r", staging + "\\run-RUN.json"],
        # The image is listed with its checksum, in other case: not staged again.
        "unstaged": [version + "\\package\\"] + [version + "\\program\\"] * 2,
        "chdir": version + "\\package",
        "log": "C:\\dornsystem\\log\\kalvoqlflash.log",
        "secure": {"parameters": {"Path": staging}},
        "event_source": {
            "path": "HKLM:\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KalvoRuZuzez",
            "name": "EventMessageFile",
            "data": version + "\\program\\KalvoRuZuzez.exe",
            "type": "expandstring",
        },
    }
    before = result.pop("before")
    check(result == expected, f"Windows values: {result}, expected {expected}")
    check(before == [version + "\\program\\KalvoRuZuzez.exe", "-n", "-r",
                     staging + "\\run-RUN-before.json"],
          f"Windows values: the check before the run {before}")
    # PowerShell reads every kind of single quote as one: each is doubled.
    script = action._PowerShell.run(["C:\\It's\\KalvoRuZuzez.exe", "-n"], "C:\\Bob\u2019s",
                                    {"KALVO_TRUST_ANCHORS": "C:\\ca.pem"})
    check(script.splitlines() == [
        "try { Set-Location -LiteralPath 'C:\\Bob\u2019\u2019s' -ErrorAction Stop }"
        " catch { [Console]::Error.WriteLine($_.Exception.Message); exit 127 }",
        "[Environment]::SetEnvironmentVariable('KALVO_TRUST_ANCHORS', 'C:\\ca.pem')",
        "try { & 'C:\\It''s\\KalvoRuZuzez.exe' '-n' }"
        " catch { [Console]::Error.WriteLine($_.Exception.Message); exit 127 }",
        "exit $LASTEXITCODE"], f"Windows values: the check's script\n{script}")


def fleet_inventory(fleet):
    hosts = {name: fleet.host_vars(name) for name in NAMES}
    hosts[NO_STAGING_IN_CHECK]["kalvo_firmware_stage_in_check"] = False
    return fleet.inventory("fleet", hosts)


def check_run(fleet, ansible, checks, inventory):
    before = Moment(fleet, NAMES)
    # One batch: a check flashes nothing, so the batches would only cost time.
    verdicts = ansible.playbook("check", inventory, "--check", kalvo_rollout_batches=["100%"])
    check(
        not os.path.exists(ansible.results("rollout")), "check: results in the rollout's folder"
    )
    for name in NAMES:
        state = os.path.relpath(fleet.state_file(name), fleet.path(name))
        check(
            fleet.staging(name)[state] == before.staging[name][state],
            f"check: the simulator state of {name} changed",
        )
        check(before.flashed(name) == [], f"check: {name} was asked to flash")
        verdict = verdicts.get(name, NO_VERDICT)
        if name == NO_STAGING_IN_CHECK:
            check(
                verdict.status == "not started" and "kalvo_firmware_stage_in_check" in verdict.message,
                f"check: {name} reported {verdict}",
            )
            check(before.staging[name] == fleet.staging(name), f"check: {name} was staged")
            continue
        older = bool(older_locations(before.firmware[name]))
        meaning = checks.record(ansible.results("check"), name)["run"]["exitCodeMeaning"]
        check((meaning == "recommended") == older, f"check: the record of {name} says {meaning}")
        status = "changed" if older else "ok"
        check(verdict.status == status, f"check: {name} reported {verdict}, expected {status}")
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
            expected = [os.path.join("staging", fleet.version, "package", IMAGE)]
        check(staged == expected, f"check: {name} had {staged} staged, expected {expected}")


def stopped_run(fleet, ansible, checks, inventory):
    before = Moment(fleet, NAMES)
    verdicts = ansible.playbook("stopped", inventory, kalvo_rollout_batches=[1, 2, "100%"])
    checks.rollout("stopped", NAMES[:3], verdicts, before)
    for name in NAMES[3:]:
        check(
            fleet.staging(name) == before.staging[name],
            f"stopped: {name} of the last batch was touched",
        )
        check(name not in verdicts, f"stopped: {name} of the last batch was reported")
        check(
            not os.path.exists(os.path.join(ansible.results(), name)),
            f"stopped: results of {name} were collected",
        )
    pending = sorted(row["host"] for row in summary_rows(ansible.results())
                     if row["status"] == "pending")
    check(pending == NAMES[3:], f"stopped: the summary lists {pending} pending")
    with open(os.path.join(ansible.results(), "report.html"), encoding="utf-8") as file:
        page = file.read()
    check(f"stopped after batch 2 of 3, {len(NAMES) - 3} hosts pending" in page,
          "stopped: the report does not say where the rollout stopped")


def full_rollout(fleet, ansible, checks, inventory, start):
    before = Moment(fleet, NAMES)
    verdicts = ansible.playbook("rollout", inventory)
    checks.rollout("rollout", NAMES, verdicts, before)
    checks.summary("rollout", NAMES, start, verdicts)
    for name in NAMES:
        check(
            before.staged_again(name) == [],
            f"rollout: {name} had {before.staged_again(name)} staged again",
        )


def repaired_run(fleet, ansible, inventory):
    repaired = [host.name for host in FLEET if host.failing_locations()]
    for name in repaired:
        fleet.repair(name)
    before = Moment(fleet, NAMES)
    limit = ",".join(repaired)
    staged = ansible.playbook("repaired-staged", inventory, "--limit", limit, "--tags", "stage")
    for name in repaired:
        status = staged.get(name, NO_VERDICT).status
        check(status == "staged", f"repaired: staging alone reported {name} {status}")
        check(before.flashed(name) == [], f"repaired: staging alone flashed on {name}")
    verdicts = ansible.playbook("repaired", inventory, "--limit", limit, "--skip-tags", "stage")
    check(sorted(verdicts) == repaired, f"repaired: {sorted(verdicts)} reported")
    for name in repaired:
        check(
            verdicts[name].status == "changed", f"repaired: {name} reported {verdicts[name]}"
        )
        check(
            before.flashed(name) == older_locations(before.firmware[name]),
            f"repaired: {name} was asked to flash {before.flashed(name)}",
        )
        check(
            older_locations(fleet.firmware(name)) == [],
            f"repaired: {name} still has older firmware",
        )


def second_rollout(fleet, ansible, checks, inventory, start):
    before = Moment(fleet, NAMES)
    verdicts = ansible.through_collection().playbook("second", inventory,
                                                     kalvo_rollout_batches=["100%"])
    for name in NAMES:
        check(
            before.flashed(name) == [], f"second: {name} was asked to flash {before.flashed(name)}"
        )
        check(
            before.staged_again(name) == [],
            f"second: {name} had {before.staged_again(name)} staged again",
        )
        status = verdicts.get(name, NO_VERDICT).status
        check(status == "ok", f"second: {name} reported {status}")
        checks.record(ansible.results(), name)
    checks.summary("second", NAMES, start, verdicts)


class Case(NamedTuple):
    """A failure case: how its host is set up, what it must be reported as,
    a text its reason holds, and the outcome of its summary row. A host whose
    row says "flashed" must have flashed each older adapter once; any other,
    none."""

    name: str
    setup: object  # (ansible, name) -> host variables beyond the usual ones
    status: str
    reason: str
    outcome: str
    asked: bool = None  # whether the older adapters were asked to flash (default: outcome "flashed")
    flashes: str = None  # the summary's flashes of each older adapter (default: "1" if flashed)


def not_executable(ansible, name):
    fleet = ansible.fleet
    utility = os.path.join(fleet.scratch, name, "KalvoRuZuzez")
    os.makedirs(os.path.dirname(utility))
    shutil.copy(fleet.programs[0], utility)
    os.chmod(utility, 0o644)
    fleet.add(Host(name, ["4.0.8"]), staged=False)
    return {"kalvo_firmware_utility": utility}


def no_record(ansible, name):
    """A utility that ends without a record, beside the record of an earlier
    run that said all was well; what it says is not all UTF-8."""
    fleet = ansible.fleet
    utility = os.path.join(fleet.scratch, name, "KalvoRuZuzez")
    os.makedirs(os.path.dirname(utility))
    with open(utility, "w", encoding="utf-8") as file:
        file.write("#!/bin/sh\nprintf 'cannot open the adapter driver \\377\\n' >&2\nexit 1\n")
    os.chmod(utility, 0o755)
    fleet.add(Host(name, ["4.0.8"]), staged=False)
    stale = json.load(open(os.path.join(DEMO, "..", "docs", "run-record.example.json"), "rb"))
    stale["failure"] = None
    stale["run"].update(exitCode=3, exitCodeMeaning="not-recommended")
    os.makedirs(fleet.path(name, "staging"), exist_ok=True)
    for stale_name in ("kalvo-run-record.json", "run-20200101T000000Z-000001.json"):
        with open(fleet.path(name, "staging", stale_name), "w", encoding="utf-8") as file:
            json.dump(stale, file)
    return {"kalvo_firmware_utility": utility}


def unreachable(ansible, name):
    return {"ansible_connection": "ssh", "ansible_host": "127.0.0.1", "ansible_port": 9,
            "ansible_ssh_timeout": 5}


def staging_error(ansible, name):
    fleet = ansible.fleet
    fleet.add(Host(name, ["4.0.8"]), staged=False)
    shutil.rmtree(fleet.path(name, "staging"))
    with open(fleet.path(name, "staging"), "w", encoding="utf-8") as file:
        file.write("a file where the staging folder belongs\n")
    return {}


def missing_image(ansible, name):
    fleet = ansible.fleet
    package = os.path.join(fleet.scratch, name, "package")
    os.makedirs(package)
    shutil.copy(os.path.join(fleet.package, "NICFWData.xml"), package)
    fleet.add(Host(name, ["4.1.12"]), staged=False)
    return {"kalvo_firmware_package_dir": package}


def trailing_separator(ansible, name):
    fleet = ansible.fleet
    fleet.add(Host(name, ["4.0.8"]))
    return {"kalvo_firmware_staging_dir": fleet.path(name, "staging") + "/"}


def busy(ansible, name):
    """Another run holds the host's run lock beside the log, for as long as
    the test runs."""
    fleet = ansible.fleet
    fleet.add(Host(name, ["4.0.8"]))
    os.makedirs(os.path.dirname(fleet.run_lock(name)))
    lock = open(fleet.run_lock(name), "w", encoding="utf-8")
    fcntl.flock(lock, fcntl.LOCK_EX)
    fleet.held.append(lock)
    return {"kalvo_firmware_busy_retries": 1, "kalvo_firmware_busy_delay": 1}


def interrupted(ansible, name):
    """A rollout of this host alone, interrupted on the controller once a
    slow flash has begun; the flash goes on to its end, and the table's run
    is the rerun that collects it."""
    fleet = ansible.fleet
    fleet.add(Host(name, ["4.0.8", "4.1.10"], delay_ms=4000))
    inventory = fleet.inventory(name, {name: fleet.host_vars(name)})
    process = ansible.start(inventory, kalvo_firmware_results_dir=ansible.results("cases"))

    def flashing():
        check(process.poll() is None, f"{name}: the playbook ended before the flash")
        return bool(flash_locations(fleet.journal(name)))

    wait_until(flashing, 240, f"{name}: no flash started")
    check(interrupt(process) != 0, f"{name}: the playbook did not stop")
    wait_until(
        lambda: not older_locations(fleet.firmware(name)) and run_lock_free(fleet, name),
        60,
        f"{name}: the flash did not complete",
    )
    return {}


def interrupt(process):
    """Ctrl-C on the playbook's terminal, pressed again while it goes on, as
    an administrator would: on a loaded controller Ansible has been seen to
    let a first one pass. Its exit code."""
    for _ in range(5):
        os.killpg(process.pid, signal.SIGINT)
        try:
            return process.wait(5)
        except subprocess.TimeoutExpired:
            continue
    return process.wait(60)


def drop_during_flash(fleet, name, seconds=None):
    """The host's connection drops once a flash has begun, for that many
    seconds (for good without)."""
    flag = os.path.join(fleet.scratch, name, "dropped")

    def drop():
        deadline = time.monotonic() + 240
        while not flash_locations(fleet.journal(name)) and time.monotonic() < deadline:
            time.sleep(0.1)
        open(flag, "w", encoding="utf-8").close()
        if seconds is not None:
            time.sleep(seconds)
            os.remove(flag)

    threading.Thread(target=drop, daemon=True).start()
    return {"ansible_connection": "kalvo_flaky", "kalvo_test_drop_flag": flag}


def dropped_connection(ansible, name):
    """The link drops for 6 s while the host flashes two adapters."""
    os.makedirs(os.path.join(ansible.fleet.scratch, name))
    ansible.fleet.add(Host(name, ["4.0.8", "4.1.10"], delay_ms=3000))
    return drop_during_flash(ansible.fleet, name, 6)


def lost_contact(ansible, name):
    """The link drops during the flash and does not come back before the
    run's time limit; a later run collects the record."""
    os.makedirs(os.path.join(ansible.fleet.scratch, name))
    ansible.fleet.add(Host(name, ["4.0.8"], delay_ms=2000))
    return drop_during_flash(ansible.fleet, name) | {
        "kalvo_firmware_flash_allowance": 4, "kalvo_firmware_discovery_allowance": 6}


def timed_out(ansible, name):
    """A flash longer than the run's time limit: the utility is ended, its
    tool goes on."""
    ansible.fleet.add(Host(name, ["4.0.8"], delay_ms=16000))
    return {"kalvo_firmware_flash_allowance": 2, "kalvo_firmware_discovery_allowance": 4}


def limit_too_short(ansible, name):
    ansible.fleet.add(Host(name, ["4.0.8", "4.1.10", "4.1.12"]))
    return {"kalvo_firmware_run_timeout": 100, "kalvo_firmware_flash_allowance": 60,
            "kalvo_firmware_discovery_allowance": 10}


def mode_typo(ansible, name):
    ansible.fleet.add(Host(name, ["4.0.8"]), staged=False)
    return {"kalvo_firmware_mode": "upgarde"}


def zero_numbers(ansible, name):
    ansible.fleet.add(Host(name, ["4.0.8"]), staged=False)
    return {"kalvo_firmware_run_timeout": 0, "kalvo_firmware_poll_interval": 0}


def broken_interpreter(ansible, name):
    ansible.fleet.add(Host(name, ["4.0.8"]), staged=False)
    return {"ansible_python_interpreter": "/nonexistent/python3"}


def not_taken(ansible, name):
    ansible.fleet.add(Host(name, ["4.0.8", "4.1.10"], stuck=(0,)))
    return {}


def corrupt_image(ansible, name):
    """A package whose image differs from the digest NICFWData.xml gives."""
    fleet = ansible.fleet
    package = os.path.join(fleet.scratch, name, "package")
    shutil.copytree(fleet.package, package)
    with open(os.path.join(package, IMAGE), "a", encoding="utf-8") as file:
        file.write("<!-- corrupt -->\n")
    fleet.add(Host(name, ["4.0.8"]), staged=False)
    return {"kalvo_firmware_package_dir": package}


def signed_package(ansible, name, tamper=False):
    """The fleet's package, signed by a CA the controller and the host
    trust, a signed package required; tampered, one byte of NICFWData.xml
    changed after signing."""
    fleet = ansible.fleet
    folder = signing(fleet.scratch)
    package = os.path.join(fleet.scratch, name, "package")
    shutil.copytree(fleet.package, package)
    sign(folder, "signer", package)
    if tamper:
        configuration = os.path.join(package, "NICFWData.xml")
        with open(configuration, "rb") as file:
            text = file.read()
        with open(configuration, "wb") as file:
            file.write(text.replace(b"<nic_fw_package", b"<nic_fw_package ", 1))
    ca = os.path.join(folder, "ca.pem")
    # The simulated adapters go where the run of this package's version looks.
    fleet.versions[name] = fleet.source(package, fleet.programs, ca).get("version", fleet.version)
    fleet.add(Host(name, ["4.0.8"]), staged=False)
    return {"kalvo_firmware_package_dir": package, "kalvo_firmware_require_signed_package": True,
            "kalvo_firmware_trust_anchors": ca,
            "kalvo_firmware_environment": fleet.host_vars(name)["kalvo_firmware_environment"]
            | {"KALVO_TRUST_ANCHORS": ca, "KALVO_REQUIRE_SIGNED_PACKAGES": "1"}}


def tampered_package(ansible, name):
    return signed_package(ansible, name, tamper=True)


def old_records(ansible, name):
    """Records of two earlier runs on the host, of which none is kept."""
    fleet = ansible.fleet
    fleet.add(Host(name, ["4.0.8"]))
    for old in ("run-20200101T000000Z-000001.json", "run-20200102T000000Z-000002-before.json",
                "run-20200102T000000Z-000002.json"):
        with open(fleet.path(name, "staging", old), "w", encoding="utf-8") as file:
            file.write("{}\n")
    return {"kalvo_firmware_keep_runs": 1}


def become_over_ssh(ansible, name):
    """A host reached over SSH as an account that becomes root through
    sudo: its folders are root's alone, so every read must be made as root."""
    fleet = ansible.fleet
    server = SshServer(fleet.scratch)
    fleet.servers.append(server)
    server.start()
    fleet.add(Host(name, ["4.0.8", "4.1.10"]))
    return server.host_vars()


def host_check(ansible, name):
    ansible.fleet.add(Host(name, ["4.0.8", "4.1.12"]))
    return {"kalvo_firmware_mode": "check"}


def healthy(ansible, name):
    ansible.fleet.add(Host(name, ["4.2.1", "4.0.8"]))
    return {}


CASES = [
    Case("unreachable", unreachable, "unreachable", "", "unreachable"),
    Case("cannot-start", not_executable, "not started", "could not be started", "not started"),
    Case("no-record", no_record, "failed", "exit code 1", "failed"),
    Case("staging-error", staging_error, "not started", "Stage the files that differ", "not started"),
    Case("missing-image", missing_image, "not started", f"lacks the image {IMAGE}", "not started"),
    Case("trailing-separator", trailing_separator, "changed", "", "flashed"),
    Case("busy", busy, "busy", "(run-lock-held)", "busy"),
    Case("interrupted", interrupted, "ok", "", "flashed"),
    Case("host-check", host_check, "changed", "", "not-attempted"),
    Case("old-records", old_records, "changed", "", "flashed"),
    Case("dropped-connection", dropped_connection, "changed", "", "flashed"),
    Case("lost-contact", lost_contact, "lost contact", "the utility ran, which may still be flashing",
         "lost contact", asked=True, flashes="1"),
    Case("timed-out", timed_out, "timed out", "ran past its time limit", "timed out", asked=True,
         flashes=""),
    Case("limit-too-short", limit_too_short, "not started",
         "2 adapters to flash need up to 130 s", "not-attempted"),
    Case("mode-typo", mode_typo, "not started", "kalvo_firmware_mode must be one of", "not started"),
    Case("zero-numbers", zero_numbers, "not started",
         "kalvo_firmware_run_timeout must be at least 1, got 0; kalvo_firmware_poll_interval must"
         " be at least 1, got 0", "not started"),
    Case("broken-interpreter", broken_interpreter, "not started", "/nonexistent/python3",
         "not started"),
    Case("not-taken", not_taken, "failed", "flashed but still reports 4.0.8", "flashed"),
    Case("corrupt-image", corrupt_image, "not started", "does not match", "not started"),
    Case("signed", signed_package, "changed", "", "flashed"),
    Case("tampered", tampered_package, "not started",
         "is invalid: it does not hold over the file's bytes", "not started"),
    Case("healthy", healthy, "changed", "", "flashed"),
] + ([Case("become-over-ssh", become_over_ssh, "changed", "", "flashed")]
      if os.geteuid() == 0 else [])


def wait_until(condition, seconds, failure):
    deadline = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < deadline, failure)
        time.sleep(0.2)


def run_lock_free(fleet, name):
    with open(fleet.run_lock(name), "a", encoding="utf-8") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
    return True


def failure_cases(ansible, checks):
    """Every case in one batch; before, a rollout whose first batch holds
    only the unreachable host stops there."""
    fleet = ansible.fleet
    hosts = {case.name: fleet.host_vars(case.name) | case.setup(ansible, case.name) for case in CASES}
    say("   the cases' hosts are set up")
    before = Moment(fleet, ["trailing-separator"])
    inventory = fleet.inventory("cases", hosts)
    stopped = ansible.results("cases-stopped")
    verdicts = ansible.playbook(
        "cases-stopped", inventory, kalvo_rollout_batches=[1, "100%"],
        kalvo_firmware_results_dir=stopped,
    )
    check(
        sorted(verdicts) == ["unreachable"] and verdicts["unreachable"].failed,
        f"cases-stopped: {verdicts} reported; the unreachable host must stop the rollout",
    )
    attempts = [task["task"]["name"] for play in ansible.report["plays"] for task in play["tasks"]
                if task["hosts"].get("unreachable", {}).get("unreachable")]
    check(len(attempts) == 1, f"cases-stopped: the dead host was tried by {attempts}")
    check(sorted(os.listdir(os.path.join(stopped))) == sorted(
        ["unreachable", "batches.json", "summary.csv", "summary.json", "summary.md", "report.html"]
    ), f"cases-stopped: {os.listdir(stopped)} collected")

    results = ansible.results("cases")
    say("   a rollout stopped by its unreachable first host")
    verdicts = ansible.playbook(
        "cases", inventory, kalvo_rollout_batches=["100%"], kalvo_firmware_results_dir=results
    )
    say("   every case in one batch")
    rows = {row["host"]: row for row in summary_rows(results)}
    with open(os.path.join(results, "summary.json"), encoding="utf-8") as file:
        summary = json.load(file)
    statuses = {host["host"]: host["status"] for host in summary["hosts"]}
    check(statuses == {name: v.status for name, v in verdicts.items()},
          f"cases: summary.json says {statuses}")
    check(summary["totals"]["flashes"] == sum(int(row["flashes"] or 0) for row in summary_rows(results)),
          f"cases: summary.json counts {summary['totals']['flashes']} flashes")
    for case in CASES:
        verdict = verdicts.get(case.name, NO_VERDICT)
        check(
            verdict.status == case.status and case.reason in verdict.message,
            f"cases: {case.name} reported {verdict}, expected {case.status} ({case.reason})",
        )
        check(
            verdict.failed == (case.status in plugin.STOPPING),
            f"cases: {case.name} counted failed: {verdict.failed}",
        )
        row = rows.get(case.name, {})
        check(
            (row.get("status"), row.get("outcome")) == (case.status, case.outcome),
            f"cases: the summary row of {case.name} is {row}",
        )
        if case.status in ("failed", "not started", "unreachable", "busy"):
            check(row["reason"] == verdict.message, f"cases: {case.name} row reason {row}")
        if case.name in fleet.hosts:
            flashed = case.outcome == "flashed"
            older = fleet.hosts[case.name].older()
            expected = older if (flashed if case.asked is None else case.asked) else []
            asked = flash_locations(fleet.journal(case.name))
            check(asked == expected, f"cases: {case.name} was asked to flash {asked}, not {expected}")
            if flashed:
                collected = os.path.join(checks.runs(results, case.name)[-1], "kalvoqlflash.log")
                check(os.path.isfile(collected), f"cases: {case.name}: its log was not collected")
                # Byte for byte: the host's log has only grown since.
                with open(collected, "rb") as file:
                    taken = file.read()
                with open(fleet.path(case.name, "drive", "dornsystem", "log", "kalvoqlflash.log"),
                          "rb") as file:
                    check(file.read(len(taken)) == taken,
                          f"cases: {case.name}: the collected log differs from the host's")
            check(
                case.status not in ("changed", "ok") or not flashed
                or not older_locations(fleet.firmware(case.name)),
                f"cases: {case.name} still has older firmware",
            )
            if case.status != "lost contact":
                counted = case_flashes(results, case.name)
                wanted = {} if case.flashes == "" else {
                    location: "1" if location in older else "0"
                    for location in map(fleet.hosts[case.name].location,
                                        range(len(fleet.hosts[case.name].firmware)))
                } if flashed else {location: "0" for location in counted}
                check(counted == wanted, f"cases: {case.name} counts flashes {counted}, not {wanted}")

    records = sorted(entry for entry in os.listdir(fleet.path("old-records", "staging"))
                     if entry.startswith("run-"))
    run = checks.runs(results, "old-records")[-1].rsplit("/", 1)[-1]
    check(records == [f"run-{run}-after.json", f"run-{run}-before.json", f"run-{run}.json"],
          f"cases: the host keeping one run's records holds {records}")
    for name in ("missing-image", "corrupt-image", "tampered"):
        staged = os.listdir(fleet.package_folder(name))
        check(IMAGE not in staged, f"cases: {name}: a refused package was staged: {staged}")
    again = before.staged_again("trailing-separator")
    check(again == [], f"cases: with a trailing separator, {again} were staged again")
    check("--limit busy" in open(os.path.join(results, "summary.md")).read(),
          "cases: the summary does not list the busy host for a later run")
    runs = checks.runs(results, "interrupted")
    check(len(runs) == 2, f"cases: the interrupted host has runs {runs}")
    checks.record(results, "interrupted", run=0)
    with open(os.path.join(runs[0], "verdict.json"), encoding="utf-8") as file:
        status = json.load(file)["status"]
    check(status == "changed", f"cases: the interrupted run was judged {status}")
    flashes = {row["bus_location"]: row["flashes"] for row in summary_rows(results)
               if row["host"] == "interrupted"}
    expected = dict.fromkeys(fleet.hosts["interrupted"].older(), "1")
    check(flashes == expected, f"cases: the summary counts the interrupted flashes {flashes}")
    lost_contact_resumed(ansible, inventory, results)
    say("   the lost contact's record collected by the next run")
    wait_until(lambda: not older_locations(fleet.firmware("timed-out")), 60,
               "cases: the timed-out host's tool did not finish its flash")
    return results


def case_flashes(results, name):
    """The summary's flashes of the host's adapters, by bus location."""
    return {row["bus_location"]: row["flashes"] for row in summary_rows(results)
            if row["host"] == name and row["mac_address"]}


def lost_contact_resumed(ansible, inventory, results):
    """Contact is back: the next run collects the record of the run it was
    lost in, whose flash the summary counts once."""
    name = "lost-contact"
    fleet = ansible.fleet
    os.remove(os.path.join(fleet.scratch, name, "dropped"))
    wait_until(lambda: run_lock_free(fleet, name), 60, f"{name}: the utility did not end")
    verdicts = ansible.playbook(
        "cases-resumed", inventory, "--limit", name, kalvo_rollout_batches=["100%"],
        kalvo_firmware_results_dir=results,
    )
    check(verdicts.get(name, NO_VERDICT).status == "ok", f"cases-resumed: {name} {verdicts}")
    runs = [os.path.join(results, name, run)
                              for run in sorted(os.listdir(os.path.join(results, name)))]
    with open(os.path.join(runs[0], "verdict.json"), encoding="utf-8") as file:
        status = json.load(file)["status"]
    check(status == "changed", f"cases-resumed: the run contact was lost in was judged {status}")
    counted = case_flashes(results, name)
    wanted = dict.fromkeys(fleet.hosts[name].older(), "1")
    check(counted == wanted, f"cases-resumed: {name} counts flashes {counted}, not {wanted}")
    check(flash_locations(fleet.journal(name)) == fleet.hosts[name].older(),
          f"cases-resumed: {name} was flashed again")


def png_colours(path):
    """The distinct colours of an 8-bit RGB or RGBA PNG image."""
    with open(path, "rb") as file:
        data = file.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG image")
    offset, chunks, header = 8, [], None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset : offset + 8])
        body = data[offset + 8 : offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        offset += 12 + length
    width, height, depth, colour_type = header[:4]
    check(depth == 8 and colour_type in (2, 6), f"{path}: unexpected PNG format {header}")
    size = 3 if colour_type == 2 else 4
    raw, stride = zlib.decompress(b"".join(chunks)), width * size
    previous, colours = bytearray(stride), set()
    for row in range(height):
        kind = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1 : (row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up, corner = previous[i], previous[i - size] if i >= size else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        colours.update(bytes(line[i : i + 3]) for i in range(0, stride, size * 7))
        previous = line
    return colours


def chromium(scratch, *options):
    profile = tempfile.mkdtemp(prefix="chromium-", dir=scratch)
    command = [
        "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", f"--user-data-dir={profile}", *options,
    ]
    completed = subprocess.run(command, capture_output=True, text=True, timeout=120, check=False)
    check(completed.returncode == 0, f"chromium failed: {completed.stderr[-2000:]}")
    return completed.stdout


def report_in_browser(scratch, results):
    """The cases' report as headless Chromium renders it: the scripts filter
    by the status in the address, every host has its row and links that
    lead to collected files, and the page is not blank."""
    page = os.path.join(results, "report.html")
    with open(page, encoding="utf-8") as file:
        text = file.read()
    check("://" not in text, "report: the page refers to the network")
    dom = chromium(scratch, "--dump-dom", f"file://{page}#status=not%20started")
    rows = [
        line for line in dom.split("<tr ")[1:] if line.startswith("data-status")
    ]
    shown = sorted(row.split('"')[1] for row in rows if " hidden" not in row.split(">")[0])
    statuses = {case.name: case.status for case in CASES}
    check(len(rows) == len(CASES), f"report: {len(rows)} host rows")
    check(shown == ["not started"] * list(statuses.values()).count("not started"),
          f"report: filtered by status, the rows shown are {shown}")
    check(f"{len(shown)} of {len(CASES)} hosts shown" in dom, "report: the script did not count")
    for href in set(part.split('"')[0] for part in dom.split('href="')[1:]):
        check(os.path.isfile(os.path.join(results, href)), f"report: the link {href} leads nowhere")
    check(dom.count("<rect ") >= 2, "report: no bars of the batches")
    ranks = [STATUS_ORDER.index(row.split('"')[1]) for row in rows]
    check(ranks == sorted(ranks), "report: the hosts needing attention are not first")
    for text in (f"<dd>{PACKAGE_VERSION}</dd>", "<dd>finished</dd>", "batch 1 of 1", "<details>",
                 'id="versions"', 'aria-label="Show hosts with the verdict"'):
        check(text in dom, f"report: {text} is not shown")
    violations = axe_violations(scratch, page)
    check(violations == [], f"report: accessibility rules (WCAG 2 A, AA) broken: {violations}")
    screenshot = os.path.join(scratch, "report.png")
    chromium(scratch, f"--screenshot={screenshot}", "--window-size=1200,900", f"file://{page}")
    check(len(png_colours(screenshot)) > 8, "report: the screenshot is blank")


# The report's order of verdicts: those needing attention first.
STATUS_ORDER = ("failed", "lost contact", "timed out", "not started", "unreachable", "busy",
                "no verdict", "pending", "changed", "ok")
AXE = os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")


def axe_violations(scratch, page):
    """The WCAG 2 A and AA rules axe-core finds broken on the page in headless
    Chromium: rule, help and the elements, in a copy of the page that runs it."""
    check(os.path.isfile(AXE), f"{AXE} is missing: run npm ci --prefix {HERE}")
    with open(page, encoding="utf-8") as file:
        text = file.read()
    runner = (
        f'<script src="file://{AXE}"></script><script>'
        "axe.run(document,{runOnly:{type:'tag',values:['wcag2a','wcag2aa']}}).then(function(r){"
        "var p=document.createElement('pre');p.id='axe-result';p.textContent=JSON.stringify("
        "r.violations.map(function(v){return [v.id,v.help,v.nodes.map(function(n){"
        "return n.target.join(' ');})];}));document.body.appendChild(p);});</script>"
    )
    copy = os.path.join(scratch, "report-axe.html")
    with open(copy, "w", encoding="utf-8") as file:
        file.write(text.replace("</body>", runner + "</body>"))
    dom = chromium(scratch, "--dump-dom", "--virtual-time-budget=30000",
                   "--allow-file-access-from-files", f"file://{copy}")
    start = dom.find('<pre id="axe-result">')
    check(start >= 0, "report: axe-core did not run")
    return json.loads(html.unescape(dom[start + len('<pre id="axe-result">'): dom.index("</pre>", start)]))


def large_report(scratch):
    """The summary of 500 synthetic hosts (every 13th failed, 3 adapters each)
    in two batches and a third never reached: how long it takes to build, how large
    the page is, and that Chromium shows every host, the failed ones first.
    Returns (seconds, bytes)."""
    results = os.path.join(scratch, "results", "large")
    summary = os.path.join(ROLE, "files", "fleet_summary.py")
    with open(os.path.join(DEMO, "..", "docs", "run-record.example.json"), encoding="utf-8") as file:
        example = json.load(file)
    names = [f"srv{number:03d}" for number in range(500)]
    batches = [names[:50], names[50:450]]
    for index, batch in enumerate(batches):
        run = f"20261214T12{index}000Z-00000{index}"
        subprocess.run([sys.executable, summary, results, "--start", run, "upgrade", ",".join(batch),
                        ",".join(names), json.dumps([50, 400, "100%"])], check=True)
        results_in = {}
        for name in batch:
            record = json.loads(json.dumps(example))
            failing = int(name[3:]) % 13 == 0
            if not failing:
                record["failure"] = None
                record["run"].update(exitCode=2, exitCodeMeaning="updated")
            for port, adapter in enumerate(record["adapters"]):
                adapter["macAddress"] = f"00:0A:F7:{int(name[3:]) // 256:02X}:{int(name[3:]) % 256:02X}:{port:02X}"
                adapter["outcome"] = "failed" if failing and port == 0 else "flashed"
            content = base64.b64encode(json.dumps(record).encode()).decode()
            results_in[name] = {"run": run, "verdict": plugin.verdict(record), "record": content}
        subprocess.run([sys.executable, summary, results, "-"], input=json.dumps(results_in),
                       text=True, check=True)
    began = time.monotonic()
    subprocess.run([sys.executable, summary, results], check=True)
    seconds = time.monotonic() - began
    page = os.path.join(results, "report.html")
    dom = chromium(scratch, "--dump-dom", f"file://{page}")
    statuses = [row.split('"')[1] for row in dom.split("<tr ")[1:] if row.startswith("data-status")]
    check(len(statuses) == 500, f"large report: {len(statuses)} host rows")
    failed = statuses.count("failed")
    check(failed > 0 and statuses[:failed] == ["failed"] * failed,
          "large report: the failed hosts are not first")
    check(statuses.count("pending") == 50, "large report: the hosts never reached are not pending")
    check("stopped after batch 2 of 3, 50 hosts pending" in dom, "large report: no state")
    return seconds, os.path.getsize(page)


BEGAN = time.monotonic()


class Beside(threading.Thread):
    """Runs a step beside the others (the failure cases wait on their
    delays while the main fleet's runs wait on Ansible); whatever it raised
    is raised again where it is joined."""

    def __init__(self, step, *args):
        super().__init__(daemon=True)
        self.step, self.args, self.raised = step, args, None

    def run(self):
        try:
            self.step(*self.args)
        except BaseException as raised:  # noqa: BLE001 -- handed to the joining thread
            self.raised = raised

    def finish(self):
        self.join()
        if self.raised is not None:
            raise self.raised


def say(step):
    """Prints a step with the time since the start, so that a slow step
    shows in the CI log."""
    print(f"{step} (at {time.monotonic() - BEGAN:.0f} s)", flush=True)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    bin_folder = os.path.abspath(argv[1])
    with open(argv[2], encoding="utf-8") as file:
        schema = json.load(file)
    scratch = tempfile.mkdtemp(prefix="kalvo-fleet-")
    fleet = None
    try:
        say("lint")
        lint()
        fleet = Fleet(scratch, bin_folder)
        ansible = Ansible(fleet)
        checks = Checks(fleet, ansible, schema)
        say("Windows values, package and signature rules")
        windows_values(ansible)
        package_rules(scratch)
        signature_rules(scratch)
        for host in FLEET:
            fleet.add(host, staged=host.name not in UNSTAGED)
        with open(os.path.join(fleet.package_folder(STALE_IMAGE), IMAGE), "w") as file:
            file.write('<revoziv_image version="4.1.11"/>\n')
        inventory = fleet_inventory(fleet)
        # The failure cases have hosts, results and a runner of their own.
        cases = Beside(lambda runner: report_in_browser(scratch, failure_cases(runner, Checks(
            fleet, runner, schema))), Ansible(fleet))
        say("6. failure cases, and their report in a browser: started beside 1 to 5")
        cases.start()
        say("1. check")
        check_run(fleet, ansible, checks, inventory)
        start = Moment(fleet, NAMES)
        say("2. rollout stopped by a failing host in its second batch")
        stopped_run(fleet, ansible, checks, inventory)
        say("3. rollout of the whole fleet")
        full_rollout(fleet, ansible, checks, inventory, start)
        say("4. rollout limited to the repaired hosts")
        repaired_run(fleet, ansible, inventory)
        say("5. second rollout, through the collection")
        second_rollout(fleet, ansible, checks, inventory, start)
        cases.finish()
        say("6. failure cases, and their report in a browser: done")
        seconds, size = large_report(scratch)
        say(f"7. a report of 500 hosts: built in {seconds:.2f} s, {size // 1024} KiB")
    except TestFailure as failure:
        print(f"FAILED: {failure}\nScratch folder kept: {scratch}", file=sys.stderr)
        return 1
    finally:
        for server in fleet.servers if fleet else []:
            server.stop()
    shutil.rmtree(scratch)
    print("fleet test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
