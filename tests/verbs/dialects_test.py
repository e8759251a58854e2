#!/usr/bin/python3
"""Tables of every dialect, as the tools that write them make them, read by the verbs.

    dialects_test.py [GROUP...]     (GROUP: PeerWrittenTables or ByteBuiltTables)

Each table is exported as JSON and CSV and every value is compared with what
dbfread reads from the same file; info, list, export and check leave every
file byte for byte as it was. python3-dbf writes dBASE III, Clipper, FoxPro
and Visual FoxPro tables, GDAL's ogr2ogr shapefile tables with lower-case
names and a .cpg, Perl XBase dBASE III and dBASE IV ones; the rest (dBASE IV,
dBASE 7, every Visual FoxPro type, a header ended by LF, currency and
date-time in a dBASE III table) are built byte by byte here.

Needs QUILLBOX in the environment; exits 77 (skipped) when a peer is missing.
"""
import base64
import csv
import datetime
import decimal
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from peers import dbf, dbfread, quillbox  # exits 77 without the peers

D = decimal.Decimal

# The tables other programs write need those programs: a missing one skips
# the group (exit 77), so that a run that lacks it says so.
if "PeerWrittenTables" in sys.argv[1:]:
    hidden = os.environ.get("QBX_HIDE_PEERS", "").split(",")
    if not shutil.which("ogr2ogr") or "gdal-bin" in hidden:
        print("skipped: ogr2ogr (install gdal-bin)")
        sys.exit(77)
    if subprocess.run(["perl", "-MXBase", "-e", "1"], capture_output=True).returncode != 0 or \
            "libdbd-xbase-perl" in hidden:
        print("skipped: Perl XBase (install libdbd-xbase-perl)")
        sys.exit(77)


def checksums(work):
    sums = {}
    for name in sorted(os.listdir(work)):
        with open(os.path.join(work, name), "rb") as f:
            sums[name] = hashlib.sha256(f.read()).hexdigest()
    return sums


def peer_value(value):
    """A value dbfread read, in the form the engine's JSON export gives it."""
    if value is None or isinstance(value, bool):
        return value
    if isinstance(value, (int, float, D)):
        return D(str(value))
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y%m%d%H%M%S")
    if isinstance(value, datetime.date):
        return value.strftime("%Y%m%d")
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    return value


def engine_value(value):
    if isinstance(value, (int, float, D)) and not isinstance(value, bool):
        return D(str(value))
    return value


# ---- byte-built tables -------------------------------------------------------

def header(version, fields, count, record_length, level7=False, link_area=0, end=b"\r"):
    """fields: (name, type, length, decimals, flags)."""
    first, size = (68, 48) if level7 else (32, 32)
    header_length = first + size * len(fields) + len(end) + link_area
    out = bytearray(first)
    out[0] = version
    out[1:4] = bytes([124, 1, 4])
    struct.pack_into("<IHH", out, 4, count, header_length, record_length)
    offset = 1
    for name, kind, length, decimals, flags in fields:
        d = bytearray(size)
        d[:len(name)] = name.encode("ascii")
        at = 32 if level7 else 11
        d[at] = ord(kind)
        d[at + (1 if level7 else 5)] = length & 0xFF
        d[at + (2 if level7 else 6)] = decimals
        if not level7:
            struct.pack_into("<I", d, 12, offset)
            d[18] = flags
        offset += length
        out += d
    out += end + bytes(link_area)
    return bytes(out)


def write_table(path, version, fields, records, **kw):
    record_length = 1 + sum(f[2] for f in fields)
    data = header(version, fields, len(records), record_length, **kw)
    for r in records:
        assert len(r) == record_length, (len(r), record_length)
        data += r
    with open(path, "wb") as f:
        f.write(data + b"\x1a")


def text(s, width):
    return s.encode("latin-1").ljust(width, b" ")


