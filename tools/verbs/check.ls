-- quillbox check TABLE INDEX...
--
-- Checks each index against its table: every record listed once, in key
-- order, under the key its record has now. An index that does not match
-- is mended by `quillbox reindex TABLE INDEX`.

on usage
  return "usage: quillbox check TABLE INDEX..." & numToChar(10) & "Checks that each index matches its table. Exit status 0 when all match, 1 when one does not or cannot be opened, 2 for wrong arguments."
end usage

on main args
  global gDBErrorFlag, gDBAccess
  if count(args) > 0 then
    if getAt(args, 1) = "--help" then
      print usage()
      return 0
    end if
  end if
  if count(args) < 2 then
    warn usage()
    return 2
  end if
  repeat with i = 1 to count(args)
    if char 1 of getAt(args, i) = "-" then
      warn usage()
      return 2
    end if
  end repeat
  set table = getAt(args, 1)
  set gDBAccess = "read"
  Quillbox("1")
  set reply = Quillbox("3", table)
  if integer(reply) < 0 then
    warn "quillbox check: cannot open " & table & " (error " & reply & ")"
    return 1
  end if
  set outcome = 0
  repeat with i = 2 to count(args)
    set name = getAt(args, i)
    set index = Quillbox("7", name)
    if integer(index) < 0 then
      warn "quillbox check: cannot open " & name & " (error " & index & ")"
      set outcome = 1
      next repeat
    end if
    set reply = Quillbox("34", index)
    set order = Quillbox("47", index)
    if reply = "0" and order <> "" then
      print name & ": matches, keys in " & order & " byte order"
    else if reply = "0" then
      print name & ": matches"
    else if reply = "-8" then
      print name & ": does not match (mend it with: quillbox reindex " & table & " " & name & ")"
      set outcome = 1
    else
      warn "quillbox check: cannot check " & name & " (error " & reply & ")"
      set outcome = 1
    end if
    Quillbox("8", index)
  end repeat
  Quillbox("2")
  return outcome
end main

halt main(the arguments)
