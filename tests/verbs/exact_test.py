#!/usr/bin/python3
"""Exact export and import: what the CSV and JSON sides must carry over
whole, on tables written by python3-dbf and by hand.

    exact_test.py [GROUP...]      (GROUP: ExactExport, ExactImport, CsvInput)

Needs QUILLBOX (the program) in the environment, as verbs_test.py does.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verbs_test import VerbCase, datetime, dbf, dbfread, quillbox  # noqa: E402  (exits 77 without the peers)


def one_field_table(path, name, type_, length, decimals, values):
    """A dBASE III table of one field holding the raw field texts given."""
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 3, 124, 1, 4, len(values), 65, 1 + length))
        f.write(struct.pack("<11sc4xBB14x", name.encode(), type_.encode(), length, decimals))
        f.write(b"\r")
        for v in values:
            f.write(b" " + v.rjust(length) if type_ == "N" else b" " + v.ljust(length))
        f.write(b"\x1a")


class ExactExport(VerbCase):
    def test_a_memo_longer_than_one_read_is_written_whole(self):
        text = "".join("%d, " % i for i in range(9000))[:40003]
        table = dbf.Table(os.path.join(self.work, "long.dbf"), "name C(5); notes M", dbf_type="db3")
        table.open(dbf.READ_WRITE)
        table.append(("a", text))
        table.append(("b", "short"))
        table.close()
        out, err = self.run_verb("export", "long.dbf")
        self.assertEqual(out, 'NAME,NOTES\na,"%s"\nb,short\n' % text)
        self.assertEqual(err, "")
        out, _ = self.run_verb("export", "long.dbf", "--format", "json")
        self.assertEqual(json.loads(out.splitlines()[0])["NOTES"], text)

    def test_json_numbers_are_json_and_the_rest_null(self):
        one_field_table(os.path.join(self.work, "n.dbf"), "AGE", "N", 5, 0,
                        [b"007", b"+3", b"00.50", b"-", b"1 2", b"-.5", b"5.", b"", b"*****", b"-0"])
        out, err = self.run_verb("export", "n.dbf", "--format", "json")
        lines = out.splitlines()
        self.assertEqual(lines[:3], ['{"AGE":7}', '{"AGE":3}', '{"AGE":0.50}'])
        self.assertEqual([json.loads(line)["AGE"] for line in lines], [7, 3, 0.5, None, None, -0.5, 5, None, None, 0])
        self.assertEqual(err, 'quillbox export: record 4: AGE holds "-", which is no number; it is written as null\n'
                              'quillbox export: record 5: AGE holds "1 2", which is no number; it is written as null\n'
                              'quillbox export: record 9: AGE holds "*****", which is no number; it is written as null\n')

    def test_a_comma_is_quoted_in_any_field(self):
        one_field_table(os.path.join(self.work, "n.dbf"), "QTY", "N", 5, 0, [b"1,5", b"2"])
        self.assertEqual(quillbox(self.work, "export", "n.dbf"), (0, b'QTY\n"1,5"\n2\n', ""))

    def test_deleted_records_are_marked(self):
        out, _ = self.run_verb("export", "people.dbf", "--deleted", "--fields", "NAME,AGE", "--encoding", "cp850")
        self.assertEqual(out, "NAME,AGE,_DELETED\nAnn,25,F\nMüller,40,F\nCy,35,F\nDee,7,T\n")
        out, _ = self.run_verb("export", "people.dbf", "--deleted", "--fields", "NAME", "--format", "json",
                               "--encoding", "cp850")
        self.assertEqual([json.loads(line)["_DELETED"] for line in out.splitlines()], [False, False, False, True])
        out, _ = self.run_verb("export", "people.dbf", "--fields", "NAME", "--encoding", "cp850")
        self.assertEqual(out, "NAME\nAnn\nMüller\nCy\n")

    def test_selectors_on_the_bulk_path(self):
        lines = self.run_verb("export", "people.dbf", "--encoding", "cp850")[0].splitlines(keepends=True)
        header, ann, muller, cy = lines[0], "".join(lines[1:3]), lines[3], lines[4]
        cases = [
            (["--limit", "2"], ann + muller),
            (["--limit", "0"], ""),
            (["--filter", "AGE > 30"], muller + cy),
            (["--filter", "AGE > 30", "--limit", "1"], muller),
            (["--index", "names.ndx", "--seek", "m"], muller),
            (["--index", "names.ndx", "--seek", "C", "--limit", "5"], cy),
            (["--index", "ages.ndx"], ann + cy + muller),
        ]
        for options, want in cases:
            with self.subTest(options=options):
                out, err = self.run_verb("export", "people.dbf", "--encoding", "cp850", *options)
                self.assertEqual((out, err), (header + want, ""))


class ExactImport(VerbCase):
    def stored(self, name, field_offset, width, records):
        """The raw field texts of a table's records (header of one field)."""
        with open(os.path.join(self.work, name), "rb") as f:
            data = f.read()
        header, length = struct.unpack("<HH", data[8:12])
        return [data[header + r * length + field_offset:header + r * length + field_offset + width]
                for r in range(records)]

    def test_numbers_are_stored_by_value(self):
        self.write("n.csv", "A,B,C\n007,0012.5,-007.50\n+3,.5,0\n-0,-0.0,12.\n")
        self.run_verb("import", "n.dbf", "n.csv", "--create", "A,N,3,0,B,N,6,1,C,N,8,2")
        with open(os.path.join(self.work, "N.DBF"), "rb") as f:
            data = f.read()
        records = data[129:-1]
        self.assertEqual([records[i:i + 18] for i in range(0, len(records), 18)],
                         [b"   7  12.5   -7.50", b"   3   0.5    0.00", b"   0   0.0   12.00"])
        # More digits than the engine keeps exactly are refused, not changed.
        self.write("wide.csv", "W\n12345678901234567\n1234567890123\n")
        _, err = self.run_verb("import", "w.dbf", "wide.csv", "--create", "W,N,19,2", want=1)
        self.assertEqual(err, 'wide.csv:2: column 1 (W): "12345678901234567" is not a number that fits N(19,2); '
                              'the row is not written\nquillbox import: 1 rows written, 1 refused\n')

    def test_blank_records_of_a_one_field_table_come_back(self):
        one_field_table(os.path.join(self.work, "one.dbf"), "NAME", "C", 5, 0, [b"a", b"", b"", b"b", b""])
        first, _ = self.run_verb("export", "one.dbf")
        self.assertEqual(first, "NAME\na\n\n\nb\n\n")
        self.write("one.csv", first)
        self.run_verb("import", "two.dbf", "one.csv", "--create", "NAME,C,5")
        self.assertEqual(self.run_verb("export", "two.dbf")[0], first)

    def test_create_refuses_what_the_table_cannot_hold(self):
        self.write("x.csv", "A\n1\n")
        cases = [
            ("A,C,5,a,N,3,0", "the field a is named twice"),
            ("A,C,300", "the field A is C,300; a character field holds 1 to 254"),
            ("A,N,30,2", "the field A is N,30,2; a numeric field is 1 to 19 long"),
            ("A,N,4,3", "the field A is N,4,3; decimals need a length of at least decimals + 2"),
            ("na-me,C,5", 'the field name "na-me" holds "-"; names are letters, digits and _'),
            ("ABCDEFGHIJK,C,5", 'the field name "ABCDEFGHIJK" is not 1 to 10 characters long'),
            ("1A,C,5", 'the field name "1A" does not begin with a letter'),
            ("A,X", 'the field A has the type "X"; types are C, N, D, L and M'),
            ("A,C", "the field A (C) needs a length from 1 to 254"),
        ]
        for fields, why in cases:
            with self.subTest(fields=fields):
                _, err = self.run_verb("import", "new.dbf", "x.csv", "--create", fields, want=1)
                self.assertEqual(err, "quillbox import: cannot create new.dbf: %s\n" % why)
                self.assertFalse(os.path.exists(os.path.join(self.work, "NEW.DBF")))
        self.run_verb("import", "new.dbf", "x.csv", "--create", "A,N,4,2,B_1,C,254,C,N,19,17,D,L")

    def test_logicals_as_other_programs_write_them(self):
        self.write("l.csv", "NAME,PAID\na,true\nb,FALSE\nc,Yes\nd,no\ne,t\nf,\ng,maybe\n")
        _, err = self.run_verb("import", "people.dbf", "l.csv", want=1)
        self.assertEqual(err, 'l.csv:8: column 2 (PAID): "maybe" is not a logical (T, F, Y, N, true, false, yes or no); '
                              'the row is not written\nquillbox import: 6 rows written, 1 refused\n')
        self.assertEqual([r["PAID"] for r in self.records()][3:], [True, False, True, False, True, False])

    def test_a_row_whose_memo_cannot_be_written_leaves_no_trace(self):
        script = b'Quillbox("1")\nQuillbox("3", "people")\nQuillbox("31", "UNAMES", "NAME", "1", "0")\nQuillbox("2")\n'
        self.assertEqual(quillbox(self.work, stdin=script)[0], 0)
        self.write("rows.csv", "NAME,NOTES\nEve,first\nFay,\nGil,third\n")
        memo = os.path.join(self.work, "people.dbt")
        os.rename(memo, memo + ".away")
        os.mkdir(memo)  # the memo file cannot be opened: every memo write fails
        _, err = self.run_verb("import", "people.dbf", "rows.csv", "--index", "unames.ndx", "--index", "names.ndx",
                               want=1)
        cannot = ("it cannot be written with its memo NOTES: the memo file (.dbt) beside the table is missing (error -120: "
                  "the file cannot be opened); the row is not written\n")
        self.assertEqual(err, "rows.csv:2: " + cannot + "rows.csv:4: " + cannot +
                              "quillbox import: 1 rows written, 2 refused\n")
        os.rmdir(memo)
        os.rename(memo + ".away", memo)
        self.run_verb("check", "people.dbf", "unames.ndx", "names.ndx")
        self.assertEqual([r["NAME"] for r in self.records()], ["Ann", "Müller", "Cy", "Fay"])
        # The retry refuses only what is really there twice; a pack keeps every row.
        _, err = self.run_verb("import", "people.dbf", "rows.csv", "--index", "unames.ndx", "--index", "names.ndx",
                               want=1)
        self.assertEqual(err, "rows.csv:3: its key is already in a unique index; the row is not written\n"
                              "quillbox import: 2 rows written, 1 refused\n")
        self.run_verb("pack", "people.dbf", "unames.ndx", "names.ndx", "ages.ndx")
        self.run_verb("check", "people.dbf", "unames.ndx", "names.ndx", "ages.ndx")
        self.assertEqual([(r["NAME"], r["NOTES"]) for r in self.records()],
                         [("Ann", 'Hello, "World"\r\nSecond line'), ("Müller", "Straße"), ("Cy", ""),
                          ("Fay", None), ("Eve", "first"), ("Gil", "third")])

    def test_a_full_disk_leaves_no_trace_of_the_rows_it_refused(self):
        # A file system of 1 MiB (mounting one needs root; skipped without).
        disk = os.path.join(self.work, "disk")
        os.mkdir(disk)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", disk])
        rows = ["NAME,NOTES"] + ["N%03d,%s" % (i, ("memo %03d " % i) * 250) for i in range(400)]
        with open(os.path.join(disk, "rows.csv"), "w") as f:
            f.write("\n".join(rows) + "\n")
        script = (b'Quillbox("1")\nQuillbox("33", "t.dbf", 2, "NAME,C,10,NOTES,M", "1")\nQuillbox("3", "t.dbf")\n'
                  b'Quillbox("31", "u", "NAME", "1", "0")\nQuillbox("2")\n')
        self.assertEqual(quillbox(disk, stdin=script)[0], 0)
        status, _, err = quillbox(disk, "import", "t.dbf", "rows.csv", "--index", "u.ndx")
        self.assertEqual(status, 1, err)
        self.assertIn("it cannot be written with its memo NOTES: ", err)

        def stored():
            return [(r["NAME"], r["NOTES"]) for r in dbfread.DBF(os.path.join(self.work, "T.DBF"))]

        for name in os.listdir(disk):
            if name != "rows.csv":
                shutil.copy(os.path.join(disk, name), self.work)
        first = stored()
        self.assertGreater(len(first), 0)
        self.assertLess(len(first), 400, "the disk was not full")
        want = {"N%03d" % i: ("memo %03d " % i) * 250 for i in range(400)}
        self.assertEqual([n for n, _ in first], sorted(n for n, _ in first))
        for name, notes in first:
            self.assertEqual(notes, want[name])
        self.run_verb("check", "t.dbf", "u.ndx")
        # With room again, a retry writes what is missing, and a pack keeps every row once.
        shutil.copy(os.path.join(disk, "rows.csv"), self.work)
        _, err = self.run_verb("import", "t.dbf", "rows.csv", "--index", "u.ndx", want=1)
        self.assertIn("quillbox import: %d rows written, %d refused" % (400 - len(first), len(first)), err)
        self.run_verb("pack", "t.dbf", "u.ndx")
        self.run_verb("check", "t.dbf", "u.ndx")
        self.assertEqual(sorted(stored()), sorted(want.items()))


