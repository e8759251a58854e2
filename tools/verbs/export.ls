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

on usage
  set lf = numToChar(10)
  set t = "usage: quillbox export TABLE [--format csv|json] [--index NDX [--seek KEY]] [--filter EXPR] [--deleted] [--fields A,B] [--limit N] [--encoding CP] > FILE" & lf
  set t = t & "Writes the records as CSV (header row, LF line ends, quotes only where needed) or as JSON lines." & lf
  set t = t & "  --index NDX    in the key order of the index" & lf
  set t = t & "  --seek KEY     only the records whose key begins with KEY (with --index)" & lf
  set t = t & "  --filter EXPR  only the records for which the dBASE expression is true (a logical field is compared: PAID = .T.)" & lf
  set t = t & "  --deleted      also the records marked deleted" & lf
  set t = t & "  --fields A,B   only these fields, in this order" & lf
  set t = t & "  --limit N      at most N records" & lf
  set t = t & "  --encoding CP  the table's texts are in code page CP (cp437, cp850, cp1252, ISO-8859-1); the output is UTF-8" & lf
  set t = t & "A bulk job: the table is only read, in a session that never waits for the disk. Exit status 0, 1 when the table or a memo cannot be read, 2 for wrong arguments."
  return t
end usage

on fail message
  warn "quillbox export: " & message
  return 1
end fail

-- Parses the arguments into the g... globals; "" or what is wrong.
on parseArguments args
  global gTable, gFormat, gIndex, gSeek, gHasSeek, gFilter, gDeleted, gFields, gLimit, gEncoding
  set gTable = ""
  set gFormat = "csv"
  set gIndex = ""
  set gHasSeek = 0
  set gFilter = ""
  set gDeleted = 0
  set gFields = ""
  set gLimit = -1
  set gEncoding = ""
  set i = 1
  repeat while i <= count(args)
    set a = getAt(args, i)
    set i = i + 1
    if a = "--deleted" then
      set gDeleted = 1
      next repeat
    end if
    if char 1 of a <> "-" then
      if gTable <> "" then return "one table only: " & a
      set gTable = a
      next repeat
    end if
    if i > count(args) then return a & " needs a value"
    set v = getAt(args, i)
    set i = i + 1
    if a = "--format" then
      if v <> "csv" and v <> "json" then return "--format is csv or json"
      set gFormat = v
    else if a = "--index" then
      set gIndex = v
    else if a = "--seek" then
      set gSeek = v
      set gHasSeek = 1
    else if a = "--filter" then
      set gFilter = v
    else if a = "--fields" then
      set gFields = v
    else if a = "--limit" then
      set gLimit = integer(v)
      if string(gLimit) <> v or gLimit < 0 then return "--limit needs a count"
    else if a = "--encoding" then
      set gEncoding = v
    else
      return "unknown option " & a
    end if
  end repeat
  if gTable = "" then return "no table named"
  if gHasSeek and gIndex = "" then return "--seek needs --index"
  return ""
end parseArguments

-- Reads the structure and the --fields choice into the column lists; "" or
-- what is wrong.
on chooseColumns
  global gFields, gColumns, gNames, gTypes
  set structure = Quillbox("29")
  set the itemDelimiter = RETURN
  set fieldCount = integer(item 1 of structure)
  set allNames = []
  set allTypes = []
  repeat with i = 1 to fieldCount
    set the itemDelimiter = RETURN
    set field = item (i + 1) of structure
    set the itemDelimiter = ","
    append(allNames, item 1 of field)
    append(allTypes, item 2 of field)
  end repeat
  set gColumns = []
  set gNames = []
  set gTypes = []
  if gFields = "" then
    set wanted = allNames
  else
    set the itemDelimiter = ","
    set wanted = []
    repeat with i = 1 to the number of items in gFields
      -- "NAME, AGE" names AGE too: a field name is one word.
      append(wanted, word 1 of item i of gFields)
    end repeat
  end if
  repeat with name in wanted
    set number = 0
    repeat with i = 1 to fieldCount
      if getAt(allNames, i) = name then set number = i
    end repeat
    if number = 0 then return "no field " & name & " in the table"
    append(gColumns, number)
    append(gNames, getAt(allNames, number))
    append(gTypes, getAt(allTypes, number))
  end repeat
  return ""
