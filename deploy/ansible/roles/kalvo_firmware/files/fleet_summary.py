#!/usr/bin/env python3
"""Fleet summary of a firmware rollout, built from the collected run results.

    fleet_summary.py <results folder>
    fleet_summary.py <results folder> -
    fleet_summary.py <results folder> --start <run id> <mode> <host,host,...>
                     [<host,host,... of the play> <batches asked, JSON>]

The results folder holds a folder per host, and in it a folder per run (one
batch of one ansible-playbook run) with the run's record (record.json), the
host's log and the role's verdict (verdict.json), as the kalvo_firmware role
collects them. --start opens a run's folders before the hosts run. With "-",
standard input gives a batch's results to store first: a JSON object that
maps host names to {"run", "verdict", "record", "verified", "earlier"},
records in base64 (empty when the run wrote none), "verified" the record of
the check after a run that flashed, "earlier" the records of earlier runs the
controller did not wait for, by run ("" when a run's record was not found).
Then writes summary.csv (a row per
adapter across every run; a host without adapters gets one row),
summary.json (the same rows by host, with each host's verdict and runs, and
the totals), summary.md and report.html into the results folder.
"""
import base64
import csv
import html
import importlib.util
import io
import json
import os
import sys
from collections import Counter
from dataclasses import dataclass, field
from datetime import datetime, timezone

HERE = os.path.dirname(os.path.abspath(__file__))
# Loaded by path: keep the source folders free of bytecode caches.
sys.dont_write_bytecode = True
_SPEC = importlib.util.spec_from_file_location(
    "kalvo_firmware", os.path.join(HERE, "..", "filter_plugins", "kalvo_firmware.py")
)
judge = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(judge)

RECORD, VERDICT, RUN, LOG = "record.json", "verdict.json", "run.json", "kalvoqlflash.log"
VERIFIED, BATCHES = "verified.json", "batches.json"
# Needing attention first: the verdicts that stop the rollout, then busy.
STATUSES = ("failed", "lost contact", "timed out", "not started", "unreachable", "busy",
            "no verdict", "pending", "changed", "ok")
PENDING = {"status": "pending", "reason": "not reached: the rollout stopped before its batch",
           "stops": False}
NO_VERDICT = {
    "status": "no verdict",
    "reason": "the controller stopped before it read this run's result;"
    " run the rollout again to collect it",
    "stops": False,
}
CSV_COLUMNS = (
    "host mac_address bus_location product version_before package_version comparison decision"
    " outcome version_after status flashes reason"
).split()
ADAPTER_HEADER = ["host", "MAC", "bus", "product", "version before", "package version",
                  "comparison", "decision", "outcome", "version after", "flashes"]


@dataclass
class Run:
    name: str
    folder: str
    verdict: dict
    record: dict = None
    verified: dict = None  # the record of the check after the run

    def file(self, name):
        return name if os.path.isfile(os.path.join(self.folder, name)) else None


@dataclass
class Host:
    name: str
    runs: list
    adapters: list = field(default_factory=list)

    @property
    def verdict(self):
        closed = [run for run in self.runs if run.verdict is not NO_VERDICT]
        return (closed or self.runs)[-1].verdict if self.runs else PENDING

    @property
    def ran(self):
        """Whether the utility ran on the host in any run (it has a record)."""
        return any(run.record for run in self.runs)

    @property
    def latest_record(self):
        records = [run.record for run in self.runs if run.record]
        return records[-1] if records else None

    @property
    def duration_ms(self):
        return sum(run.record["run"]["durationMs"] for run in self.runs if run.record)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as file:
            value = json.load(file)
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def write_file(path, data):
    """Replaces the file whole, so a reader never sees half of it."""
    temporary = path + ".tmp"
    with open(temporary, "wb") as file:
        file.write(data)
    os.replace(temporary, path)


def write_json(path, value):
    write_file(path, (json.dumps(value, indent=1) + "\n").encode())


