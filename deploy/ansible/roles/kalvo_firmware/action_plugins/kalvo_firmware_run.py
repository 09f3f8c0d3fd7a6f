"""Runs the utility's checks, and waits for its asynchronous job, through
dropped connections; reads the records they write.

A flash often resets the link of the adapter being flashed, so the
connection may drop while the controller waits: a connection error is tried
again until the time limit has passed, not taken as the run's end.

With "check" ({argv, chdir, module}), runs that check-only command (it
flashes nothing, so it runs in the connection, and again when the
connection dropped) and reads "record". With "jid", waits for that job and
reads "record"; when the record shows a flashed adapter and "verify" is
given ({argv, chdir, module, record}), runs that check and reads its record.
With "prune" ({folder, keep, spare, find, file}), then removes the records
(run-*.json) of all but the "keep" newest runs and the runs in "spare" from
the folder, with those two modules: best effort, a failure changes nothing.

The result is the command's (or async_status's), with:

  record     the record's content in base64 ("" when there is none)
  verified   the record of the check after a flash, in base64 ("" when none)
  verify     that check's result (absent when it did not run)
  lost       why the controller gave up reaching the host ("" when it did not)
  timed_out  whether the job ran past its time limit (ended, or still running)
  check_only whether this was a check (nothing flashed whatever happened)

Never fails: the role's verdict judges what it returns.
"""
import base64
import json
import time

from ansible.errors import AnsibleError
from ansible.plugins.action import ActionBase

# Messages of the job wrappers that ended a job at its time limit (POSIX, Windows).
TIME_LIMIT_MESSAGES = ("Timeout exceeded", "timed out waiting for module completion")


def _flashed(content):
    try:
        record = json.loads(base64.b64decode(content))
        return any(a.get("outcome") == "flashed" for a in record.get("adapters", []))
    except (ValueError, TypeError, AttributeError):
        return False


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

    def _until(self, deadline, poll, ask, final=lambda answer: True):
        """Asks until ask() gives a final answer or the deadline passes; the
        last answer the host gave, if any."""
        last = None
        while True:
            answer = ask()
            if answer is not None:
                last = answer
                if final(answer):
                    return last
            if time.monotonic() >= deadline:
                return last
            time.sleep(poll)

    def _module(self, name, args, task_vars):
        return self._ask(
            lambda: self._execute_module(module_name=name, module_args=args, task_vars=task_vars)
        )

    def _read(self, path, deadline, poll, task_vars):
        read = self._until(
            deadline, poll, lambda: self._module("ansible.builtin.slurp", {"src": path}, task_vars)
        )
        return read.get("content", "") if read and not read.get("failed") else ""

    def _check(self, check, record, deadline, poll, task_vars):
        """Runs a check-only command; its result and record."""
        args = {"argv": check["argv"], "chdir": check["chdir"]}
        ran = self._until(deadline, poll, lambda: self._module(check["module"], args, task_vars))
        if ran is None:
            return {}, ""
        ran["finished"] = 1
        return ran, self._read(record, deadline, poll, task_vars)

    def _job(self, jid, deadline, poll, task_vars):
        """The job's last status, once it ended or at the deadline."""
        async_dir = []

        def status():
            if not async_dir:
                expanded = self._ask(lambda: self._remote_expand_user(
                    self.get_shell_option("async_dir", default="~/.ansible_async")))
                if expanded is None:
                    return None
                async_dir.append(expanded)
            return self._module("ansible.legacy.async_status",
                                {"jid": jid, "mode": "status", "_async_dir": async_dir[0]},
                                task_vars)

        def ended(answer):
            return bool(int(answer.get("finished", 0)) or answer.get("failed"))

        job = self._until(deadline, poll, status, ended) or {}
        job["finished"] = int(ended(job)) if job else 0
        return job

    def _prune(self, prune, task_vars):
        """Removes the records of older runs; the paths removed."""
        found = self._module(prune["find"], {"paths": prune["folder"], "patterns": "run-*.json"},
                             task_vars)
        runs = {}
        for file in (found or {}).get("files", []):
            name = file["path"].replace("\\", "/").rsplit("/", 1)[-1][len("run-"):-len(".json")]
            for suffix in ("-before", "-after"):
                name = name[: -len(suffix)] if name.endswith(suffix) else name
            runs.setdefault(name, []).append(file["path"])
        # Run ids begin with their UTC start time: they sort by age.
        kept = set(sorted(runs)[-int(prune["keep"]):]) | set(prune.get("spare", []))
        removed = []
        for run in sorted(set(runs) - kept):
            for path in runs[run]:
                answer = self._module(prune["file"], {"path": path, "state": "absent"}, task_vars)
                if answer is not None and not answer.get("failed"):
                    removed.append(path)
        return removed

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        poll = max(1, int(args["poll"]))
        # A job's wrapper ends it at its limit; the grace lets its last word arrive.
        deadline = time.monotonic() + int(args["limit"]) + 2 * poll + 10
        self._lost = ""
        if args.get("check"):
            ran, record = self._check(args["check"], args["record"], deadline, poll, task_vars)
        else:
            ran = self._job(args["jid"], deadline, poll, task_vars)
            record = self._read(args["record"], deadline, poll, task_vars) if ran.get("finished") else ""
        result.update(ran)
        result.update(finished=int(ran.get("finished", 0)), record=record, verified="",
                      check_only=bool(args.get("check")), changed=False, failed=False)
        timed_out = not self._lost and (
            not ran.get("finished") or ran.get("msg") in TIME_LIMIT_MESSAGES)
        verify = args.get("verify")
        if verify and record and not self._lost and _flashed(record):
            checked, verified = self._check(
                verify, verify["record"], time.monotonic() + int(verify["limit"]), poll, task_vars)
            result["verify"] = checked | {"lost": self._lost}
            result["verified"] = verified
        result.update(lost=self._lost, timed_out=timed_out)
        if args.get("prune") and not self._lost:
            result["pruned"] = self._prune(args["prune"], task_vars)
            self._lost = ""
        result.pop("unreachable", None)
        if not self._lost:
            self._ask(lambda: self._remove_tmp_path(self._connection._shell.tmpdir))
        return result
