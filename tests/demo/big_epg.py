"""A large EPG for the page's guide and search: every channel of a channel
database gets a run of half-hour events around a time, made by one INSERT
in the database engine (a million rows in a few seconds)."""
import json
import sqlite3

# Titles in the scripts the EPG may be written in, in several cases, for the
# folded search: one programme in 97 of each channel has one of them, on
# different days for different channels.
TITLES = ["Über Leben in der Wüste", "Schöne Ärzte", "ÉTÉ À PARIS", "Őszi fények",
          "Ο ΚΌΣΜΟΣ ΤΗΣ ΣΟΦΊΑΣ", "η σοφία του κόσμου", "Дом у реки", "ДОБРЫЙ ВЕЧЕР",
          "Straße der Sterne", "STRASSE DER STERNE", "FILM: Łódź nocą"]
# An extended story that only some programmes have: one in 89.
STORY = "Ein Abend über Ärzte und ΚΌΣΜΟΣ"


def big_epg(chan_db, epg_path, now, total=1000000, boundary=None):
    """Replaces the events of the EPG database at epg_path by at least `total`
    events for the channels of chan_db, centred on `now`; gives their count.
    boundary: a time near `now` at which programmes begin (default `now`);
    every channel's programmes begin a multiple of 5 minutes from it."""
    con = sqlite3.connect(epg_path)
    try:
        con.execute("PRAGMA journal_mode = OFF")
        con.execute("PRAGMA synchronous = OFF")
        con.execute("ATTACH ? AS c", (chan_db,))
        channels = con.execute("SELECT count(*) FROM c.channelinfo").fetchone()[0]
        per = -(-total // channels)
        first = (now if boundary is None else boundary) - per // 2 * 1800
        con.execute("DELETE FROM epginfo")
        # Each channel's events start a few minutes apart from the next
        # channel's, as on a real grid; titles repeat, stories vary.
        con.execute("""
          WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < ?1),
          w(n, t) AS (SELECT key, value FROM json_each(?3))
          INSERT INTO epginfo (ch_id, start_time, end_time, event_name, story, ext_story1,
                               ext_story2)
          SELECT ch.ch_id, ?2 + k.i * 1800 + (ch.ch_id % 7) * 300,
                 ?2 + k.i * 1800 + (ch.ch_id % 7) * 300 + 1800,
                 CASE WHEN (k.i + ch.ch_id) % 97 = 13
                   THEN (SELECT t FROM w WHERE n = k.i % ?4)
                   ELSE 'Programme ' || (k.i % 97) || ' of ' || ch.name END,
                 'Story number ' || (k.i * 31 % 1009) || ' told on ' || ch.name,
                 'More about programme ' || k.i,
                 CASE WHEN (k.i + ch.ch_id) % 89 = 7 THEN ?5 ELSE '' END
          FROM c.channelinfo ch, k""", (per - 1, first, json.dumps(TITLES), len(TITLES), STORY))
        con.commit()
        return con.execute("SELECT count(*) FROM epginfo").fetchone()[0]
    finally:
        con.close()