def now():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def note_batch(results, run, **values):
    batches = read_json(os.path.join(results, BATCHES)) or {}
    batches.setdefault(run, {}).update(values)
    write_json(os.path.join(results, BATCHES), batches)


def start(results, run, mode, hosts, play_hosts="", asked="[]"):
    began = now()
    batch = [host for host in hosts.split(",") if host]
    for host in batch:
        folder = os.path.join(results, host, run)
        os.makedirs(folder, exist_ok=True)
        write_json(os.path.join(folder, RUN), {"run": run, "mode": mode, "started": began})
    note_batch(results, run, mode=mode, started=began, hosts=batch,
               play=[host for host in play_hosts.split(",") if host] or batch,
               asked=json.loads(asked or "[]"))


def store_record(folder, content, name=RECORD):
    if content:
        write_file(os.path.join(folder, name), base64.b64decode(content))


def store(results, batch):
    for run in {result["run"] for result in batch.values() if result}:
        note_batch(results, run, ended=now())
    for host, result in batch.items():
        if not result:
            continue
        for run, content in result.get("earlier", {}).items():
            folder = os.path.join(results, host, run)
            record = judge.decode_record(content)
            if record:
                store_record(folder, content)
                write_json(os.path.join(folder, VERDICT), judge.verdict(record))
            elif not os.path.isfile(os.path.join(folder, VERDICT)):
                # No record after the controller stopped: the utility never started.
                write_json(os.path.join(folder, VERDICT), {
                    "status": "not started", "stops": False,
                    "reason": f"the controller stopped before the utility ran (run {result['run']}"
                              " found no record)"})
        folder = os.path.join(results, host, result["run"])
        os.makedirs(folder, exist_ok=True)
        store_record(folder, result["record"])
        store_record(folder, result.get("verified"), VERIFIED)
        write_json(os.path.join(folder, VERDICT), result["verdict"])


def merge_adapters(runs):
    """One entry per adapter across the runs: the version before the first,
    the outcome and version after the last (as the check after a flash
    found it), and how often it was flashed."""
    adapters = {}
    for run in runs:
        reported = {a["macAddress"]: a["installedVersion"]
                    for a in (run.verified or {}).get("adapters", [])}
        for adapter in (run.record or {}).get("adapters", []):
            flashed = adapter["outcome"] == "flashed"
            after = adapter["packageVersion"] if flashed else adapter["installedVersion"]
            after = reported.get(adapter["macAddress"], after)
            entry = adapters.setdefault(
                adapter["macAddress"],
                {"before": adapter["installedVersion"] or "unknown", "flashes": 0, "ever": False},
            )
            entry.update(adapter=adapter, after=after or "unknown")
            entry["flashes"] += flashed
            entry["ever"] |= flashed
    return list(adapters.values())


def collect(results):
    hosts = []
    for name in sorted(os.listdir(results)):
        folder = os.path.join(results, name)
        if not os.path.isdir(folder):
            continue
        runs = []
        for run in sorted(os.listdir(folder)):
            run_folder = os.path.join(folder, run)
            if not os.path.isfile(os.path.join(run_folder, RUN)):
                continue
            verdict = read_json(os.path.join(run_folder, VERDICT)) or NO_VERDICT
            record = read_json(os.path.join(run_folder, RECORD))
            verified = read_json(os.path.join(run_folder, VERIFIED))
            runs.append(Run(run, run_folder, verdict, record, verified))
        if runs:
            hosts.append(Host(name, runs, merge_adapters(runs)))
    reached = {host.name for host in hosts}
    for name in rollout(results)["pending"]:
        if name not in reached:
            hosts.append(Host(name, []))
    return sorted(hosts, key=lambda host: (STATUSES.index(host.verdict["status"]), host.name))


