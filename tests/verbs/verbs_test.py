#!/usr/bin/python3
"""The quillbox verbs end to end, on tables written by python3-dbf.

    verbs_test.py [GROUP...]      (GROUP: a TestCase name such as ListVerb)

Needs QUILLBOX (the program) in the environment; the install test also needs
QBX_BUILD_DIR and CMAKE_COMMAND. Exits 77 (skipped) when python3-dbf or
dbfread is missing (or hidden by QBX_HIDE_PEERS): Debian packages them for
/usr/bin/python3.
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from peers import QUILLBOX, dbf, dbfread, quillbox  # exits 77 without the peers


def people(work, name="people.dbf"):
    """The fixture: a cp850 table with a memo, lower-case file names, one
    record marked deleted, an unknown logical and blank fields, and two
    indexes made by the engine (NAMES.NDX on UPPER(NAME), AGES.NDX on AGE)."""
    table = dbf.Table(os.path.join(work, name),
                      "name C(20); age N(3,0); born D; paid L; price N(8,2); notes M",
                      codepage="cp850", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    table.append(("Ann", 25, datetime.date(1996, 3, 5), True, 12.5, 'Hello, "World"\r\nSecond line'))
    table.append(("Müller", 40, datetime.date(1970, 1, 1), False, 3.75, "Straße"))
    table.append(("Cy", 35, None, None, None, ""))
    table.append(("Dee", 7, datetime.date(2000, 2, 29), True, -0.5, "gone"))
    dbf.delete(table[3])
    table.close()
    script = ('Quillbox("1")\nQuillbox("3", "%s")\nQuillbox("31", "NAMES", "UPPER(NAME)", "0", "0")\n'
              'Quillbox("31", "AGES", "AGE", "0", "0")\nQuillbox("2")\n' % name)
    status, out, err = quillbox(work, stdin=script.encode())
    assert status == 0 and err == "", err


class VerbCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qbx-verbs-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.addCleanup(shutil.rmtree, self.work, True)
        people(self.work)

    def run_verb(self, *args, want=0, stdin=None):
        status, out, err = quillbox(self.work, *args, stdin=stdin)
        self.assertEqual(status, want, "quillbox %s\n%s%s" % (" ".join(args), out.decode("utf-8", "replace"), err))
        return out.decode("utf-8"), err

    def write(self, name, text):
        with open(os.path.join(self.work, name), "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def rename_behind_the_index(self):
        """python3-dbf changes a key field (NAME of record 1) without knowing NAMES.NDX."""
        table = dbf.Table(os.path.join(self.work, "people.dbf"))
        table.open(dbf.READ_WRITE)
        with table[0] as record:
            record.name = "Zed"
        table.close()

    def records(self, name="people.dbf", encoding="cp850"):
        return [dict(r) for r in dbfread.DBF(os.path.join(self.work, name), encoding=encoding)]


class InfoVerb(VerbCase):
    def test_structure_count_memo_and_indexes(self):
        out, err = self.run_verb("info", "people.dbf", "names.ndx", "ages.ndx")
        self.assertEqual(out, INFO_PEOPLE)
        self.assertEqual(err, "")

    def test_an_index_left_behind_by_another_program(self):
        self.rename_behind_the_index()
        out, _ = self.run_verb("info", "people.dbf", "names.ndx")
        self.assertIn("Index:   names.ndx, key UPPER(NAME), does not match (mend it with quillbox reindex people.dbf names.ndx)\n", out)
        out, _ = self.run_verb("check", "people.dbf", "ages.ndx", "names.ndx", want=1)
        self.assertEqual(out, "ages.ndx: matches, keys in Quillbox byte order\nnames.ndx: does not match "
                              "(mend it with: quillbox reindex people.dbf names.ndx)\n")
        out, _ = self.run_verb("reindex", "people.dbf", "names.ndx")
        self.assertEqual(out, "names.ndx: rebuilt, key UPPER(NAME)\n")
        out, _ = self.run_verb("check", "people.dbf", "names.ndx", "ages.ndx")
        self.assertEqual(out, "names.ndx: matches\nages.ndx: matches, keys in Quillbox byte order\n")

    def test_an_index_in_dbase_byte_order(self):
        script = ('global gDBKeyOrder\nset gDBKeyOrder = "dBASE"\nQuillbox("1")\nQuillbox("3", "people.dbf")\n'
                  'Quillbox("31", "BORNS", "BORN", "0", "0")\nQuillbox("2")\n')
        status, _, err = quillbox(self.work, stdin=script.encode())
        self.assertEqual((status, err), (0, ""))
        out, _ = self.run_verb("info", "people.dbf", "borns.ndx")
        self.assertIn("Index:   borns.ndx, key BORN (dBASE byte order), matches\n", out)
        out, _ = self.run_verb("check", "people.dbf", "borns.ndx", "ages.ndx")
        self.assertEqual(out, "borns.ndx: matches, keys in dBASE byte order\n"
                              "ages.ndx: matches, keys in Quillbox byte order\n")
        out, _ = self.run_verb("reindex", "people.dbf", "borns.ndx")
        out, _ = self.run_verb("check", "people.dbf", "borns.ndx")
        self.assertEqual(out, "borns.ndx: matches, keys in dBASE byte order\n")
        out, _ = self.run_verb("list", "people.dbf", "--index", "borns.ndx", "--seek", "1996", "--fields", "NAME,BORN")
        self.assertEqual(out.splitlines()[1:], ["  1  Ann                   19960305"])
        # The index verb makes the same file when asked for dBASE's order,
        # and the engine's own order when not.
        out, _ = self.run_verb("index", "people.dbf", "borns2.ndx", "BORN", "--dbase-order")
        self.assertEqual(out, "borns2.ndx: made, key BORN, 4 records, keys in dBASE byte order\n")
        self.assertEqual(self.read("BORNS2.NDX"), self.read("BORNS.NDX"))
        out, _ = self.run_verb("index", "people.dbf", "borns3.ndx", "BORN")
        self.assertEqual(out, "borns3.ndx: made, key BORN, 4 records\n")
        out, _ = self.run_verb("check", "people.dbf", "borns3.ndx")
        self.assertEqual(out, "borns3.ndx: matches, keys in Quillbox byte order\n")

    def test_files_that_cannot_be_opened(self):
        self.write("junk.dbf", b"not a table at all" * 40)
        for verb in ("info", "check", "reindex", "pack", "list", "export"):
            with self.subTest(verb=verb):
                _, err = self.run_verb(verb, "junk.dbf", *(["x.ndx"] if verb in ("check", "reindex") else []), want=1)
                self.assertEqual(err, "quillbox %s: cannot open junk.dbf: its first byte is 0x6E, which is no xBase "
                                      "version byte: it is no table, or a damaged one (error -200: the file is not a "
                                      "table file)\n" % verb)
        _, err = self.run_verb("check", "people.dbf", "missing.ndx", want=1)
        self.assertEqual(err, "quillbox check: cannot open the index missing.ndx: there is no such file; check the name "
                              "and the folder (error -120: the file cannot be opened)\n")


class ReadingVerbs(VerbCase):
    def files(self):
        out = {}
        for name in sorted(os.listdir(self.work)):
            with open(os.path.join(self.work, name), "rb") as f:
                out[name] = f.read()
        return out

    def test_reading_verbs_write_nothing(self):
        # A header that counts 3 of the 4 records, and what a pack stopped
        # before its rename leaves: both are mended by an open for writing.
        path = os.path.join(self.work, "people.dbf")
        with open(path, "r+b") as f:
            f.seek(4)
            f.write(bytes([3]))
        self.write("people.dbf.NEW", b"left by a pack")
        before = self.files()
        cp = ("--encoding", "cp850")
        runs = [("info", "people.dbf", "names.ndx", "ages.ndx"), ("list", "people.dbf", "--deleted", *cp),
                ("list", "people.dbf", "--index", "names.ndx", "--seek", "C", *cp), ("export", "people.dbf", *cp),
                ("export", "people.dbf", "--format", "json", *cp), ("check", "people.dbf", "names.ndx", "ages.ndx")]
        for args in runs:
            with self.subTest(args=args):
                out, _ = self.run_verb(*args)
                self.assertEqual(self.files(), before)
                if args[0] == "info":
                    self.assertEqual(out.count("Mend:"), 1)
                    # The file's length stays: only the count is named.
                    self.assertIn("Records: 4 (1 marked deleted)\nMend:    an open for writing would set the "
                                  "header's count from 3 to 4\n", out)
        # A NUL after the end mark, as a crash leaves an open table's fill:
        # the count stays, the length is named.
        with open(path, "r+b") as f:
            f.seek(4)
            f.write(bytes([4]))
            f.seek(0, 2)
            f.write(b"\0")
        length = os.path.getsize(path)
        out, _ = self.run_verb("info", "people.dbf")
        self.assertIn("Records: 4 (1 marked deleted)\nMend:    an open for writing would set the file's length from "
                      "%d to %d bytes\n" % (length, length - 1), out)

    def test_read_only_files_are_read(self):
        # Permissions do not bind root: then the verbs run as nobody, where
        # nobody may run the program (else as root, which checks the rest).
        as_user = {}
        if os.geteuid() == 0:
            try:
                subprocess.run([QUILLBOX, "info", "--help"], cwd="/", stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, user=65534, group=65534, check=True, timeout=60)
                as_user = {"user": 65534, "group": 65534}
            except (OSError, subprocess.CalledProcessError):
                pass
        for name in os.listdir(self.work):
            os.chmod(os.path.join(self.work, name), 0o444)
        os.chmod(self.work, 0o555)
        self.addCleanup(os.chmod, self.work, 0o755)
        before = self.files()
        for args in [("info", "people.dbf", "names.ndx"), ("list", "people.dbf", "--encoding", "cp850"),
                     ("export", "people.dbf", "--encoding", "cp850"), ("check", "people.dbf", "names.ndx")]:
            with self.subTest(args=args):
                done = subprocess.run([QUILLBOX, *args], cwd=self.work, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=300, **as_user)
                self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
                self.assertEqual(self.files(), before)
        self.assertIn(b"Records: 4 (1 marked deleted)", subprocess.run(
            [QUILLBOX, "info", "people.dbf"], cwd=self.work, stdout=subprocess.PIPE, **as_user).stdout)


class ListVerb(VerbCase):
    def test_selectors(self):
        cases = [
            ([], LIST_PEOPLE),
            (["--fields", "age, name", "--limit", "2"],
             "REC  AGE  NAME\n  1   25  Ann\n  2   40  Müller\n"),
            (["--filter", "PAID = .T.", "--fields", "NAME"], "REC  NAME\n  1  Ann\n"),
            (["--filter", "AGE > 30", "--fields", "NAME", "--deleted"], "REC    NAME\n  2    Müller\n  3    Cy\n"),
            (["--deleted", "--fields", "NAME,BORN"],
             "REC    NAME                  BORN\n  1    Ann                   19960305\n"
             "  2    Müller                19700101\n  3    Cy\n  4 *  Dee                   20000229\n"),
            (["--index", "names.ndx", "--fields", "NAME"], "REC  NAME\n  1  Ann\n  3  Cy\n  2  Müller\n"),
            (["--index", "names.ndx", "--seek", "c", "--fields", "NAME"], "REC  NAME\n  3  Cy\n"),
            (["--index", "names.ndx", "--seek", "zz", "--fields", "NAME"], "REC  NAME\n"),
            (["--index", "ages.ndx", "--seek", "40.0", "--fields", "NAME,AGE"], "REC  NAME                  AGE\n  2  Müller                 40\n"),
            (["--index", "ages.ndx", "--seek", "7", "--fields", "NAME"], "REC  NAME\n"),
            (["--index", "ages.ndx", "--seek", "7", "--fields", "NAME", "--deleted"], "REC    NAME\n  4 *  Dee\n"),
            # A seek with a filter: the first record of the key fails it, a later one passes.
            (["--index", "names.ndx", "--seek", "c", "--filter", "AGE > 30", "--fields", "NAME"], "REC  NAME\n  3  Cy\n"),
            (["--index", "names.ndx", "--seek", "a", "--filter", "AGE > 30", "--fields", "NAME"], "REC  NAME\n"),
            (["--index", "ages.ndx", "--seek", "40", "--filter", "PAID = .F.", "--fields", "NAME"], "REC  NAME\n  2  Müller\n"),
            (["--index", "ages.ndx", "--seek", "25", "--filter", "PAID = .T.", "--fields", "NAME"], "REC  NAME\n  1  Ann\n"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                status, out, err = quillbox(self.work, "list", "people.dbf", *args)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.decode("utf-8"), want)

    def test_seek_with_a_filter(self):
        self.write("more.csv", "NAME,AGE\nCal,20\nCam,40\nCox,50\n")
        self.run_verb("import", "people.dbf", "more.csv", "--index", "names.ndx", "--index", "ages.ndx")
        cases = [("c", "AGE > 30", ["Cam", "Cox", "Cy"]),  # the first C fails, nothing before passes
                 ("c", "AGE < 30", ["Cal"]),               # Ann before it passes
                 ("co", "AGE < 30", []),
                 ("a", "AGE < 30", ["Ann"]),               # the first in key order passes
                 ("cy", "AGE > 30", ["Cy"])]
        for key, condition, names in cases:
            with self.subTest(key=key, condition=condition):
                out, _ = self.run_verb("list", "people.dbf", "--index", "names.ndx", "--seek", key, "--filter", condition,
                                       "--fields", "NAME")
                self.assertEqual([line.split()[1] for line in out.splitlines()[1:]], names)

    def test_code_page_text_shown_as_utf8(self):
        out, _ = self.run_verb("list", "people.dbf", "--encoding", "cp850", "--fields", "NAME,NOTES")
        self.assertEqual(out, "REC  NAME                  NOTES\n  1  Ann                   Hello, \"World\"  Second line\n"
                              "  2  Müller                Straße\n  3  Cy\n")

    def test_long_memo_shortened(self):
        table = dbf.Table(os.path.join(self.work, "people.dbf"))
        table.open(dbf.READ_WRITE)
        with table[2] as record:
            record.notes = "x" * 5000
        table.close()
        _, out, _ = quillbox(self.work, "list", "people.dbf", "--fields", "NOTES", "--limit", "3")
        self.assertEqual(out.splitlines()[3], b"  3  " + b"x" * 27 + b"...")

    def test_a_filter_the_engine_refuses(self):
        # Each message names the word where the engine stopped, then the error's meaning.
        cases = [
            ("AGE >", "it ends with >, where a value must follow (error -580: an operand is expected here (a memo "
                      "field is no operand))"),
            ("AGE > 30 .and.", "it ends with .AND., where a value must follow (error -580: an operand is expected "
                               "here (a memo field is no operand))"),
            ("AGE > 30 and PAID = .T.", "and is read as a name: write .AND. with its dots (error -575: an operator "
                                        "is expected here)"),
            ("AGE > 30 && AGE < 40", "& is no operator: the logical operators are written .AND., .OR. and .NOT. "
                                     "(error -575: an operator is expected here)"),
            # The engine would stop at these and take what came before.
            ("AGE > 30) .AND. AGE < 40", "the ) closes no (, and the engine would read the filter only up to it"),
            ("AGE > 30, AGE < 40", "the , stands outside a function's arguments, and the engine would read the "
                                   "filter only up to it"),
            ("AGE > > 30", "> is followed by >, where a value must come (error -580: an operand is expected here (a "
                           "memo field is no operand))"),
            ("AGEE > 30", "AGEE is no field of people.dbf (its fields are NAME, AGE, BORN, PAID, PRICE, NOTES) "
                          "(error -580: an operand is expected here (a memo field is no operand))"),
            ("NOSUCH(AGE)", "NOSUCH is no function the engine knows (it knows DATE, TIME, DTOC, DTOS, CTOD, RECNO, "
                            "RECCOUNT, STR, VAL, SUBSTR, IIF, DELETED, DEL, UPPER) (error -570: unknown function)"),
            ('NAME = "Ann', 'the string "Ann has no closing quote (error -590: a string has no closing quote)'),
            # An evaluation error lets no record pass, which the engine's
            # reply does not tell from a filter none passes.
            ('BORN > "19800101"', 'it does not give true or false for a record (a logical field is compared: PAID = '
                                  '.T.; a date is compared as DTOS(BORN) > "19800101"); BORN is a date field (error '
                                  '-550: an operator or function gets operands of the wrong type)'),
            ("PAID", "it does not give true or false for a record (a logical field is compared: PAID = .T.; a date "
                     'is compared as DTOS(BORN) > "19800101"); PAID is a logical field (error -550: an operator or '
                     "function gets operands of the wrong type)"),
        ]
        for verb in ("list", "export"):
            for condition, why in cases:
                with self.subTest(verb=verb, condition=condition):
                    _, err = self.run_verb(verb, "people.dbf", "--filter", condition, want=1)
                    self.assertEqual(err, "quillbox %s: cannot use the filter %s: %s\n" % (verb, condition, why))
        # A filter no record passes is no error.
        self.assertEqual(self.run_verb("list", "people.dbf", "--filter", "AGE > 99", "--fields", "NAME")[0], "REC  NAME\n")
        _, err = self.run_verb("list", "people.dbf", "--fields", "NAME,SHOE", want=2)
        self.assertEqual(err, "quillbox list: no field SHOE in people.dbf; its fields are NAME, AGE, BORN, PAID, PRICE, NOTES\n")


class MissingMemoFile(VerbCase):
    def test_memo_texts_that_cannot_be_read_are_reported(self):
        os.remove(os.path.join(self.work, "people.dbt"))
        out, err = self.run_verb("export", "people.dbf", "--fields", "NAME,NOTES", "--filter", "AGE < 30", want=1)
        self.assertEqual(out, "NAME,NOTES\nAnn,\n")
        self.assertEqual(err, "quillbox export: record 1: the memo NOTES cannot be read: the memo file (.dbt) beside "
                              "the table is missing (error -120: the file cannot be opened); it is written empty\n"
                              "quillbox export: 1 memo texts could not be read\n")
        out, _ = self.run_verb("list", "people.dbf", "--fields", "NOTES", "--limit", "1")
        self.assertEqual(out, "REC  NOTES\n  1  (cannot be read: error -120)\n")
        out, _ = self.run_verb("info", "people.dbf")
        self.assertIn("Memo:    none found beside the table\n", out)

    def test_a_visual_foxpro_memo_file_is_named_as_such(self):
        table = dbf.Table(os.path.join(self.work, "fox.dbf"), "NAME C(5); NOTES M", dbf_type="vfp")
        table.open(dbf.READ_WRITE)
        table.append(("Ann", "text"))
        table.close()
        os.remove(os.path.join(self.work, "fox.fpt"))
        _, err = self.run_verb("export", "fox.dbf", want=1)
        self.assertIn("the memo NOTES cannot be read: the memo file (.fpt) beside the table is missing", err)


class ExportVerb(VerbCase):
    def test_csv(self):
        out, err = self.run_verb("export", "people.dbf", "--encoding", "cp850")
        self.assertEqual(out, CSV_PEOPLE)
        self.assertEqual(err, "")
        # Without --encoding the code page is the one the header names.
        self.assertEqual(quillbox(self.work, "export", "people.dbf", "--deleted", "--index", "ages.ndx", "--fields", "NAME,AGE"),
                         (0, "NAME,AGE,_DELETED\nDee,7,T\nAnn,25,F\nCy,35,F\nMüller,40,F\n".encode(), ""))

    def test_json_lines_agree_with_dbfread(self):
        out, _ = self.run_verb("export", "people.dbf", "--format", "json", "--encoding", "cp850")
        lines = out.splitlines()
        self.assertEqual(lines[0], '{"NAME":"Ann","AGE":25,"BORN":"19960305","PAID":true,"PRICE":12.50,'
                                   '"NOTES":"Hello, \\"World\\"\\r\\nSecond line"}')
        got = [json.loads(line) for line in lines]
        want = []
        for r in self.records():
            want.append({"NAME": r["NAME"], "AGE": r["AGE"],
                         "BORN": r["BORN"].strftime("%Y%m%d") if r["BORN"] else None,
                         "PAID": r["PAID"], "PRICE": r["PRICE"], "NOTES": r["NOTES"]})
        self.assertEqual(got, want)

    def test_json_numbers_as_other_programs_store_them(self):
        # Some programs store a fraction without its leading zero; JSON wants one.
        with open(os.path.join(self.work, "people.dbf"), "r+b") as f:
            f.seek(225 + 2 * 51 + 33)  # record 3, field PRICE
            f.write(b"     -.5")
        out, _ = self.run_verb("export", "people.dbf", "--format", "json", "--fields", "PRICE", "--encoding", "cp850")
        self.assertEqual([json.loads(line)["PRICE"] for line in out.splitlines()], [12.5, 3.75, -0.5])


class ImportVerb(VerbCase):
    FIELDS = "NAME,C,20,AGE,N,3,0,BORN,D,PAID,L,PRICE,N,8,2,NOTES,M"

    def test_round_trip_through_a_new_table(self):
        first, _ = self.run_verb("export", "people.dbf", "--encoding", "cp850")
        self.write("people.csv", first)
        self.run_verb("import", "copy.dbf", "people.csv", "--create", self.FIELDS, "--encoding", "cp850")
        second, _ = self.run_verb("export", "copy.dbf", "--encoding", "cp850")
        # The unknown logical of Cy comes back as F: the engine writes no other.
        self.assertEqual(second, first.replace("Cy,35,,,,\n", "Cy,35,,F,,\n"))
        self.assertEqual(self.records("copy.dbf")[1]["NAME"], "Müller")

    def test_values_checked_against_their_fields(self):
        self.write("rows.csv",
                   "name,Age,BORN,paid,price,notes\n"
                   "Eve,3,2001-02-03,y,1.5,\"two\r\nlines, \"\"quoted\"\"\"\n"     # lines 2 and 3: written
                   "Far too long a name really,1,,n,,\n"                          # 4: name too long
                   "Gus,1000,,t,,\n"                                               # 5: number too wide
                   "Hal,1.5,,t,,\n"                                                # 6: decimals
                   "Ida,1,20010230,t,,\n"                                          # 7: no such day
                   "Jo,1,,maybe,,\n"                                               # 8: not a logical
                   "Kim,-12,19991231,F,-0.50,\n"                                   # 9: written
                   "Lu,x1,,T,,\n"                                                  # 10: not a number
                   "Max,2,,T,,\"not closed\n"                                      # 11: runs to the end
                   )
        _, err = self.run_verb("import", "people.dbf", "rows.csv", want=1)
        self.assertEqual(err, IMPORT_REFUSALS)
        records = self.records()
        self.assertEqual([r["NAME"] for r in records], ["Ann", "Müller", "Cy", "Eve", "Kim"])
        eve, kim = records[3], records[4]
        self.assertEqual((eve["AGE"], eve["BORN"], eve["PAID"], eve["PRICE"], eve["NOTES"]),
                         (3, datetime.date(2001, 2, 3), True, 1.5, 'two\r\nlines, "quoted"'))
        self.assertEqual((kim["AGE"], kim["PRICE"], kim["PAID"]), (-12, -0.5, False))
        with open(os.path.join(self.work, "people.dbf"), "rb") as f:
            data = f.read()
        self.assertIn(b"Kim                 -1219991231F   -0.50", data)

    def test_code_page_and_memo_limits(self):
        self.write("rows.csv", "NAME,NOTES\nZoë,\n€uro,\nHuge,%s\n¿Qué?,ok\n" % ("m" * 32768))
        _, err = self.run_verb("import", "people.dbf", "rows.csv", "--encoding", "cp850", want=1)
        self.assertEqual(err, 'rows.csv:3: column 1 (NAME): "€uro" holds a character that cp850 cannot hold; '
                              'the row is not written\n'
                              'rows.csv:4: column 2 (NOTES): "%s..." is a memo text of 32768 bytes; at most 32767 '
                              'are kept; the row is not written\n'
                              'quillbox import: 2 rows written, 2 refused\n' % ("m" * 37))
        self.assertEqual([r["NAME"] for r in self.records()][3:], ["Zoë", "¿Qué?"])
        self.write("cut.csv", b"NAME,AGE,NOTES\nab\0cd,5,\nsub,6,a\x1ab\n")
        _, err = self.run_verb("import", "people.dbf", "cut.csv", want=1)
        self.assertEqual(err, 'cut.csv:2: column 1 (NAME): "ab\0cd" holds a NUL byte, which the table cannot keep; '
                              'the row is not written\n'
                              'cut.csv:3: column 3 (NOTES): "a\x1ab" holds the byte 26 (Ctrl-Z), which ends a memo text; '
                              'the row is not written\nquillbox import: 0 rows written, 2 refused\n')

    def test_line_end_inside_a_character_value(self):
        self.write("rows.csv", 'NAME,AGE\n"a\nb",5\n')
        self.run_verb("import", "people.dbf", "rows.csv")
        self.assertEqual(self.records()[-1]["NAME"], "a\nb")
        self.assertEqual(self.records()[-1]["AGE"], 5)
        out, _ = self.run_verb("list", "people.dbf", "--fields", "NAME", "--encoding", "cp850")
        self.assertEqual(out.splitlines()[-1], "  5  a b")

    def test_indexes_kept_and_unique_keys(self):
        self.write("rows.csv", "NAME,AGE\nAbe,50\nBea,60\n")
        self.run_verb("import", "people.dbf", "rows.csv", "--index", "names.ndx", "--index", "ages.ndx")
        self.run_verb("check", "people.dbf", "names.ndx", "ages.ndx")
        script = b'Quillbox("1")\nQuillbox("3", "people")\nQuillbox("31", "UNAMES", "NAME", "1", "0")\nQuillbox("2")\n'
        self.assertEqual(quillbox(self.work, stdin=script)[0], 0)
        self.write("more.csv", "NAME\nZoe\nAnn\n")
        _, err = self.run_verb("import", "people.dbf", "more.csv", "--index", "unames.ndx", want=1)
        self.assertEqual(err, "more.csv:3: its key is already in a unique index; the row is not written\n"
                              "quillbox import: 1 rows written, 1 refused\n")

    def test_rows_refused_inside_a_run_leave_the_rows_around_them(self):
        # Plain rows go in by runs: a refused key inside a run stops it at that
        # row, and the rows read after it are written after its message.
        script = b'Quillbox("1")\nQuillbox("3", "people")\nQuillbox("31", "UNAMES", "NAME", "1", "0")\nQuillbox("2")\n'
        self.assertEqual(quillbox(self.work, stdin=script)[0], 0)
        self.write("more.csv", "NAME,AGE,NOTES\nZoe,1,\nYan,2,\nAnn,3,\nXi,4,\nXi,5,\nWu,6,a memo\nVic,1000,\n"
                               "Uma,7,\nAnn,8,\nTia,9,\n")
        _, err = self.run_verb("import", "people.dbf", "more.csv", "--index", "unames.ndx", "--index", "names.ndx",
                               "--index", "ages.ndx", want=1)
        self.assertEqual(err, "more.csv:4: its key is already in a unique index; the row is not written\n"
                              "more.csv:6: its key is already in a unique index; the row is not written\n"
                              'more.csv:8: column 2 (AGE): "1000" is not a number that fits N(3,0); the row is not written\n'
                              "more.csv:10: its key is already in a unique index; the row is not written\n"
                              "quillbox import: 6 rows written, 4 refused\n")
        rows = self.records()[3:]  # after the three records not deleted
        self.assertEqual([(r["NAME"], r["AGE"], r["NOTES"]) for r in rows],
                         [("Zoe", 1, None), ("Yan", 2, None), ("Xi", 4, None), ("Wu", 6, "a memo"), ("Uma", 7, None),
                          ("Tia", 9, None)])
        self.run_verb("check", "people.dbf", "unames.ndx", "names.ndx", "ages.ndx")

    def test_an_import_killed_part_way_leaves_whole_rows_in_order(self):
        # Killed while its runs go in: the table holds the first rows of the
        # CSV, each whole and in order, and the index, which trails the table,
        # is mended by reindex.
        script = (b'Quillbox("1")\nQuillbox("33", "big", "2", "NAME,C,12,QTY,N,7,0", "0")\n'
                  b'Quillbox("31", "BYQTY", "QTY", "0", "0")\nQuillbox("2")\n')
        self.assertEqual(quillbox(self.work, stdin=script)[0], 0)
        rows = [("n%d" % (i * 7919 % 100000), i * 31 % 1000003) for i in range(300000)]
        self.write("big.csv", "NAME,QTY\n" + "".join("%s,%d\n" % r for r in rows))
        table = os.path.join(self.work, "BIG.DBF")
        child = subprocess.Popen([QUILLBOX, "import", "big.dbf", "big.csv", "--index", "byqty.ndx"], cwd=self.work,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while child.poll() is None and os.path.getsize(table) < 2000000:
            pass
        child.kill()
        child.wait()
        out, _ = self.run_verb("reindex", "big.dbf", "byqty.ndx")
        self.run_verb("check", "big.dbf", "byqty.ndx")
        got = [(r["NAME"], r["QTY"]) for r in dbfread.DBF(table)]
        self.assertTrue(0 < len(got) < len(rows), len(got))
        self.assertEqual(got, rows[:len(got)])

    def test_create_never_replaces(self):
        self.write("rows.csv", "NAME\nX\n")
        _, err = self.run_verb("import", "people.dbf", "rows.csv", "--create", "NAME,C,5", want=1)
        self.assertIn("an existing table is never replaced", err)
        self.assertEqual(len(self.records()), 3)
        self.write("bad.csv", "NAME,SHOE\nX,1\n")
        _, err = self.run_verb("import", "people.dbf", "bad.csv", want=1)
        self.assertEqual(err, "quillbox import: bad.csv:1: column 2 names no field of people.dbf: SHOE\n")
        self.write("twice.csv", "NAME,age,Name\nX,1,Y\n")
        _, err = self.run_verb("import", "people.dbf", "twice.csv", want=1)
        self.assertEqual(err, "quillbox import: twice.csv:1: column 3 names Name a second time\n")
        self.assertEqual(len(self.records()), 3)

    def test_a_header_refused_leaves_no_table_created(self):
        self.write("empty.csv", "")
        self.write("bad.csv", "NAME,SHOE\nX,1\n")
        self.write("rows.csv", "NAME\nX\n")
        files = sorted(os.listdir(self.work))
        for csv_name, said in (("bad.csv", "bad.csv:1: column 2 names no field of new.dbf: SHOE"),
                               ("empty.csv", "empty.csv is empty: its first row must name the fields")):
            with self.subTest(csv=csv_name):
                _, err = self.run_verb("import", "new.dbf", csv_name, "--create", "NAME,C,5,NOTES,M",
                                       "--encoding", "utf-8", want=1)
                self.assertEqual(err, "quillbox import: %s; new.dbf is not created\n" % said)
                self.assertEqual(sorted(os.listdir(self.work)), files)
        # Mended, the same command makes the table.
        self.run_verb("import", "new.dbf", "rows.csv", "--create", "NAME,C,5,NOTES,M", "--encoding", "utf-8")
        self.assertEqual([r["NAME"] for r in self.records("NEW.DBF", "utf-8")], ["X"])


class RoundTrip(VerbCase):
    def test_awkward_tables_come_back_the_same(self):
        # Tables written by python3-dbf with every character CSV and the
        # record text find awkward; export, import into a new table and
        # export again must agree, and the new table must hold the values.
        import random
        rng = random.Random(14)
        alphabet = 'abcXYZ ,"\r\n\t;\'éüß€'

        def text(n):
            return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, n)))

        for round_ in range(8):
            with self.subTest(round=round_):
                src, dst = "src%d.dbf" % round_, "dst%d.dbf" % round_
                table = dbf.Table(os.path.join(self.work, src), "name C(15); qty N(7,2); born D; ok L; notes M",
                                  codepage="cp1252", dbf_type="db3")
                table.open(dbf.READ_WRITE)
                rows = []
                for _ in range(rng.randint(0, 25)):
                    born = datetime.date(1900, 1, 1) + datetime.timedelta(days=rng.randint(0, 60000))
                    # A row whose name holds a line end goes through the globals,
                    # where an empty memo text is stored as one blank.
                    row = (text(15).replace("€", "e").rstrip(" "), None if rng.random() < 0.2 else rng.randint(-99999, 999999) / 100,
                           None if rng.random() < 0.2 else born, rng.random() < 0.5, text(60) or "x")
                    rows.append(row)
                    table.append(row)
                table.close()
                first, _ = self.run_verb("export", src, "--encoding", "cp1252")
                self.write("rows.csv", first)
                self.run_verb("import", dst, "rows.csv", "--create", "NAME,C,15,QTY,N,7,2,BORN,D,OK,L,NOTES,M",
                              "--encoding", "cp1252")
                self.assertEqual(self.run_verb("export", dst, "--encoding", "cp1252")[0], first)
                got = self.records(dst, "cp1252")
                # dbfread reads character values without the blanks and line ends around them.
                self.assertEqual([(g["NAME"], g["QTY"], g["BORN"], g["OK"], g["NOTES"]) for g in got],
                                 [(r[0].strip(), r[1], r[2], r[3], r[4]) for r in rows])


def decode_exports(case, table, *args):
    """Exports TABLE as CSV and as JSON lines (with ARGS), reads both back
    with Python's csv and json modules, and returns the rows of each as
    lists of texts (JSON values as their text, null as "")."""
    import csv
    import io
    status, out, err = quillbox(case.work, "export", table, *args)
    case.assertEqual(status, 0, err)
    rows = list(csv.reader(io.StringIO(out.decode("utf-8"), newline="")))
    status, out, err2 = quillbox(case.work, "export", table, "--format", "json", *args)
    case.assertEqual(status, 0, err2)
    objects = [json.loads(line) for line in out.decode("utf-8").splitlines()]
    return rows, objects, err


class CodePages(VerbCase):
    NAMES = ["Zoë", "Müller", "Ñandú", "çà"]

    def make(self, name, codepage, names=NAMES):
        table = dbf.Table(os.path.join(self.work, name), "name C(12); notes M", codepage=codepage, dbf_type="db3")
        table.open(dbf.READ_WRITE)
        for n in names:
            table.append((n, n + " notes"))
        table.close()

    def test_the_table_names_its_code_page(self):
        # python3-dbf writes byte 29 for each code page; the verbs read it
        # without --encoding, as dbfread does.
        for codepage, byte in (("cp437", "0x01"), ("cp850", "0x02"), ("cp1252", "0x03")):
            with self.subTest(codepage=codepage):
                name = codepage + ".dbf"
                self.make(name, codepage)
                rows, objects, err = decode_exports(self, name)
                self.assertEqual(err, "")
                want = [[r["NAME"], r["NOTES"]] for r in dbfread.DBF(os.path.join(self.work, name))]
                self.assertEqual(rows, [["NAME", "NOTES"]] + want)
                self.assertEqual([[o["NAME"], o["NOTES"]] for o in objects], want)
                out, _ = self.run_verb("info", name)
                self.assertIn("Texts:   %s (code page from header byte 29 = %s)\n" % (codepage, byte), out)
                out, _ = self.run_verb("list", name, "--fields", "NAME")
                self.assertEqual(out.splitlines()[1:], ["  %d  %s" % (i + 1, n) for i, n in enumerate(self.NAMES)])

    def test_a_cpg_file_wins_over_the_byte(self):
        self.make("t.dbf", "cp850")
        with open(os.path.join(self.work, "t.dbf"), "r+b") as f:  # cp1252 bytes under a cp850 byte
            data = f.read().replace("Zoë".encode("cp850"), "Zoë".encode("cp1252"))
            f.seek(0)
            f.write(data)
        self.write("T.CPG", "1252\r\n")
        rows, _, _ = decode_exports(self, "t.dbf", "--fields", "NAME", "--limit", "1")
        self.assertEqual(rows, [["NAME"], ["Zoë"]])
        self.assertIn("Texts:   cp1252 (code page from T.CPG)\n", self.run_verb("info", "t.dbf")[0])
        self.write("T.CPG", "KOI-8-nowhere\n")
        _, err = self.run_verb("export", "t.dbf", want=1)
        self.assertEqual(err, 'quillbox export: T.CPG names the code page "KOI-8-nowhere", which is not known; '
                              'give --encoding\n')

    def test_no_code_page_known(self):
        # Byte 29 is 0 and there is no .cpg: UTF-8 passes, other bytes are
        # read as ISO-8859-1 with one warning naming the first record.
        self.make("u.dbf", "cp1252", ["plain", "Zoë", "Émile", "ok"])
        with open(os.path.join(self.work, "u.dbf"), "r+b") as f:
            data = bytearray(f.read())
            data[29] = 0
            data = data.replace("Zoë ".encode("cp1252"), "Zoë".encode("utf-8"))
            f.seek(0)
            f.write(data)
        rows, objects, err = decode_exports(self, "u.dbf", "--fields", "NAME")
        self.assertEqual([r[0] for r in rows], ["NAME", "plain", "Zoë", "Émile", "ok"])
        self.assertEqual([o["NAME"] for o in objects], ["plain", "Zoë", "Émile", "ok"])
        self.assertEqual(err, "quillbox export: record 3 holds text that is not UTF-8, and the table names no code page "
                              "(no .cpg file, byte 29 is 0): it is read as ISO-8859-1; give --encoding CP (cp437, "
                              "cp850, cp1252, ...) if that is wrong\n")
        self.assertIn("Texts:   in no code page named", self.run_verb("info", "u.dbf")[0])
        # Columns are counted in characters, however many bytes one takes.
        out, _ = self.run_verb("list", "u.dbf")
        self.assertEqual(out, "REC  NAME          NOTES\n  1  plain         plain notes\n  2  Zoë           Zoë notes\n"
                              "  3  Émile         Émile notes\n  4  ok            ok notes\n")

    def test_a_utf8_table_holding_other_bytes_says_so(self):
        # A .cpg names UTF-8, one record holds cp1252 bytes: they come out
        # as ?, with one warning that names the record.
        self.make("w.dbf", "cp1252", ["plain", "Émile", "Zoë"])
        with open(os.path.join(self.work, "w.dbf"), "r+b") as f:
            data = bytearray(f.read())
            data[29] = 0
            f.seek(0)
            f.write(data)
        self.write("w.cpg", "UTF-8\n")
        rows, objects, err = decode_exports(self, "w.dbf", "--fields", "NAME")
        self.assertEqual([o["NAME"] for o in objects], ["plain", "?mile", "Zo?"])
        said = ("record 2 holds bytes that are not UTF-8, although the table's code page is UTF-8: they are written "
                "as ?; give --encoding CP (cp437, cp850, cp1252, ...) if the table is in another\n")
        self.assertEqual(err, "quillbox export: " + said)
        _, err = self.run_verb("list", "w.dbf")
        self.assertEqual(err, "quillbox list: " + said)
        self.assertEqual(decode_exports(self, "w.dbf", "--fields", "NAME", "--encoding", "cp1252")[2], "")

    def test_tables_gdal_writes(self):
        if not shutil.which("ogr2ogr"):
            self.skipTest("no ogr2ogr (gdal-bin)")
        self.write("in.csv", "name,town\nZoë,Århus\nMüller,Köln\n")
        for options, texts in (([], "cp1252 (code page from header byte 29 = 0x57)"),
                               (["-lco", "ENCODING=UTF-8"], "UTF-8 (code page from g.cpg)")):
            with self.subTest(options=options):
                for ending in (".dbf", ".cpg", ".shp", ".shx", ".prj"):
                    if os.path.exists(os.path.join(self.work, "g" + ending)):
                        os.remove(os.path.join(self.work, "g" + ending))
                done = subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", *options, "g.dbf", "in.csv"], cwd=self.work,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(done.returncode, 0, done.stdout)
                rows, objects, err = decode_exports(self, "g.dbf")
                self.assertEqual((rows, err), ([["name", "town"], ["Zoë", "Århus"], ["Müller", "Köln"]], ""))
                self.assertEqual(objects, [{"name": "Zoë", "town": "Århus"}, {"name": "Müller", "town": "Köln"}])
                self.assertIn("Texts:   %s\n" % texts, self.run_verb("info", "g.dbf")[0])

    def test_import_create_marks_the_code_page(self):
        self.write("rows.csv", "NAME\nZoë\nMüller\n")
        for codepage, byte, cpg in (("cp850", 0x02, None), ("cp1251", 0xC9, None), ("cp1252", 0x03, None),
                                    ("UTF-8", 0, "UTF-8\n"), ("ISO-8859-1", 0, "ISO-8859-1\n")):
            with self.subTest(codepage=codepage):
                name = "new_%s" % codepage.replace("-", "")
                self.run_verb("import", name + ".dbf", "rows.csv", "--create", "NAME,C,20", "--encoding", codepage,
                              want=1 if codepage == "cp1251" else 0)
                # The engine names a new table's file in capitals.
                table = os.path.join(self.work, name.upper() + ".DBF")
                with open(table, "rb") as f:
                    self.assertEqual(f.read()[29], byte)
                self.assertEqual(cpg_text(os.path.join(self.work, name.upper() + ".CPG")), cpg)
                if codepage != "cp1251":
                    # Read back by dbfread and by export, both without being told.
                    self.assertEqual([r["NAME"] for r in dbfread.DBF(table, encoding=None if byte else codepage)],
                                     ["Zoë", "Müller"])
                    self.assertEqual(self.run_verb("export", name + ".dbf")[0], "NAME\nZoë\nMüller\n")
        # Importing into the table again converts to its code page on its own.
        self.run_verb("import", "new_cp850.dbf", "rows.csv")
        self.assertEqual([r["NAME"] for r in dbfread.DBF(os.path.join(self.work, "NEW_CP850.DBF"))],
                         ["Zoë", "Müller", "Zoë", "Müller"])


def cpg_text(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


class Messages(VerbCase):
    def test_tables_of_other_dialects_are_named(self):
        for version, dialect in ((0x8B, "dBASE IV (with memo)"), (0xF5, "FoxPro 2 (with memo)"),
                                 (0x30, "Visual FoxPro"), (0x04, "dBASE 7")):
            with self.subTest(version=version):
                shutil.copy(os.path.join(self.work, "people.dbf"), os.path.join(self.work, "other.dbf"))
                with open(os.path.join(self.work, "other.dbf"), "r+b") as f:
                    f.write(bytes([version]))
                status, _, err = quillbox(self.work, "pack", "other.dbf")
                self.assertEqual(status, 1)
                if version == 0x04:
                    # A dBASE III table under dBASE 7's byte: its descriptors do not fit.
                    self.assertIn("its version byte 0x04 names a dBASE 7 table, but the table's header", err)
                else:
                    self.assertIn("it is a %s table (version byte 0x%02X)" % (dialect, version), err)

    def test_a_table_the_engine_does_not_write_refuses_an_import_once(self):
        shutil.copy(os.path.join(self.work, "people.dbf"), os.path.join(self.work, "other.dbf"))
        with open(os.path.join(self.work, "other.dbf"), "r+b") as f:
            f.write(b"\x8b")
        before = self.read("other.dbf")
        self.write("rows.csv", "NAME,AGE\n" + "".join("R%d,%d\n" % (i, i) for i in range(50)))
        out, err = self.run_verb("import", "other.dbf", "rows.csv", want=1)
        self.assertEqual(err.splitlines(), [
            "quillbox import: cannot import into other.dbf: it is a dBASE IV (with memo) table (version byte 0x8B), "
            "which the engine reads but does not write; export it and import the CSV into a new table (error -215: "
            "the table is of another xBase dialect (dBASE IV or 7, FoxPro, Visual FoxPro), which the engine reads "
            "but does not write); no row was written"])
        self.assertEqual(self.read("other.dbf"), before)

    def test_a_hard_linked_table_is_refused_with_what_to_do(self):
        os.link(os.path.join(self.work, "people.dbf"), os.path.join(self.work, "other.dbf"))
        before = self.read("people.dbf")
        _, err = self.run_verb("pack", "other.dbf", want=1)
        self.assertEqual(err, "quillbox pack: cannot pack other.dbf: the file (a table, its memo or an index) has other "
                              "hard links, so it is not replaced, so that every name keeps seeing one file; copy the "
                              "table to a file of its own, or remove its other links, and run it again (error -190)\n")
        self.assertEqual(self.read("people.dbf"), before)

    def test_a_damaged_header_is_not_called_another_kind(self):
        table = self.read("people.dbf")
        for name, edit, said in (
                # A header length that leaves no room for a descriptor.
                ("short.dbf", lambda b: b[:8] + bytes([32, 0]) + b[10:],
                 "its version byte 0x83 names a dBASE III (with memo) table, but its header is cut short or damaged"),
                # One that ends inside the first descriptor.
                ("cut.dbf", lambda b: b[:8] + bytes([40, 0]) + b[10:],
                 "its version byte 0x83 names a dBASE III (with memo) table, but the table's header, field "
                 "descriptors and file length disagree"),
                ("foxbase.dbf", lambda b: b"\x02" + b[1:],
                 "it is a FoxBase table (version byte 0x02), a kind the engine does not read")):
            with self.subTest(name=name):
                self.write(name, edit(table))
                _, err = self.run_verb("info", name, want=1)
                self.assertIn("cannot open %s: %s" % (name, said), err)
                self.assertEqual(self.read(name), edit(table))

    def test_an_index_that_no_longer_covers_the_table_is_refused(self):
        self.write("more.csv", "NAME,AGE\nAbe,50\n")
        self.run_verb("import", "people.dbf", "more.csv")  # names.ndx not kept
        for verb in ("list", "export"):
            with self.subTest(verb=verb):
                out, err = self.run_verb(verb, "people.dbf", "--index", "names.ndx", want=1)
                self.assertEqual(out, "")
                self.assertEqual(err, "quillbox %s: the index names.ndx does not match people.dbf (records were added "
                                      "or changed without it): mend it with quillbox reindex people.dbf names.ndx\n" % verb)
        self.run_verb("reindex", "people.dbf", "names.ndx")
        out, _ = self.run_verb("list", "people.dbf", "--index", "names.ndx", "--fields", "NAME")
        self.assertEqual(out.split(), ["REC", "NAME", "5", "Abe", "1", "Ann", "3", "Cy", "2", "Müller"])

    def test_options_written_with_an_equals_sign(self):
        out, _ = self.run_verb("export", "people.dbf", "--format=json", "--fields=NAME", "--limit=1", "--filter=AGE > 20")
        self.assertEqual(out, '{"NAME":"Ann"}\n')
        self.assertEqual(self.run_verb("list", "people.dbf", "--index=ages.ndx", "--seek=35", "--fields=NAME")[0],
                         "REC  NAME\n  3  Cy\n")
        self.write("rows.csv", "NAME\nZed\n")
        self.run_verb("import", "z.dbf", "rows.csv", "--create=NAME,C,5", "--encoding=cp850")
        self.assertEqual(self.run_verb("export", "z.dbf")[0], "NAME\nZed\n")

    def test_strict_info_is_not_stopped_by_its_own_check(self):
        self.rename_behind_the_index()
        out, _ = self.run_verb("--strict", "info", "people.dbf", "names.ndx")
        self.assertIn("does not match", out)
        self.run_verb("--strict", "check", "people.dbf", "names.ndx", want=1)
        _, err = self.run_verb("--strict", "info", "nope.dbf", want=3)
        self.assertIn("-120", err)

    def test_info_finds_the_memo_file_in_any_case(self):
        os.rename(os.path.join(self.work, "people.dbt"), os.path.join(self.work, "PEOPLE.DBT"))
        self.assertIn("Memo:    PEOPLE.DBT\n", self.run_verb("info", "people.dbf")[0])
        os.rename(os.path.join(self.work, "PEOPLE.DBT"), os.path.join(self.work, "People.Dbt"))
        self.assertIn("Memo:    People.Dbt\n", self.run_verb("info", "people")[0])



class IndexVerbs(VerbCase):
    def test_index_makes_an_index_to_list_and_export_by(self):
        out, _ = self.run_verb("index", "people.dbf", "byage", "AGE")
        self.assertEqual(out, "byage: made, key AGE, 4 records\n")
        self.assertEqual(self.run_verb("export", "people.dbf", "--index", "byage.ndx", "--fields", "NAME")[0],
                         "NAME\nAnn\nCy\nMüller\n")
        self.run_verb("index", "people.dbf", "bydate.ndx", "DTOS(BORN) + UPPER(NAME)", "--unique")
        self.assertEqual(self.run_verb("list", "people.dbf", "--index=bydate.ndx", "--deleted", "--fields", "NAME")[0].split(),
                         ["REC", "NAME", "3", "Cy", "2", "Müller", "1", "Ann", "4", "*", "Dee"])
        self.run_verb("check", "people.dbf", "byage.ndx", "bydate.ndx")
        before = sorted(os.listdir(self.work))
        cases = [(["byage.ndx", "NAME"], "the file exists, and an index is never replaced; rebuild it with quillbox "
                                         "reindex people.dbf byage.ndx, or remove it first"),
                 (["u.ndx", "PAID", "--unique"], "two records have the same key, which a unique index cannot hold: "
                                                 "index without --unique, or on a longer key (error -340: the key is "
                                                 "already held by another record in a unique index)"),
                 (["x.ndx", "AGE > 3"], "its key is true or false, empty, or longer than the 100 characters an index "
                                        "takes; index on fields, fewer or shorter ones, or on SUBSTR(...) (error "
                                        "-370: the key length is outside 1 to 100)"),
                 (["x.ndx", "NAMEX"], "the key NAMEX: NAMEX is no field of people.dbf (its fields are NAME, AGE, "
                                      "BORN, PAID, PRICE, NOTES) (error -580: an operand is expected here (a memo "
                                      "field is no operand))")]
        for args, why in cases:
            with self.subTest(args=args):
                _, err = self.run_verb("index", "people.dbf", *args, want=1)
                self.assertEqual(err, "quillbox index: cannot make %s: %s\n" % (args[0], why))
                # A build that fails leaves no file behind.
                self.assertEqual(sorted(os.listdir(self.work)), before)

    def test_pack_keeps_the_live_records_and_rebuilds_the_indexes(self):
        out, _ = self.run_verb("pack", "people.dbf", "names.ndx", "ages.ndx")
        self.assertEqual(out, "people.dbf: 3 records kept, 1 removed\n")
        table = dbfread.DBF(os.path.join(self.work, "people.dbf"), encoding="cp850")
        self.assertEqual([r["NAME"] for r in table], ["Ann", "Müller", "Cy"])
        self.assertEqual(len(table.deleted), 0)
        self.assertEqual(self.records()[0]["NOTES"], 'Hello, "World"\r\nSecond line')
        self.run_verb("check", "people.dbf", "names.ndx", "ages.ndx")


class Progress(VerbCase):
    def on_a_terminal(self, *args):
        """Runs quillbox with standard error on a pseudo-terminal; what it drew there."""
        import pty
        master, slave = pty.openpty()
        done = subprocess.run([QUILLBOX, *args], cwd=self.work, stdout=subprocess.DEVNULL, stderr=slave, timeout=300)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        self.assertEqual(done.returncode, 0, shown)
        return shown

    def test_bulk_verbs_draw_a_bar_only_on_a_terminal(self):
        self.write("many.csv", "NAME,AGE\n" + "".join("n%d,%d\n" % (i, i % 1000) for i in range(1200)))
        self.assertIn(b"500 records", self.on_a_terminal("import", "people.dbf", "many.csv"))
        self.assertIn(b"500 / 1204 records", self.on_a_terminal("export", "people.dbf"))
        self.assertIn(b"500 / 1204 records", self.on_a_terminal("list", "people.dbf"))
        _, err = self.run_verb("export", "people.dbf", "--encoding", "cp850")
        self.assertEqual(err, "")


class Prompt(VerbCase):
    def test_ctrl_c_gives_up_the_line_and_keeps_the_history(self):
        import pty
        import time
        done = subprocess.run(["ldd", QUILLBOX], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if b"libedit" not in done.stdout:
            self.skipTest("quillbox was built without libedit")
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        pid, terminal = pty.fork()
        if pid == 0:
            os.execve(QUILLBOX, ["quillbox"], {"HOME": home, "TERM": "dumb"})
        import select
        shown = b""

        def read_until(wanted):
            # Keys are sent only once the prompt waits for them: a Ctrl-C
            # between two prompts would stop the program, as it should.
            nonlocal shown
            deadline = time.time() + 30
            while not shown.endswith(wanted) and time.time() < deadline:
                if select.select([terminal], [], [], 1)[0]:
                    try:
                        chunk = os.read(terminal, 65536)
                    except OSError:
                        return
                    if not chunk:
                        return
                    shown += chunk

        # A line, a line given up, a block given up, a line; then Ctrl-D.
        for keys, prompt in ((b"put 11\r", b"> "), (b"put 1", b"-- 11\r\n> "), (b"\x03", b"put 1"),
                             (b"if 1 then\r", b"^C\r\n> "), (b"\x03", b"... "), (b"put 22\r", b"^C\r\n> "),
                             (b"\x04", b"-- 22\r\n> ")):
            read_until(prompt)
            time.sleep(0.1)  # the editor echoes a key before it waits for the next
            os.write(terminal, keys)
        read_until(b"never")
        os.close(terminal)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)
        self.assertIn(b"-- 11\r\n", shown)
        self.assertIn(b"> put 1^C\r\n> if 1 then\r\n... ^C\r\n> put 22\r\n-- 22\r\n", shown)
        with open(os.path.join(home, ".quillbox_history")) as f:
            self.assertEqual(f.read().split("\n")[1:4], ["put\\04011", "if\\0401\\040then", "put\\04022"])


class ReadmeBlocks(VerbCase):
    def test_the_readme_blocks_are_what_the_verbs_print(self):
        # The README shows info, list and export on this fixture: each block
        # must be what the program prints now.
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        blocks = text.split("```")
        shown = next(b for b in blocks if b.startswith("\nTable:   people.dbf"))
        exported = next(b for b in blocks if b.startswith("\nNAME,AGE,BORN"))
        info, listed = shown[1:].split("\n\n")
        self.assertEqual(self.run_verb("info", "people.dbf", "names.ndx")[0], info + "\n")
        self.assertEqual(self.run_verb("list", "people.dbf")[0], listed)
        # The memo's CR LF shows as a line break.
        self.assertEqual(self.run_verb("export", "people.dbf")[0].replace("\r\n", "\n"), exported[1:])


class Usage(VerbCase):
    def test_help_and_wrong_arguments(self):
        wrong = {"info": [], "list": ["--limit", "x", "people.dbf"], "export": ["people.dbf", "--format", "xml"],
                 "index": ["people.dbf", "x.ndx"],
                 "import": ["people.dbf"], "check": ["people.dbf"], "reindex": ["people.dbf"],
                 "pack": ["people.dbf", "--now"]}
        for verb, args in wrong.items():
            with self.subTest(verb=verb):
                out, err = self.run_verb(verb, "--help")
                self.assertTrue(out.startswith("usage: quillbox %s " % verb), out)
                self.assertEqual(err, "")
                out, err = self.run_verb(verb, *args, want=2)
                self.assertEqual(out, "")
                self.assertIn("usage: quillbox %s " % verb, err)
        for verb in ("import", "export"):
            self.assertIn("bulk job", self.run_verb(verb, "--help")[0])


class Install(VerbCase):
    def test_an_installed_quillbox_runs_a_verb(self):
        prefix = os.path.join(self.work, "prefix")
        done = subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", os.environ["QBX_BUILD_DIR"],
                               "--prefix", prefix], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode())
        for path in ("bin/quillbox", "bin/libquillbox.so", "share/quillbox/verbs/list.ls",
                     "include/quillbox/moa.h", "share/man/man1/quillbox.1"):
            self.assertTrue(os.path.exists(os.path.join(prefix, path)), path)
        installed = subprocess.run([os.path.join(prefix, "bin", "quillbox"), "info", "people.dbf"], cwd=self.work,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((installed.returncode, installed.stderr), (0, b""))
        self.assertTrue(installed.stdout.startswith(b"Table:   people.dbf\nRecords: 4 (1 marked deleted)\n"))


INFO_PEOPLE = """\
Table:   people.dbf
Records: 4 (1 marked deleted)
Memo:    people.dbt
Texts:   cp850 (code page from header byte 29 = 0x02)
Fields:  6
   #  Name       Type  Width  Dec
   1  NAME       C        20
   2  AGE        N         3    0
   3  BORN       D         8
   4  PAID       L         1
   5  PRICE      N         8    2
   6  NOTES      M        10
