// The receiver's web page: the programme on screen, now and next, a
// programme guide with search, the channel tree, the recordings, disk,
// clock and power, and an SQL console. Every panel asks /cgi-bin/request;
// the statements it sends are made by name in queries.js.
//
// Everything an answer holds (channel and file names, SQL results) is data
// from the receiver's databases and disk, which other programs write: it
// reaches the page only as text (textContent, attribute values the page
// checks), never as markup or script.
"use strict";

const REQUEST = "/cgi-bin/request?";
// Downloads a recording as an MPEG program stream: ?NAME, or ?NAME&audio.
const RECORDING = "/cgi-bin/recording?";
// Seconds a panel waits for its answer; the console waits longer (a
// statement may run 20 s and wait for a lock as long).
let requestTimeout = 15;
const CONSOLE_TIMEOUT = 65;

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

// A failure with its kind: "timeout", "offline" (nothing answered) or
// "answer" (the receiver answered with an error), and the HTTP status.
function failure(kind, message, status) {
  const e = new Error(message);
  e.kind = kind;
  e.status = status || 0;
  return e;
}

// Fetches one URL of request and gives its items. A failure becomes the
// rejection with the command's own message: the "error" member of a JSON
// answer, the ERROR line of an XML one, the text of an answer that is
// neither (a refusal, a server error), or, for a failure before the header
// (no database), the line that the web server took for a header "ERROR".
// A time-out names `named` seconds where given (the caller's whole wait).
async function fetchItems(url, acts, timeout, body, named) {
  const headers = { Accept: "application/json" };
  // The sign a script gives that it comes from this page; a page of another
  // origin cannot send it.
  if (acts) headers["X-Requested-With"] = "XMLHttpRequest";
  const seconds = timeout || requestTimeout;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), seconds * 1000);
  let resp, text;
  try {
    // A receiver answering as many requests as it can says when to ask
    // again (503, Retry-After); the panel's own time-out still holds.
    for (let tries = 0; ; tries++) {
      resp = await fetch(url, { cache: "no-store", headers, credentials: "same-origin",
        signal: ctl.signal, method: body === undefined ? "GET" : "POST", body });
      text = await resp.text();
      if (resp.status !== 503 || tries >= 5) break;
      const wait = Math.min(Math.max(Number(resp.headers.get("Retry-After")) || 1, 0.2), 3);
      await new Promise((ok) => setTimeout(ok, wait * 1000 * (0.75 + Math.random() / 2)));
    }
  } catch (e) {
    if (ctl.signal.aborted) throw failure("timeout", t("timeout", named || seconds));
    unreachable();
    throw failure("offline", t("offline"));
  } finally {
    clearTimeout(timer);
  }
  reached();
  const early = resp.headers.get("ERROR");
  if (early) throw failure("answer", early, resp.status);
  const type = (resp.headers.get("Content-Type") || "").split(";")[0].trim().toLowerCase();
  if (resp.ok && type === "application/json") {
    let doc;
    try {
      doc = JSON.parse(text);
    } catch (e) {
      throw failure("answer", errorLine(text) || t("badJson"));
    }
    if (doc && typeof doc.error === "string") throw failure("answer", doc.error);
    if (!doc || !Array.isArray(doc.tree)) throw failure("answer", t("noTree"));
    return doc.tree;
  }
  if (resp.ok && (type === "text/xml" || type === "application/xml")) {
    const doc = new DOMParser().parseFromString(text, "application/xml");
    if (doc.getElementsByTagName("parsererror").length) {
      throw failure("answer", errorLine(text) || t("badXml"));
    }
    return xmlItems(doc.documentElement);
  }
  const said = type === "text/html" ? "" : text.trim();
  throw failure("answer", errorLine(said) || said.split("\n")[0] ||
    "HTTP " + resp.status + " " + resp.statusText, resp.status);
}

// The receiver's page key: asked once, before the first acting command,
// and kept in memory only: it goes to the receiver only in the body of a
// POST, never in a URL (logs, history and copied links keep those). ""
// where the receiver has none (a request that predates it answers
// PAGEKEY: as an unknown command): acting commands then go without it.
let keyAsk = null;

function pageKey() {
  if (!keyAsk) {
    keyAsk = fetchItems(REQUEST + "PAGEKEY:", false).then((items) => {
      const k = str((items.find((i) => i.element === "pagekey") || {}).key);
      return /^[0-9a-f]{32}$/.test(k) ? k : "";
    }, (e) => {
      // A request without the command says so, and has no key; any other
      // failure (unreachable, slow, no database) asks again next time.
      if (e.kind !== "answer" || !/unsupported command/i.test(e.message)) keyAsk = null;
      return "";
    });
  }
  return keyAsk;
}

// Every command that changes or reads through SQL and every power action
// goes here: in a POST body with the key, and with X-Requested-With. A key
// that the receiver no longer takes (it was made anew) is asked for once
// more. The wait for the key counts against the command's time-out: the
// panel says "did not answer" at its own time, not a key's time-out later.
async function act(text, timeout) {
  const seconds = timeout || requestTimeout;
  const until = Date.now() + seconds * 1000;
  const late = () => failure("timeout", t("timeout", seconds));
  for (let again = false; ; again = true) {
    let timer;
    const key = await Promise.race([pageKey(), new Promise((ok, no) => {
      timer = setTimeout(() => no(late()), until - Date.now());
    })]).finally(() => clearTimeout(timer));
    const left = (until - Date.now()) / 1000;
    if (left <= 0) throw late();
    try {
      return await fetchItems(REQUEST, true, left,
        encodeURIComponent((key ? "KEY:" + key + ";" : "") + text), seconds);
    } catch (e) {
      if (!again && key && e.status === 403 && /page key/i.test(e.message)) {
        keyAsk = null;
        continue;
      }
      throw e;
    }
  }
}

// The download links' tokens by list and name, from LINKS: each opens its
// one recording and nothing else, so a copied link can never act or open
// another. null where the receiver answers no LINKS (it predates them):
// the page's links then go without, and the page's address vouches for
// them.
const linkTokens = { video: null, audio: null };

// Every download link of the page: the recording's name, the audio list's
// option and its token; null when the receiver gave no token for the name
// (its answer could not carry the name unchanged).
function downloadHref(name, audio, absolute) {
  const tokens = linkTokens[audio ? "audio" : "video"];
  if (tokens && !tokens.has(name)) return null;
  return (absolute ? location.origin : "") + RECORDING + encodeURIComponent(name) +
    (audio ? "&audio" : "") + (tokens ? "&token=" + tokens.get(name) : "");
}

// Runs one command text ("KEYWORD:argument", several separated by ';');
// the text is escaped for the URL and request turns the escapes back. SQL
// and POWER act; the rest only reads.
function command(text, timeout) {
  if (/(^|;)\s*(sql|power|newkey)/i.test(text)) return act(text, timeout);
  return fetchItems(REQUEST + encodeURIComponent(text), false, timeout);
}

const str = (v) => (v === null || v === undefined ? "" : String(v));
// A whole number written as digits, or NaN: ids and times from the answers.
const int = (v) => (/^-?\d+$/.test(str(v)) ? Number(v) : NaN);
const $ = (id) => document.getElementById(id);

function make(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") el.className = v;
    // The page's policy refuses style attributes; properties are set.
    else if (k === "style") for (const [p, x] of Object.entries(v)) el.style.setProperty(p, x);
    else el.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) el.append(c);
  return el;
}

