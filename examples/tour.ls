-- A tour of Quillbox. Run it from the build folder:  tools/quillbox ../examples/tour.ls
-- Every engine command is Quillbox("NUMBER", ARGUMENTS...); the reply is a
-- string, and most commands also leave their outcome in gDBErrorFlag.

-- The version and the platform tag need no session.
put Quillbox("0")
put Quillbox("42")

-- Start a session. Its block's address is kept in gDBGlobalPtr1030.
put Quillbox("1")
put Quillbox("36")    -- no table selected yet: -240
put gDBErrorFlag

-- A table with every field type, a memo among them (replacing any old one).
put Quillbox("33", "PEOPLE", "6", "NAME,C,20,AGE,N,3,0,BORN,D,PAID,L,PRICE,N,8,2,NOTES,M", "0")
put Quillbox("29")

-- Records from text: NAME,value items separated by RETURN. Numbers come
-- formatted to their field's width, or are right-aligned in it.
put Quillbox("30", "C", "0", "NAME,Ann" & RETURN & "AGE,25" & RETURN & "BORN,19960305" & RETURN & "PAID,Y" & RETURN & "PRICE,12.50")
put Quillbox("25", "NOTES", "Hello World")
put Quillbox("30", "C", "0", "NAME,Cy" & RETURN & "AGE,35" & RETURN & "PAID,T" & RETURN & "PRICE,3.75")

-- A record from one global per field; the memo comes from its global too.
set NAME = "Bob"
set AGE = "40"
set BORN = "19700101"
set PAID = "N"
set PRICE = "100"
set NOTES = "Likes long walks"
put Quillbox("30", "G", "0")
put Quillbox("19")

-- Read back: a whole record, fields by name and by number, a memo.
put Quillbox("10", "1")
put Quillbox("28", "C")
put Quillbox("26", "name")
put Quillbox("27", "2")
put Quillbox("24", "NOTES")
put Quillbox("10", "3")
set NOTES = VOID
put Quillbox("28", "G")
put NAME && AGE
put NOTES

-- A memo kept scrambled in the file, read back with its key.
put Quillbox("10", "2")
put Quillbox("25", "NOTES", "my secret", "E", "key")
put Quillbox("24", "NOTES", "D", "key")

-- A filter: skips count only the records that pass it.
put Quillbox("35", "AGE > 30")
put Quillbox("21")
put Quillbox("14", "1")
put Quillbox("21")
put Quillbox("14", "1")
put Quillbox("35", "")

-- Sums and the memo search (case-blind, from the current record on).
put Quillbox("22", "PRICE")
put Quillbox("11")
put Quillbox("40", "NOTES", "walks")
put Quillbox("21")
put Quillbox("40", "NOTES", "WORLD")

-- A character index and a numeric index; the newest sets the order.
put Quillbox("31", "NAMES", "UPPER(NAME)", "0", "0")
put Quillbox("31", "AGES", "AGE", "0", "0")
put Quillbox("11")
put Quillbox("26", "NAME")
put Quillbox("14", "1")
put Quillbox("26", "NAME")
put Quillbox("13", "40")
put Quillbox("26", "NAME")

-- Seek by name: a key text built from field values, then a partial key.
put Quillbox("9", "1")
put Quillbox("45", "1", "bob")
put Quillbox("13", Quillbox("45", "1", "bob"))
put Quillbox("21")
put Quillbox("13", "C")
put Quillbox("26", "NAME")
put Quillbox("13", "ZED")

-- Delete, recall, delete again and pack; the indexes are rebuilt.
put Quillbox("15", "2", "2")
put Quillbox("20", "2")
put Quillbox("16", "2", "2")
put Quillbox("20", "2")
put Quillbox("15", "1", "1")
put Quillbox("18")
put Quillbox("19")
put Quillbox("34", "1")
put Quillbox("34", "2")

-- Close everything and open the files again.
put Quillbox("6")
put Quillbox("3", "people")
put Quillbox("7", "NAMES")
put Quillbox("7", "AGES")
put Quillbox("44", "1")
put Quillbox("46", "1", ",")
put Quillbox("11")
put Quillbox("28", "C")
put Quillbox("24", "NOTES")
put Quillbox("34", "2")

-- Scramble a text with a key, and get it back.
set secret = Quillbox("38", "Meet me at noon", "tour key")
put Quillbox("39", secret, "tour key")

-- Line ends: CR to CR LF (the default), and back to CR with "M".
set lines = "first" & RETURN & "second" & RETURN & "third"
set dosLines = Quillbox("41", lines)
put Quillbox("41", dosLines, "M")

-- Lingo globals by name.
set gGreeting = "hello"
put Quillbox("201", "gGreeting")
put Quillbox("202", "gGreeting", "hello again")
put gGreeting

-- End the session; gDBPassTest counts ended sessions.
put Quillbox("2")
put gDBPassTest
