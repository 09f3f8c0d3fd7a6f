"""Runs the utility's checks, waits for its asynchronous job through dropped
connections, reads the records they write, and collects what a host's run
left behind.

Everything is asked of the host through the connection's own shell (a POSIX
shell, or PowerShell on Windows), a command each: a module would cost a
Python or PowerShell start on the host for every poll and every file read.

A flash often resets the link of the adapter being flashed, so the
connection may drop while the controller waits: a connection error is tried
again until the time limit has passed, not taken as the run's end.

With "check" ({argv, chdir}), runs that check-only command (it flashes
nothing, so it runs in the connection, and again when the connection
dropped) and reads "record". With "jid", waits for that job, asking again a
quarter second after the start and then twice as long each time up to
"poll", and reads "record"; when the record shows a flashed adapter and
"verify" is given ({argv, chdir, record, limit}), runs that check and reads
its record. With "prune" ({folder, keep, spare}), then removes the records
(run-*.json) of all but the "keep" newest runs and the runs in "spare" from
the folder: best effort, a failure changes nothing.

The result is the command's (or the job's, as async_status gives it), with:

  record     the record's content in base64 ("" when there is none)
  verified   the record of the check after a flash, in base64 ("" when none)
  verify     that check's result (absent when it did not run)
  lost       why the controller gave up reaching the host ("" when it did not)
  timed_out  whether the job ran past its time limit (ended, or still running)
  check_only whether this was a check (nothing flashed whatever happened)

With "collect" ({log, dest, folder, earlier}), copies the log to the
controller's file "dest" and reads the records of the earlier runs (their
ids) from the folder, once each; the result's "earlier" holds each record
the host answered for (base64, "" when it has none), and "log" whether the
log came.

Never fails: the role's verdict judges what it returns.
"""
import base64
import json
import os
import shlex
import time

from ansible.errors import AnsibleError
from ansible.plugins.action import ActionBase

# Messages of the job wrappers that ended a job at its time limit (POSIX, Windows).
TIME_LIMIT_MESSAGES = ("Timeout exceeded", "timed out waiting for module completion")
# The shells' exit code for a program they could not start.
NOT_STARTED = 127
# A read's exit codes besides 0: no such file (od's for any error), or one
# that cannot be read now (PowerShell's, for a file another process holds).
MISSING = 1
UNREADABLE = 2
FIRST_PAUSE = 0.25


class _Sh:
    """Commands for a POSIX shell; a file comes back in hexadecimal, which a
    terminal leaves as it is (Ansible gives a command run with become over
    SSH one, which would turn each line feed into a carriage return and a
    line feed)."""

    @staticmethod
    def read(path, expand=False):
        return f"od -A n -v -t x1 -- {shlex.quote(path)}"

    @staticmethod
    def decode(output):
        return bytes.fromhex("".join(output.split()))

    @staticmethod
    def run(argv, chdir, environment):
        # Each assignment is one quoted word: a name that is none is refused, never
        # run; "command" keeps that refusal from ending the shell before its exit.
        exports = "".join(f" && command export {shlex.quote(f'{name}={value}')}"
                          for name, value in environment.items())
        # 126 and 127 are the shell's own: the program could not be started.
        return (f"cd -- {shlex.quote(chdir)}{exports} || exit {NOT_STARTED}; "
                f"{' '.join(map(shlex.quote, argv))}")

    @staticmethod
    def started(rc):
        return rc not in (126, NOT_STARTED)

    @staticmethod
    def listing(folder, pattern):
        return (f"cd -- {shlex.quote(folder)} || exit 0; "
                f"for f in {pattern}; do [ -f \"$f\" ] && printf '%s\\n' \"$f\"; done; exit 0")

    @staticmethod
    def remove(paths):
        return "rm -f -- " + " ".join(map(shlex.quote, paths))


def _ps(text):
    """A PowerShell string literal: it reads every kind of single quote as one."""
    for quote in "'\u2018\u2019\u201a\u201b":
        text = text.replace(quote, quote * 2)
    return f"'{text}'"


def _ps_fail(code):
    return f"catch {{ [Console]::Error.WriteLine($_.Exception.Message); exit {code} }}"