def serial_sizes(asked, count):
    """The batch sizes Ansible's serial makes of that many hosts."""
    sizes, left, index = [], count, 0
    while left > 0 and asked:
        item = str(asked[min(index, len(asked) - 1)])
        size = (int(int(item[:-1]) / 100 * count) or 1) if item.endswith("%") else int(item)
        size = min(left, size if size > 0 else left)
        sizes.append(size)
        left -= size
        index += 1
    return sizes or [count]


def rollout(results):
    """The rollout as the batches tell it: each run's batch number and the
    batches of its play, the first and last time, and the hosts of the plays
    that no batch reached."""
    batches = read_json(os.path.join(results, BATCHES)) or {}
    played, reached, numbered = [], set(), {}
    for run, batch in sorted(batches.items()):
        play = batch.get("play") or batch.get("hosts", [])
        played += [host for host in play if host not in played]
        reached.update(batch.get("hosts", []))
        sizes = serial_sizes(batch.get("asked") or [len(play)], len(play))
        first = play.index(batch["hosts"][0]) if batch.get("hosts") and batch["hosts"][0] in play else 0
        number = next((i for i in range(len(sizes)) if first < sum(sizes[: i + 1])), 0) + 1
        numbered[run] = {"number": number, "of": len(sizes), "started": batch.get("started", ""),
                         "ended": batch.get("ended", ""), "mode": batch.get("mode", "")}
    times = [t for b in numbered.values() for t in (b["started"], b["ended"]) if t]
    latest = numbered[max(numbered)] if numbered else {}
    pending = [host for host in played if host not in reached]
    if not numbered:
        state = "no batch yet"
    elif pending:
        state = (f"stopped after batch {latest['number']} of {latest['of']}, "
                 f"{len(pending)} hosts pending")
    else:
        state = "finished"
    return {"batches": numbered, "pending": pending, "first": min(times, default=""),
            "last": max(times, default=""), "mode": latest.get("mode", ""),
            "asked": latest.get("of", 0), "reached": latest.get("number", 0), "state": state}


def decision_text(adapter):
    """Such as "flash (assumed)"; empty where the mode decides nothing."""
    decision, source = adapter["decision"], adapter["decisionSource"]
    return f"{decision} ({source})" if decision and source else decision or ""


def rows(hosts):
    for host in hosts:
        verdict = host.verdict
        common = {"host": host.name, "status": verdict["status"], "reason": verdict["reason"]}
        for entry in host.adapters:
            adapter = entry["adapter"]
            yield common | {
                "mac_address": adapter["macAddress"],
                "bus_location": adapter["busLocation"],
                "product": adapter["productName"],
                "version_before": entry["before"],
                "package_version": adapter["packageVersion"],
                "comparison": adapter["comparison"],
                "decision": decision_text(adapter),
                "outcome": "flashed" if entry["ever"] else adapter["outcome"],
                "version_after": entry["after"],
                "flashes": entry["flashes"],
            }
        if not host.adapters:
            outcome = "no-adapter" if verdict["status"] in ("ok", "changed") else verdict["status"]
            yield dict.fromkeys(CSV_COLUMNS, "") | common | {"outcome": outcome}


def csv_text(table):
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=CSV_COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(table)
    return out.getvalue()


def version_key(version):
    parts = version.split(".")
    return (0, [int(part) for part in parts]) if all(p.isdigit() for p in parts) else (1, version)


def cell(text):
    return str(text).replace("\\", "\\\\").replace("|", "\\|").replace("\n", " ")


def table(header, lines):
    text = "| " + " | ".join(header) + " |\n|" + "---|" * len(header) + "\n"
    return text + "".join("| " + " | ".join(cell(c) for c in line) + " |\n" for line in lines)


def host_line(host):
    run = (host.latest_record or {}).get("run", {})
    flashes = sum(entry["flashes"] for entry in host.adapters)
    verdict = host.verdict
    return [host.name, verdict["status"], len(host.runs), run.get("mode", ""),
            run.get("exitCode", ""), run.get("exitCodeMeaning", ""), flashes, verdict["reason"]]


