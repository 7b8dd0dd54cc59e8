// The receiver's web page: the programme on screen, now and next of a
// favourite list, the channel tree, the recordings, disk, clock and power,
// and an SQL console. Every panel asks /cgi-bin/request for one answer.
//
// Everything an answer holds (channel and file names, SQL results) is data
// from the receiver's databases and disk, which other programs write: it
// reaches the page only as text (textContent, attribute values the page
// checks), never as markup or script.
"use strict";

const REQUEST = "/cgi-bin/request?";
// Downloads a recording as an MPEG program stream: ?NAME[&audio]&key=KEY.
const RECORDING = "/cgi-bin/recording?";

// ---- Talking to request -------------------------------------------------

// The answer's items as plain objects: {element, attributes and children by
// name, tree: [nested items]}. JSON answers come that way; XML answers (from
// a web server that passes the CGI no Accept header) are turned into the
// same shape, their values as strings.
function xmlItems(root) {
  return Array.from(root.children).map((el) => {
    // No prototype: a column may be called anything, "__proto__" too.
    const o = Object.create(null);
    o.element = el.tagName;
    for (const a of el.attributes) o[a.name] = a.value;
    const kids = Array.from(el.children);
    const nested = kids.filter((c) => c.tagName === "tree");
    for (const c of kids) if (c.tagName !== "tree") o[c.tagName] = c.textContent;
    if (nested.length) o.tree = xmlItems({ children: nested });
    return o;
  });
}

// "ERROR: message" of a failed request, when the text holds one.
function errorLine(text) {
  const m = /ERROR: ([^\r\n]*)/.exec(text);
  return m ? m[1] : null;
}

// Fetches one URL of request and gives its items. A failure becomes the
// rejection with the command's own message: the "error" member of a JSON
// answer, the ERROR line of an XML one, the text of an answer that is
// neither (a refusal, a server error), or, for a failure before the header
// (no database), the line that the web server took for a header "ERROR".
async function fetchItems(url, write) {
  const headers = { Accept: "application/json" };
  // The sign a script gives that it comes from this page; a page of another
  // origin cannot send it.
  if (write) headers["X-Requested-With"] = "XMLHttpRequest";
  const resp = await fetch(url, { cache: "no-store", headers, credentials: "same-origin" });
  const text = await resp.text();
  const early = resp.headers.get("ERROR");
  if (early) throw new Error(early);
  const type = (resp.headers.get("Content-Type") || "").split(";")[0].trim().toLowerCase();
  if (resp.ok && type === "application/json") {
    let doc;
    try {
      doc = JSON.parse(text);
    } catch (e) {
      throw new Error(errorLine(text) || "the answer is not valid JSON");
    }
    if (doc && typeof doc.error === "string") throw new Error(doc.error);
    if (!doc || !Array.isArray(doc.tree)) throw new Error("the answer holds no tree");
    return doc.tree;
  }
  if (resp.ok && (type === "text/xml" || type === "application/xml")) {
    const doc = new DOMParser().parseFromString(text, "application/xml");
    if (doc.getElementsByTagName("parsererror").length) {
      throw new Error(errorLine(text) || "the answer is not well-formed XML");
    }
    return xmlItems(doc.documentElement);
  }
  const said = type === "text/html" ? "" : text.trim();
  throw new Error(errorLine(said) || said.split("\n")[0] ||
    "HTTP " + resp.status + " " + resp.statusText);
}

// The receiver's page key, fetched once and kept in memory only: the sign,
// which no other page can read, that SQL, POWER and downloads come from this
// page. `again` drops the one held (the receiver refused it as out of date).
let keyPromise = null;
function pageKey(again) {
  if (again || !keyPromise) {
    keyPromise = fetchItems(REQUEST + "PAGEKEY:", false).then((items) => {
      const key = str((items.find((i) => i.element === "pagekey") || {}).key);
      if (!/^[0-9a-f]{32}$/.test(key)) throw new Error("the receiver gave no page key");
      return key;
    });
    keyPromise.catch(() => { keyPromise = null; });
  }
  return keyPromise;
}