// The engine's failures in the owner's words, by the engine's text (its
// result code in brackets where request gives one); the engine's own text
// stays beside them as the detail.
const ENGINE_ERRORS = [
  [/no such column: ([^\s,)]+)/, "errNoColumn"],
  [/no such table: ([^\s,)]+)/, "errNoTable"],
  [/syntax error|incomplete input|unrecognized token/, "errSyntax"],
  [/\((5|6)\) |database (table )?is locked/, "errBusy"],
  [/\(8\) |readonly database/, "errReadonly"],
  [/\(19\) |constraint failed/, "errConstraint"],
  [/\(23\) |not authorized/, "errNotAllowed"],
  [/\(9\) |interrupted/, "errInterrupted"],
  [/\(13\) |database or disk is full/, "errFull"],
  [/\(11\) |malformed/, "errCorrupt"],
];

// A failure said with its cause, and the engine's own text where owner's
// words replace it (else null); the database a message names is said too.
function explainParts(err) {
  const msg = String((err && err.message) || err);
  if (err && err.kind !== "answer") return [msg, null];
  const open = /^Could not open (.*)$/.exec(msg);
  if (open) return [t("channelDb", open[1]), null];
  if (/\(14\) unable to open database|no such table: epginfo/.test(msg)) return [t("epgDb", msg), null];
  for (const [re, key] of ENGINE_ERRORS) {
    const m = re.exec(msg);
    if (m) return [t(key, m[1]), msg];
  }
  return [msg, null];
}

function explain(err) {
  const [said, detail] = explainParts(err);
  return detail ? said + " (" + detail + ")" : said;
}

// The error, the engine's own text below the owner's words, and a button
// that asks again where the panel can.
function errorBox(err, retry) {
  const [said, detail] = explainParts(err);
  const box = make("div", { class: "error", role: "alert" }, said);
  if (retry) {
    const b = make("button", { type: "button", class: "retry" }, t("retry"));
    b.addEventListener("click", retry);
    box.append(" ", b);
  }
  if (detail) box.append(make("div", { class: "detail" }, t("engineSaid", detail)));
  return box;
}

// A panel's last answer, whose time its heading shows while the receiver
// cannot be reached.
function answered(panel) {
  panel.dataset.at = String(nowOnReceiver());
}
// While the receiver cannot be reached a panel that had an answer keeps it:
// the banner says why, the heading how old it is. Other failures show.
const keeps = (panel, e) => e.kind === "offline" && panel.dataset.at !== undefined;

// ---- One answer per panel, the newest --------------------------------------

// A panel shows the answer to its newest request only; it is busy until
// that one is answered. begin() gives the test whether a request is still
// the newest.
const seqs = new Map();
function begin(el) {
  const n = (seqs.get(el) || 0) + 1;
  seqs.set(el, n);
  el.setAttribute("aria-busy", "true");
  return () => seqs.get(el) === n;
}
function settle(el, live) {
  if (live()) el.removeAttribute("aria-busy");
}

// ---- When the receiver cannot be reached ---------------------------------

let downSince = null;
let probeTimer = null;

function unreachable() {
  if (downSince !== null) return;
  downSince = Date.now();
  sayUnreachable();
  $("banner").hidden = false;
  document.body.classList.add("stale");
  powerReady();
  probeTimer = setInterval(() => {
    if (!document.hidden) probe();
  }, 10000);
}

// The banner and each panel's age, in the receiver's time (as the clock
// shows it) and the page's language.
function sayUnreachable() {
  const text = t("unreachable", formatTime(nowOnReceiver() - (Date.now() - downSince) / 1000));
  $("banner-text").textContent = text;
  $("banner").title = text;
  for (const panel of document.querySelectorAll(".panel")) {
    const at = panel.dataset.at;
    panel.querySelector("h2").dataset.known = at ? t("knownAt", formatTime(at)) : t("stale");
  }
}

function probe() {
  fetchItems(REQUEST + "TIMEINFO:", false).catch(() => {});
}

// The first answer after a failure: everything is asked again, open
// branches of the tree that failed included.
function reached() {
  if (downSince === null) return;
  downSince = null;
  clearInterval(probeTimer);
  $("banner").hidden = true;
  document.body.classList.remove("stale");
  powerReady();
  refreshAll();
}

function refreshAll() {
  loadStatus();
  refreshCurrent();
  favLists = null;
  showNowNext();
  loadRecordings();
  reloadTree();
  if (searched) runSearch(searchPage);
}

// ---- Asking first -------------------------------------------------------

// Shows the dialog and resolves true when the owner confirms. Cancel is
// the default: Escape and Enter on the focused Cancel both refuse.
function confirmAction(title, text, ok, detail) {
  const dlg = $("confirm");
  $("confirm-title").textContent = title;
  $("confirm-text").textContent = text;
  const pre = $("confirm-detail");
  pre.textContent = detail || "";
  pre.hidden = !detail;
  $("confirm-ok").textContent = ok;
  return new Promise((resolve) => {
    dlg.addEventListener("close", () => resolve(dlg.returnValue === "ok"), { once: true });
    dlg.returnValue = "cancel";
    dlg.showModal();
    $("confirm-cancel").focus();
  });
}

// ---- Formatting ---------------------------------------------------------

// The receiver's time zone offset in minutes east of UTC (TIMEINFO); dates
// are shown in the receiver's local time, whatever the browser's zone.
let tzOffset = 0;
let clockSkew = 0;  // receiver clock minus browser clock, in seconds

const pad = (n) => String(n).padStart(2, "0");
const receiverDate = (epoch) => new Date((Number(epoch) + tzOffset * 60) * 1000);

function formatTime(epoch) {
  const d = receiverDate(epoch);
  return pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes());
}

function formatZone(minutes) {
  const m = Math.abs(minutes);
  return "UTC" + (minutes < 0 ? "-" : "+") + pad(Math.floor(m / 60)) + ":" + pad(m % 60);
}

// The owner's way of writing numbers and dates: the browser's own choice
// where it is of the page's language (en-GB writes 14 Dec 2026), else the
// language's.
const locale = () => (navigator.languages || []).find((l) =>
  String(l).toLowerCase().split("-")[0] === LANG) || LANG;

// A day as the owner writes it: Dec 14, 2026; 14.12.2026.
const formatDay = (epoch) => new Intl.DateTimeFormat(locale(), { dateStyle: "medium",
  timeZone: "UTC" }).format(receiverDate(epoch));

// A date in the owner's words, `how` as Intl.DateTimeFormat takes it
// ({ weekday: "long" }: Friday, January 15; Freitag, 15. Januar).
const dateOf = (epoch, how) => new Intl.DateTimeFormat(locale(), { ...how, timeZone: "UTC" })
  .format(receiverDate(epoch));

// Sizes in binary units, as a disk's owner counts them, in the owner's
// number format: 734.0 MiB, 6.3 GiB; in German 6,3 GiB.
function formatSize(bytes) {
  let n = Number(bytes);
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
  const digits = u === 0 ? 0 : 1;
  return new Intl.NumberFormat(locale(), { minimumFractionDigits: digits,
    maximumFractionDigits: digits }).format(n) + " " + units[u];
}

