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

on isDigits t
  repeat with i = 1 to length(t)
    set c = charToNum(char i of t)
    if c < 48 or c > 57 then return 0
  end repeat
  return 1
end isDigits

-- A number formatted to WIDTH characters with DECIMALS digits after the
-- point, right-aligned; "" when it is no number or does not fit. Digits
-- beyond the field's decimals are refused unless they are zeros.
on numberText v, width, decimals
  set v = trim(v)
  if v = "" then return blanks(width)
  set sign = ""
  if char 1 of v = "-" or char 1 of v = "+" then
    if char 1 of v = "-" then set sign = "-"
    set v = chars(v, 2, length(v))
  end if
  set point = offset(".", v)
  set whole = v
  set fraction = ""
  if point > 0 then
    set whole = chars(v, 1, point - 1)
    set fraction = chars(v, point + 1, length(v))
  end if
  if whole = "" and fraction = "" then return ""
  if not isDigits(whole) or not isDigits(fraction) then return ""
  if whole = "" then set whole = "0"
  repeat while length(fraction) > decimals
    if char length(fraction) of fraction <> "0" then return ""
    set fraction = chars(fraction, 1, length(fraction) - 1)
  end repeat
  repeat while length(fraction) < decimals
    set fraction = fraction & "0"
  end repeat
  set t = sign & whole
  if decimals > 0 then set t = t & "." & fraction
  if length(t) > width then return ""
  return blanks(width - length(t)) & t
end numberText

-- A date as YYYYMMDD from YYYYMMDD or YYYY-MM-DD, 8 blanks for an empty
-- value; "" when it is no real day.
on dateText v
  set v = trim(v)
  if v = "" then return "        "
  if length(v) = 10 and char 5 of v = "-" and char 8 of v = "-" then set v = chars(v, 1, 4) & chars(v, 6, 7) & chars(v, 9, 10)
  if length(v) <> 8 or not isDigits(v) then return ""
  set year = integer(chars(v, 1, 4))
  set month = integer(chars(v, 5, 6))
  set day = integer(chars(v, 7, 8))
  if month < 1 or month > 12 or day < 1 then return ""
  set days = getAt([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31], month)
  if month = 2 and year mod 4 = 0 and (year mod 100 <> 0 or year mod 400 = 0) then set days = 29
  if day > days then return ""
  return v
end dateText

-- The text a value is stored as in a field of TYPE, WIDTH and DECIMALS;
-- gProblem says why when it does not fit.
on storedText v, type, width, decimals
  global gProblem
  set gProblem = ""
  -- The engine takes texts up to their first NUL: the rest would be lost.
  if offset(numToChar(0), v) > 0 then
    set gProblem = "holds a NUL byte, which the table cannot keep"
    return ""
  end if
  if type = "C" then
    if length(v) > width then set gProblem = "is " & length(v) & " characters long; the field holds " & width
    return v
  end if
  if type = "N" then
    set t = numberText(v, width, decimals)
    if t = "" then set gProblem = "is not a number that fits N(" & width & "," & decimals & ")"
    return t
  end if
  if type = "D" then
    set t = dateText(v)
    if t = "" then set gProblem = "is not a date (YYYYMMDD or YYYY-MM-DD)"
    return t
  end if
  if type = "L" then
    set t = trim(v)
    if t = "" or t = "F" or t = "N" then return "F"
    if t = "T" or t = "Y" then return "T"
    set gProblem = "is not a logical (Y, N, T or F)"
    return ""
  end if
  if length(v) > 32767 then set gProblem = "is a memo text of " & length(v) & " bytes; at most 32767 are kept"
  -- A memo text ends at its first byte 26 in the memo file.
  if offset(numToChar(26), v) > 0 then set gProblem = "holds the byte 26 (Ctrl-Z), which ends a memo text"
  return v
end storedText

