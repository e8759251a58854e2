#!/usr/bin/python3
"""CSV round trip: quillbox import and export beside GDAL, python3-dbf and dbfread.

Writes a CSV of ROWS rows (commas, quotes, blanks, dates, numbers, logicals
and memo texts with line ends) in the form `quillbox export` writes, imports
it into a new table with `quillbox import --create`, exports it again and
compares the two files byte for byte. In the same run GDAL's ogr2ogr does
the same conversions (the table to CSV, the table to JSON lines as
GeoJSONSeq, the CSV to a new shapefile table), python3-dbf writes the same
rows into a table and dbfread reads them back. Every job runs on one
processor (--cpu), REPEAT times taking turns with its peers; the table gives
the medians, the ratios to GDAL and each side's peak resident memory.

    bench/csv_roundtrip.py [--quillbox build/tools/quillbox] [--rows 100000,1000000]
                           [--repeat 5] [--cpu N] [--no-python] [--check]

--check only runs the round trip (no peers, no times) and exits 1 when the
export differs; the test suite runs it on a few thousand rows. Run it with
Debian's /usr/bin/python3, for which python3-dbf and python3-dbfread are
packaged; ogr2ogr comes with gdal-bin.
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


IMPORT_FIELDS_ARGS = ["--create", FIELDS]


def timed(args, cwd, cpu, stdout=None):
    """Runs args on processor cpu; (seconds, peak resident KiB, stderr text).
    The peak comes from GNU time (/usr/bin/time), which measures the program
    alone: a child's own count would include the pages it was forked with."""
    meter = ["/usr/bin/time", "-f", "qbx-peak-kib %M"] if os.path.exists("/usr/bin/time") else []
    start = time.perf_counter()
    child = subprocess.run(meter + args, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                           preexec_fn=(lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None)
    seconds = time.perf_counter() - start
    err = child.stderr.decode(errors="replace")
    peak = 0
    if meter and "qbx-peak-kib " in err:
        head, _, tail = err.rpartition("qbx-peak-kib ")
        peak, err = int(tail.split()[0]), head
    if child.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(args[:3]), child.returncode, err[:2000]))
    return seconds, peak, err


def clear(work, *names):
    for name in names:
        path = os.path.join(work, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)


def quillbox_import(quillbox, work, csv_in, cpu):
    clear(work, "BENCH.DBF", "BENCH.DBT", "bench.dbf", "bench.dbt")
    return timed([quillbox, "import", "bench.dbf", csv_in] + IMPORT_FIELDS_ARGS, work, cpu)[:2]


def quillbox_export(quillbox, work, out, cpu, *options):
    with open(out, "wb") as f:
        return timed([quillbox, "export", "bench.dbf", *options], work, cpu, stdout=f)[:2]


def table_file(work):
    for name in os.listdir(work):
        if name.lower() == "bench.dbf":
            return os.path.join(work, name)
    sys.exit("quillbox import made no bench.dbf")


def gdal_export(work, driver, out, cpu):
    clear(work, os.path.basename(out))
    return timed(["ogr2ogr", "-f", driver, out, table_file(work)], work, cpu)[:2]


def gdal_import(work, csv_in, cpu):
    clear(work, "gdal_shp")
    return timed(["ogr2ogr", "-f", "ESRI Shapefile", os.path.join(work, "gdal_shp"), csv_in], work, cpu)[:2]


def run_python_peers(work, rows):
    """python3-dbf writing the rows and dbfread reading them back: seconds each."""
    import dbf
    import dbfread
    clear(work, "peer.dbf", "peer.dbt")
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


def write_input(work, rows):
    """Writes the rows as the CSV to import; gives its path and the path of the export."""
    csv_in = os.path.join(work, "in.csv")
    with open(csv_in, "w", newline="", encoding="ascii") as f:
        f.write(",".join(NAMES) + "\n")
        for row in rows:
            f.write(csv_line(row))
    return csv_in, os.path.join(work, "out.csv")


