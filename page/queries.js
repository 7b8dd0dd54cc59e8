// The page's questions to the receiver's databases, by name: each function
// gives the text of one "SQL:" command from its inputs, and only this file
// knows the tables and columns. The main application writes them all; the
// page only reads:
//   channelinfo  ch_id, name, ch_order (the channel's number)
//   FAVGRPInfo   FAVGRP_ID, Name, FAVGRP_Seq (the favourite lists)
//   favlistinfo  favgrp_id, ch_id, name, favlist_seq, view_flg (a list's channels)
//   epginfo      ch_id, start_time, end_time (seconds since 1970), event_name,
//                story, ext_story1, ext_story2
// Numbers (channel numbers and ids, times) are the page's own whole numbers;
// text the owner typed goes in only as a literal made by sqlText.
"use strict";

// The receiver's clock in SQL: the EPG's times are seconds since 1970.
const SQL_NOW = "CAST(strftime('%s','now') AS INTEGER)";

// Search gives its hits in pages of this many in time; it asks one more to
// tell that there are more.
const SEARCH_MAX = 100;

// The running and the next programme of the channel with this ch_order.
// The channel is looked up once and the EPG read once: as a join, the
// engine built a temporary index of the whole EPG by ch_id first, four
// times the cost of the read (seconds on the receiver at a week's EPG).
function channelEpgSql(order) {
  return "SQL:SELECT start_time, end_time, event_name FROM epginfo " +
    "WHERE ch_id = (SELECT ch_id FROM channelinfo WHERE ch_order = " + order + ") " +
    "AND end_time > " + SQL_NOW + " ORDER BY start_time LIMIT 2";
}

// The favourite lists in their order; columns id, name.
function favListsSql() {
  return "SQL:SELECT FAVGRP_ID AS id, Name AS name FROM FAVGRPInfo " +
    "ORDER BY FAVGRP_Seq";
}

// The channels of a choice: a favourite list's shown channels in its order,
// the first list's for "first" (a page that knows no lists yet asks for
// them in the same command), or all channels by number (any other choice);
// columns ch_id, name, seq, ch_order.
function channelsSql(choice) {
  const text = choice === null || choice === undefined ? "" : String(choice);
  const group = /^-?\d+$/.test(text) ? String(Number(text)) : text === "first" ?
    "(SELECT FAVGRP_ID FROM FAVGRPInfo ORDER BY FAVGRP_Seq LIMIT 1)" : null;
  if (group === null) {
    return "SELECT ch_id, name, ch_order AS seq, ch_order FROM channelinfo";
  }
  return "SELECT c.ch_id AS ch_id, f.name AS name, f.favlist_seq AS seq, c.ch_order AS ch_order " +
    "FROM favlistinfo f JOIN channelinfo c ON c.ch_id = f.ch_id " +
    "WHERE f.view_flg = 1 AND f.favgrp_id = " + group;
}

// Every channel of the choice with its running and its next programme, in
// one statement that reads the EPG once: the events of the next twelve
// hours not yet over, numbered per channel; the first is running when it
// has begun, and the next is the first or the second.
function nowNextSql(choice, now) {
  return "SQL:WITH ch AS (" + channelsSql(choice) + "), " +
    "ev AS MATERIALIZED (SELECT ch_id, start_time, end_time, event_name, " +
    "row_number() OVER (PARTITION BY ch_id ORDER BY start_time) AS k FROM epginfo " +
    "WHERE end_time > " + now + " AND start_time < " + (now + 12 * 3600) + ") " +
    "SELECT ch.ch_id AS ch_id, ch.ch_order AS ch_order, ch.name AS name, " +
    "n.start_time AS now_start, n.end_time AS now_end, " +
    "n.event_name AS now_name, x.start_time AS next_start, x.end_time AS next_end, " +
    "x.event_name AS next_name FROM ch " +
    "LEFT JOIN ev n ON n.ch_id = ch.ch_id AND n.k = 1 AND n.start_time <= " + now + " " +
    "LEFT JOIN ev x ON x.ch_id = ch.ch_id AND x.k = CASE WHEN n.k IS NULL THEN 1 ELSE 2 END " +
    "ORDER BY ch.seq, ch.ch_id";
}