// Runs one command text ("KEYWORD:argument", several separated by ';');
// the text is escaped for the URL and request turns the escapes back. SQL
// and POWER change the receiver: they carry the page key, fetched again
// and tried once more when the receiver says it is out of date (a new key
// file); refused so, nothing of the text ran.
async function command(text) {
  const acts = /(^|;)\s*(sql|power)/i.test(text);
  if (!acts) return fetchItems(REQUEST + encodeURIComponent(text), false);
  const send = async (again) =>
    fetchItems(REQUEST + encodeURIComponent("KEY:" + await pageKey(again) + ";" + text), true);
  try {
    return await send(false);
  } catch (e) {
    if (!/page key is out of date/.test(e.message)) throw e;
    return send(true);
  }
}

const str = (v) => (v === null || v === undefined ? "" : String(v));
// A whole number written as digits, or NaN: ids and times from the answers.
const int = (v) => (/^-?\d+$/.test(str(v)) ? Number(v) : NaN);

function make(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") el.className = v;
    else el.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) el.append(c);
  return el;
}

function errorBox(err) {
  return make("div", { class: "error", role: "alert" }, String((err && err.message) || err));
}

// ---- Asking first -------------------------------------------------------

// Shows the dialog and resolves true when the owner confirms. Cancel is
// the default: Escape and Enter on the focused Cancel both refuse.
function confirmAction(title, text, ok, detail) {
  const dlg = document.getElementById("confirm");
  document.getElementById("confirm-title").textContent = title;
  document.getElementById("confirm-text").textContent = text;
  const pre = document.getElementById("confirm-detail");
  pre.textContent = detail || "";
  pre.hidden = !detail;
  document.getElementById("confirm-ok").textContent = ok;
  return new Promise((resolve) => {
    dlg.addEventListener("close", () => resolve(dlg.returnValue === "ok"), { once: true });
    dlg.returnValue = "cancel";
    dlg.showModal();
    document.getElementById("confirm-cancel").focus();
  });
}

// ---- Formatting ---------------------------------------------------------

// The receiver's time zone offset in minutes east of UTC (TIMEINFO); dates
// are shown in the receiver's local time, whatever the browser's zone.
let tzOffset = 0;
let clockSkew = 0;  // receiver clock minus browser clock, in seconds

const pad = (n) => String(n).padStart(2, "0");
const receiverDate = (epoch) => new Date((Number(epoch) + tzOffset * 60) * 1000);

function formatDateTime(epoch) {
  const d = receiverDate(epoch);
  return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate()) +
    " " + pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes());
}

function formatTime(epoch) {
  const d = receiverDate(epoch);
  return pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes());
}

function formatZone(minutes) {
  const m = Math.abs(minutes);
  return "UTC" + (minutes < 0 ? "-" : "+") + pad(Math.floor(m / 60)) + ":" + pad(m % 60);
}

// Sizes in binary units, as a disk's owner counts them: 734.0 MiB, 6.3 GiB.
function formatSize(bytes) {
  let n = Number(bytes);
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
  return (u === 0 ? String(n) : n.toFixed(1)) + " " + units[u];
}

function formatDuration(seconds) {
  const s = Number(seconds);
  return Math.floor(s / 3600) + ":" + pad(Math.floor(s / 60) % 60) + ":" + pad(s % 60);
}

const nowOnReceiver = () => Math.floor(Date.now() / 1000) + clockSkew;

// One programme: its times, title, and while it runs, how far it is.
function eventView(start, end, title, now, stories) {
  const div = make("div", { class: "event" },
    make("span", { class: "when" }, formatTime(start) + "–" + formatTime(end)), " ",
    make("span", { class: "title" }, title || "(no title)"));
  if (start <= now && now < end) {
    div.classList.add("running");
    const pct = Math.round(100 * (now - start) / (end - start));
    div.append(make("progress", { max: "100", value: String(pct),
      "aria-label": (title || "programme") + ": " + pct + "% shown" }));
  }
  for (const t of stories || []) if (t) div.append(make("div", { class: "story" }, t));
  return div;
}

// ---- Channel tree -------------------------------------------------------

