# The reference of bench_perf's results-import figure: the updates a results import makes, by
# Python's sqlite3 in one transaction, durable as the server's database (WAL, synchronous=FULL).
# For each line of the CSV file: the candidate looked up by exam number, its ticket number, room
# and verdict set when they differ, and one audit line.
#
#   python3 results_import_reference.py DATABASE FILE.csv
import csv
import datetime
import json
import sqlite3
import sys

database, path = sys.argv[1], sys.argv[2]
db = sqlite3.connect(database, isolation_level=None)
db.execute('PRAGMA journal_mode=WAL')
db.execute('PRAGMA synchronous=FULL')
now = datetime.datetime.now().astimezone().isoformat(timespec='milliseconds')
changed = 0
db.execute('BEGIN IMMEDIATE')
with open(path, newline='', encoding='utf-8-sig') as f:
    rows = csv.reader(f)
    column = {name: i for i, name in enumerate(next(rows))}
    for line, row in enumerate(rows, 2):
        kh = row[column['KH']]
        found = db.execute('SELECT id, ceshih, kc, ceshihege FROM candidates WHERE KH = ?', (kh,)).fetchone()
        if found is None:
            sys.exit('%s:%d: %s is not in the table' % (path, line, kh))
        after = tuple(row[column[name]] or None for name in ('ceshih', 'kc', 'ceshihege'))
        if after != found[1:]:
            db.execute('UPDATE candidates SET ceshih = ?, kc = ?, ceshihege = ? WHERE id = ?', after + (found[0],))
            changed += 1
        changes = {'file': path, 'line': line, 'ceshih': after[0], 'kc': after[1], 'ceshihege': after[2]}
        db.execute('INSERT INTO audit (at, source, action, kh, changes, result, reason, account) '
                   'VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
                   (now, 'local', 'import-results', kh, json.dumps(changes, ensure_ascii=False), 'applied', '',
                    'os:bench'))
db.execute('COMMIT')
print(changed)
