-- quillbox pack TABLE [INDEX...]
--
-- Removes the records marked deleted for good and rebuilds the indexes
-- named. An index of the table that is not named no longer matches after
-- the pack: name them all, or rebuild the others with `quillbox reindex`.
-- The memo texts of removed records stay in the memo file, unused.

on usage
  return "usage: quillbox pack TABLE [INDEX...]" & numToChar(10) & "Removes the deleted records for good and rebuilds the indexes named (name every index of the table). Exit status 0 when done, 1 on a failure, 2 for wrong arguments."
end usage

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
  set table = getAt(args, 1)
  Quillbox("1")
  set reply = Quillbox("3", table)
  if integer(reply) < 0 then
    warn "quillbox pack: cannot open " & table & " (error " & reply & ")"
    return 1
  end if
  -- Open every index first, so that the pack rebuilds them all.
  repeat with i = 2 to count(args)
    set name = getAt(args, i)
    set index = Quillbox("7", name)
    if integer(index) < 0 then
      warn "quillbox pack: cannot open " & name & " (error " & index & "); nothing was packed"
      return 1
    end if
  end repeat
  set countBefore = integer(Quillbox("19"))
  set reply = Quillbox("18")
  if reply <> "0" then
    warn "quillbox pack: packing " & table & " failed (error " & reply & ")"
    return 1
  end if
  set countAfter = integer(Quillbox("19"))
  set reply = Quillbox("2")
  if reply <> "0" then
    warn "quillbox pack: closing " & table & " failed (error " & reply & ")"
    return 1
  end if
  print table & ": " & countAfter & " records kept, " & (countBefore - countAfter) & " removed"
  return 0
end main

halt main(the arguments)