// Icons are the answer's names for them (img/tv_enc.gif and so on), drawn
// by the page: it carries no images and may live anywhere in the web root.
// The badge is for the eye; the same words follow the name for a screen
// reader.
function badge(icon) {
  const m = /(?:^|\/)(tv|radio)_(fta|enc)\.gif$/.exec(str(icon));
  if (!m) return [];
  const enc = m[2] === "enc";
  const said = (m[1] === "tv" ? "TV" : "Radio") + (enc ? ", encrypted" : ", free to air");
  return [make("span", { class: "badge " + m[1] + (enc ? " enc" : ""), title: said,
    "aria-hidden": "true" }, m[1] === "tv" ? "TV" : "R"),
  make("span", { class: "sr" }, " (" + said + ")")];
}

// A channel leaf's action names its ch_order; only that exact form counts.
function channelOrder(action) {
  const m = /^javascript:remote_change_channel\((\d+)\)$/.exec(str(action));
  return m ? Number(m[1]) : null;
}

// A node to open asks request for its children; only such links are followed.
const isTreeSrc = (src) => /^\/cgi-bin\/request\?CHANTREE:[^\/]*$/.test(str(src));

function treeItem(node) {
  const li = make("li");
  const text = str(node.text);
  const kids = Array.isArray(node.tree) ? node.tree : [];
  const src = isTreeSrc(node.src) ? node.src : null;
  const order = channelOrder(node.action);
  if (src === null && !kids.length) {
    // A channel: opening it shows its programme now and next, from the EPG.
    const [mark, said] = badge(node.icon);
    const b = make("button", { type: "button", class: "node leaf", "aria-expanded": "false" },
      mark, make("span", { class: "label" }, text), said);
    li.append(b);
    if (order === null) { b.disabled = true; return li; }
    li.dataset.order = String(order);
    const box = make("div", { class: "epg", hidden: "" });
    li.append(box);
    b.addEventListener("click", async () => {
      const open = b.getAttribute("aria-expanded") !== "true";
      b.setAttribute("aria-expanded", String(open));
      box.hidden = !open;
      if (open) await showChannelEpg(order, box);
    });
    return li;
  }
  const b = make("button", { type: "button", class: "node branch", "aria-expanded": "false" },
    make("span", { class: "toggle", "aria-hidden": "true" }, "▸"),
    make("span", { class: "label" }, text));
  const ul = make("ul");
  ul.hidden = true;
  li.append(b, ul);
  let loaded = false;
  if (kids.length) {
    ul.append(...kids.map(treeItem));
    loaded = true;
  }
  b.addEventListener("click", async () => {
    const open = b.getAttribute("aria-expanded") !== "true";
    b.setAttribute("aria-expanded", String(open));
    b.firstChild.textContent = open ? "▾" : "▸";
    ul.hidden = !open;
    if (!open || loaded) return;
    loaded = true;
    ul.replaceChildren(make("li", { class: "muted" }, "loading…"));
    try {
      const items = (await fetchItems(src, false)).filter((i) => i.element === "tree");
      ul.replaceChildren(...items.map(treeItem));
      if (!items.length) ul.append(make("li", { class: "muted" }, "(empty)"));
      li.dataset.loaded = "1";
    } catch (e) {
      loaded = false;
      ul.replaceChildren(make("li", {}, errorBox(e)));
    }
  });
  return li;
}

async function loadTree() {
  const tree = document.getElementById("tree");
  try {
    const items = await command("CHANTREE:");
    tree.replaceChildren(...items.filter((i) => i.element === "tree").map(treeItem));
  } catch (e) {
    tree.replaceChildren(make("li", {}, errorBox(e)));
  }
}

// The receiver's clock in SQL: the EPG's times are seconds since 1970.
const SQL_NOW = "CAST(strftime('%s','now') AS INTEGER)";

// The running and the next programme of the channel with this ch_order.
async function showChannelEpg(order, box) {
  box.replaceChildren(make("div", { class: "muted" }, "loading…"));
  try {
    const rows = await command("SQL:SELECT e.start_time AS start_time, e.end_time AS end_time, " +
      "e.event_name AS event_name FROM channelinfo c JOIN epginfo e ON e.ch_id = c.ch_id " +
      "WHERE c.ch_order = " + order + " AND e.end_time > " + SQL_NOW +
      " ORDER BY e.start_time LIMIT 2");
    const now = nowOnReceiver();
    box.replaceChildren(...rows.map((r) =>
      eventView(int(r.start_time), int(r.end_time), str(r.event_name), now)));
    if (!rows.length) box.append(make("div", { class: "muted" }, "no programme information"));
  } catch (e) {
    box.replaceChildren(errorBox(e));
  }
}