def totals(hosts, table_rows):
    adapter_rows = [row for row in table_rows if row["mac_address"]]
    return {
        "statuses": Counter(host.verdict["status"] for host in hosts),
        "outcomes": Counter(row["outcome"] for row in adapter_rows),
        "before": Counter(row["version_before"] for row in adapter_rows),
        "after": Counter(row["version_after"] for row in adapter_rows),
        "adapters": len(adapter_rows),
        "flashes": sum(row["flashes"] for row in adapter_rows),
    }


def markdown_text(hosts, table_rows):
    sums = totals(hosts, table_rows)
    versions = sorted(set(sums["before"]) | set(sums["after"]), key=version_key)
    busy = [host.name for host in hosts if host.verdict["status"] == "busy"]
    sections = [
        "# Firmware rollout summary",
        f"{len(hosts)} hosts, {sums['adapters']} adapters, {sums['flashes']} flashes.",
        "## Hosts",
        table(["host", "status", "runs", "mode", "exit code", "result", "flashes", "reason"],
              [host_line(host) for host in hosts]),
        "## Adapters",
        table(ADAPTER_HEADER, [[row[c] for c in CSV_COLUMNS[:10] + ["flashes"]] for row in table_rows
                               if row["mac_address"]]),
        "## Totals",
        table(["host status", "hosts"], sorted(sums["statuses"].items())),
        table(["adapter outcome", "adapters"], sorted(sums["outcomes"].items())),
        table(["version", "adapters before", "adapters after"],
              [(v, sums["before"][v], sums["after"][v]) for v in versions]),
    ]
    if busy:
        sections += [
            "## Busy hosts",
            "Another run held the utility's run lock. Try them again later with"
            f" `--limit {','.join(busy)}`.",
        ]
    return "\n\n".join(section.rstrip("\n") for section in sections) + "\n"


# White text on each reaches a contrast ratio of 5.3 or more (WCAG AA: 4.5).
COLOURS = {"changed": "#1f63a8", "ok": "#2a7136", "busy": "#8a6100", "failed": "#b02a2a",
           "lost contact": "#8b4513", "timed out": "#7a5a00", "not started": "#75409a",
           "unreachable": "#555555", "no verdict": "#6b6b6b", "pending": "#5f6b7a"}

STYLE = """
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.2em 0 .4em}
.cards{display:flex;flex-wrap:wrap;gap:.6em}
.card{border-radius:6px;padding:.5em .9em;color:#fff;min-width:6em}
.card b{display:block;font-size:1.6em}
table{border-collapse:collapse;width:100%}th,td{border-bottom:1px solid #ddd;padding:.3em .5em;
text-align:left;vertical-align:top}th{background:#f2f2f2;cursor:pointer;user-select:none}
th[aria-sort=ascending]::after{content:" \\25B2"}th[aria-sort=descending]::after{content:" \\25BC"}
.status{display:inline-block;border-radius:4px;padding:0 .4em;color:#fff;white-space:nowrap}
.controls{margin:.5em 0;display:flex;gap:.6em;align-items:center}
tr[hidden]{display:none}svg text{font-size:12px}
dl#rollout{display:grid;grid-template-columns:max-content auto;gap:.2em 1em;margin:.5em 0}
dl#rollout dt{font-weight:600}dl#rollout dd{margin:0}
details table{width:auto}details td,details th{padding:.1em .5em;cursor:auto}
.below{color:#b02a2a;font-weight:600}
"""