function formatDuration(seconds) {
  const s = Number(seconds);
  return Math.floor(s / 3600) + ":" + pad(Math.floor(s / 60) % 60) + ":" + pad(s % 60);
}

const nowOnReceiver = () => Math.floor(Date.now() / 1000) + clockSkew;

// One programme: its times, title, and while it runs, how far it is.
function eventView(start, end, title, now, stories, tag) {
  const div = make(tag || "div", { class: "event" },
    make("span", { class: "when" }, formatTime(start) + "–" + formatTime(end)), " ",
    make("span", { class: "title" }, title || t("noTitle")));
  if (start <= now && now < end) {
    div.classList.add("running");
    const pct = Math.round(100 * (now - start) / (end - start));
    div.append(make("progress", { max: "100", value: String(pct),
      "aria-label": t("shownPct", title || t("noTitle"), pct) }));
  }
  for (const s of stories || []) if (s) div.append(make("div", { class: "story" }, s));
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
  const said = t(m[1] === "tv" ? "tv" : "radio") + ", " + t(enc ? "encrypted" : "freeToAir");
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
// request's fixed labels are English: the page says them in its language.
const treeLabel = (text) => (TEXTS[LANG].treeRoot || {})[text] || text;

// Fills a branch's list; a list of letters (A-Z) is laid out as a grid.
function fillBranch(ul, items) {
  ul.replaceChildren(...items.map(treeItem));
  ul.classList.toggle("letters", items.length > 3 &&
    items.every((i) => str(i.text).length <= 2 && isTreeSrc(i.src)));
}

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
      order === null ? null : make("span", { class: "num" }, String(order)),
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
    make("span", { class: "label", "data-raw": text }, treeLabel(text)));
  const ul = make("ul");
  ul.hidden = true;
  li.append(b, ul);
  let loaded = false;
  if (kids.length) {
    fillBranch(ul, kids);
    loaded = true;
  }
  const load = async () => {
    loaded = true;
    const live = begin(li);
    ul.replaceChildren(make("li", { class: "muted" }, t("loading")));
    try {
      const items = (await fetchItems(src, false)).filter((i) => i.element === "tree");
      if (!live()) return;
      fillBranch(ul, items);
      if (!items.length) ul.append(make("li", { class: "muted" }, t("empty")));
      li.dataset.loaded = "1";
    } catch (e) {
      if (!live()) return;
      loaded = false;
      ul.replaceChildren(make("li", {}, errorBox(e, load)));
    } finally {
      settle(li, live);
    }
  };
  // After the receiver was unreachable, an open branch that failed asks again.
  li.reload = () => {
    if (b.getAttribute("aria-expanded") === "true" && !loaded) load();
  };
  b.addEventListener("click", () => {
    const open = b.getAttribute("aria-expanded") !== "true";
    b.setAttribute("aria-expanded", String(open));
    b.firstChild.textContent = open ? "▾" : "▸";
    ul.hidden = !open;
    if (open && !loaded) load();
  });
  return li;
}

async function loadTree() {
  const tree = $("tree");
  const live = begin($("channels"));
  if (!tree.children.length) tree.append(make("li", { class: "muted" }, t("loading")));
  try {
    const items = await command("CHANTREE:");
    if (live()) tree.replaceChildren(...items.filter((i) => i.element === "tree").map(treeItem));
    answered($("channels"));
  } catch (e) {
    if (live() && !keeps($("channels"), e)) tree.replaceChildren(make("li", {}, errorBox(e, loadTree)));
  } finally {
    settle($("channels"), live);
  }
}

function reloadTree() {
  if (!$("tree").querySelector(":scope > li > button")) { loadTree(); return; }
  for (const li of $("tree").querySelectorAll("li")) if (li.reload) li.reload();
}

// The running and the next programme of the channel with this ch_order.
async function showChannelEpg(order, box) {
  const live = begin(box);
  box.replaceChildren(make("div", { class: "muted" }, t("loading")));
  try {
    const rows = await command(channelEpgSql(order));
    if (!live()) return;
    const now = nowOnReceiver();
    box.replaceChildren(...rows.map((r) =>
      eventView(int(r.start_time), int(r.end_time), str(r.event_name), now)));
    if (!rows.length) box.append(make("div", { class: "muted" }, t("noEpg")));
  } catch (e) {
    if (live()) box.replaceChildren(errorBox(e, () => showChannelEpg(order, box)));
  } finally {
    settle(box, live);
  }
}

// ---- Current programme --------------------------------------------------

// One CURRVIEW at a time: the main application answers one question at a
// time. A refresh asked for meanwhile runs once the current one is done.
let currentBusy = null;
let currentAgain = false;
let currentSaid = "";

function refreshCurrent() {
  if (currentBusy) {
    currentAgain = true;
    return currentBusy;
  }
  const button = $("current-refresh");
  button.disabled = true;
  currentBusy = (async () => {
    do {
      currentAgain = false;
      await showCurrent();
    } while (currentAgain);
    currentBusy = null;
    button.disabled = false;
  })();
  return currentBusy;
}

async function showCurrent() {
  const body = $("current-body");
  const panel = $("current");
  const live = begin(panel);
  let items;
  try {
    items = await command("CURRVIEW:");
  } catch (e) {
    if (live() && !keeps(panel, e)) body.replaceChildren(errorBox(e, refreshCurrent));
    return;
  } finally {
    settle(panel, live);
  }
  answered(panel);
  const events = items.filter((i) => i.element === "sqlrow");
  const first = events[0] || items.find((i) => i.element === "row") || {};
  const channel = str(first.ch_name);
  const parts = [make("div", { class: "channel" }, channel || "—")];
  if (!channel) parts.push(make("div", { class: "muted" }, t("noChannelAnswer")));
  else if (!events.length) parts.push(make("div", { class: "muted" }, t("noEpg")));
  const now = nowOnReceiver();
  for (const ev of events) {
    parts.push(eventView(int(ev.start_time), int(ev.end_time), str(ev.event_name), now,
      [str(ev.story), str(ev.ext_story1), str(ev.ext_story2)]));
  }
  body.replaceChildren(...parts);
  // The live region speaks only when the channel or its programme changed.
  const said = channel + (events.length ? ": " + str(events[0].event_name) : "");
  if (said !== currentSaid) {
    currentSaid = said;
    $("current-said").textContent = said;
  }
}

// ---- Now and next -------------------------------------------------------

// The favourite list chosen, one for now and next and the guide, kept for
// the next visit: a list's number, "all", or "first" until the lists are
// known. favLists: the lists' numbers once known.
const FAV_KEY = "receiver-web-favlist";
let favChoice = "first";
try { favChoice = localStorage.getItem(FAV_KEY) || "first"; } catch (e) { /* no storage */ }
let favLists = null;

function chooseList(value) {
  favChoice = value;
  try { localStorage.setItem(FAV_KEY, value); } catch (e) { /* no storage */ }
  for (const s of [$("fav-list"), $("guide-list")]) s.value = value;
  showNowNext();
  showGuide();
}

// The favourite lists fill both choosers; the choice stays where it still
// names a list, else the first list is shown.
function fillLists(rows) {
  favLists = rows.filter((r) => !isNaN(int(r.id))).map((r) => [String(int(r.id)), str(r.name)]);
  if (favChoice !== "all" && !favLists.some(([id]) => id === favChoice)) {
    favChoice = favLists.length ? favLists[0][0] : "all";
  }
  for (const select of [$("fav-list"), $("guide-list")]) {
    select.replaceChildren(...favLists.map(([id, name]) => make("option", { value: id }, name)),
      make("option", { value: "all", "data-t": "allChannels" }, t("allChannels")));
    select.value = favChoice;
  }
}