Index:   names.ndx, key UPPER(NAME), matches
Index:   ages.ndx, key AGE (Quillbox byte order), matches
"""

LIST_PEOPLE = """\
REC  NAME                  AGE  BORN      PAID     PRICE  NOTES
  1  Ann                    25  19960305  T        12.50  Hello, "World"  Second line
  2  Müller                 40  19700101  F         3.75  Straße
  3  Cy                     35            ?
"""

CSV_PEOPLE = """\
NAME,AGE,BORN,PAID,PRICE,NOTES
Ann,25,19960305,T,12.50,"Hello, ""World""\r
Second line"
Müller,40,19700101,F,3.75,Straße
Cy,35,,,,
"""

IMPORT_REFUSALS = """\
rows.csv:4: column 1 (NAME): "Far too long a name really" is 26 characters long; the field holds 20; the row is not written
rows.csv:5: column 2 (AGE): "1000" is not a number that fits N(3,0); the row is not written
rows.csv:6: column 2 (AGE): "1.5" is not a number that fits N(3,0); the row is not written
rows.csv:7: column 3 (BORN): "20010230" is not a date (YYYYMMDD or YYYY-MM-DD); the row is not written
rows.csv:8: column 4 (PAID): "maybe" is not a logical (T, F, Y, N, true, false, yes or no); the row is not written
rows.csv:10: column 2 (AGE): "x1" is not a number that fits N(3,0); the row is not written
rows.csv:11: the quote that opens value 6 on line 11 never closes; the row is not written
quillbox import: 2 rows written, 7 refused
"""

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