def median(runs):
    runs = sorted(runs)
    return runs[len(runs) // 2]


def one_size(quillbox, work, count, repeat, cpu, python):
    """The table of one size, as Markdown lines; exits 1 when the round trip differs."""
    rows = make_rows(count)
    csv_in, csv_out = write_input(work, rows)
    size = os.path.getsize(csv_in)
    jobs = {"import": ([], []), "csv": ([], []), "json": ([], [])}
    for _ in range(repeat):
        jobs["import"][0].append(quillbox_import(quillbox, work, csv_in, cpu))
        jobs["import"][1].append(gdal_import(work, csv_in, cpu))
        jobs["csv"][0].append(quillbox_export(quillbox, work, csv_out, cpu))
        with open(csv_in, "rb") as a, open(csv_out, "rb") as b:
            if a.read() != b.read():
                shutil.copy(csv_out, "csv_roundtrip.differs.csv")
                print("round trip of %d rows: the export DIFFERS from the imported CSV (kept as csv_roundtrip.differs.csv)"
                      % count)
                sys.exit(1)
        jobs["csv"][1].append(gdal_export(work, "CSV", os.path.join(work, "gdal.csv"), cpu))
        jobs["json"][0].append(quillbox_export(quillbox, work, os.path.join(work, "out.jsonl"), cpu, "--format", "json"))
        jobs["json"][1].append(gdal_export(work, "GeoJSONSeq", os.path.join(work, "gdal.jsonl"), cpu))
    written = read = None
    if python:
        written, read = run_python_peers(work, rows)
    lines = ["%d rows, CSV of %d bytes: import and export give back a byte-identical file; medians of %d runs on one processor"
             % (count, size, repeat), "",
             "| job | quillbox | python3-dbf / dbfread | GDAL `ogr2ogr` | quillbox / GDAL | memory quillbox / GDAL |",
             "|---|---|---|---|---|---|"]
    names = {"import": ("import CSV into a new table", written), "csv": ("export CSV", read), "json": ("export JSON lines", None)}
    for job in ("csv", "json", "import"):
        ours, theirs = jobs[job]
        t_ours, t_theirs = median([r[0] for r in ours]), median([r[0] for r in theirs])
        m_ours, m_theirs = max(r[1] for r in ours), max(r[1] for r in theirs)
        label, peer = names[job]
        lines.append("| %s | %.3f s | %s | %.3f s | %.2f× | %.1f / %.1f MiB |" % (
            label, t_ours, "%.2f s" % peer if peer is not None else "–", t_theirs, t_ours / t_theirs,
            m_ours / 1024, m_theirs / 1024))
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quillbox", default=os.path.join(here, "..", "build", "tools", "quillbox"))
    parser.add_argument("--rows", default="100000,1000000", help="sizes, comma-separated")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=None, help="the processor every job runs on (default: the first this "
                                                              "process may use)")
    parser.add_argument("--no-python", action="store_true", help="leave out python3-dbf and dbfread")
    parser.add_argument("--check", action="store_true", help="round trip only, no peers and no times")
    args = parser.parse_args()
    quillbox = os.path.abspath(args.quillbox)
    sizes = [int(n) for n in args.rows.split(",")]
    cpu = args.cpu if args.cpu is not None else min(os.sched_getaffinity(0))

    work = tempfile.mkdtemp(prefix="qbx-csv-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        if args.check:
            for count in sizes:
                csv_in, csv_out = write_input(work, make_rows(count))
                quillbox_import(quillbox, work, csv_in, None)
                quillbox_export(quillbox, work, csv_out, None)
                with open(csv_in, "rb") as a, open(csv_out, "rb") as b:
                    if a.read() != b.read():
                        shutil.copy(csv_out, "csv_roundtrip.differs.csv")
                        print("round trip: the export DIFFERS from the imported CSV (kept as csv_roundtrip.differs.csv)")
                        return 1
                print("round trip of %d rows (%d bytes): byte-identical" % (count, os.path.getsize(csv_in)))
            return 0
        if not shutil.which("ogr2ogr"):
            sys.exit("ogr2ogr is not installed (Debian: apt-get install gdal-bin)")
        for count in sizes:
            print("\n".join(one_size(quillbox, work, count, args.repeat, cpu, not args.no_python)))
            print()
        print("(ratio below 1: quillbox is faster; the goal is 0.5 or less)")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