const given = (v) => v !== null && v !== undefined && str(v) !== "";

// Now and next in one command: the favourite lists ride along until they
// are known, and the list asked for is the one chosen, or the first.
async function showNowNext() {
  const list = $("nownext-list");
  const panel = $("nownext");
  const live = begin(panel);
  if (!list.children.length || list.querySelector(".error")) {
    list.replaceChildren(make("li", { class: "muted" }, t("loading")));
  }
  const now = nowOnReceiver();
  const withLists = favLists === null;
  const asked = favChoice;
  let rows;
  try {
    rows = await command((withLists ? favListsSql() + ";" : "") + nowNextSql(asked, now));
  } catch (e) {
    if (live() && !keeps(panel, e)) list.replaceChildren(make("li", {}, errorBox(e, showNowNext)));
    return;
  } finally {
    settle(panel, live);
  }
  if (!live()) return;
  answered(panel);
  if (withLists) {
    // The lists' rows are those without a channel.
    fillLists(rows.filter((r) => !given(r.ch_id)));
    rows = rows.filter((r) => given(r.ch_id));
    showGuide();
    // A list kept from an earlier visit that is gone: the first is asked.
    if (asked !== favChoice && !(asked === "first" && favLists.length &&
      favChoice === favLists[0][0])) {
      showNowNext();
      return;
    }
  }
  list.replaceChildren(...rows.map((r) => {
    const chId = int(r.ch_id), name = str(r.name);
    const order = int(r.ch_order);
    const li = make("li", { class: "channel-now" }, make("div", { class: "channel-line" },
      isNaN(order) ? null : make("span", { class: "num" }, String(order)),
      make("span", { class: "channel" }, name)));
    // Each programme opens its story, as in the guide.
    const tap = (start, end, title) => {
      const ev = eventView(start, end, title, now, null, "button");
      ev.type = "button";
      ev.addEventListener("click", () => showDetails(chId, start, name));
      return ev;
    };
    if (given(r.now_start)) {
      li.append(tap(int(r.now_start), int(r.now_end), str(r.now_name)));
    } else {
      li.append(make("div", { class: "muted" }, t("nothingNow")));
    }
    if (given(r.next_start)) {
      li.append(tap(int(r.next_start), int(r.next_end), str(r.next_name)));
    }
    return li;
  }));
  if (!rows.length) list.append(make("li", { class: "muted" }, t("noChannels")));
}

// ---- Programme guide ----------------------------------------------------

const GUIDE_SPAN = 3 * 3600;
// Pixels a minute: a phone shows more than 90 minutes beside the channel
// names, a wider screen gives each programme more room.
const narrow = () => matchMedia("(max-width: 599px)").matches;
const pxPerMin = () => (narrow() ? 2.5 : 5);
// A programme's box reaches at least this far, so that a short one or one
// the window's edge cuts can still be seen and tapped; it keeps this much
// space before its neighbour.
const GUIDE_MIN_PX = 10, GUIDE_GAP_PX = 2;
let guideStart = null;

// The window begins on the half hour before now.
const guideHome = () => Math.floor(nowOnReceiver() / 1800) * 1800;


// The start of the receiver's day that holds `t`.
const dayStart = (t) => Math.floor((t + tzOffset * 60) / 86400) * 86400 - tzOffset * 60;

// Tonight's prime time in minutes after midnight: the owner's setting, else
// 20:15 for German, 8 pm for English.
const PRIME_KEY = "receiver-web-prime";
function primeMinutes() {
  let kept = null;
  try { kept = localStorage.getItem(PRIME_KEY); } catch (e) { /* no storage */ }
  return /^\d+$/.test(kept || "") ? Number(kept) : LANG === "de" ? 1215 : 1200;
}

// The guide's day choice: every day the EPG holds from today; the day of
// the window shown is the one chosen.
async function loadGuideDays() {
  const sel = $("guide-day");
  try {
    const days = await loadEpgDays();
    sel.replaceChildren(...days.map(([a]) => make("option", { value: String(a) }, dayName(a))));
  } catch (e) { return; }
  markGuideDay();
}

function markGuideDay() {
  const d = String(dayStart(guideStart === null ? guideHome() : guideStart));
  const sel = $("guide-day");
  if ([...sel.options].some((o) => o.value === d)) sel.value = d;
}

function fillPrimeChoice() {
  const sel = $("guide-prime-at");
  sel.replaceChildren(...[1140, 1200, 1215, 1260].map((m) => make("option", { value: String(m) },
    dateOf(dayStart(nowOnReceiver()) + m * 60, { hour: "numeric", minute: "2-digit" }))));
  sel.value = String(primeMinutes());
}

async function showGuide() {
  if (guideStart === null) guideStart = guideHome();
  const from = guideStart, to = from + GUIDE_SPAN, ppm = pxPerMin();
  const grid = $("guide-grid");
  const panel = $("guide");
  const live = begin(panel);
  $("guide-window").textContent = t("guideWindow",
    dateOf(from, { weekday: "long", day: "numeric", month: "long" }) + ", " + formatTime(from),
    formatTime(to));
  let rows;
  try {
    rows = await command(guideSql($("guide-list").value, from, to));
  } catch (e) {
    if (live() && !keeps(panel, e)) grid.replaceChildren(errorBox(e, showGuide));
    return;
  } finally {
    settle(panel, live);
  }
  if (!live()) return;
  answered(panel);
  const px = (s) => Math.round((s - from) / 60 * ppm);
  const ruler = make("div", { class: "g-row g-ruler", "aria-hidden": "true" },
    make("div", { class: "g-ch" }));
  const marks = make("div", { class: "g-track" });
  for (let s = from; s < to; s += 1800) {
    marks.append(make("span", { style: { left: px(s) + "px" } }, formatTime(s)));
  }
  ruler.append(marks);
  const out = [ruler];
  const now = nowOnReceiver();
  let track = null, last = null;
  for (const [i, r] of rows.entries()) {
    const id = str(r.ch_id);
    if (id !== last) {
      last = id;
      track = make("div", { class: "g-track" });
      const name = str(r.name), ch = int(r.ch_id);
      const chButton = make("button", { type: "button", class: "g-ch",
        "aria-label": t("schedule", name) }, name);
      chButton.addEventListener("click", () => showSchedule(ch, name));
      out.push(make("div", { class: "g-row" }, chButton, track));
    }
    if (!given(r.start_time)) continue;
    const s = int(r.start_time), e = int(r.end_time);
    // A programme the window cuts is drawn from the edge with what is left
    // of it. Its box ends where the next programme of the channel begins
    // (rows come ordered by start), even when the minimum width would reach
    // further: one box never lies over another, where it would take the
    // other's taps.
    const next = rows[i + 1];
    const limit = next && str(next.ch_id) === id && given(next.start_time) ?
      px(Math.max(int(next.start_time), from)) : px(to);
    const left = px(Math.max(s, from));
    const room = Math.min(Math.max(px(Math.min(e, to)), left + GUIDE_MIN_PX), limit) - left;
    const width = Math.max(room - GUIDE_GAP_PX, Math.min(room, 1));
    const title = str(r.event_name) || t("noTitle");
    // A bar too thin for any text shows none (its label names it): text cut
    // to a sliver would be unreadable, and is checked for contrast all the same.
    const thin = width < GUIDE_MIN_PX;
    const b = make("button", { type: "button", class: thin ? "g-ev thin" : "g-ev",
      style: { left: left + "px", width: width + "px", "--bw": width + "px" },
      "aria-label": str(r.name) + ", " + formatTime(s) + "–" + formatTime(e) + ", " + title },
    ...(thin ? [] : [make("span", {}, title), make("span", { class: "when" }, formatTime(s))]));
    if (s <= now && now < e) b.classList.add("running");
    b.addEventListener("click", () => showDetails(int(r.ch_id), s, str(r.name)));
    track.append(b);
  }
  const g = make("div", { class: "g", style: { "--w": px(to) + "px" } }, ...out);
  // Now, as a line across the channels, while the window holds it.
  if (from <= now && now < to) {
    g.append(make("div", { class: "g-now", "aria-hidden": "true",
      style: { left: "calc(var(--ch) + " + px(now) + "px)" } }));
  }
  grid.replaceChildren(g);
  loadGuideDays();
}

