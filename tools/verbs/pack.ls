-- quillbox pack TABLE [INDEX...]
--
-- Removes the records marked deleted for good and rebuilds the indexes
-- named. An index of the table that is not named no longer matches after
-- the pack: name them all, or rebuild the others with `quillbox reindex`.
-- The memo texts of removed records stay in the memo file, unused.

include "common.ls"

on usage
  return "usage: quillbox pack TABLE [INDEX...]" & numToChar(10) & "Removes the deleted records for good and rebuilds the indexes named (name every index of the table). Exit status 0 when done, 1 on a failure, 2 for wrong arguments."
end usage

on main args
  set status = startPlainVerb("pack", args, 0, usage(), "")
  if status >= 0 then return status
  set table = getAt(args, 1)
  -- Open every index first, so that the pack rebuilds them all.
  repeat with i = 2 to count(args)
    set name = getAt(args, i)
    if openIndex(name) = "" then return fail("nothing was packed")
  end repeat
  set countBefore = integer(Quillbox("19"))
  set reply = Quillbox("18")
  if reply <> "0" then
    return fail("cannot pack " & table & ": " & tableProblem(table, reply))
  end if
  set countAfter = integer(Quillbox("19"))
  set reply = Quillbox("2")
  if reply <> "0" then
    return fail("closing " & table & " failed: " & codeText(reply) & "; see that the table is whole with quillbox info and check")
  end if
  print table & ": " & countAfter & " records kept, " & (countBefore - countAfter) & " removed"
  return 0
end main

halt main(the arguments)
