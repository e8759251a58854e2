-- quillbox import TABLE FILE.csv [--create FIELDLIST] [--index NDX]... [--encoding CP]
--
-- Appends the rows of a CSV file to a table. The first row names the
-- fields (in any order and case; fields it does not name stay blank). A
-- field may be quoted, and then holds commas, doubled quotes and line ends.
--
-- Every value is checked against its field before its row is written:
-- character values must fit the field's width, numbers are formatted to
-- the field's width and decimals (never rounded), dates are YYYYMMDD or
-- YYYY-MM-DD, logicals Y, N, T or F in either case (empty is F), memo texts
-- at most 32,767 bytes without the byte 26; no value holds a NUL byte or,
-- with --encoding, a character the code page lacks. A value that does not
-- fit is reported with its line and column and its row is not written; the
-- other rows are. A CSV that `quillbox export` wrote imports back to the
-- same export.
--
-- Import is a bulk job: the rows are written without flushing (gDBDurability
-- off) and made durable once at the end, by closing the table in a session
-- at full durability (a close at off flushes nothing).

include "common.ls"

on usage
  set lf = numToChar(10)
  set t = "usage: quillbox import TABLE FILE.csv [--create FIELDLIST] [--index NDX]... [--encoding CP]" & lf
  set t = t & "Appends the rows of FILE.csv (a header row of field names, then one row per record)." & lf
  set t = t & "  --create FIELDLIST  first create TABLE, e.g. NAME,C,20,AGE,N,3,0,BORN,D,PAID,L,NOTES,M (refused when it exists)" & lf
  set t = t & "  --index NDX         keep this index of the table current (give every index the table has)" & lf
  set t = t & "  --encoding CP       write texts in code page CP (cp437, cp850, cp1252, ISO-8859-1); the CSV is UTF-8" & lf
  set t = t & "Dates are YYYYMMDD or YYYY-MM-DD, logicals Y/N/T/F; a row with a value that does not fit is reported and not written." & lf
  set t = t & "A bulk job: the rows are written without flushing and made durable once at the end, when a last session at full durability closes the table." & lf
  set t = t & "Exit status 0 when every row was written, 1 when a row was refused or the import failed, 2 for wrong arguments."
  return t
end usage

-- Opens each index named, so that every write keeps it current; "" or the
-- name of the one that failed (after saying why).
on openIndexes indexes
  repeat with name in indexes
    if openIndex(name) = "" then return name
  end repeat
  return ""
end openIndexes

-- What is wrong with a field list for --create, or "": the engine would
-- quietly change what it cannot hold (a C field of 300 to 254, na-me to NA).
on fieldListProblem list
  set the itemDelimiter = ","
  set names = []
  set i = 1
  set n = the number of items in list
  repeat while i <= n
    set name = item i of list
    set type = item (i + 1) of list
    if i + 1 > n then return "the field " & name & " has no type"
    if length(name) < 1 or length(name) > 10 then return "the field name " & QUOTE & name & QUOTE & " is not 1 to 10 characters long"
    repeat with k = 1 to length(name)
      set c = charToNum(char k of name)
      set letter = (c >= 65 and c <= 90) or (c >= 97 and c <= 122)
      if not letter and not (c >= 48 and c <= 57) and c <> 95 then return "the field name " & QUOTE & name & QUOTE & " holds " & QUOTE & char k of name & QUOTE & "; names are letters, digits and _"
      if k = 1 and not letter then return "the field name " & QUOTE & name & QUOTE & " does not begin with a letter"
    end repeat
    if getPos(names, name) > 0 then return "the field " & name & " is named twice"
    append(names, name)
    set i = i + 2
    if type = "C" then
      set width = item i of list
      if not isDigits(width) or width = "" then return "the field " & name & " (C) needs a length from 1 to 254"
      if integer(width) < 1 or integer(width) > 254 then return "the field " & name & " is C," & width & "; a character field holds 1 to 254"
      set i = i + 1
    else if type = "N" then
      set width = item i of list
      set places = item (i + 1) of list
      if width = "" or places = "" or not isDigits(width) or not isDigits(places) then return "the field " & name & " (N) needs a length and decimals"
      if integer(width) < 1 or integer(width) > 19 then return "the field " & name & " is N," & width & "," & places & "; a numeric field is 1 to 19 long"
      if integer(places) > 0 and (integer(width) < 3 or integer(places) > integer(width) - 2) then return "the field " & name & " is N," & width & "," & places & "; decimals need a length of at least decimals + 2"
      set i = i + 2
    else if type <> "D" and type <> "L" and type <> "M" then
      return "the field " & name & " has the type " & QUOTE & type & QUOTE & "; types are C, N, D, L and M"
    end if
  end repeat
  return ""