function moveGuide(by) {
  guideStart = by === 0 ? guideHome() : (guideStart === null ? guideHome() : guideStart) + by;
  showGuide();
}

// The chosen day at the time of day shown now.
function chooseGuideDay() {
  const day = int($("guide-day").value);
  if (isNaN(day)) return;
  const at = guideStart === null ? guideHome() : guideStart;
  guideStart = day + (at - dayStart(at));
  if (guideStart + GUIDE_SPAN <= nowOnReceiver()) guideStart = guideHome();
  showGuide();
}

// Tonight's prime time, as the owner set it.
function guidePrimeTime() {
  guideStart = dayStart(nowOnReceiver()) + primeMinutes() * 60;
  showGuide();
}

// One channel's programmes for the days ahead, by day.
async function showSchedule(chId, name) {
  const dlg = $("details");
  const body = $("details-body");
  $("details-title").textContent = t("scheduleOf", name);
  body.replaceChildren(make("div", { class: "muted" }, t("loading")));
  if (!dlg.open) dlg.showModal();
  const live = begin(dlg);
  const now = nowOnReceiver();
  try {
    const rows = await command(scheduleSql(chId, now, 7));
    if (!live()) return;
    const out = [];
    let day = null;
    for (const r of rows) {
      const s = int(r.start_time), d = dayStart(s);
      if (d !== day) { day = d; out.push(make("h3", { class: "day" }, dayName(d))); }
      out.push(eventView(s, int(r.end_time), str(r.event_name), now));
    }
    body.replaceChildren(...(out.length ? out : [make("div", { class: "muted" }, t("noEpg"))]));
  } catch (e) {
    if (live()) body.replaceChildren(errorBox(e));
  } finally {
    settle(dlg, live);
  }
}

document.addEventListener("DOMContentLoaded", () => {
  $("guide-day").addEventListener("change", chooseGuideDay);
  $("guide-prime").addEventListener("click", guidePrimeTime);
  $("guide-prime-at").addEventListener("change", (ev) => {
    try { localStorage.setItem(PRIME_KEY, ev.currentTarget.value); } catch (e) { /* no storage */ }
  });
  fillPrimeChoice();
  // After the page's own switch has run: prime time's default and its
  // times' form follow the language.
  $("lang").addEventListener("click", () => setTimeout(fillPrimeChoice, 0));
});

// A programme's story and extended story, asked when the owner taps it.
async function showDetails(chId, start, channel) {
  const dlg = $("details");
  const body = $("details-body");
  $("details-title").textContent = channel;
  body.replaceChildren(make("div", { class: "muted" }, t("loading")));
  if (!dlg.open) dlg.showModal();
  const live = begin(dlg);
  try {
    const rows = await command(detailsSql(chId, start));
    if (!live()) return;
    const r = rows[0];
    body.replaceChildren(r ? eventView(int(r.start_time), int(r.end_time), str(r.event_name),
      nowOnReceiver(), [str(r.story), str(r.ext_story1), str(r.ext_story2)])
      : make("div", { class: "muted" }, t("noEpg")));
    body.prepend(make("div", { class: "muted" },
      dateOf(start, { weekday: "long", day: "numeric", month: "long", year: "numeric" })));
  } catch (e) {
    if (live()) body.replaceChildren(errorBox(e));
  } finally {
    settle(dlg, live);
  }
}

// ---- Search ---------------------------------------------------------------

// Whether the owner searched: a receiver back after a gap searches again.
let searched = false;

// The search on screen (its text and choices) and its page of hits.
let searchAsked = null, searchPage = 0;

// The EPG's days for a choice, in the receiver's zone: from today (or the
// EPG's first day) to its last, at most 62; [from, to) each. The EPG's
// span is asked once (a read of the whole EPG), by the guide and the search
// together; the days are counted from the receiver's clock as it is now.
let epgSpan = null;
async function loadEpgDays() {
  if (!epgSpan) epgSpan = command(epgSpanSql()).then((r) => r[0] || {});
  let span;
  try {
    span = await epgSpan;
  } catch (e) {
    epgSpan = null;
    throw e;
  }
  const last = int(span.last), first = Math.max(int(span.first), nowOnReceiver());
  const days = [];
  if (isNaN(last) || isNaN(first)) return days;
  for (let d = dayStart(first); d < last && days.length < 62; d += 86400) days.push([d, d + 86400]);
  return days;
}

// A day as the owner says it: today, tomorrow, or its weekday and date.
function dayName(from) {
  const k = Math.round((dayStart(from) - dayStart(nowOnReceiver())) / 86400);
  if (k === 0) return t("today");
  if (k === 1) return t("tomorrow");
  return dateOf(from, { weekday: "long", day: "numeric", month: "long" });
}

// Fills the search's channel and day choices, once.
async function loadSearchChoices() {
  const chSel = $("search-channel"), daySel = $("search-day");
  if (chSel.dataset.filled) return;
  chSel.dataset.filled = "1";
  try {
    const [chans, days] = await Promise.all([command(channelListSql()), loadEpgDays()]);
    chSel.append(...chans.filter((r) => !isNaN(int(r.ch_id))).map((r) =>
      make("option", { value: String(int(r.ch_id)) }, str(r.name))));
    daySel.append(...days.map(([a]) => make("option", { value: String(a) }, dayName(a))));
  } catch (e) {
    delete chSel.dataset.filled;
  }
}

