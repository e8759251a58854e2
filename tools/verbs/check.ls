-- quillbox check TABLE INDEX...
--
-- Checks each index against its table: every record listed once, in key
-- order, under the key its record has now. An index that does not match
-- is mended by `quillbox reindex TABLE INDEX`.

include "common.ls"

on usage
  return "usage: quillbox check TABLE INDEX..." & numToChar(10) & "Checks that each index matches its table. Exit status 0 when all match, 1 when one does not or cannot be opened, 2 for wrong arguments."
end usage

on main args
  global gIndexFailed
  set status = startPlainVerb("check", args, 1, usage(), "read")
  if status >= 0 then return status
  set table = getAt(args, 1)
  set outcome = 0
  repeat with named in openNamedIndexes(args)
    set name = getAt(named, 1)
    set index = getAt(named, 2)
    set reply = checkIndex(index)
    set order = Quillbox("47", index)
    if reply = "0" and order <> "" then
      print name & ": matches, keys in " & order & " byte order"
    else if reply = "0" then
      print name & ": matches"
    else if reply = "-8" then
      print name & ": does not match (mend it with: quillbox reindex " & table & " " & name & ")"
      set outcome = 1
    else
      fail("cannot check " & name & ": " & codeText(reply) & "; rebuild it with quillbox reindex " & table & " " & name)
      set outcome = 1
    end if
    Quillbox("8", index)
  end repeat
  if gIndexFailed then set outcome = 1
  Quillbox("2")
  return outcome
end main

halt main(the arguments)