SCRIPT = """
(function(){
  var table=document.getElementById('hosts'),body=table.tBodies[0];
  var rows=Array.prototype.slice.call(body.rows);
  var filter=document.createElement('input');filter.id='filter';filter.type='search';
  filter.placeholder='Filter hosts, versions, reasons';filter.setAttribute('aria-label','Filter hosts');
  var status=document.createElement('select');status.id='status-filter';
  status.setAttribute('aria-label','Show hosts with the verdict');
  ['all'].concat(JSON.parse(table.dataset.statuses)).forEach(function(s){
    var o=document.createElement('option');o.value=s;o.textContent=s;status.appendChild(o);});
  var shown=document.createElement('span');shown.id='shown';
  var controls=document.getElementById('controls');
  controls.appendChild(filter);controls.appendChild(status);controls.appendChild(shown);
  var sortColumn=-1,descending=false;
  function value(row,column){var c=row.cells[column];return c.dataset.value!==undefined?c.dataset.value:c.textContent;}
  function compare(a,b){var x=value(a,sortColumn),y=value(b,sortColumn);
    var nx=parseFloat(x),ny=parseFloat(y);
    var r=(!isNaN(nx)&&!isNaN(ny)&&String(nx)===x&&String(ny)===y)?nx-ny:x.localeCompare(y,undefined,{numeric:true});
    return descending?-r:r;}
  function apply(){
    var text=filter.value.toLowerCase(),wanted=status.value,count=0;
    if(sortColumn>=0){rows.slice().sort(compare).forEach(function(r){body.appendChild(r);});}
    Array.prototype.forEach.call(table.tHead.rows[0].cells,function(th,i){
      if(i===sortColumn)th.setAttribute('aria-sort',descending?'descending':'ascending');
      else th.removeAttribute('aria-sort');});
    rows.forEach(function(r){
      var visible=(wanted==='all'||r.dataset.status===wanted)&&
                  (!text||r.textContent.toLowerCase().indexOf(text)>=0);
      r.hidden=!visible;if(visible)count++;});
    shown.textContent=count+' of '+rows.length+' hosts shown';
    var state=[];if(wanted!=='all')state.push('status='+encodeURIComponent(wanted));
    if(text)state.push('q='+encodeURIComponent(filter.value));
    if(sortColumn>=0)state.push('sort='+sortColumn+(descending?'-':''));
    history.replaceState(null,'',state.length?'#'+state.join('&'):location.pathname);
  }
  Array.prototype.forEach.call(table.tHead.rows[0].cells,function(th,i){
    th.addEventListener('click',function(){descending=(sortColumn===i)?!descending:false;sortColumn=i;apply();});});
  filter.addEventListener('input',apply);status.addEventListener('change',apply);
  location.hash.replace(/^#/,'').split('&').forEach(function(part){
    var kv=part.split('='),v=decodeURIComponent(kv[1]||'');
    if(kv[0]==='status')status.value=v;
    if(kv[0]==='q')filter.value=v;
    if(kv[0]==='sort'){descending=/-$/.test(v);sortColumn=parseInt(v,10);}
  });
  apply();
})();
"""


def esc(text):
    return html.escape(str(text), quote=True)


def badge(status):
    return f'<span class="status" style="background:{COLOURS[status]}">{esc(status)}</span>'


def batch_chart(hosts, batches):
    """A stacked bar per batch (a run of the role), by the verdicts it gave."""
    counts_by_run = {}
    for host in hosts:
        for run in host.runs:
            counts_by_run.setdefault(run.name, Counter())[run.verdict["status"]] += 1
    width, bar, gap = 640, 22, 8
    most = max((sum(c.values()) for c in counts_by_run.values()), default=1)
    parts = []
    for index, (name, counts) in enumerate(sorted(counts_by_run.items())):
        y = index * (bar + gap)
        x = 220
        batch = batches.get(name)
        label = (f"batch {batch['number']} of {batch['of']}, {batch['started'][5:16].replace('T', ' ')}"
                 if batch else name)
        parts.append(f'<text x="0" y="{y + 15}">{esc(label)}<title>{esc(name)}</title></text>')
        for status in STATUSES:
            if counts[status]:
                w = (width - 260) * counts[status] / most
                parts.append(
                    f'<rect x="{x:.1f}" y="{y}" width="{w:.1f}" height="{bar}" '
                    f'fill="{COLOURS[status]}"><title>{esc(status)}: {counts[status]}</title></rect>'
                )
                x += w
        parts.append(f'<text x="{x + 6:.1f}" y="{y + 15}">{sum(counts.values())}</text>')
    height = max(len(counts_by_run) * (bar + gap), bar)
    return (f'<svg id="batches" width="{width}" '
            f'height="{height}" role="img" aria-label="hosts per batch">{"".join(parts)}</svg>')


