#!/usr/bin/python3
"""Overhead of the role against a minimal playbook, on loopback hosts.

    overhead.py <folder of the built utility and simulator> <hosts> [<hosts>...]
                [--repeat N] [--kind rollout|check]

For each fleet size, times (wall clock, best of N) a rollout and a check of
the role (rollout.yml in one batch) and of a minimal playbook that does the
same work without the role's care: copy the package and the programs (a
file already there is not compared), run the utility, fetch its record and
log (not checksummed). Every host is staged beforehand and
its adapters are reset before each run, so both flash the same adapters;
no fact cache carries over between runs.
Prints a Markdown table.
"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Loaded by path: keep the source folders free of bytecode caches.
sys.dont_write_bytecode = True
_SPEC = importlib.util.spec_from_file_location("fleet_test", os.path.join(HERE, "fleet_test.py"))
fleet_test = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(fleet_test)

MINIMAL = """
- name: Minimal rollout
  hosts: kalvo_fleet
  gather_facts: false
  vars:
    staged: "{{ kalvo_firmware_staging_dir }}/minimal"
    option: "{{ '-n' if ansible_check_mode else '-s' }}"
  tasks:
    - name: Copy the package and the programs
      ansible.builtin.copy:
        src: "{{ item.0 }}"
        dest: "{{ staged }}/{{ item.1 }}/"
        mode: preserve
        force: false
      loop: "{{ query('fileglob', kalvo_firmware_package_dir ~ '/*') | product(['package'])
                + ([kalvo_firmware_utility] + kalvo_firmware_tools) | product(['program']) }}"
      check_mode: false
    - name: Run the utility
      ansible.builtin.command:
        argv: ["{{ staged }}/program/KalvoRuZuzez", "{{ option }}", "-r", "{{ staged }}/record.json"]
        chdir: "{{ staged }}/package"
      environment: "{{ kalvo_firmware_environment }}"
      changed_when: false
      failed_when: false
      check_mode: false
    - name: Fetch the record
      ansible.builtin.fetch:
        src: "{{ staged }}/record.json"
        dest: "{{ results }}/{{ inventory_hostname }}/record.json"
        flat: true
        validate_checksum: false
      check_mode: false
    - name: Fetch the log
      ansible.builtin.fetch:
        src: "{{ kalvo_firmware_environment.SYSTEMDRIVE }}/dornsystem/log/kalvoqlflash.log"
        dest: "{{ results }}/{{ inventory_hostname }}/kalvoqlflash.log"
        flat: true
        validate_checksum: false
      check_mode: false
"""


def fleet_of(scratch, bin_folder, size):
    fleet = fleet_test.Fleet(scratch, bin_folder)
    hosts = [fleet_test.Host(f"h{i:03d}", ["4.0.8", "4.1.12"]) for i in range(size)]
    for host in hosts:
        fleet.add(host)
        minimal = fleet.path(host.name, "staging", "minimal")
        for staged, source in fleet.sources().items():
            target = os.path.join(minimal, *staged.split(os.sep)[2:])
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
        shutil.copy(fleet.state_file(host.name), os.path.join(minimal, "package"))
    inventory = fleet.inventory("overhead", {h.name: fleet.host_vars(h.name) for h in hosts})
    return fleet, hosts, inventory


def timed(ansible, fleet, hosts, command):
    for host in hosts:
        fleet.write_state(host)
        shutil.copy(
            fleet.state_file(host.name), fleet.path(host.name, "staging", "minimal", "package")
        )
    began = time.monotonic()
    completed = subprocess.run(
        command, env=ansible.environment, cwd=fleet.scratch, capture_output=True, check=False
    )
    elapsed = time.monotonic() - began
    if b'"unreachable": 0' not in completed.stdout:
        sys.exit(f"{command} failed:\n{completed.stdout.decode()[-3000:]}")
    return elapsed


def measure(bin_folder, size, repeat, kinds):
    scratch = tempfile.mkdtemp(prefix="kalvo-overhead-")
    try:
        fleet, hosts, inventory = fleet_of(scratch, bin_folder, size)
        ansible = fleet_test.Ansible(fleet)
        # No fact cache: every run starts as an administrator's first.
        ansible.environment.update(ANSIBLE_FORKS="5", ANSIBLE_CACHE_PLUGIN="memory")
        minimal = os.path.join(scratch, "minimal.yml")
        with open(minimal, "w", encoding="utf-8") as file:
            file.write(MINIMAL)
        results = os.path.join(scratch, "results")
        role = ansible.command(
            inventory, [], {"kalvo_rollout_batches": ["100%"], "kalvo_firmware_results_dir": results}
        )
        plain = ["ansible-playbook", "-i", inventory, minimal, "-e", json.dumps({"results": results})]
        figures = {}
        for kind, extra in kinds:
            role_times, plain_times = [], []
            for _ in range(repeat):
                role_times.append(timed(ansible, fleet, hosts, role + extra))
                plain_times.append(timed(ansible, fleet, hosts, plain + extra))
            figures[kind] = (min(role_times), min(plain_times))
        return figures
    finally:
        shutil.rmtree(scratch)


def main(argv):
    repeat = 3
    kinds = [("rollout", []), ("check", ["--check"])]
    if "--repeat" in argv:
        index = argv.index("--repeat")
        repeat = int(argv[index + 1])
        del argv[index : index + 2]
    if "--kind" in argv:
        index = argv.index("--kind")
        kinds = [kind for kind in kinds if kind[0] == argv[index + 1]]
        del argv[index : index + 2]
    if len(argv) < 3:
        sys.exit(__doc__)
    bin_folder = os.path.abspath(argv[1])
    print("| hosts | run | role | minimal playbook | role / minimal |")
    print("|---|---|---|---|---|")
    for size in map(int, argv[2:]):
        for kind, (role, plain) in measure(bin_folder, size, repeat, kinds).items():
            print(f"| {size} | {kind} | {role:.1f} s | {plain:.1f} s | {role / plain:.2f} |",
                  flush=True)


if __name__ == "__main__":
    main(sys.argv)