-- The fields of one CSV record; an empty list when it cannot be read, with
-- gSplitProblem saying why.
on splitRecord record
  global gSplitProblem
  set gSplitProblem = ""
  set values = []
  set rest = record
  set more = 1
  repeat while more
    if char 1 of rest = QUOTE then
      set v = ""
      set rest = chars(rest, 2, length(rest))
      set p = offset(QUOTE, rest)
      repeat while p > 0 and char (p + 1) of rest = QUOTE
        set v = v & chars(rest, 1, p)
        set rest = chars(rest, p + 2, length(rest))
        set p = offset(QUOTE, rest)
      end repeat
      if p = 0 then
        set gSplitProblem = "a quoted value is not closed"
        return []
      end if
      append(values, v & chars(rest, 1, p - 1))
      set rest = chars(rest, p + 1, length(rest))
      set more = 0
      if rest <> "" then
        if char 1 of rest <> "," then
          set gSplitProblem = "text follows the closing quote of value " & count(values)
          return []
        end if
        set rest = chars(rest, 2, length(rest))
        set more = 1
      end if
    else
      set p = offset(",", rest)
      if p = 0 then
        append(values, rest)
        set more = 0
      else
        append(values, chars(rest, 1, p - 1))
        set rest = chars(rest, p + 1, length(rest))
      end if
    end if
  end repeat
  return values
end splitRecord

-- How often a character occurs in a text.
on occurrences c, t
  set n = 0
  set p = offset(c, t)
  repeat while p > 0
    set n = n + 1
    set t = chars(t, p + 1, length(t))
    set p = offset(c, t)
  end repeat
  return n
end occurrences

-- The next CSV record of the file; gAtEnd is set instead at the end of
-- the file. A quoted value may run over several lines: they are joined with
-- the line ends they had (readLine drops them: the position in the file
-- tells a CR LF, a byte read back a lone CR or LF). gLine is the line the
-- record starts on.
on readRecord
  global gFile, gLine, gNextLine, gAtEnd, gPosition
  set record = readLine(gFile)
  if status(gFile) <> 0 then
    set gAtEnd = 1
    return ""
  end if
  set gLine = gNextLine
  set gNextLine = gNextLine + 1
  set open = occurrences(QUOTE, record) mod 2
  set ended = gPosition + length(record)
  repeat while open
    set at = getPosition(gFile)
    set lineEnd = RETURN & numToChar(10)
    if at - ended = 1 then
      -- One byte: CR or LF, which readLine both take as a line end.
      setPosition(gFile, ended)
      set lineEnd = readChar(gFile)
      setPosition(gFile, at)
    end if
    set more = readLine(gFile)
    if status(gFile) <> 0 then exit repeat
    set record = record & lineEnd & more
    set ended = at + length(more)
    set gNextLine = gNextLine + 1
    set open = (open + occurrences(QUOTE, more)) mod 2
  end repeat
  set gPosition = getPosition(gFile)
  return record
end readRecord

-- Opens each index named, so that every write keeps it current; "" or the
-- name of the one that failed (after saying why).
on openIndexes indexes
  repeat with name in indexes
    if openIndex(name) = "" then return name
  end repeat
  return ""
end openIndexes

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

