-- quillbox list TABLE [options]
--
-- Shows the records of a table in aligned columns, in physical order or in
-- the order of an index: the record number first, then one column per
-- field. Long character values and memo texts are shortened to fit their
-- column ("..." marks the cut); numbers are right-aligned as stored.

on usage
  set lf = numToChar(10)
  set t = "usage: quillbox list TABLE [--index NDX [--seek KEY]] [--filter EXPR] [--deleted] [--fields A,B] [--limit N] [--encoding CP]" & lf
  set t = t & "Shows the records in aligned columns, memo texts shortened." & lf
  set t = t & "  --index NDX    in the key order of the index" & lf
  set t = t & "  --seek KEY     only the records whose key begins with KEY (with --index)" & lf
  set t = t & "  --filter EXPR  only the records for which the dBASE expression is true (a logical field is compared: PAID = .T.)" & lf
  set t = t & "  --deleted      also the records marked deleted, marked with *" & lf
  set t = t & "  --fields A,B   only these fields, in this order" & lf
  set t = t & "  --limit N      at most N records" & lf
  set t = t & "  --encoding CP  the table's texts are in code page CP (cp437, cp850, cp1252, ISO-8859-1); the output is UTF-8" & lf
  set t = t & "Exit status 0, 1 when the table cannot be read, 2 for wrong arguments."
  return t
end usage

on fail message
  warn "quillbox list: " & message
  return 1
end fail

-- Parses the arguments into the g... globals; "" or what is wrong.
on parseArguments args
  global gTable, gIndex, gSeek, gHasSeek, gFilter, gDeleted, gFields, gLimit, gEncoding
  set gTable = ""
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
    if a = "--index" then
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

-- Reads the structure and the --fields choice into the column lists, with
-- the width of each column; "" or what is wrong.
on chooseColumns
  global gFields, gColumns, gNames, gTypes, gWidths
  set structure = Quillbox("29")
  set the itemDelimiter = RETURN
  set fieldCount = integer(item 1 of structure)
  set allNames = []
  set allTypes = []
  set allLengths = []
  repeat with i = 1 to fieldCount
    set the itemDelimiter = RETURN
    set field = item (i + 1) of structure
    set the itemDelimiter = ","
    append(allNames, item 1 of field)
    append(allTypes, item 2 of field)
    append(allLengths, integer(item 3 of field))
  end repeat
  set gColumns = []
  set gNames = []
  set gTypes = []
  set gWidths = []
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
    set type = getAt(allTypes, number)
    set width = getAt(allLengths, number)
    if type = "C" and width > 40 then set width = 40
    if type = "M" then set width = 30
    if width < length(name) then set width = length(name)
    append(gColumns, number)
    append(gNames, getAt(allNames, number))
    append(gTypes, type)
    append(gWidths, width)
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

-- The text cut to `width` characters, "..." marking the cut.
on shorten v, width
  if length(v) <= width then return v
  if width < 4 then return chars(v, 1, width)
  return chars(v, 1, width - 3) & "..."
end shorten

-- The text on one line: line ends and tabs become blanks.
on oneLine v
  repeat with lineEnd in [RETURN, numToChar(10), TAB]
    set p = offset(lineEnd, v)
    repeat while p > 0
      set v = chars(v, 1, p - 1) & " " & chars(v, p + 1, length(v))
      set p = offset(lineEnd, v)
    end repeat
  end repeat
  return v
end oneLine

-- One value of the current record as its column shows it.
on fieldValue i
  global gColumns, gNames, gTypes, gWidths, gDBErrorFlag
  set type = getAt(gTypes, i)
  set width = getAt(gWidths, i)
  if type = "M" then
    set v = Quillbox("24", getAt(gNames, i))
    if integer(gDBErrorFlag) < 0 then set v = "(cannot be read: error " & v & ")"
    return shorten(oneLine(chars(v, 1, width + 1)), width)
  end if
  set v = Quillbox("27", getAt(gColumns, i))
  if type = "N" then return padLeft(v, width)
  return shorten(oneLine(v), width)
end fieldValue

on padRight t, width
  global gBlanks
  if length(t) >= width then return t
  return t & chars(gBlanks, 1, width - length(t))
end padRight

on padLeft t, width
  global gBlanks
  if length(t) >= width then return t
  return chars(gBlanks, 1, width - length(t)) & t
end padLeft

on main args
  global gDBAccess, gTable, gIndex, gSeek, gHasSeek, gFilter, gDeleted, gLimit, gEncoding, gNames, gTypes, gWidths, gBlanks
  repeat with a in args
    if a = "--help" then
      print usage()
      return 0
    end if
  end repeat
  set problem = parseArguments(args)
  if problem <> "" then
    warn "quillbox list: " & problem
    warn usage()
    return 2
  end if
  set gBlanks = "                                                  "
  repeat while length(gBlanks) < 300
    set gBlanks = gBlanks & gBlanks
  end repeat

  set gDBAccess = "read"
  Quillbox("1")
  set reply = Quillbox("3", gTable)
  if integer(reply) < 0 then return fail("cannot open " & gTable & " (error " & reply & ")")
  set problem = chooseColumns()
  if problem <> "" then
    warn "quillbox list: " & problem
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
  set numberWidth = length(string(total))
  if numberWidth < 3 then set numberWidth = 3
  set mark = ""
  if gDeleted then set mark = "  "
  set header = padLeft("REC", numberWidth) & mark
  repeat with i = 1 to count(gNames)
    if getAt(gTypes, i) = "N" then
      set header = header & "  " & padLeft(getAt(gNames, i), getAt(gWidths, i))
    else
      set header = header & "  " & padRight(getAt(gNames, i), getAt(gWidths, i))
    end if
  end repeat
  print trimRight(header)

  set done = 0
  set r = move(1)
  repeat while r = "0" and done <> gLimit
    set number = Quillbox("21")
    set row = padLeft(number, numberWidth)
    if gDeleted then
      if Quillbox("20", number) = "Y" then
        set row = row & " *"
      else
        set row = row & "  "
      end if
    end if
    repeat with i = 1 to count(gNames)
      set row = row & "  " & padRight(fieldValue(i), getAt(gWidths, i))
    end repeat
    -- Padding is done in the table's code page, where one character is one byte.
    set row = trimRight(row)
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
  return 0
end main

halt main(the arguments)
