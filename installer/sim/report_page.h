// The page of report.html around its data: styles and plain JavaScript, all inline, so that the
// file opens from a disk or a mail with no network. The data is a JSON element between the two
// halves; the script reads it and builds the counts, the chart of outcomes, the table (sorted by
// a click on a column's head, filtered by the box above it) and each PC's plan (a click on its
// row). Every text from a capture is put in as text, never as markup.
#pragma once

namespace fleet {

// The script finds its places by the ids in this markup (request, counts, chart, filter, shown,
// plan, pcs), and each data-key must be the name of a member of the objects the script builds per
// PC, since a click sorts by that member. The table's body stays empty until the script fills it.
// The policy blocks everything but inline styles and scripts, so an image, font or script from
// elsewhere would not load. The text stops inside the body, where ReportWriter::Write puts the
// data element. The raw string lets CSS escapes such as \25B2 through unchanged.
inline constexpr const char* kReportPageHead = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>lodestar64-sim fleet report</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; }
code { background: #f2f2f2; padding: 0 .2em; }
#counts { display: flex; flex-wrap: wrap; gap: 1em; margin: 1em 0; }
#counts div { border: 1px solid #ccc; border-radius: 4px; padding: .5em 1em; }
#counts b { display: block; font-size: 1.5em; }
#chart { margin: 1em 0; max-width: 40em; }
.bar { display: flex; align-items: center; margin: .2em 0; }
.bar span.label { width: 10em; }
.bar span.fill { display: inline-block; height: 1em; background: #4a7; margin-right: .5em; }
.bar.bad span.fill { background: #c44; }
.bar.warn span.fill { background: #d93; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: .2em .5em; text-align: left; }
th { background: #eee; cursor: pointer; user-select: none; }
th.asc::after { content: " \25B2"; }
th.desc::after { content: " \25BC"; }
tbody tr { cursor: pointer; }
tbody tr:hover { background: #f5f5ff; }
tbody tr.chosen { background: #dde6ff; }
td.num { text-align: right; }
#plan { border: 1px solid #99a; padding: .5em 1em; margin: 1em 0; background: #fafaff; }
#plan[hidden] { display: none; }
</style>
</head>
<body>
<h1>Fleet report</h1>
<p>Request: <code id="request"></code></p>
<div id="counts"></div>
<div id="chart"></div>
<p><label>Filter: <input id="filter" type="search" placeholder="name, outcome or instance ID"></label>
<span id="shown"></span></p>
<div id="plan" hidden></div>
<table id="pcs">
<thead><tr>
<th data-key="name">PC</th><th data-key="outcome">Outcome</th><th data-key="devices">Devices removed</th>
<th data-key="infs">INF copies deleted</th><th data-key="tools">Tools started</th>
<th data-key="restart">Restart needed</th><th data-key="errors">Errors</th>
</tr></thead>
<tbody></tbody>
</table>
)page";

// Runs as soon as the browser reaches it, so the fleet-data element must come before it. Each PC
// is flattened once into sortable values and a lower-case search text; render() then rebuilds the
// rows at every filter or sort change. The filter matches any part of the search text but only a
// whole outcome, so "exit 1" does not bring up "exit 10" by its outcome. Ties sort by name,
// upwards in both directions. A bar is 300 px times its share, at least 1: 3 of 4 PCs give 225, 1
// of 1000 gives 1.
inline constexpr const char* kReportPageTail = R"page(<script>
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("fleet-data").textContent);
  const pcs = data.pcs.map(function (pc) {
    return {
      pc: pc,
      name: pc.name,
      outcome: pc.status === "replayed" ? "exit " + pc.exit_code : pc.status,
      devices: pc.devices_removed.length,
      infs: pc.inf_copies_deleted.length,
      tools: pc.tools_started.length,
      restart: pc.restart_needed ? "yes" : "no",
      errors: pc.errors.length,
      text: (pc.name + " " + pc.status + " " + pc.reason + " " +
             pc.devices_removed.map(function (d) { return d.instance_id + " " + d.name; }).join(" ")).toLowerCase()
    };
  });
  function element(tag, text, className) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = String(text);
    if (className) e.className = className;
    return e;
  }
  document.getElementById("request").textContent = data.arguments.join(" ");

  const totals = data.totals;
  const counts = document.getElementById("counts");
  [["PCs", totals.captures], ["replayed", totals.replayed], ["not replayed", totals.not_replayed],
   ["restart needed", totals.restart_needed], ["devices removed", totals.devices_removed],
   ["INF copies deleted", totals.inf_copies_deleted], ["tools started", totals.tools_started],
   ["errors", totals.errors]].forEach(function (pair) {
    const box = element("div", pair[0]);
    box.insertBefore(element("b", pair[1]), box.firstChild);
    counts.appendChild(box);
  });

  // One bar per outcome: each exit code, then what was not replayed.
  const outcomes = {};
  pcs.forEach(function (p) { outcomes[p.outcome] = (outcomes[p.outcome] || 0) + 1; });
  const chart = document.getElementById("chart");
  Object.keys(outcomes).sort().forEach(function (outcome) {
    const bar = element("div", undefined,
                        "bar" + (outcome === "exit 0" ? "" : outcome.startsWith("exit") ? " warn" : " bad"));
    bar.appendChild(element("span", outcome, "label"));
    const fill = element("span", undefined, "fill");
    fill.style.width = Math.max(1, Math.round(300 * outcomes[outcome] / pcs.length)) + "px";
    bar.appendChild(fill);
    bar.appendChild(element("span", outcomes[outcome]));
    chart.appendChild(bar);
  });

  const body = document.querySelector("#pcs tbody");
  const filter = document.getElementById("filter");
  const plan = document.getElementById("plan");
  let sortKey = "name", sortDown = false, chosen = null;

  function showPlan(p, row) {
    if (chosen) chosen.classList.remove("chosen");
    chosen = row;
    row.classList.add("chosen");
    plan.replaceChildren();
    plan.hidden = false;
    const pc = p.pc;
    plan.appendChild(element("h2", pc.name));
    plan.appendChild(element("p", pc.status === "replayed"
        ? "Exit code " + pc.exit_code + (pc.restart_needed ? "; DPInst asks for a restart" : "; no restart needed")
        : "Not replayed (" + pc.status + "): " + pc.reason));
    function list(title, items, text) {
      plan.appendChild(element("h3", title + ": " + items.length));
      if (!items.length) return;
      const ul = element("ul");
      items.forEach(function (item) { ul.appendChild(element("li", text(item))); });
      plan.appendChild(ul);
    }
    list("Devices removed", pc.devices_removed, function (d) {
      return (d.name ? d.name + "  " : "") + d.instance_id + " (" + d.step + ")";
    });
    list("INF copies deleted", pc.inf_copies_deleted, function (f) {
      return f.path + " by " + f.by + " (" + f.step + ")";
    });
    list("Tools started", pc.tools_started, function (t) {
      return "exit " + t.exit_code + "  " + t.command_line + " (" + t.step + ")";
    });
    list("Registry values deleted", pc.registry_values_deleted, function (v) {
      return v.value + " (" + v.step + ")";
    });
    list("Errors", pc.errors, function (e) { return e; });
  }

  function render() {
    const words = filter.value.trim().toLowerCase();
    const shown = pcs.filter(function (p) { return !words || p.text.indexOf(words) >= 0 || p.outcome === words; });
    shown.sort(function (a, b) {
      const x = a[sortKey], y = b[sortKey];
      const order = typeof x === "number" ? x - y : (x < y ? -1 : x > y ? 1 : 0);
      return (sortDown ? -order : order) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
    });
    const rows = document.createDocumentFragment();
    shown.forEach(function (p) {
      const row = element("tr");
      row.dataset.name = p.name;
      row.appendChild(element("td", p.name));
      row.appendChild(element("td", p.outcome));
      ["devices", "infs", "tools"].forEach(function (key) { row.appendChild(element("td", p[key], "num")); });
      row.appendChild(element("td", p.restart));
      row.appendChild(element("td", p.errors, "num"));
      row.addEventListener("click", function () { showPlan(p, row); });
      rows.appendChild(row);
    });
    body.replaceChildren(rows);
    document.getElementById("shown").textContent = shown.length + " of " + pcs.length + " PCs";
    document.querySelectorAll("#pcs th").forEach(function (th) {
      th.classList.toggle("asc", th.dataset.key === sortKey && !sortDown);
      th.classList.toggle("desc", th.dataset.key === sortKey && sortDown);
    });
  }
  document.querySelectorAll("#pcs th").forEach(function (th) {
    th.addEventListener("click", function () {
      sortDown = th.dataset.key === sortKey ? !sortDown : false;
      sortKey = th.dataset.key;
      render();
    });
  });
  filter.addEventListener("input", render);
  render();
})();
</script>
</body>
</html>
)page";

}  // namespace fleet