async function runSearch(page) {
  const text = $("search-text").value.trim();
  const list = $("search-list");
  const count = $("search-count");
  if (!text) return;
  searched = true;
  const ch = int($("search-channel").value), day = int($("search-day").value);
  const opts = { titleOnly: $("search-title").getAttribute("aria-pressed") === "true", chId: isNaN(ch) ? null : ch,
    day: isNaN(day) ? null : [day, day + 86400], page: page || 0 };
  const panel = $("search");
  const buttons = [$("search-form").querySelector("button"), $("search-prev"), $("search-next")];
  const live = begin(panel);
  for (const b of buttons) b.disabled = true;
  const now = nowOnReceiver();
  let rows;
  try {
    rows = await command(searchSql(text, now, opts));
  } catch (e) {
    if (live() && !keeps(panel, e)) {
      count.textContent = "";
      list.replaceChildren(make("li", {}, errorBox(e, () => runSearch(page))));
    }
    return;
  } finally {
    settle(panel, live);
    buttons[0].disabled = false;
  }
  if (!live()) return;
  answered(panel);
  const first = opts.page * SEARCH_MAX, more = rows.length > SEARCH_MAX;
  rows = rows.slice(0, SEARCH_MAX);
  count.textContent = !rows.length ? (opts.page ? t("searchNoMore") : t("searchNone"))
    : !opts.page && !more ? (rows.length === 1 ? t("searchOne") : t("searchCount", rows.length))
    : t("searchPage", first + 1, first + rows.length) + (more ? t("searchMoreToCome") : "");
  $("search-prev").disabled = opts.page === 0;
  $("search-next").disabled = !more;
  $("search-pages").hidden = !opts.page && !more;
  searchPage = opts.page;
  list.replaceChildren(...rows.map((r) => {
    const s = int(r.start_time), e = int(r.end_time);
    const b = make("button", { type: "button", class: "linkish",
      "aria-label": t("details") + ": " + (str(r.event_name) || t("noTitle")) }, t("details"));
    b.addEventListener("click", () => showDetails(int(r.ch_id), s, str(r.name)));
    const head = make("div", { class: "channel" }, str(r.name), " · ", dayName(s));
    if (s <= now && now < e) head.append(" · ", make("strong", { class: "on-now" }, t("runningNow")));
    return make("li", { class: "hit" }, head, eventView(s, e, str(r.event_name), now), b);
  }));
  if (opts.page) count.scrollIntoView({ block: "nearest" });
}

document.addEventListener("DOMContentLoaded", () => {
  $("search-title").addEventListener("click", (ev) => {
    const b = ev.currentTarget;
    b.setAttribute("aria-pressed", String(b.getAttribute("aria-pressed") !== "true"));
  });
  $("search-prev").addEventListener("click", () => runSearch(searchPage - 1));
  $("search-next").addEventListener("click", () => runSearch(searchPage + 1));
  $("search-text").addEventListener("focus", loadSearchChoices);
  window.addEventListener("hashchange", () => { if (location.hash === "#search") loadSearchChoices(); });
  if (location.hash === "#search") loadSearchChoices();
});

// ---- Recordings ---------------------------------------------------------

let recList = "video";
let recRows = [];
let recAudio = false;

// A recording as its owner names it: the file name without its extension
// and with blanks for the underscores the receiver writes.
function recTitle(name) {
  return name.replace(/\.[A-Za-z0-9]{1,5}$/, "").replace(/_+/g, " ").trim() || name;
}