end fieldListProblem

-- The field count of a field list in the form NAME,C,20,AGE,N,3,0,BORN,D.
on fieldCount list
  set the itemDelimiter = ","
  set n = 0
  set i = 1
  repeat while i <= the number of items in list
    set type = item (i + 1) of list
    set n = n + 1
    set i = i + 2
    if type = "C" then set i = i + 1
    if type = "N" then set i = i + 2
  end repeat
  return n
end fieldCount

-- A CSV whose header cannot be read leaves no table behind that the
-- import made for it: run again with the header mended, --create finds
-- no table in its way.
on refuseHeader table, created, message
  if not created then return fail(message)
  Quillbox("2")
  set path = tableFile(table)
  repeat with ending in [".dbt", ".cpg"]
    removeFile(besideFile(path, ending))
  end repeat
  removeFile(path)
  return fail(message & "; " & table & " is not created")
end refuseHeader

on main args
  global gVerb, gDBDurability, gDBErrorFlag, gFile, gLine, gCodePage
  global gFieldNames, gFieldTypes, gFieldLengths, gFieldDecimals
  set gVerb = "import"
  if wantsHelp(args) then
    print usage()
    return 0
  end if
  set args = splitOptions(args)
  set files = []
  set indexes = []
  set create = ""
  set encoding = ""
  set i = 1
  repeat while i <= count(args)
    set a = getAt(args, i)
    set i = i + 1
    if char 1 of a <> "-" then
      append(files, a)
      next repeat
    end if
    if i > count(args) or (a <> "--create" and a <> "--index" and a <> "--encoding") then
      fail("unknown option or missing value: " & a)
      warn usage()
      return 2
    end if
    if a = "--create" then set create = getAt(args, i)
    if a = "--index" then append(indexes, getAt(args, i))
    if a = "--encoding" then set encoding = getAt(args, i)
    set i = i + 1
  end repeat
  if count(files) <> 2 then
    warn usage()
    return 2
  end if
  set table = getAt(files, 1)
  set csv = getAt(files, 2)

  set gFile = new(xtra "FileIO")
  openFile(gFile, csv, 1)
  if status(gFile) <> 0 then return fail("cannot read " & csv & ": " & error(gFile, status(gFile)) & "; check the name and the folder")

  -- A new table is made at full durability, so that its folder entry and
  -- header are on the disk before the rows come.
  if create <> "" then
    set problem = fieldListProblem(create)
    if problem <> "" then return fail("cannot create " & table & ": " & problem)
    set gDBDurability = "full"
    Quillbox("1")
    set reply = Quillbox("33", table, fieldCount(create), create, "1")
    if integer(reply) < 0 then return fail("cannot create " & table & ": " & codeText(reply) & "; an existing table is never replaced")
    Quillbox("2")
    if encoding <> "" then
      set problem = markCodePage(table, encoding)
      if problem <> "" then return fail(problem)
    end if
  end if
  set gDBDurability = "off"
  Quillbox("1")
  set problem = openTable(table)
  if problem <> "" then return fail(problem)
  if openIndexes(indexes) <> "" then return 1
  -- The texts go into the table in its own code page.
  set problem = chooseCodePage(table, encoding)
  if problem <> "" then return fail(problem)
  set encoding = gCodePage

  -- The table's fields by name.
  readStructure()
  set fieldNames = gFieldNames
  set fieldTypes = gFieldTypes
  set fieldLengths = gFieldLengths
  set fieldDecimals = gFieldDecimals

  -- The longest value any field can take, in the CSV's bytes (UTF-8 may
  -- take up to 4 bytes for a character of the code page): a longer one is
  -- refused as soon as it is seen, so no line is ever held whole.
  set limit = 64
  repeat with f = 1 to count(fieldNames)
    if getAt(fieldTypes, f) = "C" and getAt(fieldLengths, f) > limit then set limit = getAt(fieldLengths, f)
    if getAt(fieldTypes, f) = "M" then set limit = 32767
  end repeat
  if encoding <> "" then set limit = limit * 4

  -- The header row: which field each column fills; a column _DELETED
  -- (as export --deleted writes it) marks the rows to mark deleted.
  set got = readCsvRecord(gFile, limit, count(fieldNames) + 2)
  if status(gFile) <> 0 then return refuseHeader(table, create <> "", csv & " is empty: its first row must name the fields")
  if getAt(got, 3) <> "" then return refuseHeader(table, create <> "", csv & ":1: " & getAt(got, 3))
  set columns = getAt(got, 4)
  if getAt(got, 5) > count(columns) then return refuseHeader(table, create <> "", csv & ":1: the header names more columns than " & table & " has fields")
  set columnFields = []
  repeat with c = 1 to count(columns)
    set name = trim(getAt(columns, c))
    set number = 0
    repeat with f = 1 to count(fieldNames)
      if getAt(fieldNames, f) = name then set number = f
    end repeat
    if name = "_DELETED" then set number = -1
    if number = 0 then return refuseHeader(table, create <> "", csv & ":1: column " & c & " names no field of " & table & ": " & name)
    if getPos(columnFields, number) > 0 then return refuseHeader(table, create <> "", csv & ":1: column " & c & " names " & name & " a second time")
    append(columnFields, number)
  end repeat

  set written = 0
  set refused = 0
  set skipped = 0
  set failure = ""
  set records = integer(Quillbox("19"))
  set layout = [columnFields, fieldNames, fieldTypes, fieldLengths, fieldDecimals]
  repeat while 1
    -- importRecords appends the rows that go in without a word, one
    -- command 30 each (as below), and stops at the first row that needs
    -- more: a value that does not fit, an empty line, a _DELETED mark, a
    -- row the engine refused. That row goes on here.
    set bulk = importRecords(gFile, limit, layout, encoding, written)
    set written = written + getAt(bulk, 1)
    set records = records + getAt(bulk, 1)
    set stop = getAt(bulk, 2)
    if stop = "" then exit repeat
    set got = getAt(bulk, 3)
    set gLine = getAt(got, 1)
    set lastLine = getAt(got, 2)
    set problem = getAt(got, 3)
    set values = getAt(got, 4)
    -- An empty line is a record of one empty value: for a table of one
    -- field it is a blank record (as export writes one).
    if count(values) = 1 and problem = "" and count(columns) > 1 then
      if getAt(values, 1) = "" then
        set skipped = skipped + 1
        next repeat
      end if
    end if
    if problem = "" and getAt(got, 5) <> count(columns) then set problem = "it has " & getAt(got, 5) & " values, the header names " & count(columns)
    -- Every value is checked before anything of the row is written:
    -- recordText gives why a value does not fit, or the record text of
    -- command 30, the memo texts and (for a row with memo texts or a line
    -- end in a character value) every value for the globals.
    set where = csv & ":" & gLine & ": "
    set notWritten = "; the row is not written"
    if lastLine > gLine then set notWritten = "; the row (lines " & gLine & " to " & lastLine & ") is not written"
    if problem = "" then
      set row = recordText(values, layout, encoding)
      set problem = getAt(row, 1)
    end if
    if problem <> "" then
      warn where & problem & notWritten
      set refused = refused + 1
      next repeat
    end if
    set byGlobals = getAt(row, 4)
    if stop <> "row" then
      -- importRecords wrote it, and command 30 refused it: nothing of it
      -- is left.
      set reply = stop
    else if count(byGlobals) > 0 then
      -- Memo texts, or a line end inside a character value (which cannot
      -- travel in the record text): the row goes field by field through
      -- the globals, and command 30 writes the record with its memo texts.
      -- One that cannot be written takes the record back with it.
      repeat with f = 1 to count(fieldNames)
        Quillbox("202", getAt(fieldNames, f), "")
      end repeat
      repeat with pair in byGlobals
        Quillbox("202", getAt(pair, 1), getAt(pair, 2))
      end repeat
      set reply = Quillbox("30", "G", "0")
    else
      set reply = Quillbox("30", "C", "0", getAt(row, 2))
    end if
    -- A table that cannot be written refuses its first row as it would
    -- every other: one message, not one a row.
    if reply = "-125" or reply = "-215" then return fail("cannot import into " & table & ": " & tableProblem(table, reply) & "; no row was written")
    if reply = "-340" then
      warn where & "its key is already in a unique index" & notWritten
      set refused = refused + 1
      next repeat
    end if
    set why = ""
    if reply <> "0" then
      set memos = getAt(row, 3)
      if count(memos) = 1 then
        set why = "it cannot be written with its memo " & getAt(getAt(memos, 1), 1) & ": " & memoProblem(reply)
      else if count(memos) > 1 then
        set why = "it cannot be written with its memo texts: " & memoProblem(reply)
      else
        set why = "writing the row failed: " & tableProblem(table, reply)
      end if
    end if
    if why = "" and getAt(row, 5) then
      set reply = Quillbox("15", records + 1, records + 1)
      if reply <> "0" then set why = "it cannot be marked deleted: " & codeText(reply)
    end if
    if why <> "" then
      -- A record the engine kept (a mark that could not be set) goes,
      -- keys and all, so that a retry finds no trace of the row.
      if integer(Quillbox("19")) > records then
        set removed = Quillbox("17", records + 1, records + 1)
        if removed <> "0" then
          set failure = where & why & " and record " & records + 1 & " cannot be taken back: " & codeText(removed) & "; the " & written & " rows before it were written"
          exit repeat
        end if
      end if
      warn where & why & notWritten
      set refused = refused + 1
      next repeat
    end if
    set records = records + 1
    set written = written + 1
    if written mod 500 = 0 then progress written, 0
  end repeat
  if status(gFile) <> 0 and status(gFile) <> -39 then set failure = "reading " & csv & " failed: " & error(gFile, status(gFile)) & "; the " & written & " rows before it were written"
  progress
  closeFile(gFile)

  set reply = Quillbox("2")
  if reply <> "0" then return fail("closing " & table & " failed: " & codeText(reply) & "; the rows may not be on the disk")
  -- The rows were written without flushing. A session at full durability
  -- flushes every file it closes, which makes the whole import durable at
  -- once.
  set gDBDurability = "full"
  Quillbox("1")
  set reply = Quillbox("3", table)
  if integer(reply) < 0 then return fail("cannot open " & table & " again to flush it: " & tableProblem(table, reply) & "; the rows may not be on the disk")
  if openIndexes(indexes) <> "" then return 1
  -- The memo file is opened with its first use: read one memo so that it
  -- is flushed too.
  set memo = getPos(fieldTypes, "M")
  if memo > 0 and Quillbox("10", "1") = "0" then Quillbox("24", getAt(fieldNames, memo))
  set reply = Quillbox("2")
  if reply <> "0" then return fail("flushing " & table & " failed: " & codeText(reply) & "; the rows may not be on the disk")
  if failure <> "" then return fail(failure)
  set summary = written & " rows written, " & refused & " refused"
  if skipped > 0 then set summary = summary & ", " & skipped & " empty lines passed over"
  if refused > 0 then
    note(summary)
    return 1
  end if
  if skipped > 0 then note(summary)
  return 0
end main

halt main(the arguments)