// ---- Current programme --------------------------------------------------

// One CURRVIEW at a time: the main application answers one question at a
// time. A refresh asked for meanwhile runs once the current one is done.
let currentBusy = null;
let currentAgain = false;

function refreshCurrent() {
  if (currentBusy) {
    currentAgain = true;
    return currentBusy;
  }
  currentBusy = (async () => {
    do {
      currentAgain = false;
      await showCurrent();
    } while (currentAgain);
    currentBusy = null;
  })();
  return currentBusy;
}

async function showCurrent() {
  const body = document.getElementById("current-body");
  let items;
  try {
    items = await command("CURRVIEW:");
  } catch (e) {
    body.replaceChildren(errorBox(e));
    return;
  }
  const events = items.filter((i) => i.element === "sqlrow");
  const first = events[0] || items.find((i) => i.element === "row") || {};
  const parts = [make("div", { class: "channel" }, str(first.ch_name) || "(no channel)")];
  if (!events.length) parts.push(make("div", { class: "muted" }, "no programme information"));
  const now = nowOnReceiver();
  for (const ev of events) {
    parts.push(eventView(int(ev.start_time), int(ev.end_time), str(ev.event_name), now,
      [str(ev.story), str(ev.ext_story1), str(ev.ext_story2)]));
  }
  body.replaceChildren(...parts);
}

// ---- Now and next of a favourite list -----------------------------------

async function loadFavLists() {
  const select = document.getElementById("fav-list");
  const list = document.getElementById("nownext-list");
  try {
    const rows = await command("SQL:SELECT FAVGRP_ID AS id, Name AS name FROM FAVGRPInfo " +
      "ORDER BY FAVGRP_Seq");
    select.replaceChildren(...rows.filter((r) => !isNaN(int(r.id))).map((r) =>
      make("option", { value: String(int(r.id)) }, str(r.name))));
  } catch (e) {
    list.replaceChildren(make("li", {}, errorBox(e)));
    return;
  }
  await showNowNext();
}

// Every shown channel of the list with its running and its next programme,
// in one statement that reads the EPG once: the list's events not yet over,
// numbered per channel; the first is running when it has begun, and the
// next is the first or the second.
function nowNextSql(group) {
  const now = SQL_NOW;
  return "SQL:WITH fav AS (SELECT f.name AS name, f.favlist_seq AS seq, c.ch_id AS ch_id " +
    "FROM favlistinfo f JOIN channelinfo c ON c.ch_id = f.ch_id " +
    "WHERE f.view_flg = 1 AND f.favgrp_id = " + group + "), " +
    "ev AS (SELECT ch_id, start_time, end_time, event_name, " +
    "row_number() OVER (PARTITION BY ch_id ORDER BY start_time) AS k FROM epginfo " +
    "WHERE end_time > " + now + " AND ch_id IN (SELECT ch_id FROM fav)) " +
    "SELECT fav.name AS name, n.start_time AS now_start, n.end_time AS now_end, " +
    "n.event_name AS now_name, x.start_time AS next_start, x.end_time AS next_end, " +
    "x.event_name AS next_name FROM fav " +
    "LEFT JOIN ev n ON n.ch_id = fav.ch_id AND n.k = 1 AND n.start_time <= " + now + " " +
    "LEFT JOIN ev x ON x.ch_id = fav.ch_id AND x.k = CASE WHEN n.k IS NULL THEN 1 ELSE 2 END " +
    "ORDER BY fav.seq";
}