end chooseColumns

-- The text without its trailing blanks.
on trimRight t
  set n = length(t)
  repeat while n > 0
    if char n of t <> " " then exit repeat
    set n = n - 1
  end repeat
  return chars(t, 1, n)
end trimRight

-- The same bytes (the script's = ignores case).
on sameText a, b
  if length(a) <> length(b) then return 0
  repeat with i = 1 to length(a)
    if charToNum(char i of a) <> charToNum(char i of b) then return 0
  end repeat
  return 1
end sameText

-- Prepares --seek: the key fields of the index and the key text to look
-- for; "" or what is wrong.
on prepareSeek index
  global gSeek, gSeekText, gKeyFields, gKeyNumeric, gIndexNumber
  set gIndexNumber = index
  set the itemDelimiter = ","
  set names = Quillbox("46", index, ",")
  set gKeyFields = []
  repeat with i = 1 to the number of items in names
    append(gKeyFields, item i of names)
  end repeat
  if count(gKeyFields) > 4 then return "--seek takes keys of at most 4 fields"
  -- A key that is one numeric field is sought as a number.
  set gKeyNumeric = 0
  if count(gKeyFields) = 1 and Quillbox("44", index) = getAt(gKeyFields, 1) then
    set structure = Quillbox("29")
    set the itemDelimiter = RETURN
    repeat with i = 2 to the number of items in structure
      set field = item i of structure
      set the itemDelimiter = ","
      if item 1 of field = getAt(gKeyFields, 1) and item 2 of field = "N" then set gKeyNumeric = 1
      set the itemDelimiter = RETURN
    end repeat
  end if
  set gSeekText = gSeek
  -- A one-field key is built as the index builds it (upper-cased for
  -- UPPER(...)), without the blanks that would make it a whole key.
  if count(gKeyFields) = 1 and not gKeyNumeric then set gSeekText = trimRight(Quillbox("45", index, gSeek))
  return ""
end prepareSeek

-- The key of the current record, as command 13 would be given it.
on recordKey
  global gKeyFields, gIndexNumber
  set v = []
  repeat with name in gKeyFields
    append(v, Quillbox("26", name))
  end repeat
  if count(v) = 1 then return Quillbox("45", gIndexNumber, getAt(v, 1))
  if count(v) = 2 then return Quillbox("45", gIndexNumber, getAt(v, 1), getAt(v, 2))
  if count(v) = 3 then return Quillbox("45", gIndexNumber, getAt(v, 1), getAt(v, 2), getAt(v, 3))
  return Quillbox("45", gIndexNumber, getAt(v, 1), getAt(v, 2), getAt(v, 3), getAt(v, 4))
end recordKey

on keyMatches
  global gKeyNumeric, gKeyFields, gSeekText
  if gKeyNumeric then return float(Quillbox("26", getAt(gKeyFields, 1))) = float(gSeekText)
  set key = recordKey()
  return sameText(chars(key, 1, length(gSeekText)), gSeekText)
end keyMatches

-- Moves to the first (first = 1) or next record to show: "0", "3" when
-- there is none, or a failing reply. The engine's filter leaves out what is
-- not wanted (deleted records unless --deleted, and --filter).
on move first
  global gHasSeek, gSeekText, gFilter
  if not gHasSeek then
    if not first then return Quillbox("14", "1")
    if gFilter = "" then return Quillbox("11")
    return Quillbox("35", gFilter)
  end if
  -- The records of one key lie together in key order: from the first
  -- found to the first whose key differs.
  if not first then
    set r = Quillbox("14", "1")
  else
    if gFilter <> "" then
      set r = Quillbox("35", gFilter)
      if r <> "0" then return r
    end if
    set r = Quillbox("13", gSeekText)
    if r = "2" then set r = "0"
    if r = "4" then set r = "3"
    if r <> "0" then return r
    if gFilter <> "" then
      -- A seek ignores the filter: back to the nearest record before that
      -- passes, then on to the next that passes, the first of the key or a
      -- later one. None before: the first that passes at all.
      set back = Quillbox("14", "-1")
      if back = "0" then
        set r = Quillbox("14", "1")
      else if back = "1" then
        set r = Quillbox("35", gFilter)
      else
        return back
      end if
    end if
  end if
  if r = "0" and not keyMatches() then set r = "3"
  return r
end move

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
  repeat with i = 1 to length(whole)
    set c = charToNum(char i of whole)
    if c < 48 or c > 57 then return ""
  end repeat
  repeat with i = 1 to length(fraction)
    set c = charToNum(char i of fraction)
    if c < 48 or c > 57 then return ""
  end repeat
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
  global gColumns, gNames, gTypes, gMemoFailures, gDBErrorFlag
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
      if gMemoFailures < 5 then warn "quillbox export: record " & Quillbox("21") & ": memo " & getAt(gNames, i) & " cannot be read (error " & code & "); it is written empty"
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
  global gNames, gTypes, gDeleted
  set row = "{"
  repeat with i = 1 to count(gTypes)
    if i > 1 then set row = row & ","
    set type = getAt(gTypes, i)
    set v = fieldValue(i)
    set row = row & jsonText(getAt(gNames, i)) & ":"
    if type = "N" then
      set number = jsonNumber(v)
      if number = "" then
        -- A blank field is null without a word; other text is no number.
        if v <> "" then warn "quillbox export: record " & Quillbox("21") & ": " & getAt(gNames, i) & " holds " & QUOTE & v & QUOTE & ", which is no number; it is written as null"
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

on main args
  global gDBDurability, gDBAccess, gTable, gFormat, gIndex, gSeek, gHasSeek, gFilter, gDeleted, gLimit, gEncoding, gNames, gMemoFailures
  repeat with a in args
    if a = "--help" then
      print usage()
      return 0
    end if
  end repeat
  set problem = parseArguments(args)
  if problem <> "" then
    warn "quillbox export: " & problem
    warn usage()
    return 2
  end if

  set gDBDurability = "off"
  set gDBAccess = "read"
  Quillbox("1")
  set reply = Quillbox("3", gTable)
  if integer(reply) < 0 then return fail("cannot open " & gTable & " (error " & reply & ")")
  set problem = chooseColumns()
  if problem <> "" then
    warn "quillbox export: " & problem
    return 2
  end if
  if gIndex <> "" then
    set index = Quillbox("7", gIndex)
    if integer(index) < 0 then return fail("cannot open " & gIndex & " (error " & index & ")")
    if gHasSeek then
      set problem = prepareSeek(index)
      if problem <> "" then return fail(problem)
    end if
  end if
  set userFilter = gFilter
  if not gDeleted then
    if gFilter = "" then
      set gFilter = ".NOT. DELETED()"
    else
      set gFilter = "(" & gFilter & ") .AND. .NOT. DELETED()"
    end if
  end if

  set total = integer(Quillbox("19"))
  set gMemoFailures = 0
  if gFormat = "csv" then
    set header = csvText(getAt(gNames, 1))
    repeat with i = 2 to count(gNames)
      set header = header & "," & csvText(getAt(gNames, i))
    end repeat
    if gDeleted then set header = header & ",_DELETED"
    if gEncoding <> "" then set header = convert(header, gEncoding, "UTF-8")
    print header
  end if
  set done = 0
  set r = move(1)
  repeat while r = "0" and done <> gLimit
    if gFormat = "csv" then
      set row = csvRecord()
    else
      set row = jsonRecord()
    end if
    if gEncoding <> "" then set row = convert(row, gEncoding, "UTF-8")
    print row
    set done = done + 1
    if done mod 500 = 0 then progress done, total
    set r = move(0)
  end repeat
  progress
  if r <> "0" and r <> "3" then
    -- The expression compiler's codes run from -500 to -590.
    set compiling = integer(r) <= -500 and integer(r) >= -590
    if done = 0 and userFilter <> "" and compiling then return fail("cannot use the filter " & userFilter & " (error " & r & ")")
    if done = 0 and gHasSeek then return fail("cannot seek " & gSeek & " in " & gIndex & " (error " & r & ")")
    return fail("reading " & gTable & " failed after " & done & " records (error " & r & ")")
  end if
  Quillbox("2")
  if gMemoFailures > 0 then return fail(gMemoFailures & " memo texts could not be read")
  return 0
end main

halt main(the arguments)
