#!/usr/bin/env python3
"""Fleet summary of a firmware rollout, built from the collected run results.

    fleet_summary.py <results folder>
    fleet_summary.py <results folder> -
    fleet_summary.py <results folder> --start <run id> <mode> <host,host,...>

The results folder holds a folder per host, and in it a folder per run (one
batch of one ansible-playbook run) with the run's record (record.json), the
host's log and the role's verdict (verdict.json), as the kalvo_firmware role
collects them. --start opens a run's folders before the hosts run. With "-",
standard input gives a batch's results to store first: a JSON object that
maps host names to {"run", "verdict", "record", "verified", "earlier"},
records in base64 (empty when the run wrote none), "verified" the record of
the check after a run that flashed, "earlier" the records of earlier runs the
controller did not wait for, by run. Then writes summary.csv (a row per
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
VERIFIED = "verified.json"
STATUSES = ("changed", "ok", "busy", "failed", "lost contact", "timed out", "not started",
            "unreachable", "no verdict")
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
        return (closed or self.runs)[-1].verdict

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


def start(results, run, mode, hosts):
    began = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    for host in filter(None, hosts.split(",")):
        folder = os.path.join(results, host, run)
        os.makedirs(folder, exist_ok=True)
        write_json(os.path.join(folder, RUN), {"run": run, "mode": mode, "started": began})


def store_record(folder, content, name=RECORD):
    if content:
        write_file(os.path.join(folder, name), base64.b64decode(content))


def store(results, batch):
    for host, result in batch.items():
        if not result:
            continue
        for run, content in result.get("earlier", {}).items():
            folder = os.path.join(results, host, run)
            record = judge.decode_record(content)
            if record:
                store_record(folder, content)
                write_json(os.path.join(folder, VERDICT), judge.verdict(record))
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
    return hosts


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


COLOURS = {"changed": "#2f7fd0", "ok": "#3a9a4a", "busy": "#d0a020", "failed": "#c83a3a",
           "lost contact": "#a0522d", "timed out": "#b8860b", "not started": "#8a4fb0",
           "unreachable": "#555555", "no verdict": "#aaaaaa"}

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
"""

SCRIPT = """
(function(){
  var table=document.getElementById('hosts'),body=table.tBodies[0];
  var rows=Array.prototype.slice.call(body.rows);
  var filter=document.createElement('input');filter.id='filter';filter.type='search';
  filter.placeholder='Filter hosts, versions, reasons';
  var status=document.createElement('select');status.id='status-filter';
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


def batch_chart(hosts):
    """A stacked bar per batch (a run of the role), by the verdicts it gave."""
    batches = {}
    for host in hosts:
        for run in host.runs:
            batches.setdefault(run.name, Counter())[run.verdict["status"]] += 1
    width, bar, gap = 640, 22, 8
    most = max((sum(c.values()) for c in batches.values()), default=1)
    parts = []
    for index, (name, counts) in enumerate(sorted(batches.items())):
        y = index * (bar + gap)
        x = 220
        parts.append(f'<text x="0" y="{y + 15}">{esc(name)}</text>')
        for status in STATUSES:
            if counts[status]:
                w = (width - 260) * counts[status] / most
                parts.append(
                    f'<rect x="{x:.1f}" y="{y}" width="{w:.1f}" height="{bar}" '
                    f'fill="{COLOURS[status]}"><title>{esc(status)}: {counts[status]}</title></rect>'
                )
                x += w
        parts.append(f'<text x="{x + 6:.1f}" y="{y + 15}">{sum(counts.values())}</text>')
    height = max(len(batches) * (bar + gap), bar)
    return (f'<svg id="batches" width="{width}" '
            f'height="{height}" role="img" aria-label="hosts per batch">{"".join(parts)}</svg>')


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
    return (
        f'<tr data-status="{esc(verdict["status"])}"><td>{esc(host.name)}</td>'
        f'<td data-value="{esc(verdict["status"])}">{badge(verdict["status"])}</td>'
        f'<td>{len(host.adapters)}</td>'
        f'<td>{esc(", ".join(before))}</td><td>{esc(", ".join(after))}</td>'
        f'<td data-value="{seconds:.1f}">{seconds:.1f} s</td>'
        f'<td>{esc(verdict["reason"])}</td><td>{"<br>".join(links)}</td></tr>'
    )


def html_text(hosts, table_rows, title):
    sums = totals(hosts, table_rows)
    cards = "".join(
        f'<div class="card" style="background:{COLOURS[s]}"><b>{sums["statuses"][s]}</b>{esc(s)}</div>'
        for s in STATUSES if sums["statuses"][s]
    )
    statuses = json.dumps([s for s in STATUSES if sums["statuses"][s]])
    header = "".join(f"<th>{h}</th>" for h in
                     ("host", "verdict", "adapters", "versions before", "versions after",
                      "duration", "reason", "logs and records"))
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>Firmware rollout: {esc(title)}</title>
<style>{STYLE}</style></head><body>
<h1>Firmware rollout: {esc(title)}</h1>
<p id="totals">{len(hosts)} hosts, {sums['adapters']} adapters, {sums['flashes']} flashes.</p>
<div class="cards">{cards}</div>
<h2>Batches</h2>
{batch_chart(hosts)}
<h2>Hosts</h2>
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
    if len(argv) == 6 and argv[2] == "--start":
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
    write_file(os.path.join(results, "report.html"), html_text(hosts, table_rows, title).encode())


if __name__ == "__main__":
    main(sys.argv)
