#!/usr/bin/env python3
"""An interrupt at a question whose answers come from a pipe cancels the run at once.

Runs the utility as a deployment script would, answers on a pipe that stays
open and silent, and sends SIGINT once the question is asked; for the Windows
build that is what Wine turns into a Ctrl-C event. The run must end by itself,
cancelled, without flashing.

usage: interrupt_at_piped_question.py <package folder> <program folder> [wine64]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

QUESTION = "y/n/q/c"
CANCELLED = "Firmware upgrade cancelled by User"
DEADLINE_SECONDS = 60
ENDS_WITHIN_SECONDS = 10


def read_until(stream, text, deadline):
    seen = b""
    while text.encode() not in seen:
        if time.monotonic() > deadline:
            return None
        byte = stream.read(1)
        if not byte:
            return None
        seen += byte
    return seen


def main():
    package, programs = sys.argv[1], sys.argv[2]
    wine = sys.argv[3:]
    suffix = ".exe" if wine else ""
    with tempfile.TemporaryDirectory(prefix="kalvo-piped-") as scratch:
        program_folder = os.path.join(scratch, "program")
        os.makedirs(program_folder)
        for name in ("KalvoRuZuzez", "revoziv"):
            shutil.copy2(os.path.join(programs, name + suffix), program_folder)
        work = os.path.join(scratch, "package")
        shutil.copytree(package, work)
        # Under Wine the system drive and the temporary folder are the prefix's.
        environment = dict(os.environ) if wine else dict(os.environ, SYSTEMDRIVE=scratch,
                                                          TMPDIR=scratch)

        utility = subprocess.Popen(
            wine + [os.path.join(program_folder, "KalvoRuZuzez" + suffix)],
            cwd=work, env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        deadline = time.monotonic() + DEADLINE_SECONDS
        asked = read_until(utility.stdout, QUESTION, deadline)
        if asked is None:
            utility.kill()
            sys.exit("the utility never asked its question")
        utility.send_signal(signal.SIGINT)
        try:
            rest, _ = utility.communicate(timeout=ENDS_WITHIN_SECONDS)
        except subprocess.TimeoutExpired:
            utility.stdin.close()
            rest, _ = utility.communicate()
            sys.exit("the run went on waiting for an answer after the interrupt:\n" +
                     (asked + rest).decode(errors="replace"))
        console = (asked + rest).decode(errors="replace")
        failures = []
        if CANCELLED not in console:
            failures.append("the console does not say the run was cancelled")
        if utility.returncode != 3:
            failures.append("exit code %d, expected 3" % utility.returncode)
        journal = os.path.join(work, "revoziv-journal.txt")
        with open(journal, encoding="utf-8", errors="replace") as commands:
            flashes = [line for line in commands if " -i " in line]
        if flashes:
            failures.append("the tool was asked to flash: " + "".join(flashes))
        if failures:
            sys.exit("\n".join(failures) + "\nconsole:\n" + console)
    print("cancelled at once")


if __name__ == "__main__":
    main()
