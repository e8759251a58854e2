-- quillbox list TABLE [options]
--
-- Shows the records of a table in aligned columns, in physical order or in
-- the order of an index: the record number first, then one column per
-- field. Long character values and memo texts are shortened to fit their
-- column ("..." marks the cut); numbers are right-aligned as stored.

include "common.ls"

on usage
  set lf = numToChar(10)
  set t = "usage: quillbox list TABLE [--index NDX [--seek KEY]] [--filter EXPR] [--deleted] [--fields A,B] [--limit N] [--encoding CP]" & lf
  set t = t & "Shows the records in aligned columns, memo texts shortened." & lf
  set t = t & selectorUsage(", marked with *")
  set t = t & "Exit status 0, 1 when the table cannot be read, 2 for wrong arguments."
  return t
end usage

-- The text cut to `width` characters, "..." marking the cut.
on shorten v, width
  global gWide
  if gWide then return shortenWide(v, width)
  if length(v) <= width then return v
  if width < 4 then return chars(v, 1, width)
  return chars(v, 1, width - 3) & "..."
end shorten

-- In a table of UTF-8 texts a character may take several bytes: columns
-- are measured and cut in characters (UTF-32 has four bytes for each).
on shortenWide v, width
  set v = toUtf8(v)
  if length(v) <= width then return v
  set wide = convert(v, "UTF-8", "UTF-32LE")
  if length(wide) <= 4 * width then return v
  if width < 4 then return convert(chars(wide, 1, 4 * width), "UTF-32LE", "UTF-8")
  return convert(chars(wide, 1, 4 * (width - 3)), "UTF-32LE", "UTF-8") & "..."
end shortenWide

-- A value padded to its column, with its blanks on the right, or on the
-- left for numbers.
on padColumn v, width, left
  global gWide
  set shown = length(v)
  -- Each UTF-8 character becomes one byte in ISO-8859-1 (or a ?).
  if gWide and shown > 0 then set shown = length(convert(v, "UTF-8", "ISO-8859-1"))
  if shown >= width then return v
  if left then return blanks(width - shown) & v
  return v & blanks(width - shown)
end padColumn

-- The text on one line: line ends and tabs become blanks.
on oneLine v
  repeat with lineEnd in [RETURN, numToChar(10), TAB]
    set p = offset(lineEnd, v)
    repeat while p > 0
      set v = chars(v, 1, p - 1) & " " & chars(v, p + 1, length(v))
      set p = offset(lineEnd, v)
    end repeat
  end repeat
  return v
end oneLine

-- One value of the current record as its column shows it.
on fieldValue i
  global gColumns, gNames, gTypes, gWidths, gDBErrorFlag
  set type = getAt(gTypes, i)
  set width = getAt(gWidths, i)
  if type = "M" then
    set v = Quillbox("24", getAt(gNames, i))
    if integer(gDBErrorFlag) < 0 then set v = "(cannot be read: error " & v & ")"
    return shorten(oneLine(chars(v, 1, 4 * width + 4)), width)
  end if
  set v = Quillbox("27", getAt(gColumns, i))
  if type = "N" then return padLeft(v, width)
  return shorten(oneLine(v), width)
end fieldValue

-- The width of each column: the field's, shortened for long texts and
-- memos, at least the name's.
on columnWidths
  global gNames, gTypes, gLengths, gWidths, gColumns, gFieldTypes
  set gWidths = []
  repeat with i = 1 to count(gNames)
    set type = getAt(gTypes, i)
    set width = getAt(gLengths, i)
    -- Binary fields of other dialects read as texts longer than their
    -- bytes: a date-time of 8 bytes as 14 digits, which a cut would garble,
    -- a 4-byte integer as up to 11 characters, a currency as up to 21.
    -- (Numbers are never cut: a double longer than its column only pushes
    -- its row's later columns.)
    set letter = getAt(gFieldTypes, getAt(gColumns, i))
    if type = "X" and (letter = "T" or letter = "@") and width < 14 then set width = 14
    if type = "N" and (letter = "I" or letter = "+") and width < 11 then set width = 11
    if type = "N" and letter = "Y" and width < 21 then set width = 21
    if type = "C" and width > 40 then set width = 40
    if type = "M" then set width = 30
    if width < length(getAt(gNames, i)) then set width = length(getAt(gNames, i))
    append(gWidths, width)
  end repeat
end columnWidths

on main args
  global gVerb, gDeleted, gLimit, gNames, gTypes, gWidths, gWide, gCodePage
  set gVerb = "list"
  if wantsHelp(args) then
    print usage()
    return 0
  end if
  set problem = parseSelectors(args, [])
  if problem <> "" then
    fail(problem)
    warn usage()
    return 2
  end if

  set status = openSelection()
  if status <> 0 then return status
  columnWidths()
  -- Texts of one byte a character are padded in the table's code page and
  -- converted by the row; UTF-8 ones (or ones of no code page known) are
  -- converted first and padded by characters.
  set gWide = gCodePage = "" or gCodePage = "UTF-8"

  set total = integer(Quillbox("19"))
  set numberWidth = length(string(total))
  if numberWidth < 3 then set numberWidth = 3
  set mark = ""
  if gDeleted then set mark = "  "
  set header = padLeft("REC", numberWidth) & mark
  repeat with i = 1 to count(gNames)
    if getAt(gTypes, i) = "N" then
      set header = header & "  " & padLeft(getAt(gNames, i), getAt(gWidths, i))
    else
      set header = header & "  " & padRight(getAt(gNames, i), getAt(gWidths, i))
    end if
  end repeat
  print toUtf8(trimRight(header))

  set done = 0
  set r = move(1)
  repeat while r = "0" and done <> gLimit
    set number = Quillbox("21")
    set row = padLeft(number, numberWidth)
    if gDeleted then
      if Quillbox("20", number) = "Y" then
        set row = row & " *"
      else
        set row = row & "  "
      end if
    end if
    repeat with i = 1 to count(gNames)
      set row = row & "  " & padColumn(fieldValue(i), getAt(gWidths, i), 0)
    end repeat
    print toUtf8(trimRight(row))
    set done = done + 1
    if done mod 500 = 0 then progress done, total
    set r = move(0)
  end repeat
  progress
  set status = selectionEnd(r, done)
  if status <> 0 then return status
  Quillbox("2")
  return 0
end main

halt main(the arguments)
