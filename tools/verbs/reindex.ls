-- quillbox reindex TABLE INDEX...
--
-- Rebuilds each index from the records of its table, keeping its key
-- expression. Use it on an index that `quillbox check` reports as not
-- matching, or after the table was changed by a program that does not keep
-- the index.

include "common.ls"

on usage
  return "usage: quillbox reindex TABLE INDEX..." & numToChar(10) & "Rebuilds each index from its table. Exit status 0 when all were rebuilt, 1 when one could not be, 2 for wrong arguments."
end usage

on main args
  global gTable
  global gIndexFailed
  set status = startPlainVerb("reindex", args, 1, usage(), "")
  if status >= 0 then return status
  set table = getAt(args, 1)
  set gTable = table
  -- A key the engine refuses is told by its fields.
  readStructure()
  set outcome = 0
  repeat with named in openNamedIndexes(args)
    set name = getAt(named, 1)
    set index = getAt(named, 2)
    set reply = Quillbox("32", index)
    if reply = "0" then
      print name & ": rebuilt, key " & Quillbox("44", index)
    else
      fail("cannot rebuild " & name & ": " & keyProblem(Quillbox("44", index), reply))
      set outcome = 1
    end if
  end repeat
  if gIndexFailed then set outcome = 1
  -- Closing makes the rebuilt indexes and the table header durable.
  set reply = Quillbox("2")
  if reply <> "0" then
    fail("closing " & table & " failed: " & codeText(reply) & "; the indexes may not be on the disk: run the reindex again")
    set outcome = 1
  end if
  return outcome
end main

halt main(the arguments)
