-- quillbox info TABLE [INDEX...]
--
-- Shows what a table holds: its fields, its record count (and how many are
-- marked deleted), its memo file, and for each index named its key
-- expression (with the byte order of numeric and date keys) and whether it
-- matches the table.

on usage
  return "usage: quillbox info TABLE [INDEX...]" & numToChar(10) & "Shows the fields, the record count and the memo file of a table, and the key and state of each index named. Exit status 0, 1 when something cannot be opened, 2 for wrong arguments."
end usage

on padRight t, width
  repeat while length(t) < width
    set t = t & " "
  end repeat
  return t
end padRight

on padLeft t, width
  repeat while length(t) < width
    set t = " " & t
  end repeat
  return t
end padLeft

-- The memo file beside the table, as the folder spells it, or "".
on memoFile table
  set base = table
  set dot = 0
  repeat with i = 1 to length(table)
    if char i of table = "." then set dot = i
    if char i of table = "/" then set dot = 0
  end repeat
  if dot > 0 then set base = chars(table, 1, dot - 1)
  set file = new(xtra "FileIO")
  repeat with ending in [".dbt", ".DBT", ".Dbt"]
    openFile(file, base & ending, 1)
    if status(file) = 0 then
      closeFile(file)
      return base & ending
    end if
  end repeat
  return ""
end memoFile

on main args
  if count(args) > 0 then
    if getAt(args, 1) = "--help" then
      print usage()
      return 0
    end if
  end if
  if count(args) < 1 then
    warn usage()
    return 2
  end if
  repeat with i = 1 to count(args)
    if char 1 of getAt(args, i) = "-" then
      warn usage()
      return 2
    end if
  end repeat
  global gDBAccess
  set table = getAt(args, 1)
  -- A reading session: info writes nothing, not even a mend it finds.
  set gDBAccess = "read"
  Quillbox("1")
  set reply = Quillbox("3", table)
  if integer(reply) < 0 then
    warn "quillbox info: cannot open " & table & " (error " & reply & ")"
    return 1
  end if

  -- The records marked deleted are counted by the engine's filter.
  set deleted = 0
  if Quillbox("35", "DELETED()") = "0" then
    repeat while Quillbox("14", "1") = "0"
      set deleted = deleted + 1
    end repeat
    set deleted = deleted + 1
  end if
  Quillbox("35", "")
  print "Table:   " & table
  print "Records: " & Quillbox("19") & " (" & deleted & " marked deleted)"
  set the itemDelimiter = ","
  set stored = Quillbox("50")
  if item 1 of stored <> item 2 of stored or item 3 of stored <> item 4 of stored then
    print "Mend:    an open for writing would set the header's count from " & item 1 of stored & " to " & item 2 of stored & " and the file's length from " & item 3 of stored & " to " & item 4 of stored & " bytes"
  end if

  set structure = Quillbox("29")
  set the itemDelimiter = RETURN
  set fieldCount = integer(item 1 of structure)
  set lines = []
  set hasMemo = 0
  repeat with i = 1 to fieldCount
    set the itemDelimiter = RETURN
    set field = item (i + 1) of structure
    set the itemDelimiter = ","
    set type = item 2 of field
    if type = "M" then set hasMemo = 1
    set row = padLeft(string(i), 4) & "  " & padRight(item 1 of field, 11) & padRight(type, 4) & "  " & padLeft(item 3 of field, 5)
    if type = "N" then set row = row & "  " & padLeft(item 4 of field, 3)
    append(lines, row)
  end repeat
  if hasMemo then
    set memo = memoFile(table)
    if memo = "" then set memo = "none found beside the table"
    print "Memo:    " & memo
  end if
  print "Fields:  " & fieldCount
  print "   #  Name       Type  Width  Dec"
  repeat with row in lines
    print row
  end repeat

  set outcome = 0
  repeat with i = 2 to count(args)
    set name = getAt(args, i)
    set index = Quillbox("7", name)
    if integer(index) < 0 then
      warn "quillbox info: cannot open " & name & " (error " & index & ")"
      set outcome = 1
      next repeat
    end if
    set key = Quillbox("44", index)
    -- Numeric and date keys lie in the file in one of two byte orders.
    set order = Quillbox("47", index)
    if order <> "" then set key = key & " (" & order & " byte order)"
    set reply = Quillbox("34", index)
    set state = "matches"
    if reply = "-8" then
      set state = "does not match (mend it with quillbox reindex)"
    else if reply <> "0" then
      set state = "cannot be checked (error " & reply & ")"
    end if
    print "Index:   " & name & ", key " & key & ", " & state
  end repeat
  Quillbox("2")
  return outcome
end main

halt main(the arguments)