def adapter_table(host):
    if not host.ran:
        return "unknown"
    lines = "".join(
        f"<tr><td>{esc(e['adapter']['macAddress'])}</td><td>{esc(e['adapter']['busLocation'])}</td>"
        f"<td>{esc(e['before'])}</td><td>{esc(e['after'])}</td>"
        f"<td>{esc('flashed' if e['ever'] else e['adapter']['outcome'])}</td><td>{e['flashes']}</td></tr>"
        for e in host.adapters)
    return (f"<details><summary>{len(host.adapters)}</summary><table><thead><tr><th>MAC</th>"
            "<th>bus</th><th>before</th><th>after</th><th>outcome</th><th>flashes</th></tr></thead>"
            f"<tbody>{lines}</tbody></table></details>")


def host_row(host):
    verdict = host.verdict
    before = sorted({e["before"] for e in host.adapters}, key=version_key)
    after = sorted({e["after"] for e in host.adapters}, key=version_key)
    links = []
    for run in host.runs:
        for name, label in ((RECORD, "record"), (LOG, "log")):
            if run.file(name):
                href = "/".join(part for part in (host.name, run.name, name))
                links.append(f'<a href="{esc(href)}">{esc(run.name)} {label}</a>')
    seconds = host.duration_ms / 1000
    duration = f"{seconds:.1f} s" if host.ran else "unknown"
    return (
        f'<tr data-status="{esc(verdict["status"])}"><td>{esc(host.name)}</td>'
        f'<td data-value="{STATUSES.index(verdict["status"])}">{badge(verdict["status"])}</td>'
        f'<td data-value="{len(host.adapters) if host.ran else -1}">{adapter_table(host)}</td>'
        f'<td>{esc(", ".join(before))}</td><td>{esc(", ".join(after))}</td>'
        f'<td data-value="{seconds:.1f}">{duration}</td>'
        f'<td>{esc(verdict["reason"])}</td><td>{"<br>".join(links)}</td></tr>'
    )


def package_facts(hosts):
    """The package version(s) and image digest(s) the records name."""
    versions, digests = set(), set()
    for host in hosts:
        for run in host.runs:
            record = run.record or {}
            versions.update(a["packageVersion"] for a in record.get("adapters", []))
            digest = (record.get("firmwareImage") or {}).get("sha256")
            if digest:
                digests.add(digest)
    return sorted(versions, key=version_key), sorted(digests)


def distribution(hosts, versions):
    """Adapters by the version they report now; those below the package's marked."""
    installed = Counter(e["after"] for host in hosts for e in host.adapters)
    newest = max(versions, key=version_key) if versions else None
    lines = []
    for version in sorted(installed, key=version_key):
        below = newest and version_key(version) < version_key(newest)
        mark = ' class="below"' if below else ""
        lines.append(f"<tr{mark}><td>{esc(version)}</td><td>{installed[version]}</td>"
                     f"<td>{'below the package' if below else ''}</td></tr>")
    return ('<table id="versions"><thead><tr><th>installed version</th><th>adapters</th><th></th>'
            f'</tr></thead><tbody>{"".join(lines)}</tbody></table>')