class _PowerShell:
    """Commands for PowerShell on Windows; a file comes back in base64."""

    @staticmethod
    def read(path, expand=False):
        literal = f"[Environment]::ExpandEnvironmentVariables({_ps(path)})" if expand else _ps(path)
        # Shared for writing and deletion: a file its writer holds open reads as it stands.
        return "\n".join([
            f"$path = {literal}",
            f"if (-not [IO.File]::Exists($path)) {{ exit {MISSING} }}",
            "try { $file = [IO.File]::Open($path, 'Open', 'Read', 'ReadWrite, Delete')",
            "  try { $bytes = New-Object IO.MemoryStream; $file.CopyTo($bytes) }",
            "  finally { $file.Dispose() }",
            "  [Console]::Out.Write([Convert]::ToBase64String($bytes.ToArray())) }",
            _ps_fail(UNREADABLE)])

    @staticmethod
    def decode(output):
        return base64.b64decode(output.strip())

    @staticmethod
    def run(argv, chdir, environment):
        lines = [f"try {{ Set-Location -LiteralPath {_ps(chdir)} -ErrorAction Stop }} "
                 f"{_ps_fail(NOT_STARTED)}"]
        lines += [f"[Environment]::SetEnvironmentVariable({_ps(str(name))}, {_ps(str(value))})"
                  for name, value in environment.items()]
        lines.append(f"try {{ & {' '.join(map(_ps, argv))} }} {_ps_fail(NOT_STARTED)}")
        lines.append("exit $LASTEXITCODE")
        return "\n".join(lines)

    @staticmethod
    def started(rc):
        return rc != NOT_STARTED

    @staticmethod
    def listing(folder, pattern):
        return (f"Get-ChildItem -LiteralPath {_ps(folder)} -Filter {_ps(pattern)} -File "
                "-ErrorAction SilentlyContinue | ForEach-Object { $_.Name }")

    @staticmethod
    def remove(paths):
        return (f"Remove-Item -LiteralPath {', '.join(map(_ps, paths))} -Force "
                "-ErrorAction SilentlyContinue")


def _flashed(content):
    try:
        record = json.loads(base64.b64decode(content))
        return any(a.get("outcome") == "flashed" for a in record.get("adapters", []))
    except (ValueError, TypeError, AttributeError):
        return False


def _kept(content):
    """A file's content as the role keeps a record: base64, "" for none."""
    return base64.b64encode(content).decode("ascii") if content else ""


def _job_status(jid, content):
    """The job's status from its job file, by async_status's rules: a file
    not written yet, or half written, is a running job."""
    if content is None:
        return {"failed": True, "msg": "could not find job", "ansible_job_id": jid,
                "started": 1, "finished": 1}
    try:
        data = json.loads(content)
    except ValueError:
        data = None
    if not isinstance(data, dict) or not data:
        return {"ansible_job_id": jid, "started": 1, "finished": 0}
    if "started" not in data:
        data.update(finished=1, ansible_job_id=jid)
    else:
        data.setdefault("finished", 0)
    return data


