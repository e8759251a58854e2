-- A tour of Quillbox. Run it from the build folder:  tools/quillbox ../examples/tour.ls
-- Every engine command is Quillbox("NUMBER", ARGUMENTS...); the reply is a
-- string, and most commands also leave their outcome in gDBErrorFlag. Each
-- line the tour prints names what it shows, then the reply.

-- Prints a reply after its label; a reply of several lines (each ended by
-- RETURN) is printed below it, one indented line each.
on show label, reply
  if offset(RETURN, reply) = 0 then
    print label & ": " & reply
    exit
  end if
  print label & ":"
  set the itemDelimiter = RETURN
  repeat with i = 1 to the number of items in reply
    if i < the number of items in reply or item i of reply <> "" then print "    " & item i of reply
  end repeat
  set the itemDelimiter = ","
end show

-- The version and the platform tag need no session.
show "engine version", Quillbox("0")
show "platform tag", Quillbox("42")

-- Start a session. Its block's address is kept in gDBGlobalPtr1030.
show "start a session", Quillbox("1")
show "selected table before any is open (-240: none)", Quillbox("36")
show "  and the flag it left", gDBErrorFlag

-- A table with every field type, a memo among them (replacing any old one).
show "create PEOPLE: its table number", Quillbox("33", "PEOPLE", "6", "NAME,C,20,AGE,N,3,0,BORN,D,PAID,L,PRICE,N,8,2,NOTES,M", "0")
show "its structure (field count, then name, type, width, decimals)", Quillbox("29")

-- Records from text: NAME,value items separated by RETURN. Numbers come
-- formatted to their field's width, or are right-aligned in it.
show "append Ann", Quillbox("30", "C", "0", "NAME,Ann" & RETURN & "AGE,25" & RETURN & "BORN,19960305" & RETURN & "PAID,Y" & RETURN & "PRICE,12.50")
show "write her memo: bytes written", Quillbox("25", "NOTES", "Hello World")
show "append Cy", Quillbox("30", "C", "0", "NAME,Cy" & RETURN & "AGE,35" & RETURN & "PAID,T" & RETURN & "PRICE,3.75")

-- A record from one global per field; the memo comes from its global too.
set NAME = "Bob"
set AGE = "40"
set BORN = "19700101"
set PAID = "N"
set PRICE = "100"
set NOTES = "Likes long walks"
show "append Bob from the globals", Quillbox("30", "G", "0")
show "record count", Quillbox("19")

-- Read back: a whole record, fields by name and by number, a memo.
show "go to record 1", Quillbox("10", "1")
show "record 1 as text (number, deleted?, then NAME,TYPE,value)", Quillbox("28", "C")
show "field NAME (names are case-blind)", Quillbox("26", "name")
show "field 2", Quillbox("27", "2")
show "memo NOTES", Quillbox("24", "NOTES")
show "go to record 3", Quillbox("10", "3")
set NOTES = VOID
show "record 3 into one global per field", Quillbox("28", "G")
show "  the globals NAME and AGE", NAME && AGE
show "  the global NOTES", NOTES

-- A memo kept scrambled in the file, read back with its key.
show "go to record 2", Quillbox("10", "2")
show "write a scrambled memo: bytes written", Quillbox("25", "NOTES", "my secret", "E", "key")
show "read it back with the key", Quillbox("24", "NOTES", "D", "key")

-- A filter: skips count only the records that pass it.
show "filter AGE > 30: on the first that passes", Quillbox("35", "AGE > 30")
show "  current record", Quillbox("21")
show "  skip 1", Quillbox("14", "1")
show "  current record", Quillbox("21")
show "  skip 1 more (3: end of file)", Quillbox("14", "1")
show "remove the filter", Quillbox("35", "")

-- Sums and the memo search (case-blind, from the current record on).
show "sum of PRICE", Quillbox("22", "PRICE")
show "go to the top", Quillbox("11")
show "search the memos for walks", Quillbox("40", "NOTES", "walks")
show "  found on record", Quillbox("21")
show "search on for WORLD (3: not found)", Quillbox("40", "NOTES", "WORLD")

-- A character index and a numeric index; the newest sets the order.
show "create the index NAMES on UPPER(NAME): its number", Quillbox("31", "NAMES", "UPPER(NAME)", "0", "0")
show "create the index AGES on AGE: its number", Quillbox("31", "AGES", "AGE", "0", "0")
show "go to the top in AGES order", Quillbox("11")
show "  NAME there", Quillbox("26", "NAME")
show "  skip 1", Quillbox("14", "1")
show "  NAME there", Quillbox("26", "NAME")
show "seek the age 40", Quillbox("13", "40")
show "  NAME there", Quillbox("26", "NAME")

-- Seek by name: a key text built from field values, then a partial key.
show "select NAMES: its slot number", Quillbox("9", "1")
show "the key text of bob, padded to the field", QUOTE & Quillbox("45", "1", "bob") & QUOTE
show "seek that key", Quillbox("13", Quillbox("45", "1", "bob"))
show "  current record", Quillbox("21")
show "seek C (2: found by its first characters)", Quillbox("13", "C")
show "  NAME there", Quillbox("26", "NAME")
show "seek ZED (3: not found, no greater key)", Quillbox("13", "ZED")

-- Delete, recall, delete again and pack; the indexes are rebuilt.
show "delete record 2", Quillbox("15", "2", "2")
show "  is record 2 deleted", Quillbox("20", "2")
show "recall record 2", Quillbox("16", "2", "2")
show "  is record 2 deleted", Quillbox("20", "2")
show "delete record 1", Quillbox("15", "1", "1")
show "pack", Quillbox("18")
show "  record count", Quillbox("19")
show "  check NAMES (0: matches)", Quillbox("34", "1")
show "  check AGES", Quillbox("34", "2")

-- Close everything and open the files again.
show "close all tables", Quillbox("6")
show "open people (any case): its table number", Quillbox("3", "people")
show "open NAMES: its index number", Quillbox("7", "NAMES")
show "open AGES: its index number", Quillbox("7", "AGES")
show "key expression of index 1", Quillbox("44", "1")
show "key fields of index 1", Quillbox("46", "1", ",")
show "go to the top in NAMES order", Quillbox("11")
show "the first record in NAMES order", Quillbox("28", "C")
show "  its memo", Quillbox("24", "NOTES")
show "check AGES", Quillbox("34", "2")

-- Scramble a text with a key, and get it back.
set secret = Quillbox("38", "Meet me at noon", "tour key")
show "unscramble a scrambled text", Quillbox("39", secret, "tour key")

-- Line ends: CR to CR LF (the default), and back to CR with "M".
set lines = "first" & RETURN & "second" & RETURN & "third"
set dosLines = Quillbox("41", lines)
show "length with CR LF line ends", length(dosLines)
show "back to CR line ends", Quillbox("41", dosLines, "M")

-- Lingo globals by name.
set gGreeting = "hello"
show "read the global gGreeting", Quillbox("201", "gGreeting")
show "write it", Quillbox("202", "gGreeting", "hello again")
show "  gGreeting now", gGreeting

-- End the session; gDBPassTest counts ended sessions.
show "end the session", Quillbox("2")
show "sessions ended", gDBPassTest
