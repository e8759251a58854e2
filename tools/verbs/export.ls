-- quillbox export TABLE [options] > FILE
--
-- Writes the records of a table to standard output, as CSV (the default)
-- or as JSON lines, in physical order or in the order of an index.
--
-- CSV: a header row of field names, then one row per record, LF line
-- ends. A value is quoted only when it holds a comma, a quote or a line
-- end, and its quotes are then doubled. Character values lose their
-- trailing blanks and numbers their leading blanks, as the table holds
-- them; dates are YYYYMMDD, logicals T or F (empty when the table holds
-- neither), memo texts are written whole. `quillbox import` reads this
-- form back.
--
-- JSON: one object per record and line, field names as keys; numbers as
-- numbers, logicals as true or false, blank dates, numbers and logicals as
-- null.
--
-- Export is a bulk job: its session runs at gDBDurability off, as nothing
-- it does needs to wait for the disk.

include "common.ls"

on usage
  set lf = numToChar(10)
  set t = "usage: quillbox export TABLE [--format csv|json] [--index NDX [--seek KEY]] [--filter EXPR] [--deleted] [--fields A,B] [--limit N] [--encoding CP] > FILE" & lf
  set t = t & "Writes the records as CSV (header row, LF line ends, quotes only where needed) or as JSON lines." & lf
  set t = t & selectorUsage("")
  set t = t & "A bulk job: the table is only read, in a session that never waits for the disk. Exit status 0, 1 when the table or a memo cannot be read, 2 for wrong arguments."
  return t
end usage

-- A CSV field: quoted only when it holds a comma, a quote or a line end.
on csvText v
  if offset(",", v) = 0 and offset(QUOTE, v) = 0 and offset(RETURN, v) = 0 and offset(numToChar(10), v) = 0 then return v
  set out = QUOTE
  set p = offset(QUOTE, v)
  repeat while p > 0
    set out = out & chars(v, 1, p) & QUOTE
    set v = chars(v, p + 1, length(v))
    set p = offset(QUOTE, v)
  end repeat
  return out & v & QUOTE
end csvText

-- A JSON string: quote, backslash and control characters escaped.
on jsonText v
  set out = QUOTE
  set from = 1
  repeat with i = 1 to length(v)
    set c = charToNum(char i of v)
    if c >= 32 and c <> 34 and c <> 92 then next repeat
    set out = out & chars(v, from, i - 1)
    set from = i + 1
    if c = 34 then
      set out = out & "\" & QUOTE
    else if c = 92 then
      set out = out & "\\"
    else if c = 10 then
      set out = out & "\n"
    else if c = 13 then
      set out = out & "\r"
    else if c = 9 then
      set out = out & "\t"
    else
      set out = out & "\u00" & chars("0123456789abcdef", c / 16 + 1, c / 16 + 1) & chars("0123456789abcdef", c mod 16 + 1, c mod 16 + 1)
    end if
  end repeat
  return out & chars(v, from, length(v)) & QUOTE
end jsonText

-- A stored number in JSON's form: "" when the text is no number. Other
-- programs store leading zeros, a plus sign, ".5" or "5.".
on jsonNumber v
  -- A double of another dialect may carry an exponent (1e-05).
  set e = offset("e", v)
  if e > 0 then
    set mantissa = jsonNumber(chars(v, 1, e - 1))
    set power = chars(v, e + 1, length(v))
    set digits = power
    if char 1 of digits = "-" or char 1 of digits = "+" then set digits = chars(digits, 2, length(digits))
    if mantissa = "" or digits = "" or not isDigits(digits) then return ""
    return mantissa & "e" & power
  end if
  set parts = numberParts(v)
  if count(parts) = 0 then return ""
  set sign = getAt(parts, 1)
  set whole = getAt(parts, 2)
  set fraction = getAt(parts, 3)
  repeat while length(whole) > 1 and char 1 of whole = "0"
    set whole = chars(whole, 2, length(whole))
  end repeat
  if whole = "" then set whole = "0"
  if fraction <> "" then set whole = whole & "." & fraction
  return sign & whole