async function loadRecordings() {
  const list = $("reclist");
  const panel = $("recordings");
  // The list asked for, even if the buttons change it meanwhile.
  const audio = recList === "audio";
  const live = begin(panel);
  if (!list.children.length) list.append(make("li", { class: "muted" }, t("loading")));
  for (const b of document.querySelectorAll(".tabs button")) b.disabled = true;
  let items;
  try {
    const dir = audio ? "audio" : "";
    try {
      items = await command("LISTREC:" + dir + ";LINKS:" + dir);
      const tokens = new Map();
      for (const l of items) if (l.element === "link") tokens.set(str(l.name), str(l.token));
      linkTokens[audio ? "audio" : "video"] = tokens;
    } catch (e) {
      if (e.kind !== "answer" || !/unsupported command/i.test(e.message)) throw e;
      items = await command("LISTREC:" + dir);
      linkTokens[audio ? "audio" : "video"] = null;
    }
  } catch (e) {
    if (live() && !keeps(panel, e)) {
      recRows = [];
      $("rec-count").textContent = "";
      list.replaceChildren(make("li", {}, errorBox(e, loadRecordings)));
    }
    return;
  } finally {
    settle(panel, live);
    if (live()) for (const b of document.querySelectorAll(".tabs button")) b.disabled = false;
  }
  if (!live()) return;
  answered(panel);
  recAudio = audio;
  recRows = items.filter((i) => i.element === "reclistrow").map((r) => {
    const name = str(r.filename).replace(/.*\//, "");
    return {
      name, title: recTitle(name), path: str(r.filename),
      size: Number(r.size), lastmod: Number(r.lastmod),
      playtime: given(r.playtime) ? Number(r.playtime) : null,
      lock: str(r.lock) === "1",
    };
  });
  showRecordings();
}

// A playlist (M3U, as a data address) of `rows`: each entry the download's
// full address with its token; a recording without a link is left out.
function playlist(rows, audio) {
  const m3u = ["#EXTM3U"];
  for (const r of rows) {
    const href = r.name.includes("\uFFFD") ? null : downloadHref(r.name, audio, true);
    if (href === null) continue;
    m3u.push("#EXTINF:" + (r.playtime === null ? -1 : r.playtime) + "," +
      r.title.replace(/[\r\n]/g, " "), href);
  }
  return "data:audio/x-mpegurl;charset=utf-8," + encodeURIComponent(m3u.join("\n") + "\n");
}

function showRecordings() {
  const list = $("reclist");
  const sort = $("rec-sort").value;
  const words = $("rec-filter").value.trim().toLowerCase();
  const rows = recRows.filter((r) => !words || r.title.toLowerCase().includes(words) ||
    r.name.toLowerCase().includes(words));
  const by = {
    date: (a, b) => b.lastmod - a.lastmod,
    name: (a, b) => a.title.localeCompare(b.title),
    size: (a, b) => b.size - a.size,
  }[sort] || (() => 0);
  rows.sort(by);
  const audio = recAudio;
  list.replaceChildren(...rows.map((r) => {
    // A name that was not UTF-8 arrives with U+FFFD in it: no link would
    // name the file on the disk.
    const href = r.name.includes("\uFFFD") ? null : downloadHref(r.name, audio);
    // Play hands a playlist of this one recording to the phone's or
    // computer's media player, which can seek in it; Download saves it,
    // with the browser's progress (the answer has its length).
    const actions = href === null ? make("span", { class: "actions" },
      make("span", { class: "download muted" }, "—")) : make("span", { class: "actions" },
      make("a", { class: "button play", download: r.name.replace(/\.[^.]*$/, "") + ".m3u",
        href: playlist([r], audio), "aria-label": t("playIn", r.title) }, t("play")),
      make("a", { class: "download", download: "", href,
        "aria-label": t(audio ? "downloadAudio" : "download", r.title) },
        t("downloadSized", formatSize(r.size))));
    return make("li", { class: "recording", "data-name": r.name },
      make("span", { class: "name", title: r.path }, r.title),
      make("span", { class: "kind" }, t(audio ? "kindAudio" : "kindVideo")),
      make("span", { class: "size", title: t("bytes", new Intl.NumberFormat(locale()).format(r.size)) },
        formatSize(r.size)),
      make("span", { class: "lastmod" },
        t("recorded", formatDay(r.lastmod) + " " + formatTime(r.lastmod))),
      r.playtime === null ? null : make("span", { class: "playtime" },
        t("playTime", formatDuration(r.playtime))),
      r.lock ? make("span", { class: "lock" }, t("locked")) : null,
      actions);
  }));
  if (!rows.length) {
    list.append(make("li", { class: "muted" }, t(recRows.length ? "noMatch" : "noRecordings")));
  }
  $("rec-count").textContent = recRows.length ? t("recCount", rows.length, recRows.length) : "";
  // The playlist of what is shown, for a media player.
  const m3u = playlist(rows, audio);
  const a = $("rec-m3u");
  a.href = m3u;
  a.download = (audio ? "audio" : "video") + "-recordings.m3u";
}

// ---- Disk, clock, power -------------------------------------------------

let appState = null;

async function loadStatus() {
  const figures = document.querySelector("#disk .figures");
  const stat = $("powerstat");
  const panel = $("status");
  const live = begin(panel);
  let items;
  try {
    items = await command("TIMEINFO:;DISKSTAT:;CHECKON:");
  } catch (e) {
    if (live()) {
      if (!keeps(panel, e)) figures.replaceChildren(errorBox(e, loadStatus));
      // What the receiver's state is now nobody can say.
      for (const li of stat.children) {
        li.classList.remove("ok", "bad");
        li.classList.add("unknown");
      }
      const last = stat.querySelector(".power");
      if (last) last.textContent = t("powerState", t("stateUnknown"));
    }
    return;
  } finally {
    settle(panel, live);
  }
  if (!live()) return;
  answered(panel);
  const of = (name) => items.find((i) => i.element === name) || {};
  const time = of("time"), part = of("part"), ps = of("powerstat");
  tzOffset = Number(time.tzoffset) || 0;
  clockSkew = Number(time.epochtime) - Math.floor(Date.now() / 1000) || 0;
  tickClock();

  const size = Number(part.size), used = Number(part.used), free = Number(part.free);
  const pct = size > 0 ? Math.round(100 * used / size) : 0;
  document.querySelector("#disk .used").style.width = pct + "%";
  figures.textContent = t("disk", formatSize(used), formatSize(size), pct, formatSize(free));

  // CHECKON tells only whether the main application runs: on and standby
  // look alike (it runs in both), and so do deep standby and starting (it
  // runs in neither); an answer without the word is said as unknown.
  const item = (key, value, words) => {
    const i = Object.keys(words).indexOf(str(value));
    return make("li", { class: i < 0 ? "unknown" : i === 0 ? "ok" : "bad" },
      t(key, t(i < 0 ? "stateUnknown" : words[str(value)])));
  };
  const app = item("powerState", ps.mivano, { on: "stateOn", off: "stateOff" });
  app.classList.add("power");
  stat.replaceChildren(item("dbState", ps.db, { writable: "dbWritable", readonly: "dbReadonly" }),
    item("mediaState", ps.media, { mounted: "mediaMounted", unavailable: "mediaMissing" }), app);
  appState = str(ps.mivano);
  // Switching on is offered where the main application is not running.
  document.querySelector('#power [data-action="SWITCHON"]').hidden = appState === "on";
}

function tickClock() {
  const now = nowOnReceiver();
  // A phone shows the time alone; the date and zone are there for the rest.
  $("clock").replaceChildren(make("span", { class: "wide" }, formatDay(now) + " "),
    formatTime(now) + ":" + pad(receiverDate(now).getUTCSeconds()),
    make("span", { class: "wide" }, " " + formatZone(tzOffset)));
}

// What each power action is called, asks and says when sent. STANDBY sends
// the power key, which toggles; SWITCHON asks nothing.
const POWER = {
  STANDBY: ["powerKey", "powerKeyQ", "powerKeyText", "powerKeyOk", "powerKeySent"],
  SWITCHON: ["switchOn", null, null, null, "switchOnSent"],
  REBOOT: ["reboot", "rebootQ", "rebootText", "reboot", "rebootSent"],
  POWEROFF: ["powerOff", "powerOffQ", "powerOffText", "powerOff", "powerOffSent"],
};
// After a power action the buttons rest this long: a second power key would
// switch the box straight back.
const POWER_REST = 5000;

// The power buttons rest after an action and while the receiver cannot be
// reached, when the note says why.
let powerResting = false;
function powerReady() {
  const down = downSince !== null;
  for (const b of document.querySelectorAll("#power button")) b.disabled = powerResting || down;
  const note = $("power-note");
  if (down) note.textContent = t("powerWaits");
  else if (note.textContent === t("powerWaits")) note.textContent = "";
}

async function power(action) {
  if (powerResting || downSince !== null) return;
  powerResting = true;
  powerReady();
  const [name, question, warning, ok, sent] = POWER[action];
  const note = $("power-note");
  let rest = 0;
  try {
    if (question && !(await confirmAction(t(question), t(warning), t(ok)))) {
      note.textContent = t("cancelled", t(name));
      return;
    }
    rest = POWER_REST;
    await act("POWER:" + action);
    note.textContent = t(sent);
  } catch (e) {
    note.textContent = t("failed", t(name), explain(e));
  } finally {
    setTimeout(() => { powerResting = false; powerReady(); }, rest);
  }
  // The main application's state, now and as it had time to change (it
  // takes a while to start).
  loadStatus();
  setTimeout(() => { loadStatus(); refreshCurrent(); }, 3000);
  setTimeout(loadStatus, 10000);
}

// The owner's "forget every link": a new page key, under which every link
// and playlist handed out before opens nothing. The answer is the new key.
async function forgetLinks() {
  const note = $("links-note");
  if (!(await confirmAction(t("forgetLinksQ"), t("forgetLinksText"), t("forgetLinks")))) {
    note.textContent = t("cancelled", t("forgetLinks"));
    return;
  }
  try {
    const items = await act("NEWKEY:");
    const k = str((items.find((i) => i.element === "pagekey") || {}).key);
    keyAsk = Promise.resolve(/^[0-9a-f]{32}$/.test(k) ? k : "");
    note.textContent = t("forgetLinksDone");
  } catch (e) {
    note.textContent = t("failed", t("forgetLinks"), explain(e));
    return;
  }
  if (recRows.length) loadRecordings();
}

// ---- SQL console --------------------------------------------------------

// The first keyword of a statement after comments and any WITH clauses, in
// upper case; null where it cannot be told (a typo, an unclosed bracket).
function sqlFirstWord(s) {
  let i = 0;
  const blank = () => {
    for (;;) {
      while (i < s.length && /\s/.test(s[i])) i++;
      if (s.startsWith("--", i)) {
        const j = s.indexOf("\n", i);
        i = j < 0 ? s.length : j + 1;
      } else if (s.startsWith("/*", i)) {
        const j = s.indexOf("*/", i + 2);
        i = j < 0 ? s.length : j + 2;
      } else return;
    }
  };
  const word = () => {
    blank();
    const m = /^[A-Za-z_][A-Za-z0-9_$]*/.exec(s.slice(i));
    if (!m) return null;
    i += m[0].length;
    return m[0].toUpperCase();
  };
  // A quoted name or literal from its opening quote on.
  const quoted = () => {
    const close = { "'": "'", '"': '"', "`": "`", "[": "]" }[s[i]];
    for (i++; i < s.length; i++) {
      if (s[i] === close) {
        if (close !== "]" && s[i + 1] === close) { i++; continue; }
        i++;
        return true;
      }
    }
    return false;
  };
  const name = () => {
    blank();
    if ("'\"`[".includes(s[i] || "x")) return quoted();
    return word() !== null;
  };
  // A bracketed group, literals and comments inside it skipped.
  const group = () => {
    blank();
    if (s[i] !== "(") return false;
    let depth = 0;
    while (i < s.length) {
      const c = s[i];
      if ("'\"`[".includes(c)) { if (!quoted()) return false; continue; }
      if (s.startsWith("--", i) || s.startsWith("/*", i)) { blank(); continue; }
      i++;
      if (c === "(") depth++;
      else if (c === ")" && --depth === 0) return true;
    }
    return false;
  };
  let w = word();
  if (w !== "WITH") return w;
  const at = i;
  if (word() !== "RECURSIVE") i = at;
  for (;;) {
    if (!name()) return null;
    blank();
    if (s[i] === "(" && !group()) return null;
    if (word() !== "AS") return null;
    const back = i;
    w = word();
    if (w === "NOT") w = word();
    if (w !== "MATERIALIZED") i = back;
    if (!group()) return null;
    blank();
    if (s[i] !== ",") return word();
    i++;
  }
}

// Whether a statement may change the database. Only these keywords begin a
// statement that can (a typo begins none: the engine refuses it unrun);
// where the WITH clauses cannot be told apart, one of them anywhere counts.
const SQL_WRITES = ["INSERT", "UPDATE", "DELETE", "REPLACE", "CREATE", "DROP", "ALTER", "PRAGMA",
  "ATTACH", "DETACH", "VACUUM", "REINDEX", "ANALYZE", "BEGIN", "COMMIT", "END", "ROLLBACK",
  "SAVEPOINT", "RELEASE"];
function sqlCanWrite(statement) {
  const w = sqlFirstWord(statement);
  if (w !== null) return SQL_WRITES.includes(w);
  return (statement.toUpperCase().match(/[A-Z_]+/g) || []).some((x) => SQL_WRITES.includes(x));
}

// request ends a command at every ';': each part of the text is sent as a
// statement of its own, so no part runs as another command. A part that
// holds only comments is no statement.
function sqlStatements(text) {
  return text.split(";").map((s) => s.trim())
    .filter((s) => s.replace(/--[^\n]*|\/\*[\s\S]*?(\*\/|$)/g, "").trim() !== "");
}

async function runSql(text) {
  const out = $("sql-result");
  const statements = sqlStatements(text);
  if (!statements.length) return;
  const button = $("sql-form").querySelector("button");
  if (button.disabled) return;
  button.disabled = true;
  const live = begin(out);
  try {
    const writes = statements.filter(sqlCanWrite);
    if (writes.length && !(await confirmAction(t("sqlWriteQ"), t("sqlWriteText"), t("run"),
      writes.join(";\n")))) {
      out.replaceChildren(make("div", { class: "muted" }, t("notRun")));
      return;
    }
    out.replaceChildren(make("div", { class: "muted" }, t("running")));
    let rows;
    try {
      rows = await command(statements.map((s) => "SQL:" + s).join(";"), CONSOLE_TIMEOUT);
    } catch (e) {
      out.replaceChildren(errorBox(e));
      return;
    }
    rows = rows.filter((r) => r.element === "row");
    if (!rows.length) {
      out.replaceChildren(make("div", { class: "muted" }, t(writes.length ? "doneNoRows" : "noRows")));
      return;
    }
    // Every column of every row, in the order met.
    const cols = [];
    for (const r of rows) for (const c of Object.keys(r)) if (c !== "element" && !cols.includes(c)) cols.push(c);
    const cell = (v) => (v === null ? make("td", { class: "muted" }, "NULL") : make("td", {}, str(v)));
    const table = make("table", {},
      make("thead", {}, make("tr", {}, ...cols.map((c) => make("th", { scope: "col" }, c)))),
      make("tbody", {}, ...rows.map((r) => make("tr", {}, ...cols.map((c) => cell(r[c]))))));
    out.replaceChildren(table, make("div", { class: "muted" }, t("rows", rows.length)));
  } finally {
    settle(out, live);
    button.disabled = false;
  }
}

// ---- Views, language, start ---------------------------------------------

const VIEWS = ["now", "guide", "search", "channels", "recordings", "status", "sql"];

function showView() {
  const want = location.hash.slice(1);
  const view = VIEWS.includes(want) ? want : "now";
  document.body.dataset.view = view;
  for (const a of document.querySelectorAll("nav a")) {
    if (a.getAttribute("href") === "#" + view) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
  window.scrollTo(0, 0);
}

function applyTexts() {
  document.documentElement.lang = LANG;
  for (const el of document.querySelectorAll("[data-t]")) el.textContent = t(el.dataset.t);
  for (const el of document.querySelectorAll("[data-t-label]")) {
    el.setAttribute("aria-label", t(el.dataset.tLabel));
  }
  for (const el of document.querySelectorAll("[data-t-title]")) el.title = t(el.dataset.tTitle);
  $("lang").lang = LANG === "de" ? "en" : "de";
  for (const el of document.querySelectorAll("#tree .label[data-raw]")) {
    el.textContent = treeLabel(el.dataset.raw);
  }
  if (downSince !== null) sayUnreachable();
}

function switchLanguage() {
  LANG = LANG === "de" ? "en" : "de";
  try { localStorage.setItem("receiver-web-lang", LANG); } catch (e) { /* no storage */ }
  applyTexts();
  if (downSince === null) refreshAll();
  showRecordings();
}

// Polls only while the page is seen; a page seen again asks at once.
function every(seconds, fn) {
  let last = Date.now();
  setInterval(() => {
    if (document.hidden || downSince !== null) return;
    last = Date.now();
    fn();
  }, seconds * 1000);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && downSince === null && Date.now() - last > seconds * 1000) {
      last = Date.now();
      fn();
    }
  });
}

