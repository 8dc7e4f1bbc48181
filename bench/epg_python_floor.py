#!/usr/bin/env python3
"""The floor for the guide plug-in's benchmark: python's sqlite3 doing the
same work the plain way. Builds the rows of a guide file as the oracle does,
then times inserting them with one prepared statement in one transaction,
the channel-list SELECT, and a programme lookup by an indexed EventId.
Prints one JSON line.

  epg_python_floor.py GUIDE.json ORACLE_FOLDER
"""
import ctypes
import json
import sqlite3
import statistics
import sys
import time


def rss(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def main():
    guide, oracle_folder = sys.argv[1], sys.argv[2]
    sys.path.insert(0, oracle_folder)
    import epg_oracle
    oracle = epg_oracle.GuideOracle(guide)
    rows = oracle.db.execute("SELECT * FROM myView").fetchall()
    oracle.db.close()
    build = 1e9
    for _ in range(3):  # the best of three, each into a fresh database
        db = sqlite3.connect(":memory:")
        db.create_function("SEARCH_SCORE", 2, epg_oracle.search_score, deterministic=True)
        db.execute("CREATE TABLE myView (ChannelId varchar(32), ChannelName varchar(255), ChannelPath "
                   "varchar(255), ChannelNumber varchar(255), AntennaType varchar(32), ScrambledFlag varchar(5), "
                   "ServiceType varchar(10), EventId varchar(32), ProgramName varchar(255), ProgramStartTime "
                   "INTEGER UNSIGNED, ProgramEndTime INTEGER UNSIGNED, ScheduleId varchar(32), ScheduleType "
                   "varchar(32), Repeat varchar(32))")
        start = time.perf_counter()
        with db:
            db.executemany("INSERT INTO myView VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
        build = min(build, time.perf_counter() - start)
        if _ < 2:
            db.close()
    # The library the sqlite3 module uses counts the memory it holds.
    sqlite_kib = ctypes.CDLL("libsqlite3.so.0").sqlite3_memory_used() // 1024

    select = ("SELECT  ChannelId, ChannelName, ChannelNumber, ChannelPath, AntennaType, ScrambledFlag, ServiceType "
              " FROM myView WHERE ScheduleId='' AND NOT ServiceType='' AND NOT AntennaType='' GROUP BY ChannelId ;")
    times = []
    for _ in range(50):
        t = time.perf_counter()
        db.execute(select).fetchall()
        times.append(time.perf_counter() - t)
    times.sort()
    db.execute("CREATE INDEX event ON myView (EventId)")
    ids = [r[0] for r in db.execute("SELECT EventId FROM myView WHERE NOT EventId=''")]
    lookups = {}
    for name, pid in (("first", ids[0]), ("last", ids[-1])):
        samples = []
        for _ in range(200):
            t = time.perf_counter()
            db.execute("SELECT ChannelId FROM myView WHERE EventId=?", [pid]).fetchall()
            samples.append(time.perf_counter() - t)
        lookups[name] = statistics.median(samples)
    print(json.dumps({"rows": len(rows), "build_s": build, "sqlite_kib": sqlite_kib, "rss_peak_kib": rss("VmHWM:"),
                      "select_p50_s": times[len(times) // 2], "select_p99_s": times[min(len(times) - 1,
                                                                                       len(times) * 99 // 100)],
                      "lookup_first_s": lookups["first"], "lookup_last_s": lookups["last"],
                      "first_id": ids[0], "last_id": ids[-1]}))


if __name__ == "__main__":
    main()