end jsonNumber

-- One value of the current record, as CSV writes it; memo failures are
-- counted in gMemoFailures.
on fieldValue i
  global gColumns, gNames, gTypes, gMemoFailures, gDBErrorFlag, gNullValue
  set gNullValue = 0
  set type = getAt(gTypes, i)
  if type = "M" then
    set v = Quillbox("24", getAt(gNames, i))
    set code = gDBErrorFlag
    -- A text of the longest one read gives may go on: command 49 reads
    -- the rest in pieces, so that every text is written whole.
    set piece = v
    repeat while integer(code) >= 0 and length(piece) = 32767
      set piece = Quillbox("49", getAt(gNames, i), length(v))
      set code = gDBErrorFlag
      set v = v & piece
    end repeat
    if integer(code) < 0 then
      if gMemoFailures < 5 then note("record " & Quillbox("21") & ": the memo " & getAt(gNames, i) & " cannot be read: " & memoProblem(code) & "; it is written empty")
      set gMemoFailures = gMemoFailures + 1
      return ""
    end if
    return v
  end if
  set v = Quillbox("27", getAt(gColumns, i))
  -- Flag 1: a null value (Visual FoxPro).
  set gNullValue = (gDBErrorFlag = "1")
  if type = "D" then
    if v = "        " or v = "00000000" then return ""
  else if type = "L" then
    if v = "T" or v = "Y" then return "T"
    if v = "F" or v = "N" then return "F"
    return ""
  end if
  return v
end fieldValue

on csvRecord
  global gTypes, gDeleted
  set row = ""
  set comma = ""
  repeat with i = 1 to count(gTypes)
    -- Any field may hold a comma or a quote (a number another program
    -- stored as 1,5): every value is quoted when it needs it.
    set row = row & comma & csvText(fieldValue(i))
    set comma = ","
  end repeat
  if gDeleted then set row = row & comma & deletedMark()
  return row
end csvRecord

-- With --deleted, a column of its own says which records are marked
-- deleted: T or F.
on deletedMark
  if Quillbox("20", Quillbox("21")) = "Y" then return "T"
  return "F"
end deletedMark

on jsonRecord
  global gNames, gTypes, gDeleted, gNullValue
  set row = "{"
  repeat with i = 1 to count(gTypes)
    if i > 1 then set row = row & ","
    set type = getAt(gTypes, i)
    set v = fieldValue(i)
    set row = row & jsonText(getAt(gNames, i)) & ":"
    if gNullValue or (type = "X" and v = "") then
      set row = row & "null"
    else if type = "N" then
      set number = jsonNumber(v)
      if number = "" then
        -- A blank field is null without a word; other text is no number.
        if v <> "" then note("record " & Quillbox("21") & ": " & getAt(gNames, i) & " holds " & QUOTE & v & QUOTE & ", which is no number; it is written as null")
        set number = "null"
      end if
      set row = row & number
    else if type = "L" then
      if v = "T" then
        set row = row & "true"
      else if v = "F" then
        set row = row & "false"
      else
        set row = row & "null"
      end if
    else if type = "D" and v = "" then
      set row = row & "null"
    else
      set row = row & jsonText(v)
    end if
  end repeat
  if gDeleted then
    if deletedMark() = "T" then
      set row = row & "," & QUOTE & "_DELETED" & QUOTE & ":true"
    else
      set row = row & "," & QUOTE & "_DELETED" & QUOTE & ":false"
    end if
  end if
  return row & "}"
end jsonRecord

-- True when every field of the table is one of dBASE III's own (C, N, D,
-- L, M) in a dBASE III file: then recordLine and exportRecords, built-ins
-- that read a record with one whole-record read, write its lines. Other
-- dialects' fields (nulls, binary and other types) go field by field.
on plainTable
  global gTable, gFieldTypes, gFieldKinds
  set version = fileBytes(tableFile(gTable), 0, 1)
  if count(version) <> 1 then return 0
  if getAt(version, 1) <> 3 and getAt(version, 1) <> 131 then return 0
  repeat with i = 1 to count(gFieldTypes)
    set type = getAt(gFieldTypes, i)
    if offset(type, "CNDLM") = 0 or not sameText(getAt(gFieldKinds, i), type) then return 0
  end repeat
  return 1