async function showNowNext() {
  const list = document.getElementById("nownext-list");
  const group = int(document.getElementById("fav-list").value);
  if (isNaN(group)) {
    list.replaceChildren(make("li", { class: "muted" }, "no favourite lists"));
    return;
  }
  // A refresh keeps the rows shown until the new ones are there.
  if (!list.querySelector(".channel-now")) {
    list.replaceChildren(make("li", { class: "muted" }, "loading…"));
  }
  let rows;
  try {
    rows = await command(nowNextSql(group));
  } catch (e) {
    list.replaceChildren(make("li", {}, errorBox(e)));
    return;
  }
  const now = nowOnReceiver();
  list.replaceChildren(...rows.map((r) => {
    const li = make("li", { class: "channel-now" }, make("div", { class: "channel" }, str(r.name)));
    if (r.now_start !== null && r.now_start !== undefined && str(r.now_start) !== "") {
      li.append(eventView(int(r.now_start), int(r.now_end), str(r.now_name), now));
    } else {
      li.append(make("div", { class: "muted" }, "nothing on now"));
    }
    if (r.next_start !== null && r.next_start !== undefined && str(r.next_start) !== "") {
      li.append(eventView(int(r.next_start), int(r.next_end), str(r.next_name), now));
    }
    return li;
  }));
  if (!rows.length) list.append(make("li", { class: "muted" }, "no channels in this list"));
}

// ---- Recordings ---------------------------------------------------------

let recList = "video";