def fpt(memos, block=64):
    out = bytearray(512)
    for kind, data in memos:
        m = struct.pack(">II", kind, len(data)) + data
        out += m + bytes(-len(m) % block)
    struct.pack_into(">I", out, 0, len(out) // block)
    struct.pack_into(">H", out, 6, block)
    return bytes(out)


def dbt4(texts):
    out = bytearray(512)
    struct.pack_into("<H", out, 20, 512)
    for t in texts:
        m = b"\xff\xff\x08\x00" + struct.pack("<I", 8 + len(t)) + t + b"\x1a\x1a"
        out += m + bytes(-len(m) % 512)
    struct.pack_into("<I", out, 0, len(out) // 512)
    return bytes(out)


def int7(v):
    """dBASE 7's integer: most significant byte first, the sign bit flipped."""
    return struct.pack(">I", (v & 0xFFFFFFFF) ^ 0x80000000)


def dbl7(d):
    """dBASE 7's double: most significant byte first; a positive one's sign
    bit set, a negative one's bits inverted."""
    bits = struct.unpack("<Q", struct.pack("<d", d))[0]
    bits = (~bits & 0xFFFFFFFFFFFFFFFF) if bits >> 63 else bits | 1 << 63
    return struct.pack(">Q", bits)


def julian(day, ms=0):
    return struct.pack("<II", day.toordinal() + 1721425, ms)


class DialectCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qbx-dialects-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.addCleanup(shutil.rmtree, self.work, True)

    def path(self, name):
        return os.path.join(self.work, name)

    def verb(self, *args, want=0):
        status, out, err = quillbox(self.work, *args)
        self.assertEqual(status, want, "quillbox %s\n%s" % (" ".join(args), err))
        return out.decode("utf-8")

    def read_all(self, table, index_key, peer_rows=None, known=None, nullable=(), cut_memo=False):
        """Builds an index over the table first (its own file); then info,
        list, export and check change no byte; every exported value equals
        dbfread's (or `known`'s, field by field, where dbfread reads another
        way), both in JSON and in CSV."""
        status, _, err = quillbox(self.work, stdin=('Quillbox("1")\nQuillbox("3", "%s")\n'
                                                    'put Quillbox("31", "K.NDX", "%s", "0", "0")\nQuillbox("2")\n'
                                                    % (table, index_key)).encode())
        self.assertEqual(status, 0, err)
        before = checksums(self.work)
        info = self.verb("info", table, "K.NDX")
        with open(self.path(table), "rb") as f:
            version = f.read(1)[0]
        if version not in (0x03, 0x83):
            self.assertIn("(version byte 0x%02X), read only" % version, info)
        self.verb("list", table)
        rows = [json.loads(line, parse_float=D) for line in self.verb("export", table, "--format", "json").splitlines()]
        exported_csv = list(csv.reader(io.StringIO(self.verb("export", table))))
        self.verb("check", table, "K.NDX")
        self.assertEqual(checksums(self.work), before, "a verb that only reads changed a file")

        if peer_rows is None:
            peer_rows = [dict(r) for r in dbfread.DBF(self.path(table), encoding="latin-1")]
        self.assertEqual(len(rows), len(peer_rows))
        names = list(rows[0]) if rows else []
        status, out, _ = quillbox(self.work, stdin=('Quillbox("1")\nQuillbox("3", "%s")\nput Quillbox("29")\n'
                                                    'Quillbox("2")\n' % table).encode())
        memos = set()
        for line in out.decode("latin-1").replace("\r", "\n").split("\n"):
            items = line.lstrip("- \"").split(",")
            if len(items) >= 4 and (items[1] == "M" or items[-1] in ("memo", "binarymemo")):
                memos.add(items[0])
        self.assertEqual(exported_csv[0], names)
        for n, (mine, theirs, line) in enumerate(zip(rows, peer_rows, exported_csv[1:]), 1):
            for name in names:
                raw = theirs.get(name)
                if cut_memo and isinstance(raw, str):
                    # dbfread reads a dBASE IV memo's length past its end by
                    # the 8 bytes of its block header.
                    raw = raw.split("\x1a", 1)[0].rstrip("\x00")
                elif cut_memo and isinstance(raw, bytes):
                    raw = raw[:-8]
                want = known[n - 1][name] if known and name in known[n - 1] else peer_value(raw)
                got = engine_value(mine[name])
                if want is None and got == "" and name in memos:
                    # No memo: the engine's empty text, dbfread's None.
                    continue
                if name in nullable and got is None:
                    # dbfread does not read Visual FoxPro's null flags: a null
                    # value is its blank bytes there.
                    self.assertIn(want, (None, "", D(0)), "record %d %s" % (n, name))
                    continue
                self.assertEqual(got, want, "record %d %s" % (n, name))
                # CSV holds the same value as text (empty for null).
                csv_value = line[names.index(name)]
                if got is None:
                    self.assertEqual(csv_value, "", "record %d %s in CSV" % (n, name))
                elif isinstance(got, bool):
                    self.assertEqual(csv_value, "T" if got else "F")
                elif isinstance(got, D):
                    self.assertEqual(D(csv_value), got, "record %d %s in CSV" % (n, name))
                else:
                    self.assertEqual(csv_value, got, "record %d %s in CSV" % (n, name))
        return rows


class PeerWrittenTables(DialectCase):
    def test_python_dbf_in_its_four_table_types(self):
        specs = {
            "db3": "name C(10); age N(3,0); born D; paid L; notes M",
            "clp": "name C(300); age N(3,0); born D; paid L; notes M",
            "fp": "name C(10); age N(5,1); born D; paid L; notes M; rate F(8,3)",
            "vfp": "name C(10); age N(3,0); born D; paid L; notes M; cnt I; amt B; pay Y; stamp T; rate F(8,3)",
        }
        rows = {
            "db3": [("Ann", 25, datetime.date(1996, 3, 5), True, "first memo"), ("Bob", 40, None, False, "")],
            "clp": [("x" * 299 + "y", 25, datetime.date(1996, 3, 5), True, "clipper memo"), ("Bob", 40, None, None, "")],
            "fp": [("Ann", 25.5, datetime.date(1996, 3, 5), True, "fox memo", 1.25), ("Bob", -3, None, False, "", None)],
            "vfp": [("Ann", 25, datetime.date(1996, 3, 5), True, "visual memo", 7, 2.5, D("12.5"),
                     datetime.datetime(2001, 2, 3, 4, 5, 6), 1.25),
                    ("Bob", 40, None, False, "", -3, 1e-5, D("-1.0002"), None, None)],
        }
        for kind in specs:
            with self.subTest(kind):
                shutil.rmtree(self.work)
                os.mkdir(self.work)
                table = dbf.Table(self.path(kind + ".dbf"), specs[kind], dbf_type=kind)
                table.open(dbf.READ_WRITE)
                for row in rows[kind]:
                    table.append(row)
                table.close()
                self.read_all(kind + ".dbf", "AGE")

    def test_gdal_shapefile_table_with_lower_case_names(self):
        with open(self.path("l.csv"), "w") as f:
            f.write("name,age,born\nAnn,25,1996-03-05\nBob,40,\n")
        done = subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=UTF-8", "l.dbf", "l.csv",
                               "-oo", "AUTODETECT_TYPE=YES"], cwd=self.work, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.exists(self.path("l.cpg")))
        rows = self.read_all("l.dbf", "UPPER(NAME)")
        self.assertEqual(list(rows[0]), ["name", "age", "born"], "stored names keep their bytes")
        # A blank date GDAL stores as 00000000 is blank.
        self.assertIsNone(rows[1]["born"])
        out = self.verb("list", "l.dbf", "--filter", 'name = "Ann"')
        self.assertIn("Ann", out)
        self.assertNotIn("Bob", out)
        with open(self.path("more.csv"), "w") as f:
            f.write("NAME,Age\nCy,35\n")
        self.verb("import", "l.dbf", "more.csv")
        names = [r["name"] for r in dbfread.DBF(self.path("l.dbf"))]
        self.assertEqual(names, ["Ann", "Bob", "Cy"])

    def test_perl_xbase_dbase_three_and_four(self):
        for version, name in ((3, "p3.dbf"), (4, "p4.dbf")):
            with self.subTest(version):
                script = ('my $t = XBase->create(name => "%s", version => %d, field_names => ["NAME", "AGE", "NOTES"],'
                          ' field_types => ["C", "N", "M"], field_lengths => [10, 5, 10], field_decimals => [0, 1, 0])'
                          ' or die XBase->errstr; $t->set_record(0, "Ann", 25.5, "perl memo");'
                          ' $t->set_record(1, "Bob", -2, ""); $t->close;' % (name, version))
                done = subprocess.run(["perl", "-MXBase", "-e", script], cwd=self.work, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.read_all(name, "UPPER(NAME)", cut_memo=version == 4)


class ByteBuiltTables(DialectCase):
    def test_dbase_four_with_its_memo_file(self):
        fields = [("NAME", "C", 6, 0, 0), ("RATE", "F", 8, 3, 0), ("NOTES", "M", 10, 0, 0), ("BLOB", "B", 10, 0, 0)]
        write_table(self.path("D4.DBF"), 0x8B, fields, [
            b" " + text("Ann", 6) + text("   1.250", 8) + text("         1", 10) + text("         2", 10),
            b" " + text("Bob", 6) + text("  -2.000", 8) + text("         3", 10) + text("", 10)])
        with open(self.path("D4.DBT"), "wb") as f:
            f.write(dbt4([b"dBASE IV text", b"\x00\x01\xff", b"l" * 700]))
        self.read_all("D4.DBF", "UPPER(NAME)", cut_memo=True)

    def test_dbase_seven(self):
        # dbfread does not read dBASE 7's 48-byte descriptors: the values are known.
        fields = [("NAME", "C", 6, 0, 0), ("COUNT", "I", 4, 0, 0), ("RATIO", "O", 8, 0, 0), ("SEEN", "@", 8, 0, 0),
                  ("ID", "+", 4, 0, 0), ("BORN", "D", 8, 0, 0)]
        # The time stamp: milliseconds from day 1, 1 January of year 1.
        seen = datetime.date(2023, 2, 24).toordinal() * 86400000 + 3600000
        write_table(self.path("D7.DBF"), 0x04, fields, [
            b" " + text("Ann", 6) + int7(-5) + dbl7(0.1) + dbl7(seen) + int7(1) + b"19960305",
            b" " + text("Bob", 6) + int7(12) + dbl7(1e100) + bytes(8) + int7(2) + b"        "], level7=True)
        known = [{"NAME": "Ann", "COUNT": D(-5), "RATIO": D("0.1"), "SEEN": "20230224010000", "ID": D(1), "BORN": "19960305"},
                 {"NAME": "Bob", "COUNT": D(12), "RATIO": D("1e+100"), "SEEN": None, "ID": D(2), "BORN": None}]
        self.read_all("D7.DBF", "UPPER(NAME)", peer_rows=[{}, {}], known=known)

    def test_visual_foxpro_every_type(self):
        fields = [("NAME", "C", 8, 0, 0x02), ("CNT", "I", 4, 0, 0x02), ("AMT", "B", 8, 2, 0), ("PAY", "Y", 8, 4, 0),
                  ("STAMP", "T", 8, 0, 0), ("NICK", "V", 6, 0, 0), ("NOTES", "M", 4, 0, 0), ("PIC", "G", 4, 0, 0),
                  ("BORN", "D", 8, 0, 0), ("OK", "L", 1, 0, 0), ("_NullFlags", "0", 1, 0, 0x05)]
        # Null bits: NAME 0, CNT 1; NICK's length bit 2 (unset: full-length values).
        records = [
            b" " + text("Ann", 8) + struct.pack("<i", 7) + struct.pack("<d", 2.5) + struct.pack("<q", 123456) +
            julian(datetime.date(2001, 2, 3), 4 * 3600000 + 5 * 60000 + 6000) + text("Joanne", 6) +
            struct.pack("<I", 8) + struct.pack("<I", 9) + b"19960305" + b"T" + b"\x00",
            b" " + text("", 8) + struct.pack("<i", 0) + struct.pack("<d", -1e-5) + struct.pack("<q", -10002) +
            bytes(8) + text("Robert", 6) + struct.pack("<I", 10) + struct.pack("<I", 0) + b"        " + b"F" +
            b"\x03"]
        write_table(self.path("V.DBF"), 0x30, fields, records, link_area=263)
        with open(self.path("V.FPT"), "wb") as f:
            f.write(fpt([(1, b"first memo"), (2, b"\x01\x02\xff"), (1, b"second memo")]))
        peer = []
        for r in dbfread.DBF(self.path("V.DBF"), encoding="latin-1"):
            r = dict(r)
            del r["_NullFlags"]  # the verbs show no system field
            peer.append(r)
        self.read_all("V.DBF", "UPPER(NAME)", peer_rows=peer, nullable=("NAME", "CNT"))

    def test_header_ended_by_lf(self):
        fields = [("NAME", "C", 8, 0, 0), ("BORN", "D", 8, 0, 0), ("QTY", "N", 4, 0, 0)]
        records = [b" " + text("rec%d" % n, 8) + b"19960305" + text("%4d" % n, 4) for n in range(1, 43)]
        write_table(self.path("LF.DBF"), 0x03, fields, records, end=b"\n")
        rows = self.read_all("LF.DBF", "UPPER(NAME)")
        self.assertEqual(len(rows), 42)
        listed = self.verb("list", "LF.DBF").splitlines()
        self.assertEqual(len(listed), 43, "the header line and every record")

    def test_currency_and_date_time_in_a_dbase_three_table(self):
        fields = [("NAME", "C", 4, 0, 0), ("PRICE", "Y", 8, 4, 0), ("WHEN", "T", 8, 0, 0)]
        write_table(self.path("Y.DBF"), 0x03, fields, [
            b" " + text("a", 4) + struct.pack("<q", 10000) + julian(datetime.date(2000, 1, 1), 43200000),
            b" " + text("b", 4) + struct.pack("<q", 8589934591) + julian(datetime.date(1970, 1, 1), 86399000),
            b" " + text("c", 4) + struct.pack("<q", -10002) + bytes(8)])
        rows = self.read_all("Y.DBF", "UPPER(NAME)")
        self.assertEqual([r["PRICE"] for r in rows], [D("1.0000"), D("858993.4591"), D("-1.0002")])
        self.assertIn("field types of another dialect, read only", self.verb("info", "Y.DBF"))
        # The columns hold a date-time's 14 digits and any currency whole.
        self.assertEqual(self.verb("list", "Y.DBF").splitlines(), [
            "REC  NAME                  PRICE  WHEN",
            "  1  a                    1.0000  20000101120000",
            "  2  b               858993.4591  19700101235959",
            "  3  c                   -1.0002"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=1)