end plainTable

-- What recordLine and exportRecords found in the records they wrote: memo
-- texts that cannot be read (the first 5 told, all counted in
-- gMemoFailures), numeric texts that are no number, text that is not UTF-8
-- in a table that names no code page. "" or, when a record could not be
-- read, the reply.
on reportProblems problems
  global gMemoFailures, gNotUtf8Warned
  set failed = ""
  repeat with p in problems
    set kind = getAt(p, 1)
    if kind = "memo" then
      if gMemoFailures < 5 then note("record " & getAt(p, 2) & ": the memo " & getAt(p, 3) & " cannot be read: " & memoProblem(getAt(p, 4)) & "; it is written empty")
      set gMemoFailures = gMemoFailures + 1
    else if kind = "record" then
      set failed = getAt(p, 2)
    else if kind = "badutf8" then
      badUtf8Note(getAt(p, 2))
    else if kind = "notutf8" then
      if not gNotUtf8Warned then notUtf8Note(getAt(p, 2))
      set gNotUtf8Warned = 1
    else
      note(getAt(p, 2))
    end if
  end repeat
  return failed
end reportProblems

on main args
  global gVerb, gDBDurability, gFormat, gLimit, gDeleted, gNames, gMemoFailures
  global gHasSeek, gColumns, gFieldNames, gFieldTypes, gCodePage, gFilter, gUserFilter
  set gVerb = "export"
  if wantsHelp(args) then
    print usage()
    return 0
  end if
  set problem = parseSelectors(args, ["csv", "json"])
  if problem <> "" then
    fail(problem)
    warn usage()
    return 2
  end if

  set gDBDurability = "off"
  set status = openSelection()
  if status <> 0 then return status

  set total = integer(Quillbox("19"))
  set gMemoFailures = 0
  if gFormat = "csv" then
    set header = csvText(getAt(gNames, 1))
    repeat with i = 2 to count(gNames)
      set header = header & "," & csvText(getAt(gNames, i))
    end repeat
    if gDeleted then set header = header & ",_DELETED"
    print toUtf8(header)
  end if
  set fast = plainTable()
  set layout = [gFormat, gFieldNames, gFieldTypes, gColumns, gDeleted]
  if fast and not gHasSeek and gUserFilter = "" and not gDeleted then
    -- exportRecords leaves out the records marked deleted itself, from the
    -- mark its whole-record read gives: no filter to evaluate.
    set gFilter = ""
    set layout = [gFormat, gFieldNames, gFieldTypes, gColumns, 0, 1]
  end if
  set problems = []
  set done = 0
  set r = move(1)
  repeat while r = "0" and done <> gLimit
    if fast and not gHasSeek then
      -- The records one after another, written by exportRecords itself
      -- (as UTF-8 as toUtf8 makes them); it stops early to have what it
      -- found reported.
      set left = -1
      if gLimit >= 0 then set left = gLimit - done
      set got = exportRecords(problems, layout, left, gCodePage, done, total)
      set done = done + getAt(got, 1)
      set r = getAt(got, 2)
      if count(problems) > 0 then
        set failed = reportProblems(problems)
        set problems = []
        if failed <> "" then set r = failed
      end if
      next repeat
    end if
    if fast then
      set row = recordLine(problems, layout)
      if count(problems) > 0 then
        set r = reportProblems(problems)
        set problems = []
        if r <> "" then exit repeat
      end if
    else if gFormat = "csv" then
      set row = csvRecord()
    else
      set row = jsonRecord()
    end if
    print toUtf8(row)
    set done = done + 1
    if done mod 500 = 0 then progress done, total
    set r = move(0)
  end repeat
  progress
  set status = selectionEnd(r, done)
  if status <> 0 then return status
  Quillbox("2")
  if gMemoFailures > 0 then return fail(gMemoFailures & " memo texts could not be read")
  return 0
end main

halt main(the arguments)
