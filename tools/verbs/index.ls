-- quillbox index TABLE NDX EXPR [--unique] [--dbase-order]
--
-- Makes an index of a table: a new .NDX file whose key is the dBASE
-- expression EXPR (NAME, UPPER(NAME), AGE, DTOS(BORN) + NAME, ...), built
-- from every record of the table. list and export then walk the table in
-- its key order with --index NDX, and seek a key with --seek. An existing
-- index file is never replaced: rebuild one with `quillbox reindex`.

include "common.ls"

on usage
  set lf = numToChar(10)
  set t = "usage: quillbox index TABLE NDX EXPR [--unique] [--dbase-order]" & lf
  set t = t & "Makes the index NDX of TABLE, keyed by the dBASE expression EXPR (NAME, UPPER(NAME), AGE, DTOS(BORN) + NAME)." & lf
  set t = t & "  --unique  refuse the index when two records have the same key" & lf
  set t = t & "  --dbase-order  numeric and date keys in dBASE's byte order, which dBASE III, Perl XBase and Xbase64 read" & lf
  set t = t & "An existing NDX is never replaced (quillbox reindex rebuilds one). Exit status 0 when made, 1 when it cannot be, 2 for wrong arguments."
  return t
end usage

on main args
  global gVerb, gTable, gDBKeyOrder
  set gVerb = "index"
  if wantsHelp(args) then
    print usage()
    return 0
  end if
  set args = splitOptions(args)
  set names = []
  set unique = 0
  repeat with a in args
    if a = "--unique" then
      set unique = 1
    else if a = "--dbase-order" then
      -- Read by command 1: the session's new indexes take this order.
      set gDBKeyOrder = "dBASE"
    else if char 1 of a = "-" and length(a) > 1 then
      fail("unknown option " & a)
      warn usage()
      return 2
    else
      append(names, a)
    end if
  end repeat
  if count(names) <> 3 then
    warn usage()
    return 2
  end if
  set table = getAt(names, 1)
  set ndx = getAt(names, 2)
  set key = getAt(names, 3)
  set gTable = table
  Quillbox("1")
  set problem = openTable(table)
  if problem <> "" then return fail(problem)
  readStructure()
  set total = integer(Quillbox("19"))
  set path = withExtension(ndx, ".ndx")
  if besideFile(path, "") <> "" then return fail("cannot make " & ndx & ": the file exists, and an index is never replaced; rebuild it with quillbox reindex " & table & " " & ndx & ", or remove it first")
  -- The engine builds the whole index in one command: the bar shows its
  -- start and its end.
  progress 0, total
  set reply = Quillbox("31", ndx, key, unique, "1")
  progress
  if integer(reply) < 0 then
    -- A build that fails leaves the new file behind: it is no index.
    removeFile(besideFile(path, ""))
    return fail("cannot make " & ndx & ": " & keyProblem(key, reply))
  end if
  -- "" for a key of characters, whose bytes have no order to choose.
  set byteOrder = Quillbox("47", reply)
  -- Closing makes the new index durable.
  set closing = Quillbox("2")
  if closing <> "0" then return fail("closing " & ndx & " failed: " & codeText(closing) & "; make it again")
  set kind = ""
  if unique then set kind = "unique "
  set order = ""
  if byteOrder = "dBASE" then set order = ", keys in dBASE byte order"
  print ndx & ": made, " & kind & "key " & key & ", " & total & " records" & order
  return 0
end main

halt main(the arguments)
