-- quillbox info TABLE [INDEX...]
--
-- Shows what a table holds: its fields, its record count (and how many are
-- marked deleted), its memo file, and for each index named its key
-- expression (with the byte order of numeric and date keys) and whether it
-- matches the table. It only reads: a reading session.

include "common.ls"

on usage
  return "usage: quillbox info TABLE [INDEX...]" & numToChar(10) & "Shows the fields, the record count and the memo file of a table, and the key and state of each index named. Exit status 0, 1 when something cannot be opened, 2 for wrong arguments."
end usage

on main args
  global gCodePage, gCodePageSource, gIndexFailed
  set status = startPlainVerb("info", args, 0, usage(), "read")
  if status >= 0 then return status
  set table = getAt(args, 1)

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
  -- What an open for writing would mend, which this reading session only reads past.
  set the itemDelimiter = ","
  set stored = Quillbox("50")
  if item 1 of stored <> item 2 of stored or item 3 of stored <> item 4 of stored then
    -- Only what the mend changes.
    set mend = ""
    if item 1 of stored <> item 2 of stored then set mend = "set the header's count from " & item 1 of stored & " to " & item 2 of stored
    if item 3 of stored <> item 4 of stored then
      if mend <> "" then set mend = mend & " and "
      set mend = mend & "set the file's length from " & item 3 of stored & " to " & item 4 of stored & " bytes"
    end if
    print "Mend:    an open for writing would " & mend
  end if

  set structure = Quillbox("29")
  set the itemDelimiter = RETURN
  set fieldCount = integer(item 1 of structure)
  set lines = []
  set hasMemo = 0
  set foreignTypes = 0
  repeat with i = 1 to fieldCount
    set the itemDelimiter = RETURN
    set field = item (i + 1) of structure
    set the itemDelimiter = ","
    set type = item 2 of field
    -- Fields of other dialects name their kind in a fifth item.
    if type = "M" or item 5 of field = "memo" or item 5 of field = "binarymemo" then set hasMemo = 1
    if item 5 of field <> "" then set foreignTypes = 1
    set row = padLeft(string(i), 4) & "  " & padRight(item 1 of field, 11) & padRight(type, 4) & "  " & padLeft(item 3 of field, 5)
    if type = "N" then set row = row & "  " & padLeft(item 4 of field, 3)
    append(lines, row)
  end repeat
  -- A table the engine reads but does not write says so, with its dialect.
  set path = tableFile(table)
  set bytes = fileBytes(path, 0, 1)
  if count(bytes) = 1 then
    set version = getAt(bytes, 1)
    if version <> 3 and version <> 131 then
      print "Format:  " & dialectName(version) & " (version byte " & hexByte(version) & "), read only: the engine reads it but does not write it"
    else if foreignTypes then
      print "Format:  dBASE III with field types of another dialect, read only: the engine reads it but does not write it"
    end if
  end if
  if hasMemo then
    set memo = besideFile(path, ".dbt")
    -- FoxPro keeps its memos in an .FPT.
    if memo = "" then set memo = besideFile(path, ".fpt")
    if memo = "" then set memo = "none found beside the table"
    print "Memo:    " & memo
  end if
  set problem = chooseCodePage(table, "")
  if problem <> "" then
    print "Texts:   in no code page known: " & problem
  else if gCodePage = "" then
    print "Texts:   in no code page named (no .cpg file; header byte 29 is 0): list and export read what is not UTF-8 as ISO-8859-1"
  else
    print "Texts:   " & gCodePage & " (code page from " & gCodePageSource & ")"
  end if
  print "Fields:  " & fieldCount
  print "   #  Name       Type  Width  Dec"
  repeat with row in lines
    print row
  end repeat

  set outcome = 0
  repeat with named in openNamedIndexes(args)
    set name = getAt(named, 1)
    set index = getAt(named, 2)
    set key = Quillbox("44", index)
    -- Numeric and date keys lie in the file in one of two byte orders.
    set order = Quillbox("47", index)
    if order <> "" then set key = key & " (" & order & " byte order)"
    set reply = checkIndex(index)
    set state = "matches"
    if reply = "-8" then
      set state = "does not match (mend it with quillbox reindex " & table & " " & name & ")"
    else if reply <> "0" then
      set state = "cannot be checked: " & codeText(reply)
    end if
    print "Index:   " & name & ", key " & key & ", " & state
  end repeat
  if gIndexFailed then set outcome = 1
  Quillbox("2")
  return outcome
end main

halt main(the arguments)
