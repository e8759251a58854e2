-- The script language end to end: handlers, loops, chunks and FileIO over a
-- real table.
Quillbox("1")
Quillbox("33", "people", "3", "NAME,C,12,AGE,N,3,0,CITY,C,10", "0")

on addPerson name, age, city
  rec = "NAME," & name & RETURN & "AGE," & age & RETURN & "CITY," & city
  return Quillbox("30", "C", "0", rec)
end addPerson

on trimmed text
  repeat while char length(text) of text = " "
    text = chars(text, 1, length(text) - 1)
  end repeat
  return text
end trimmed

-- Rows from a CSV file the script writes first.
f = new(xtra "FileIO")
openFile(f, "people.csv", 2)
writeString(f, "Ann,25,Oslo" & numToChar(10) & "Bob,40,Rome" & numToChar(13) & numToChar(10))
writeString(f, "Cy,35,Lima")
closeFile(f)
put status(f)

openFile(f, "people.csv", 1)
added = 0
repeat while TRUE
  row = readLine(f)
  if row = VOID then exit repeat
  if addPerson(item 1 of row, item 2 of row, item 3 of row) = "0" then added = added + 1
end repeat
put added && status(f) && error(f, status(f))
closeFile(f)

-- Back out, oldest first, into a list of lists.
people = []
count = Quillbox("19")
repeat with r = 1 to count
  Quillbox("10", r)
  append people, [trimmed(Quillbox("26", "NAME")), integer(Quillbox("26", "AGE"))]
end repeat
put people

on oldest list
  best = VOID
  repeat with p in list
    if best = VOID then
      best = p
    else if getAt(p, 2) > getAt(best, 2) then
      best = p
    end if
  end repeat
  return getAt(best, 1)
end oldest
put oldest(people)

-- The structure reply, cut into lines and items.
structure = Quillbox("29")
repeat with i = 2 to the number of lines in structure
  write item 1 of line i of structure & "/" & item 2 of line i of structure & " "
end repeat
print ""

-- A text built piece by piece, and the file read whole.
out = EMPTY
repeat with p in people
  out = out & getAt(p, 1) & "=" & getAt(p, 2) & ";"
end repeat
print out
openFile(f, "people.csv", 1)
all = readFile(f)
put the number of lines in all && length(all)
put readFile(f) && status(f)
closeFile(f)
put status(f) && error(f, status(f))
openFile(f, "no/such/file", 1)
put status(f) && error(f, status(f))
createFile(f, "people.csv")
put status(f)
put Quillbox("2")
