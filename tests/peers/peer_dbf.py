"""Python peers of the peer files test: python3-dbf and python3-dbfread.

  peer_dbf.py dump-dbf TABLE       the table read by python3-dbf
  peer_dbf.py dump-dbfread TABLE   the table read by python3-dbfread
  peer_dbf.py write-dbf TABLE      a table with a memo file written by python3-dbf

Dumps are the normalised form the test compares, one value a line:
  R<n> DEL <Y|N>, then R<n> <FIELD> <value> for each field in order.
dbfread hands out live and deleted records apart, so its records are named
L<k> (the k-th live one) and D<k> (the k-th deleted one) instead.
"""
import datetime
import sys


def escape(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            out.append("\\x%02x" % code)
    return "".join(out)


def normal(kind, decimals, value):
    if value is None:
        return ""
    if kind == "C":
        return escape(value.rstrip(" "))
    if kind == "N":
        return "%.*f" % (decimals, float(value))
    if kind == "D":
        return "%04d%02d%02d" % (value.year, value.month, value.day)
    if kind == "L":
        return "T" if value else "F"
    if kind == "M":
        # The engine ends a memo with two 0x1A, as these readers expect:
        # the text is read as it is, nothing after it.
        return escape(value)
    return escape(str(value))


def dump_dbf(path):
    import dbf

    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    fields = [(name.upper(),) + tuple(table.field_info(name)[:3]) for name in table.field_names]
    for n, record in enumerate(table, 1):
        print("R%d DEL %s" % (n, "Y" if dbf.is_deleted(record) else "N"))
        for name, code, _length, decimals in fields:
            print("R%d %s %s" % (n, name, normal(chr(code), decimals, record[name.lower()])))
    table.close()


def dump_dbfread(path):
    import dbfread

    table = dbfread.DBF(path, load=True, encoding="latin-1")
    kinds = {f.name: (f.type, f.decimal_count) for f in table.fields}
    for tag, records in (("L", table.records), ("D", table.deleted)):
        for n, record in enumerate(records, 1):
            for name, value in record.items():
                kind, decimals = kinds[name]
                print("%s%d %s %s" % (tag, n, name, normal(kind, decimals, value)))


def write_dbf(path):
    import dbf

    table = dbf.Table(path, "NAME C(20); AMOUNT N(10,2); COUNT N(5,0); BORN D; PAID L; NOTES M", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    rows = [
        ("Smith", 12.5, 3, datetime.date(1996, 3, 5), True, "Hello memo"),
        ("Adams", -3.25, -42, datetime.date(1899, 12, 31), False, "x" * 600),
        ("", None, None, None, None, ""),
        ("O'Brien, Jr.", 0.0, 99999, datetime.date(2000, 2, 29), True, "line1\r\nline2"),
        ("Gone", 1.0, 1, datetime.date(2024, 1, 1), False, "deleted memo"),
        ("Zed", 1234567.89, 0, datetime.date(1970, 1, 1), None, "z" * 1100),
    ]
    for n in range(30):
        rows.append(("P%03d" % n, n * 1.5 - 20, n, datetime.date(1950 + n, 1 + n % 12, 1 + n % 28), n % 2 == 0, "memo %d" % n))
    for row in rows:
        table.append(row)
    with table[4] as record:
        dbf.delete(record)
    table.close()


if __name__ == "__main__":
    {"dump-dbf": dump_dbf, "dump-dbfread": dump_dbfread, "write-dbf": write_dbf}[sys.argv[1]](sys.argv[2])