async function loadRecordings() {
  const list = document.getElementById("reclist");
  // The list asked for, even if the buttons change it meanwhile.
  const audio = recList === "audio";
  let items;
  try {
    items = await command(audio ? "LISTREC:audio" : "LISTREC:");
  } catch (e) {
    list.replaceChildren(make("li", {}, errorBox(e)));
    return;
  }
  const rows = items.filter((i) => i.element === "reclistrow").map((r) => ({
    name: str(r.filename).replace(/.*\//, ""),
    path: str(r.filename),
    size: Number(r.size),
    lastmod: Number(r.lastmod),
    playtime: r.playtime === undefined || r.playtime === null ? null : Number(r.playtime),
    lock: str(r.lock) === "1",
  }));
  rows.sort((a, b) => b.lastmod - a.lastmod);  // the directory's order is none
  // Download links carry the page key: a player or curl given one may
  // download, a page that only knows the name may not.
  let key = "";
  if (rows.length) key = await pageKey(false).then((k) => "&key=" + k, () => "");
  list.replaceChildren(...rows.map((r) => {
    // A name that was not UTF-8 arrives with U+FFFD in it: no link would
    // name the file on the disk.
    const link = r.name.includes("\uFFFD") ? make("span", { class: "download muted" }, "—")
      : make("a", { class: "download", download: "",
        href: RECORDING + encodeURIComponent(r.name) + (audio ? "&audio" : "") + key,
        "aria-label": "Download " + r.name + " as MPEG" }, "MPEG");
    return make("li", { class: "recording" },
      make("span", { class: "name", title: r.path }, r.name),
      make("span", { class: "size", title: r.size + " bytes" }, formatSize(r.size)),
      make("span", { class: "lastmod" }, formatDateTime(r.lastmod)),
      make("span", { class: "playtime" }, r.playtime === null ? "" : formatDuration(r.playtime)),
      make("span", { class: "lock" }, r.lock ? "locked" : ""),
      link);
  }));
  if (!rows.length) list.append(make("li", { class: "muted" }, "no recordings"));
}

// ---- Disk, clock, power -------------------------------------------------

async function loadStatus() {
  const figures = document.querySelector("#disk .figures");
  const stat = document.getElementById("powerstat");
  let items;
  try {
    items = await command("TIMEINFO:;DISKSTAT:;CHECKON:");
  } catch (e) {
    figures.replaceChildren(errorBox(e));
    return;
  }
  const of = (name) => items.find((i) => i.element === name) || {};
  const time = of("time"), part = of("part"), ps = of("powerstat");
  tzOffset = Number(time.tzoffset) || 0;
  clockSkew = Number(time.epochtime) - Math.floor(Date.now() / 1000) || 0;
  tickClock();

  const size = Number(part.size), used = Number(part.used), free = Number(part.free);
  const pct = size > 0 ? Math.round(100 * used / size) : 0;
  document.querySelector("#disk .used").style.width = pct + "%";
  figures.textContent = formatSize(used) + " used of " + formatSize(size) + " (" + pct +
    "%), " + formatSize(free) + " free";

  const item = (label, value, good) =>
    make("li", { class: good ? "ok" : "bad" }, label + ": " + str(value));
  stat.replaceChildren(item("database", ps.db, ps.db === "writable"),
    item("media", ps.media, ps.media === "mounted"),
    item("main application", ps.mivano, ps.mivano === "on"));
}

function tickClock() {
  const now = nowOnReceiver();
  document.getElementById("clock").textContent = formatDateTime(now) + ":" +
    pad(receiverDate(now).getUTCSeconds()) + " " + formatZone(tzOffset);
}

// What each power action does, said before it runs; SWITCHON asks nothing.
const POWER = {
  STANDBY: ["Standby", "The receiver goes into standby: picture and sound stop until it is " +
    "switched on again."],
  SWITCHON: ["Switch on"],
  REBOOT: ["Reboot", "The receiver restarts now. What it shows or records is interrupted, " +
    "and this page cannot reach it until it is back."],
  POWEROFF: ["Power off", "The receiver turns off now. What it shows or records stops, and " +
    "it cannot be switched on again from this page, only at the box."],
};

async function power(action) {
  const [name, warning] = POWER[action];
  const note = document.getElementById("power-note");
  if (warning && !(await confirmAction(name + "?", warning, name))) {
    note.textContent = name + " cancelled";
    return;
  }
  try {
    await command("POWER:" + action);
    note.textContent = name + " sent";
  } catch (e) {
    note.textContent = name + " failed: " + e.message;
  }
  loadStatus();
}

// ---- SQL console --------------------------------------------------------

// request ends a command at every ';': each part of the text is sent as a
// statement of its own, so no part runs as another command.
function sqlStatements(text) {
  return text.split(";").map((s) => s.trim()).filter((s) => s !== "");
}

async function runSql(text) {
  const out = document.getElementById("sql-result");
  const statements = sqlStatements(text);
  if (!statements.length) return;
  const writes = statements.filter((s) => !/^select\b/i.test(s));
  if (writes.length && !(await confirmAction("Change the database?",
    "This may change the receiver's channel database, and cannot be undone:", "Run",
    writes.join(";\n")))) {
    out.replaceChildren(make("div", { class: "muted" }, "not run"));
    return;
  }
  let rows;
  try {
    rows = await command(statements.map((s) => "SQL:" + s).join(";"));
  } catch (e) {
    out.replaceChildren(errorBox(e));
    return;
  }
  rows = rows.filter((r) => r.element === "row");
  if (!rows.length) {
    out.replaceChildren(make("div", { class: "muted" }, writes.length ? "done, no rows" : "no rows"));
    return;
  }
  const cols = [];
  for (const r of rows) for (const c of Object.keys(r)) if (c !== "element" && !cols.includes(c)) cols.push(c);
  const cell = (v) => (v === null ? make("td", { class: "muted" }, "NULL") : make("td", {}, str(v)));
  const table = make("table", {},
    make("thead", {}, make("tr", {}, ...cols.map((c) => make("th", { scope: "col" }, c)))),
    make("tbody", {}, ...rows.map((r) => make("tr", {}, ...cols.map((c) => cell(r[c]))))));
  out.replaceChildren(table, make("div", { class: "muted" }, rows.length + " rows"));
}

// ---- Start --------------------------------------------------------------

document.addEventListener("DOMContentLoaded", async () => {
  for (const b of document.querySelectorAll(".tabs button")) {
    b.addEventListener("click", () => {
      recList = b.dataset.list;
      for (const o of document.querySelectorAll(".tabs button")) {
        o.setAttribute("aria-pressed", String(o === b));
      }
      loadRecordings();
    });
  }
  for (const b of document.querySelectorAll("#power button")) {
    b.addEventListener("click", () => power(b.dataset.action));
  }
  document.getElementById("sql-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    runSql(document.getElementById("sql-text").value);
  });
  document.getElementById("current-refresh").addEventListener("click", refreshCurrent);
  document.getElementById("fav-list").addEventListener("change", showNowNext);
  setInterval(tickClock, 1000);
  setInterval(refreshCurrent, 30000);
  setInterval(loadStatus, 60000);
  setInterval(showNowNext, 60000);
  loadTree();
  // The first requests only read: their answers give the browser the
  // receiver's cookie before anything that changes it is sent.
  await loadStatus();
  refreshCurrent();
  loadRecordings();
  await loadFavLists();
  runSql(document.getElementById("sql-text").value);
});