class CsvInput(VerbCase):
    def import_rows(self, text, *args, want=1):
        self.write("rows.csv", text)
        return self.run_verb("import", "people.dbf", "rows.csv", *args, want=want)[1]

    def names(self):
        return [r["NAME"] for r in self.records()][3:]

    def test_every_line_is_accounted_for(self):
        err = self.import_rows('NAME,AGE\n'
                               'Ann,1\n'                    # 2: written
                               'Bo"b,2\n'                   # 3: a quote inside an unquoted value is kept
                               '"Cy" x,3\n'                 # 4: text after the closing quote
                               '"D\ne\ne",4\n'              # 5 to 7: one row
                               'Eve,5,6\n'                  # 8: a value too many
                               'Fay\n'                      # 9: a value too few
                               '\n'                         # 10: empty, passed over
                               '"Gus,7\n'                   # 11: a quote that never closes, to the end
                               'Hal,8\n'
                               'Ida,9\n')
        self.assertEqual(err, 'rows.csv:4: text follows the closing quote of value 1 (a quote inside a quoted value is '
                              'doubled); the row is not written\n'
                              'rows.csv:8: it has 3 values, the header names 2; the row is not written\n'
                              'rows.csv:9: it has 1 values, the header names 2; the row is not written\n'
                              'rows.csv:11: the quote that opens value 1 on line 11 never closes; '
                              'the row (lines 11 to 13) is not written\n'
                              'quillbox import: 3 rows written, 4 refused, 1 empty lines passed over\n')
        self.assertEqual(self.names(), ["Ann", 'Bo"b', "D\ne\ne"])

    def test_line_ends_lf_cr_lf_and_cr(self):
        err = self.import_rows('NAME,AGE\r\nAnn,1\rBob,2\r\n"C\r\ny",3\nDee,x\rEve,5', want=1)
        self.assertEqual(err, 'rows.csv:6: column 2 (AGE): "x" is not a number that fits N(3,0); the row is not written\n'
                              'quillbox import: 4 rows written, 1 refused\n')
        self.assertEqual(self.names(), ["Ann", "Bob", "C\r\ny", "Eve"])

    def test_a_value_longer_than_any_field_is_refused_at_once(self):
        # 3.2 MB of doubled quotes: read in one pass, and never held whole.
        err = self.import_rows('NAME,NOTES\nAnn,"%s"\nBob,ok\n' % ('""' * 1600000))
        # The table is in cp850: in the CSV's UTF-8 a character may take up to 4 bytes.
        self.assertEqual(err, "rows.csv:2: value 2 is longer than 131068 bytes, more than any field of the table holds; "
                              "the row is not written\nquillbox import: 1 rows written, 1 refused\n")
        self.assertEqual(self.names(), ["Bob"])

    def test_memory_stays_bounded_on_a_huge_line(self):
        # A line of 400 MiB, fed through a pipe (no disk holds it), is refused
        # at its first value without being held.
        import resource
        import threading
        child = subprocess.Popen([os.environ.get("QUILLBOX", "quillbox"), "import", "people.dbf", "/dev/stdin"],
                                 cwd=self.work, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def feed():
            try:
                child.stdin.write(b"NAME,AGE\nAnn,1\n")
                chunk = b"x" * (1 << 20)
                for _ in range(400):
                    child.stdin.write(chunk)
                child.stdin.write(b",2\nBob,3\n")
            finally:
                child.stdin.close()

        feeder = threading.Thread(target=feed)
        feeder.start()
        child.stdout.read()
        err = child.stderr.read()
        child.wait(timeout=300)
        feeder.join()
        # The largest resident size of any child so far: the fixture's runs are small.
        peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        err = err.decode()
        self.assertEqual(child.returncode, 1, err)
        # 32767 bytes of a memo, in UTF-8 from the table's code page (cp850): at most 4 bytes each.
        self.assertEqual(err, "/dev/stdin:3: value 1 is longer than 131068 bytes, more than any field of the table "
                              "holds; the row is not written\nquillbox import: 2 rows written, 1 refused\n")
        self.assertLess(peak_kb, 64 * 1024, "a line of 400 MiB took %d KiB" % peak_kb)
        self.assertEqual(self.names(), ["Ann", "Bob"])

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
