-- quillbox reindex TABLE INDEX...
--
-- Rebuilds each index from the records of its table, keeping its key
-- expression. Use it on an index that `quillbox check` reports as not
-- matching, or after the table was changed by a program that does not keep
-- the index.

on usage
  return "usage: quillbox reindex TABLE INDEX..." & numToChar(10) & "Rebuilds each index from its table. Exit status 0 when all were rebuilt, 1 when one could not be, 2 for wrong arguments."
end usage

on main args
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
  Quillbox("1")
  set reply = Quillbox("3", table)
  if integer(reply) < 0 then
    warn "quillbox reindex: cannot open " & table & " (error " & reply & ")"
    return 1
  end if
  set outcome = 0
  repeat with i = 2 to count(args)
    set name = getAt(args, i)
    set index = Quillbox("7", name)
    if integer(index) < 0 then
      warn "quillbox reindex: cannot open " & name & " (error " & index & ")"
      set outcome = 1
      next repeat
    end if
    set reply = Quillbox("32", index)
    if reply = "0" then
      print name & ": rebuilt, key " & Quillbox("44", index)
    else
      warn "quillbox reindex: cannot rebuild " & name & " (error " & reply & ")"
      set outcome = 1
    end if
  end repeat
  -- Closing makes the rebuilt indexes and the table header durable.
  set reply = Quillbox("2")
  if reply <> "0" then
    warn "quillbox reindex: closing " & table & " failed (error " & reply & ")"
    set outcome = 1
  end if
  return outcome
end main

halt main(the arguments)