def _run_id(name):
    """The run a record's file name belongs to: run-<id>[-before|-after].json."""
    run = name[len("run-"):-len(".json")]
    for suffix in ("-before", "-after"):
        if run.endswith(suffix):
            return run[: -len(suffix)]
    return run


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _requires_connection = True

    def _ask(self, call):
        """What call returns, or None when the host cannot be reached."""
        try:
            answer = call()
        except AnsibleError as error:
            self._lost = str(error) or type(error).__name__
            try:
                self._connection.close()
            except Exception:  # noqa: BLE001 -- a dead link may fail to close; the next call reconnects
                pass
            return None
        self._lost = ""
        return answer

    def _shell(self, command):
        """The command's rc, stdout and stderr on the host, or None. What it
        says is text to show: a byte that is not UTF-8 is replaced."""
        return self._ask(lambda: self._low_level_execute_command(command, encoding_errors="replace"))

    def _until(self, deadline, poll, ask, final=lambda answer: True):
        """Asks until ask() gives a final answer or the deadline passes; the
        last answer the host gave, if any. Asks again soon at first, then
        less often; after a connection error, once per poll."""
        last = None
        pause = min(FIRST_PAUSE, poll)
        while True:
            answer = ask()
            if answer is not None:
                last = answer
                if final(answer):
                    return last
            if time.monotonic() >= deadline:
                return last
            time.sleep(pause if answer is not None else poll)
            pause = min(2 * pause, poll)

    def _content(self, path, expand=False):
        """The file's bytes (none for one that cannot be read now: a job file
        being written reads as a running job); False for a file the host has
        not; None when the host cannot be reached."""
        done = self._shell(self._commands.read(path, expand))
        if done is None:
            return None
        if done["rc"] == MISSING:
            return False
        try:
            return self._commands.decode(done["stdout"]) if done["rc"] == 0 else b""
        except ValueError:
            return b""

    def _read(self, path, deadline, poll):
        content = self._until(deadline, poll, lambda: self._content(path))
        return _kept(content)

    def _check(self, check, record, deadline, poll):
        """Runs a check-only command; its result and record."""
        command = self._commands.run(check["argv"], check["chdir"], self._environment())
        done = self._until(deadline, poll, lambda: self._shell(command))
        if done is None:
            return {}, ""
        ran = {"cmd": check["argv"], "rc": done["rc"], "stdout": done["stdout"],
               "stderr": done["stderr"], "finished": 1}
        if not self._commands.started(done["rc"]):
            # Over a terminal (become over SSH) the shell's error comes on stdout,
            # and stderr holds what ssh says.
            said = f"{done['stdout']} {done['stderr']}"
            ran["msg"] = " ".join(said.split()) or f"exit code {done['rc']}"
        elif done["rc"]:
            ran["msg"] = "non-zero return code"
        return ran, self._read(record, deadline, poll)

    def _environment(self):
        environment = {}
        self._compute_environment_string(environment)
        return environment

    def _job(self, jid, deadline, poll):
        """The job's last status, once it ended or at the deadline."""
        job_file = []

        def status():
            if not job_file:
                folder = self._ask(lambda: self._remote_expand_user(
                    self.get_shell_option("async_dir", default="~/.ansible_async")))
                if folder is None:
                    return None
                job_file.append(self._connection._shell.join_path(folder, jid))
            content = self._content(job_file[0], expand=True)
            if content is None:
                return None
            # PowerShell may write it with a byte order mark, or in the ANSI code page.
            text = content.decode("utf-8-sig", "replace") if content is not False else None
            return _job_status(jid, text)

        def ended(answer):
            return bool(int(answer.get("finished", 0)) or answer.get("failed"))

        job = self._until(deadline, poll, status, ended) or {}
        job["finished"] = int(ended(job)) if job else 0
        return job

    def _prune(self, prune):
        """Removes the records of older runs; the paths removed."""
        folder = prune["folder"]
        listed = self._shell(self._commands.listing(folder, "run-*.json"))
        runs = {}
        for name in (listed or {}).get("stdout", "").splitlines():
            if name.startswith("run-") and name.endswith(".json"):
                path = self._connection._shell.join_path(folder, name)
                runs.setdefault(_run_id(name), []).append(path)
        # Run ids begin with their UTC start time: they sort by age.
        kept = set(sorted(runs)[-int(prune["keep"]):]) | set(prune.get("spare", []))
        old = [path for run in sorted(set(runs) - kept) for path in runs[run]]
        if not old:
            return []
        removed = self._shell(self._commands.remove(old))
        return old if removed is not None and removed["rc"] == 0 else []

    def _collect(self, collect):
        """The log copied to the controller, and the earlier runs' records."""
        earlier = {}
        for run in collect.get("earlier", []):
            path = self._connection._shell.join_path(collect["folder"], f"run-{run}.json")
            content = self._content(path)
            if content is None:
                break
            earlier[run] = _kept(content)
        # Read as the records are, not transferred: a transfer would not be made
        # as the become user, who may be the only one allowed to read the log.
        log = self._content(collect["log"]) if not self._lost else None
        if log:
            dest = collect["dest"]
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            with open(dest + ".part", "wb") as file:
                file.write(log)
            os.replace(dest + ".part", dest)
        return {"earlier": earlier, "log": bool(log)}

    def _wait(self, args, poll):
        # A job's wrapper ends it at its limit; the grace lets its last word arrive.
        deadline = time.monotonic() + int(args["limit"]) + 2 * poll + 10
        if args.get("check"):
            ran, record = self._check(args["check"], args["record"], deadline, poll)
        else:
            ran = self._job(args["jid"], deadline, poll)
            record = self._read(args["record"], deadline, poll) if ran.get("finished") else ""
        result = dict(ran)
        result.update(finished=int(ran.get("finished", 0)), record=record, verified="",
                      check_only=bool(args.get("check")))
        timed_out = not self._lost and (
            not ran.get("finished") or ran.get("msg") in TIME_LIMIT_MESSAGES)
        verify = args.get("verify")
        if verify and record and not self._lost and _flashed(record):
            checked, verified = self._check(
                verify, verify["record"], time.monotonic() + int(verify["limit"]), poll)
            result["verify"] = checked | {"lost": self._lost}
            result["verified"] = verified
        result.update(lost=self._lost, timed_out=timed_out)
        if args.get("prune") and not self._lost:
            result["pruned"] = self._prune(args["prune"])
        return result

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        self._lost = ""
        windows = getattr(self._connection._shell, "_IS_WINDOWS", False)
        self._commands = _PowerShell if windows else _Sh
        if args.get("collect"):
            result.update(self._collect(args["collect"]))
        else:
            result.update(self._wait(args, max(1, int(args["poll"]))))
        result.update(changed=False, failed=False)
        result.pop("unreachable", None)
        return result
