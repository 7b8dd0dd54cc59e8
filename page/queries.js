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
// text the owner typed goes in only as a literal made by likePattern.
"use strict";

// The receiver's clock in SQL: the EPG's times are seconds since 1970.
const SQL_NOW = "CAST(strftime('%s','now') AS INTEGER)";

// Search gives the first hits in time; it asks one more to tell that there
// are more.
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
// or all channels by number (any choice that is not a list's number);
// columns ch_id, name, seq.
function channelsSql(choice) {
  const text = choice === null || choice === undefined ? "" : String(choice);
  const group = /^-?\d+$/.test(text) ? Number(text) : NaN;
  if (isNaN(group)) return "SELECT ch_id, name, ch_order AS seq FROM channelinfo";
  return "SELECT c.ch_id AS ch_id, f.name AS name, f.favlist_seq AS seq " +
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
    "SELECT ch.name AS name, n.start_time AS now_start, n.end_time AS now_end, " +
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

// What the owner typed, as an SQL expression for LIKE's pattern '%text%':
// LIKE's wildcards and the escape character escaped, every ' doubled, and
// each ';' (which would end the command) as char(59); control characters
// become blanks.
function likePattern(text) {
  const esc = String(text).replace(/[\u0000-\u001f\u007f]/g, " ").replace(/[\\%_]/g, "\\$&");
  return "'%" + esc.split(";").map((p) => p.replace(/'/g, "''")).join("' || char(59) || '") + "%'";
}

// Programmes not yet over whose title or description holds the text, the
// first ones in time, with their channel's name: one read of the EPG.
function searchSql(text, now) {
  const p = likePattern(text);
  const like = (col) => col + " LIKE " + p + " ESCAPE '\\'";
  return "SQL:WITH hit AS MATERIALIZED (SELECT ch_id, start_time, end_time, event_name " +
    "FROM epginfo WHERE end_time > " + now + " AND (" +
    ["event_name", "story", "ext_story1", "ext_story2"].map(like).join(" OR ") +
    ") ORDER BY start_time LIMIT " + (SEARCH_MAX + 1) + ") " +
    "SELECT hit.ch_id AS ch_id, c.name AS name, hit.start_time AS start_time, " +
    "hit.end_time AS end_time, hit.event_name AS event_name FROM hit " +
    "LEFT JOIN channelinfo c ON c.ch_id = hit.ch_id ORDER BY hit.start_time, c.ch_order";
}