on main args
  global gVerb, gDBDurability, gDBErrorFlag, gFile, gLine, gNextLine, gAtEnd, gSplitProblem, gPosition, gProblem, gCodePage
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
      warn "quillbox import: unknown option or missing value: " & a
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
  if status(gFile) <> 0 then return fail("cannot read " & csv)

  -- A new table is made at full durability, so that its folder entry and
  -- header are on the disk before the rows come.
  if create <> "" then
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

  -- The header row: which field each column fills.
  set gNextLine = 1
  set gPosition = 0
  set gAtEnd = 0
  set header = readRecord()
  if gAtEnd then return fail(csv & " is empty: its first row must name the fields")
  if chars(header, 1, 3) = numToChar(239) & numToChar(187) & numToChar(191) then set header = chars(header, 4, length(header))
  set columns = splitRecord(header)
  if gSplitProblem <> "" then return fail(csv & ":1: " & gSplitProblem)
  set columnFields = []
  repeat with c = 1 to count(columns)
    set name = trim(getAt(columns, c))
    set number = 0
    repeat with f = 1 to count(fieldNames)
      if getAt(fieldNames, f) = name then set number = f
    end repeat
    if number = 0 then return fail(csv & ":1: column " & c & " names no field of " & table & ": " & name)
    if getPos(columnFields, number) > 0 then return fail(csv & ":1: column " & c & " names " & name & " a second time")
    append(columnFields, number)
  end repeat

  set written = 0
  set refused = 0
  set failure = ""
  set lf = numToChar(10)
  set record = readRecord()
  repeat while not gAtEnd
    if record = "" then
      set record = readRecord()
      next repeat
    end if
    -- iconv gives ? for a character the code page cannot hold (or bytes
    -- that are no UTF-8): such a value does not fit.
    set lossy = 0
    if encoding <> "" then
      set converted = convert(record, "UTF-8", encoding)
      if occurrences("?", converted) <> occurrences("?", record) then
        set lossy = 1
        set originals = splitRecord(record)
      end if
      set record = converted
    end if
    set values = splitRecord(record)
    set problem = ""
    if gSplitProblem <> "" then
      set problem = gSplitProblem
    else if count(values) <> count(columns) then
      set problem = "it has " & count(values) & " values, the header names " & count(columns)
    end if
    -- Every value is checked before anything of the row is written.
    set items = ""
    set memos = []
    set byGlobals = 0
    repeat with c = 1 to count(columns)
      if problem <> "" then exit repeat
      set f = getAt(columnFields, c)
      set v = getAt(values, c)
      set type = getAt(fieldTypes, f)
      set stored = storedText(v, type, getAt(fieldLengths, f), getAt(fieldDecimals, f))
      set problem = gProblem
      if lossy then
        if occurrences("?", v) <> occurrences("?", getAt(originals, c)) then set problem = "holds a character that " & encoding & " cannot hold"
      end if
      if problem <> "" then
        -- The value as the CSV has it.
        if lossy then
          set v = getAt(originals, c)
        else if encoding <> "" then
          set v = convert(v, encoding, "UTF-8")
        end if
        if length(v) > 40 then set v = chars(v, 1, 37) & "..."
        set problem = "column " & c & " (" & getAt(fieldNames, f) & "): " & QUOTE & v & QUOTE & " " & problem
      else if type = "M" then
        if v <> "" then append(memos, [getAt(fieldNames, f), v])
      else
        if type = "C" and (offset(RETURN, v) > 0 or offset(lf, v) > 0) then set byGlobals = 1
        if items <> "" then set items = items & RETURN
        set items = items & getAt(fieldNames, f) & "," & stored
        setAt(values, c, stored)
      end if
    end repeat
    if problem <> "" then
      warn csv & ":" & gLine & ": " & problem & "; the row is not written"
      set refused = refused + 1
      set record = readRecord()
      next repeat
    end if

    if byGlobals then
      -- A line end inside a character value cannot travel in the record
      -- text: the row goes field by field through the globals instead.
      -- That way every memo is written, an empty one as one blank.
      repeat with f = 1 to count(fieldNames)
        Quillbox("202", getAt(fieldNames, f), "")
      end repeat
      repeat with c = 1 to count(columns)
        Quillbox("202", getAt(fieldNames, getAt(columnFields, c)), getAt(values, c))
      end repeat
      set memos = []
      set reply = Quillbox("30", "G", "0")
    else
      set reply = Quillbox("30", "C", "0", items)
    end if
    if reply = "-340" then
      warn csv & ":" & gLine & ": its key is already in a unique index; the row is not written"
      set refused = refused + 1
      set record = readRecord()
      next repeat
    end if
    if reply <> "0" then
      set failure = csv & ":" & gLine & ": writing the row failed: " & tableProblem(table, reply) & "; the " & written & " rows before it were written"
      exit repeat
    end if
    repeat with memo in memos
      set reply = Quillbox("25", getAt(memo, 1), getAt(memo, 2))
      if integer(reply) < 0 then
        set number = Quillbox("21")
        Quillbox("15", number, number)
        warn csv & ":" & gLine & ": its memo " & getAt(memo, 1) & " cannot be written: " & memoProblem(reply) & "; record " & number & " is marked deleted"
        set refused = refused + 1
        set written = written - 1
        exit repeat
      end if
    end repeat
    set written = written + 1
    if written mod 500 = 0 then progress written, 0
    set record = readRecord()
  end repeat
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
  if refused > 0 then
    warn "quillbox import: " & written & " rows written, " & refused & " refused"
    return 1
  end if
  return 0
end main

halt main(the arguments)
