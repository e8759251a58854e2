#!/usr/bin/python3
"""CSV round trip: quillbox import and export beside python3-dbf and dbfread.

Writes a CSV of ROWS rows (commas, quotes, blanks, dates, numbers, logicals
and memo texts with line ends) in the form `quillbox export` writes, imports
it into a new table with `quillbox import --create`, exports it again and
compares the two files byte for byte. In the same run python3-dbf writes the
same rows into a table and dbfread reads them back; the times are reported
side by side with their ratios.

    bench/csv_roundtrip.py [--quillbox build/tools/quillbox] [--rows 100000] [--check]

--check only runs the round trip (no peers, no times) and exits 1 when the
export differs; the test suite runs it on a few thousand rows. Run it with
Debian's /usr/bin/python3, for which python3-dbf and python3-dbfread are
packaged.
"""
import argparse
import datetime
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

FIELDS = "NAME,C,30,CITY,C,20,QTY,N,6,0,PRICE,N,10,2,BORN,D,PAID,L,NOTES,M"
NAMES = ["NAME", "CITY", "QTY", "PRICE", "BORN", "PAID", "NOTES"]
WORDS = ["Ann", "Bob", "Cy", "O'Neil", "Smith, Jr.", 'the "Boss"', "Lee", "van Dam", "Ng", "A  B"]
CITIES = ["Oslo", "Rome", "Paris, TX", 'so-called "Town"', "Lima", ""]


def make_rows(count, seed=14):
    """Rows as tuples of Python values; None is a blank field."""
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        name = " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 3)))[:30].rstrip()
        if name and rng.random() < 0.05:
            name = " " + name[:29].rstrip()  # a leading blank is kept
        qty = None if rng.random() < 0.1 else rng.randint(-99999, 999999)
        price = None if rng.random() < 0.1 else rng.randint(-99999999, 999999999) / 100
        born = None if rng.random() < 0.1 else datetime.date(1900, 1, 1) + datetime.timedelta(days=rng.randint(0, 47000))
        notes = ""
        if i % 20 == 0:
            notes = 'Line one, with "quotes"\r\nline two\nline three, row %d' % i
        rows.append((name, rng.choice(CITIES), qty, price, born, rng.random() < 0.5, notes))
    return rows


def csv_text(value):
    if any(c in value for c in ',"\r\n'):
        return '"' + value.replace('"', '""') + '"'
    return value


def csv_line(row):
    name, city, qty, price, born, paid, notes = row
    cells = [name, city,
             "" if qty is None else str(qty),
             "" if price is None else "%.2f" % price,
             "" if born is None else born.strftime("%Y%m%d"),
             "T" if paid else "F",
             notes]
    return ",".join(csv_text(c) for c in cells) + "\n"


def run_quillbox(quillbox, work, csv_in, csv_out):
    """Times import and export; returns (import s, export s, identical)."""
    start = time.perf_counter()
    imp = subprocess.run([quillbox, "import", "bench.dbf", csv_in, "--create", FIELDS], cwd=work,
                         stderr=subprocess.PIPE)
    imported = time.perf_counter() - start
    if imp.returncode != 0:
        sys.exit("quillbox import failed (%d): %s" % (imp.returncode, imp.stderr.decode(errors="replace")[:2000]))
    start = time.perf_counter()
    with open(csv_out, "wb") as out:
        exp = subprocess.run([quillbox, "export", "bench.dbf"], cwd=work, stdout=out, stderr=subprocess.PIPE)
    exported = time.perf_counter() - start
    if exp.returncode != 0:
        sys.exit("quillbox export failed (%d): %s" % (exp.returncode, exp.stderr.decode(errors="replace")[:2000]))
    with open(csv_in, "rb") as a, open(csv_out, "rb") as b:
        identical = a.read() == b.read()
    return imported, exported, identical


def run_peers(work, rows):
    """Times python3-dbf writing the rows and dbfread reading them back."""
    import dbf
    import dbfread
    start = time.perf_counter()
    table = dbf.Table(os.path.join(work, "peer.dbf"),
                      "name C(30); city C(20); qty N(6,0); price N(10,2); born D; paid L; notes M",
                      dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for row in rows:
        table.append(row)
    table.close()
    written = time.perf_counter() - start
    start = time.perf_counter()
    count = 0
    for record in dbfread.DBF(os.path.join(work, "peer.dbf")):
        count += len(record)
    read = time.perf_counter() - start
    return written, read


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quillbox", default=os.path.join(here, "..", "build", "tools", "quillbox"))
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--check", action="store_true", help="round trip only, no peers and no times")
    args = parser.parse_args()
    quillbox = os.path.abspath(args.quillbox)

    work = tempfile.mkdtemp(prefix="qbx-csv-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        rows = make_rows(args.rows)
        csv_in = os.path.join(work, "in.csv")
        csv_out = os.path.join(work, "out.csv")
        with open(csv_in, "w", newline="", encoding="ascii") as f:
            f.write(",".join(NAMES) + "\n")
            for row in rows:
                f.write(csv_line(row))
        imported, exported, identical = run_quillbox(quillbox, work, csv_in, csv_out)
        if not identical:
            shutil.copy(csv_out, "csv_roundtrip.differs.csv")
            print("round trip: the export DIFFERS from the imported CSV (kept as csv_roundtrip.differs.csv)")
            return 1
        size = os.path.getsize(csv_in)
        if args.check:
            print("round trip of %d rows (%d bytes): byte-identical" % (args.rows, size))
            return 0
        written, read = run_peers(work, rows)
        print("%d rows, CSV of %d bytes: import and export give back a byte-identical file" % (args.rows, size))
        print("%-22s %8.2f s   %-22s %8.2f s   ratio %.2f" % ("quillbox import", imported, "python3-dbf write", written, imported / written))
        print("%-22s %8.2f s   %-22s %8.2f s   ratio %.2f" % ("quillbox export", exported, "dbfread read", read, exported / read))
        print("%-22s %8.2f s   %-22s %8.2f s   ratio %.2f" % ("quillbox both", imported + exported, "peers both", written + read,
                                                            (imported + exported) / (written + read)))
        print("(ratio below 1: quillbox is faster)")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