// The events of the window for the chosen channels in one statement: the
// EPG is read once into the window's events (the EPG has no index of
// its own, and the main application's database gets none from us).
function guideSql(choice, from, to) {
  return "SQL:WITH ch AS (" + channelsSql(choice) + "), " +
    "ev AS MATERIALIZED (SELECT ch_id, start_time, end_time, event_name FROM epginfo " +
    "WHERE end_time > " + from + " AND start_time < " + to + ") " +
    "SELECT ch.ch_id AS ch_id, ch.name AS name, ev.start_time AS start_time, " +
    "ev.end_time AS end_time, ev.event_name AS event_name FROM ch " +
    "LEFT JOIN ev ON ev.ch_id = ch.ch_id ORDER BY ch.seq, ch.ch_id, ev.start_time";
}

// One programme's story and extended story.
function detailsSql(chId, start) {
  return "SQL:SELECT event_name, start_time, end_time, story, " +
    "ext_story1, ext_story2 FROM epginfo WHERE ch_id = " + chId + " AND start_time = " +
    start + " LIMIT 1";
}

// What the owner typed, as an SQL string expression: every ' doubled, and
// each ';' (which would end the command) as char(59); control characters
// become blanks.
function sqlText(text) {
  const clean = String(text).replace(/[\u0000-\u001f\u007f]/g, " ");
  return "'" + clean.split(";").map((p) => p.replace(/'/g, "''")).join("' || char(59) || '") + "'";
}

// The first and the last time the EPG holds; columns first, last.
function epgSpanSql() {
  return "SQL:SELECT min(start_time) AS first, max(end_time) AS last FROM epginfo";
}

// Programmes not yet over whose title (or title and descriptions) holds
// the text whatever the case of its letters in any script (the receiver's
// folded_contains: LIKE folds only ASCII), on one channel (a ch_id) or
// all, beginning within a day [from, to) or any time: page `page` (from
// 0) of the hits in time, with their channel's name; one read of the EPG.
function searchSql(text, now, opts) {
  const o = opts || {};
  const p = sqlText(text);
  const cols = o.titleOnly ? ["event_name"] : ["event_name", "story", "ext_story1", "ext_story2"];
  const ch = Number.isInteger(o.chId) ? " AND ch_id = " + o.chId : "";
  const day = o.day ? " AND start_time >= " + o.day[0] + " AND start_time < " + o.day[1] : "";
  const page = Number.isInteger(o.page) && o.page > 0 ? o.page : 0;
  return "SQL:WITH hit AS MATERIALIZED (SELECT ch_id, start_time, end_time, event_name " +
    "FROM epginfo WHERE end_time > " + now + ch + day + " AND (" +
    cols.map((c) => "folded_contains(" + c + ", " + p + ")").join(" OR ") +
    ") ORDER BY start_time, ch_id LIMIT " + (SEARCH_MAX + 1) + " OFFSET " + page * SEARCH_MAX + ") " +
    "SELECT hit.ch_id AS ch_id, c.name AS name, hit.start_time AS start_time, " +
    "hit.end_time AS end_time, hit.event_name AS event_name FROM hit " +
    "LEFT JOIN channelinfo c ON c.ch_id = hit.ch_id ORDER BY hit.start_time, hit.ch_id";
}

// One channel's programmes not yet over, for `days` days from now.
function scheduleSql(chId, now, days) {
  return "SQL:SELECT start_time, end_time, event_name FROM epginfo WHERE ch_id = " + chId +
    " AND end_time > " + now + " AND start_time < " + (now + days * 86400) +
    " ORDER BY start_time";
}

// Every channel by number, for a choice of one; columns ch_id, name.
function channelListSql() {
  return "SQL:" + channelsSql("all") + " ORDER BY seq, ch_id";
}
