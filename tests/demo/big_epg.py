"""A large EPG for the page's guide and search: every channel of a channel
database gets a run of half-hour events around a time, made by one INSERT
in the database engine (a million rows in a few seconds)."""
import sqlite3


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
          WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < ?1)
          INSERT INTO epginfo (ch_id, start_time, end_time, event_name, story, ext_story1,
                               ext_story2)
          SELECT ch.ch_id, ?2 + k.i * 1800 + (ch.ch_id % 7) * 300,
                 ?2 + k.i * 1800 + (ch.ch_id % 7) * 300 + 1800,
                 'Programme ' || (k.i % 97) || ' of ' || ch.name,
                 'Story number ' || (k.i * 31 % 1009) || ' told on ' || ch.name,
                 'More about programme ' || k.i, ''
          FROM c.channelinfo ch, k""", (per - 1, first))
        con.commit()
        return con.execute("SELECT count(*) FROM epginfo").fetchone()[0]
    finally:
        con.close()
