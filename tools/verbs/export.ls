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

-- A stored number as a JSON number (the table may hold ".5" or "5.").
on jsonNumber v
  if v = "" or char 1 of v = "*" then return "null"
  if char 1 of v = "." then set v = "0" & v
  if chars(v, 1, 2) = "-." then set v = "-0" & chars(v, 2, length(v))
  if char length(v) of v = "." then set v = v & "0"
  return v
end jsonNumber

-- One value of the current record, as CSV writes it; memo failures are
-- counted in gMemoFailures.
on fieldValue i
  global gColumns, gNames, gTypes, gMemoFailures, gDBErrorFlag
  set type = getAt(gTypes, i)
  if type = "M" then
    set v = Quillbox("24", getAt(gNames, i))
    set code = gDBErrorFlag
    if integer(code) < 0 then
      if gMemoFailures < 5 then note("record " & Quillbox("21") & ": the memo " & getAt(gNames, i) & " cannot be read: " & memoProblem(code) & "; it is written empty")
      set gMemoFailures = gMemoFailures + 1
      return ""
    end if
    return v
  end if
  set v = Quillbox("27", getAt(gColumns, i))
  if type = "D" then
    if v = "        " then return ""
  else if type = "L" then
    if v = "T" or v = "Y" then return "T"
    if v = "F" or v = "N" then return "F"
    return ""
  end if
  return v
end fieldValue

on csvRecord
  global gTypes
  set row = ""
  set comma = ""
  repeat with i = 1 to count(gTypes)
    set v = fieldValue(i)
    -- Only texts can hold what needs quotes: numbers, dates and logicals never do.
    set type = getAt(gTypes, i)
    if type = "C" or type = "M" then set v = csvText(v)
    set row = row & comma & v
    set comma = ","
  end repeat
  return row
end csvRecord

on jsonRecord
  global gNames, gTypes
  set row = "{"
  repeat with i = 1 to count(gTypes)
    if i > 1 then set row = row & ","
    set type = getAt(gTypes, i)
    set v = fieldValue(i)
    set row = row & jsonText(getAt(gNames, i)) & ":"
    if type = "N" then
      set row = row & jsonNumber(v)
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
  return row & "}"
end jsonRecord

on main args
  global gVerb, gDBDurability, gFormat, gLimit, gNames, gMemoFailures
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
    print toUtf8(header)
  end if
  set done = 0
  set r = move(1)
  repeat while r = "0" and done <> gLimit
    if gFormat = "csv" then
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