def html_text(hosts, table_rows, title, plan):
    sums = totals(hosts, table_rows)
    cards = "".join(
        f'<div class="card" style="background:{COLOURS[s]}"><b>{sums["statuses"][s]}</b>{esc(s)}</div>'
        for s in STATUSES if sums["statuses"][s]
    )
    statuses = json.dumps([s for s in STATUSES if sums["statuses"][s]])
    header = "".join(f"<th>{h}</th>" for h in
                     ("host", "verdict", "adapters", "versions before", "versions after",
                      "duration", "reason", "logs and records"))
    versions, digests = package_facts(hosts)
    changed_ever = sum(any(run.verdict["status"] == "changed" for run in host.runs) for host in hosts)
    never = sum(not host.ran for host in hosts)
    facts = [
        ("package version", ", ".join(versions) or "unknown"),
        ("image SHA-256", ", ".join(digests) or "unknown"),
        ("mode", plan["mode"] or "unknown"),
        ("first and last time", f"{plan['first']} to {plan['last']}" if plan["first"] else "unknown"),
        ("batches", f"{plan['reached']} of {plan['asked']} reached" if plan["asked"] else "unknown"),
        ("state", plan["state"]),
    ]
    rollout_facts = "".join(f"<dt>{esc(k)}</dt><dd>{esc(v)}</dd>" for k, v in facts)
    adapters = f"{sums['adapters']} adapters" + (f" ({never} hosts unknown)" if never else "")
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>Firmware rollout: {esc(title)}</title>
<style>{STYLE}</style></head><body>
<h1>Firmware rollout: {esc(title)}</h1>
<dl id="rollout">{rollout_facts}</dl>
<p id="totals">{len(hosts)} hosts, {changed_ever} changed in any run, {adapters}, {sums['flashes']} flashes.</p>
<div class="cards">{cards}</div>
<h2>Batches</h2>
{batch_chart(hosts, plan["batches"])}
<h2>Installed versions</h2>
{distribution(hosts, versions)}
<h2>Hosts</h2>
<p>Hosts needing attention first.</p>
<div class="controls" id="controls"></div>
<table id="hosts" data-statuses="{esc(statuses)}"><thead><tr>{header}</tr></thead>
<tbody>{"".join(host_row(host) for host in hosts)}</tbody></table>
<script>{SCRIPT}</script>
</body></html>
"""


def json_text(hosts, table_rows):
    """For CI and other programs: each host's verdict, runs and adapter rows,
    and the totals."""
    sums = totals(hosts, table_rows)
    by_host = {}
    for row in table_rows:
        by_host.setdefault(row["host"], []).append(row)
    summary = {
        "hosts": [
            {
                "host": host.name,
                "status": host.verdict["status"],
                "reason": host.verdict["reason"],
                "stops": host.verdict.get("stops", False),
                "runs": [{"run": run.name, "status": run.verdict["status"]} for run in host.runs],
                "adapters": [
                    {column: row[column] for column in CSV_COLUMNS if column not in
                     ("host", "status", "reason")}
                    for row in by_host.get(host.name, []) if row["mac_address"]
                ],
            }
            for host in hosts
        ],
        "totals": {
            "hosts": len(hosts),
            "adapters": sums["adapters"],
            "flashes": sums["flashes"],
            "statuses": dict(sorted(sums["statuses"].items())),
            "outcomes": dict(sorted(sums["outcomes"].items())),
        },
    }
    return json.dumps(summary, indent=1) + "\n"


def main(argv):
    if len(argv) in (6, 8) and argv[2] == "--start":
        start(argv[1], *argv[3:])
        return
    if len(argv) not in (2, 3) or argv[2:] not in ([], ["-"]):
        sys.exit(__doc__)
    results = argv[1]
    os.makedirs(results, exist_ok=True)
    if argv[2:]:
        store(results, json.load(sys.stdin))
    hosts = collect(results)
    table_rows = list(rows(hosts))
    write_file(os.path.join(results, "summary.csv"), csv_text(table_rows).encode())
    write_file(os.path.join(results, "summary.json"), json_text(hosts, table_rows).encode())
    write_file(os.path.join(results, "summary.md"), markdown_text(hosts, table_rows).encode())
    title = os.path.basename(os.path.abspath(results))
    write_file(os.path.join(results, "report.html"),
               html_text(hosts, table_rows, title, rollout(results)).encode())


if __name__ == "__main__":
    main(sys.argv)