document.addEventListener("DOMContentLoaded", () => {
  applyTexts();
  showView();
  window.addEventListener("hashchange", showView);
  $("lang").addEventListener("click", switchLanguage);
  $("banner-retry").addEventListener("click", probe);
  for (const b of document.querySelectorAll(".tabs button")) {
    b.addEventListener("click", () => {
      recList = b.dataset.list;
      for (const o of document.querySelectorAll(".tabs button")) {
        o.setAttribute("aria-pressed", String(o === b));
      }
      loadRecordings();
    });
  }
  $("rec-sort").addEventListener("change", showRecordings);
  $("rec-filter").addEventListener("input", showRecordings);
  $("forget-links").addEventListener("click", forgetLinks);
  for (const b of document.querySelectorAll("#power button")) {
    b.addEventListener("click", () => power(b.dataset.action));
  }
  $("sql-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    runSql($("sql-text").value);
  });
  $("sql-text").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      runSql($("sql-text").value);
    }
  });
  $("search-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    runSearch(0);
  });
  $("current-refresh").addEventListener("click", refreshCurrent);
  for (const s of [$("fav-list"), $("guide-list")]) {
    s.addEventListener("change", () => chooseList(s.value));
  }
  $("guide-earlier").addEventListener("click", () => moveGuide(-GUIDE_SPAN));
  $("guide-now").addEventListener("click", () => moveGuide(0));
  $("guide-later").addEventListener("click", () => moveGuide(GUIDE_SPAN));
  setInterval(tickClock, 1000);
  every(30, refreshCurrent);
  every(60, loadStatus);
  every(60, showNowNext);
  // Every panel asks at once, the key beside them; none waits for another's
  // answer.
  pageKey();
  loadTree();
  loadStatus();
  refreshCurrent();
  loadRecordings();
  showNowNext();
});
