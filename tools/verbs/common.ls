-- The handlers the verbs share: include "common.ls" in a verb (or in a
-- script made from one) to use them. A verb sets gVerb to its name first:
-- the messages begin with "quillbox VERB: ".
--
-- What is here: options (--name VALUE and --name=VALUE), messages that say
-- what is wrong and what to do, the code page of a table, the selection of
-- list and export (fields, filter, index order, seek) and the moves through
-- it, and a few text helpers.

-- ---- messages ---------------------------------------------------------------

on fail message
  global gVerb
  warn "quillbox " & gVerb & ": " & message
  return 1
end fail

-- A warning: the job goes on.
on note message
  global gVerb
  warn "quillbox " & gVerb & ": " & message
end note

-- "the meaning (error CODE)" for an engine reply, as the error list says it.
on codeText code
  set meaning = explain(code)
  if meaning = "" then return "error " & code
  return meaning & codeHint(code) & " (error " & code & ")"
end codeText

-- "(error CODE: the meaning)", after a message that says more.
on codeNote code
  set meaning = explain(code)
  if meaning = "" then return "(error " & code & ")"
  return "(error " & code & ": " & meaning & codeHint(code) & ")"
end codeNote

-- What to do about the errors whose meaning does not say it.
on codeHint code
  if code = "-160" then return "; the disk may be full: make room and run it again"
  if code = "-170" then return "; move records to another table"
  if code = "-190" then return "; copy the table to a file of its own, or remove its other links, and run it again"
  return ""
end codeHint

-- The dialect a table's first byte names, or "".
on dialectName version
  set names = [[2, "FoxBase"], [3, "dBASE III"], [4, "dBASE 7"], [48, "Visual FoxPro"], [49, "Visual FoxPro (autoincrement)"], [50, "Visual FoxPro (varchar)"], [67, "dBASE IV SQL"], [99, "dBASE IV SQL system"], [123, "dBASE IV (with memo)"], [131, "dBASE III (with memo)"], [132, "dBASE III (with a dBASE IV memo, as Perl XBase writes)"], [139, "dBASE IV (with memo)"], [140, "dBASE 7 (with memo)"], [203, "dBASE IV SQL (with memo)"], [229, "Clipper SIX (with memo)"], [245, "FoxPro 2 (with memo)"], [251, "FoxBASE"]]
  repeat with pair in names
    if getAt(pair, 1) = version then return getAt(pair, 2)
  end repeat
  return ""
end dialectName

on hexByte n
  set digits = "0123456789ABCDEF"
  return "0x" & char (n / 16 + 1) of digits & char (n mod 16 + 1) of digits
end hexByte

-- The bytes of a file from `from`, at most n, as numbers; [] when it cannot
-- be read.
on fileBytes path, from, n
  set file = new(xtra "FileIO")
  openFile(file, path, 1)
  if status(file) <> 0 then return []
  set bytes = []
  setPosition(file, from)
  repeat with i = 1 to n
    set c = readChar(file)
    if status(file) <> 0 then exit repeat
    append(bytes, charToNum(c))
  end repeat
  closeFile(file)
  return bytes
end fileBytes

-- Removes a file; a path of "" (no file found) is passed over.
on removeFile path
  if path = "" then return
  set file = new(xtra "FileIO")
  openFile(file, path, 1)
  delete(file)
end removeFile

-- Where the extension of the last part of a path begins (its dot); 0
-- when it has none.
on extensionDot path
  set dot = 0
  repeat with i = 1 to length(path)
    if char i of path = "." then set dot = i
    if char i of path = "/" then set dot = 0
  end repeat
  return dot
end extensionDot

-- The name as the engine completes it: the extension (".dbf", ".ndx")
-- added unless the name ends with it.
on withExtension name, extension
  set dot = extensionDot(name)
  if dot > 0 and upperName(chars(name, dot, length(name))) = upperName(extension) then return name
  return name & extension
end withExtension

-- The table's file as the engine finds it, in any case; "" for none.
on tableFile table
  return besideFile(withExtension(table, ".dbf"), "")
end tableFile

-- What follows "cannot open TABLE: " when command 3 refused a table.
on tableProblem table, code
  if code = "-120" then return "there is no such file; check the name and the folder " & codeNote(code)
  if code = "-200" or code = "-215" or code = "-205" then
    set bytes = fileBytes(tableFile(table), 0, 1)
    if count(bytes) = 1 then
      set version = getAt(bytes, 1)
      set dialect = dialectName(version)
      if dialect = "" and code <> "-200" then set dialect = "another xBase dialect's"
      if code = "-205" then return "its version byte " & hexByte(version) & " names a " & dialect & " table, but " & codeText(code) & "; the file may be damaged: work on a copy from a backup"
      if code = "-215" then return "it is a " & dialect & " table (version byte " & hexByte(version) & "), which the engine reads but does not write; export it and import the CSV into a new table " & codeNote(code)
      -- FoxBase (0x02) and Clipper SIX (0xE5) are the only dialects named
      -- here that the engine does not read; for the others a refusal means
      -- a header it cannot make sense of.
      if dialect <> "" and getPos([2, 229], version) > 0 then return "it is a " & dialect & " table (version byte " & hexByte(version) & "), a kind the engine does not read; convert it to dBASE III with the program that made it " & codeNote(code)
      if dialect <> "" then return "its version byte " & hexByte(version) & " names a " & dialect & " table, but its header is cut short or damaged (no field descriptors the engine can read); work on a copy from a backup " & codeNote(code)
      return "its first byte is " & hexByte(version) & ", which is no xBase version byte: it is no table, or a damaged one " & codeNote(code)
    end if
  end if
  if code = "-205" or code = "-280" then return codeText(code) & "; the file may be damaged: work on a copy from a backup"
  return codeText(code)
end tableProblem

on indexProblem code
  if code = "-120" then return "there is no such file; check the name and the folder " & codeNote(code)
  if code = "-320" or code = "-360" then return "it is no index of this table, or a damaged one; make it anew with quillbox index " & codeNote(code)
  return codeText(code)
end indexProblem

on memoProblem code
  global gTable
  if code = "-120" then
    -- FoxPro and Visual FoxPro keep their memo texts in an .fpt file.
    set ending = ".dbt"
    if gTable <> "" then
      set bytes = fileBytes(tableFile(gTable), 0, 1)
      if count(bytes) = 1 then
        if getPos([48, 49, 50, 245], getAt(bytes, 1)) > 0 then set ending = ".fpt"
      end if
    end if
    return "the memo file (" & ending & ") beside the table is missing " & codeNote(code)
  end if
  return codeText(code)
end memoProblem

-- What is wrong with a key expression the engine refused.
on keyProblem key, code
  if code = "-340" then return "two records have the same key, which a unique index cannot hold: index without --unique, or on a longer key " & codeNote(code)
  if code = "-370" then return "its key is true or false, empty, or longer than the 100 characters an index takes; index on fields, fewer or shorter ones, or on SUBSTR(...) " & codeNote(code)
  if integer(code) <= -500 and integer(code) >= -590 then return "the key " & key & ": " & filterProblem(key, code)
  return codeText(code)
end keyProblem

-- Opens the table; "" or the message that says why it cannot be.
on openTable table
  set reply = Quillbox("3", table)
  if integer(reply) < 0 then return "cannot open " & table & ": " & tableProblem(table, reply)
  return ""
end openTable

-- Opens an index of the table; its number, or "" after saying why not.
on openIndex name
  set reply = Quillbox("7", name)
  if integer(reply) < 0 then
    fail("cannot open the index " & name & ": " & indexProblem(reply))
    return ""
  end if
  return reply
end openIndex

-- Checks an index against its table (command 34): 0, -8 when it does not
-- match, or another failure. The flag is set to -8 first, so that --strict
-- does not take the expected answer of a check for a failed command.
on checkIndex index
  global gDBErrorFlag
  set gDBErrorFlag = "-8"
  return Quillbox("34", index)
end checkIndex

-- Opens the indexes named after the table in the arguments: [name,
-- number] for each that opens; each that does not is said, and
-- gIndexFailed set.
on openNamedIndexes args
  global gIndexFailed
  set gIndexFailed = 0
  set opened = []
  repeat with i = 2 to count(args)
    set index = openIndex(getAt(args, i))
    if index = "" then
      set gIndexFailed = 1
    else
      append(opened, [getAt(args, i), index])
    end if
  end repeat
  return opened
end openNamedIndexes

-- ---- options ----------------------------------------------------------------

-- The arguments with every --name=VALUE parted into --name and VALUE.
on splitOptions args
  set out = []
  repeat with a in args
    set equals = offset("=", a)
    if chars(a, 1, 2) = "--" and equals > 3 then
      append(out, chars(a, 1, equals - 1))
      append(out, chars(a, equals + 1, length(a)))
    else
      append(out, a)
    end if
  end repeat
  return out
end splitOptions

-- The start of the verbs that take names only (TABLE and at least `least`
-- more): the arguments checked, a session started (a reading session
-- when access is "read") and the table opened.
-- -1 to go on, else the exit status after saying why not.
on startPlainVerb verb, args, least, usage, access
  global gVerb, gDBAccess
  set gVerb = verb
  set status = plainArguments(args, least, usage)
  if status >= 0 then return status
  if access <> "" then set gDBAccess = access
  Quillbox("1")
  set problem = openTable(getAt(args, 1))
  if problem <> "" then return fail(problem)
  return -1
end startPlainVerb

-- For the verbs that take names only, TABLE and at least `least` more:
-- -1 to go on, else the exit status after printing the usage (0 for
-- --help, 2 for wrong arguments).
on plainArguments args, least, usage
  if wantsHelp(args) then
    print usage
    return 0
  end if
  set wrong = count(args) < least + 1
  repeat with a in args
    if char 1 of a = "-" then set wrong = 1
  end repeat
  if wrong then
    warn usage
    return 2
  end if
  return -1
end plainArguments

on wantsHelp args
  repeat with a in args
    if a = "--help" then return 1
  end repeat
  return 0
end wantsHelp

-- ---- texts ------------------------------------------------------------------

-- The text without its trailing blanks.
on trimRight t
  set n = length(t)
  repeat while n > 0
    if char n of t <> " " then exit repeat
    set n = n - 1
  end repeat
  return chars(t, 1, n)
end trimRight

-- The text without blanks around it.
on trim t
  set first = 1
  set last = length(t)
  repeat while first <= last
    if char first of t <> " " then exit repeat
    set first = first + 1
  end repeat
  return chars(trimRight(t), first, last)
end trim

-- n blanks, cut from one long text that grows as needed.
on blanks n
  global gBlanks
  if gBlanks = VOID then set gBlanks = "                                "
  repeat while length(gBlanks) < n
    set gBlanks = gBlanks & gBlanks
  end repeat
  return chars(gBlanks, 1, n)
end blanks

on padRight t, width
  if length(t) >= width then return t
  return t & blanks(width - length(t))
end padRight

on padLeft t, width
  if length(t) >= width then return t
  return blanks(width - length(t)) & t
end padLeft

on isDigits t
  repeat with i = 1 to length(t)
    set c = charToNum(char i of t)
    if c < 48 or c > 57 then return 0
  end repeat
  return 1
end isDigits

-- A number's text in its parts: [sign ("" or "-"), whole digits, fraction
-- digits]; [] when it is no number (digits with at most one point, and a
-- sign before them).
on numberParts v
  set sign = ""
  if char 1 of v = "-" or char 1 of v = "+" then
    if char 1 of v = "-" then set sign = "-"
    set v = chars(v, 2, length(v))
  end if
  set point = offset(".", v)
  set whole = v
  set fraction = ""
  if point > 0 then
    set whole = chars(v, 1, point - 1)
    set fraction = chars(v, point + 1, length(v))
  end if
  if whole = "" and fraction = "" then return []
  if not isDigits(whole) or not isDigits(fraction) then return []
  return [sign, whole, fraction]
end numberParts

-- The same bytes (the script's = ignores case).
on sameText a, b
  if length(a) <> length(b) then return 0
  repeat with i = 1 to length(a)
    if charToNum(char i of a) <> charToNum(char i of b) then return 0
  end repeat
  return 1
end sameText

-- A file beside `path` with the same name and the ending given (".cpg",
-- ".dbt"; "" for path itself), as the folder spells it, found case-blind
-- as the engine finds a table's files; "" when there is none.
on besideFile path, ending
  set base = path
  if ending <> "" and extensionDot(path) > 0 then set base = chars(path, 1, extensionDot(path) - 1)
  set found = findFile(base & ending)
  if found = VOID then return ""
  return found
end besideFile

-- The text with its ASCII letters in lower (or upper) case.
on lowerName t
  return asciiCase(t, 65, 32)
end lowerName

on upperName t
  return asciiCase(t, 97, -32)
end upperName

on asciiCase t, first, shift
  set out = ""
  repeat with i = 1 to length(t)
    set c = charToNum(char i of t)
    if c >= first and c < first + 26 then set c = c + shift
    set out = out & numToChar(c)
  end repeat
  return out
end asciiCase
-- ---- code pages -------------------------------------------------------------

-- The language-driver bytes of a table header (byte 29) and the code
-- pages they stand for, as dBASE, FoxPro and the programs that read them
-- count them.
on codePageTable
  return [[1, "cp437"], [2, "cp850"], [3, "cp1252"], [4, "macintosh"], [8, "cp865"], [9, "cp437"], [10, "cp850"], [11, "cp437"], [13, "cp437"], [14, "cp850"], [15, "cp437"], [16, "cp850"], [17, "cp437"], [18, "cp850"], [19, "cp932"], [20, "cp850"], [21, "cp437"], [22, "cp850"], [23, "cp865"], [24, "cp437"], [25, "cp437"], [26, "cp850"], [27, "cp437"], [28, "cp863"], [29, "cp850"], [31, "cp852"], [34, "cp852"], [35, "cp852"], [36, "cp860"], [37, "cp850"], [38, "cp866"], [55, "cp850"], [64, "cp852"], [77, "cp936"], [78, "cp949"], [79, "cp950"], [80, "cp874"], [87, "cp1252"], [88, "cp1252"], [89, "cp1252"], [100, "cp852"], [101, "cp866"], [102, "cp865"], [103, "cp861"], [106, "cp737"], [107, "cp857"], [108, "cp863"], [120, "cp950"], [121, "cp949"], [122, "cp936"], [123, "cp932"], [124, "cp874"], [125, "cp1255"], [126, "cp1256"], [134, "cp737"], [135, "cp852"], [136, "cp857"], [150, "MAC-CYRILLIC"], [151, "MAC-CENTRALEUROPE"], [200, "cp1250"], [201, "cp1251"], [202, "cp1254"], [203, "cp1253"], [204, "cp1257"]]
end codePageTable

-- The byte 29 that stands for a code page, the first the table lists for
-- it; 0 when none does.
on codePageByte name
  set wanted = lowerName(codePageName(name))
  -- Windows code pages are also known by their other name.
  if chars(wanted, 1, 8) = "windows-" then set wanted = "cp" & chars(wanted, 9, length(wanted))
  repeat with pair in codePageTable()
    if getAt(pair, 2) = wanted then return getAt(pair, 1)
  end repeat
  return 0
end codePageByte

-- The name iconv knows for what a .cpg file (or a user) writes: "UTF-8",
-- "88591", "1252", "ANSI 1251", "OEM 866", "LDID/87", "CP850".
on codePageName text
  set t = upperName(trim(text))
  if t = "UTF8" or t = "UTF-8" then return "UTF-8"
  if chars(t, 1, 4) = "8859" then return "ISO-8859-" & chars(t, 5, length(t))
  if chars(t, 1, 5) = "LDID/" then
    set b = integer(chars(t, 6, length(t)))
    repeat with pair in codePageTable()
      if getAt(pair, 1) = b then return getAt(pair, 2)
    end repeat
    return ""
  end if
  if word 1 of t = "ANSI" or word 1 of t = "OEM" then set t = word 2 of t
  if t <> "" and string(integer(t)) = t then return "cp" & t
  return trim(text)
end codePageName

-- Whether a name a .cpg file gives is one of the code pages iconv knows
-- by such a name (convert stops the script on any other).
on namesACodePage name
  set t = upperName(name)
  if t = "UTF-8" or t = "MACINTOSH" or t = "KOI8-R" or t = "KOI8-U" then return 1
  if length(t) > 9 and chars(t, 1, 9) = "ISO-8859-" and string(integer(chars(t, 10, length(t)))) = chars(t, 10, length(t)) then return 1
  if length(t) > 2 and chars(t, 1, 2) = "CP" and string(integer(chars(t, 3, length(t)))) = chars(t, 3, length(t)) then return 1
  repeat with pair in codePageTable()
    if sameText(upperName(getAt(pair, 2)), t) then return 1
  end repeat
  return 0
end namesACodePage

-- Chooses the code page of the table's texts into gCodePage (an iconv
-- name, or "" when none is known) and says in gCodePageSource where it came
-- from: the option given, else a .cpg file beside the table, else the
-- header's language-driver byte. "" or what is wrong.
on chooseCodePage table, given
  global gCodePage, gCodePageSource, gNotUtf8Warned
  set gNotUtf8Warned = 0
  set gCodePage = ""
  set gCodePageSource = ""
  if given <> "" then
    set gCodePage = codePageName(given)
    set gCodePageSource = "--encoding"
  else
    set path = tableFile(table)
    set cpg = besideFile(path, ".cpg")
    if cpg <> "" then
      set file = new(xtra "FileIO")
      openFile(file, cpg, 1)
      set first = readLine(file)
      closeFile(file)
      set gCodePage = codePageName(first)
      set gCodePageSource = cpg
      if not namesACodePage(gCodePage) then set gCodePage = ""
      if gCodePage = "" then return cpg & " names the code page " & QUOTE & trim(first) & QUOTE & ", which is not known; give --encoding"
    else
      set bytes = fileBytes(path, 29, 1)
      if count(bytes) = 1 then
        set b = getAt(bytes, 1)
        if b <> 0 then
          repeat with pair in codePageTable()
            if getAt(pair, 1) = b then set gCodePage = getAt(pair, 2)
          end repeat
          set gCodePageSource = "header byte 29 = " & hexByte(b)
          if gCodePage = "" then return "the table's header names the code page " & hexByte(b) & " (byte 29), which is not known; give --encoding"
        end if
      end if
    end if
  end if
  return ""
end chooseCodePage

-- Marks a new table's code page: its byte 29, or a .cpg file beside it
-- when no byte stands for it (UTF-8, ISO-8859-1). "" or what is wrong.
on markCodePage table, name
  set path = tableFile(table)
  set b = codePageByte(name)
  set file = new(xtra "FileIO")
  if b > 0 then
    openFile(file, path, 0)
    setPosition(file, 29)
    writeString(file, numToChar(b))
  else
    set dot = extensionDot(path)
    set cpg = chars(path, 1, dot - 1) & ".cpg"
    if sameText(chars(path, dot, dot + 1), ".D") then set cpg = chars(path, 1, dot - 1) & ".CPG"
    openFile(file, cpg, 2)
    writeString(file, codePageName(name) & numToChar(10))
    set path = cpg
  end if
  closeFile(file)
  if status(file) <> 0 then return "cannot mark the code page of " & table & " in " & path & ": " & error(file, status(file))
  return ""
end markCodePage

-- The text of the table as UTF-8, in the code page chosen. With none known,
-- text that is UTF-8 passes as it is, and other bytes are read as
-- ISO-8859-1, with one warning that names the first record.
on toUtf8 t
  global gCodePage, gNotUtf8Warned
  if gCodePage <> "" then
    -- codePageName spells UTF-8 so whatever was written; = is case-blind.
    if gCodePage = "UTF-8" then
      if convert(t, "UTF-8", "UTF-8") <> t then badUtf8Note(Quillbox("21"))
    end if
    return convert(t, gCodePage, "UTF-8")
  end if
  -- convert puts ? for what is no UTF-8, so a text comes back the same
  -- exactly when it is UTF-8.
  if convert(t, "UTF-8", "UTF-8") = t then return t
  if not gNotUtf8Warned then
    set gNotUtf8Warned = 1
    notUtf8Note(Quillbox("21"))
  end if
  return convert(t, "ISO-8859-1", "UTF-8")
end toUtf8

-- Once: a table that names UTF-8 and holds bytes that are none.
on badUtf8Note record
  global gBadUtf8Warned
  if gBadUtf8Warned then return
  set gBadUtf8Warned = 1
  note("record " & record & " holds bytes that are not UTF-8, although the table's code page is UTF-8: they are written as ?; give --encoding CP (cp437, cp850, cp1252, ...) if the table is in another")
end badUtf8Note

on notUtf8Note record
  note("record " & record & " holds text that is not UTF-8, and the table names no code page (no .cpg file, byte 29 is 0): it is read as ISO-8859-1; give --encoding CP (cp437, cp850, cp1252, ...) if that is wrong")
end notUtf8Note

-- ---- the selection of list and export -----------------------------------------

-- The lines of a usage text that tell the selectors.
on selectorUsage deletedNote
  set lf = numToChar(10)
  set t = "  --index NDX    in the key order of the index" & lf
  set t = t & "  --seek KEY     only the records whose key begins with KEY (with --index)" & lf
  set t = t & "  --filter EXPR  only the records for which the dBASE expression is true (a logical field is compared: PAID = .T.)" & lf
  set t = t & "  --deleted      also the records marked deleted" & deletedNote & lf
  set t = t & "  --fields A,B   only these fields, in this order" & lf
  set t = t & "  --limit N      at most N records" & lf
  set t = t & "  --encoding CP  the table's texts are in code page CP (cp437, cp850, cp1252, ISO-8859-1, ...); without it, the code page the table names" & lf
  return t & "Options may also be written --name=VALUE. The output is UTF-8." & lf
end selectorUsage

-- Parses the selectors and the table name into the g... globals; "" or what
-- is wrong. `formats`: the --format values taken ([] for none).
on parseSelectors args, formats
  global gTable, gFormat, gIndex, gSeek, gHasSeek, gFilter, gDeleted, gFields, gLimit, gEncoding
  set gTable = ""
  set gFormat = ""
  if count(formats) > 0 then set gFormat = getAt(formats, 1)
  set gIndex = ""
  set gHasSeek = 0
  set gFilter = ""
  set gDeleted = 0
  set gFields = ""
  set gLimit = -1
  set gEncoding = ""
  set args = splitOptions(args)
  set i = 1
  repeat while i <= count(args)
    set a = getAt(args, i)
    set i = i + 1
    if a = "--deleted" then
      set gDeleted = 1
      next repeat
    end if
    if char 1 of a <> "-" then
      if gTable <> "" then return "one table only: " & a
      set gTable = a
      next repeat
    end if
    if a <> "--index" and a <> "--seek" and a <> "--filter" and a <> "--fields" and a <> "--limit" and a <> "--encoding" then
      if a <> "--format" or count(formats) = 0 then return "unknown option " & a
    end if
    if i > count(args) then return a & " needs a value"
    set v = getAt(args, i)
    set i = i + 1
    if a = "--format" then
      if getPos(formats, v) = 0 then return "--format is csv or json, not " & v
      set gFormat = v
    else if a = "--index" then
      set gIndex = v
    else if a = "--seek" then
      set gSeek = v
      set gHasSeek = 1
    else if a = "--filter" then
      set gFilter = v
    else if a = "--fields" then
      set gFields = v
    else if a = "--limit" then
      set gLimit = integer(v)
      if string(gLimit) <> v or gLimit < 0 then return "--limit needs a count, not " & v
    else
      set gEncoding = v
    end if
  end repeat
  if gTable = "" then return "no table named"
  if gHasSeek and gIndex = "" then return "--seek needs --index"
  return ""
end parseSelectors

-- The table's fields from command 29: gFieldNames, gFieldTypes,
-- gFieldLengths, gFieldDecimals, in field order, and gFieldKinds, the type
-- each is read as (readingType).
on readStructure
  global gFieldNames, gFieldTypes, gFieldLengths, gFieldDecimals, gFieldKinds
  set structure = Quillbox("29")
  set the itemDelimiter = RETURN
  set fieldCount = integer(item 1 of structure)
  set gFieldNames = []
  set gFieldTypes = []
  set gFieldLengths = []
  set gFieldDecimals = []
  set gFieldKinds = []
  repeat with i = 1 to fieldCount
    set the itemDelimiter = RETURN
    set field = item (i + 1) of structure
    set the itemDelimiter = ","
    append(gFieldNames, item 1 of field)
    append(gFieldTypes, item 2 of field)
    append(gFieldLengths, integer(item 3 of field))
    append(gFieldDecimals, integer(item 4 of field))
    append(gFieldKinds, readingType(field))
  end repeat
  set the itemDelimiter = ","
end readStructure

-- The letter a field is written by: its own, or for a type of another
-- dialect the kind the structure's fifth item names: N a number, C a text,
-- M a memo (bytes come as base64), S the null flags, X a text that is null
-- when empty (date-times, bytes).
on readingType field
  set the itemDelimiter = ","
  set kind = item 5 of field
  if kind = "" then return item 2 of field
  if kind = "number" then return "N"
  if kind = "text" then return "C"
  if kind = "memo" or kind = "binarymemo" then return "M"
  if kind = "system" then return "S"
  return "X"
end readingType

-- The number of the field of that name, case-blind; 0 for none.
on fieldNumber name
  global gFieldNames
  repeat with i = 1 to count(gFieldNames)
    if getAt(gFieldNames, i) = name then return i
  end repeat
  return 0
end fieldNumber

on fieldList
  global gFieldNames
  return listText(gFieldNames)
end fieldList

-- The --fields choice (all fields when none) into gColumns (field numbers),
-- gNames, gTypes and gLengths; "" or what is wrong.
on chooseColumns
  global gTable, gFields, gColumns, gNames, gTypes, gLengths, gFieldNames, gFieldKinds, gFieldLengths
  readStructure()
  if gFields = "" then
    set wanted = gFieldNames
  else
    set the itemDelimiter = ","
    set wanted = []
    repeat with i = 1 to the number of items in gFields
      -- "NAME, AGE" names AGE too: a field name is one word.
      append(wanted, word 1 of item i of gFields)
    end repeat
  end if
  set gColumns = []
  set gNames = []
  set gTypes = []
  set gLengths = []
  repeat with name in wanted
    set number = fieldNumber(name)
    if number = 0 then return "no field " & name & " in " & gTable & "; its fields are " & fieldList()
    set type = getAt(gFieldKinds, number)
    -- Visual FoxPro's _NullFlags is no value of the record.
    if gFields = "" and type = "S" then next repeat
    append(gColumns, number)
    append(gNames, getAt(gFieldNames, number))
    append(gTypes, type)
    append(gLengths, getAt(gFieldLengths, number))
  end repeat
  return ""
end chooseColumns

-- Prepares --seek: the key fields of the index and the key text to look
-- for; "" or what is wrong.
on prepareSeek index
  global gSeek, gSeekText, gKeyFields, gKeyNumeric, gIndexNumber, gFieldTypes
  set gIndexNumber = index
  set the itemDelimiter = ","
  set names = Quillbox("46", index, ",")
  set gKeyFields = []
  repeat with i = 1 to the number of items in names
    append(gKeyFields, item i of names)
  end repeat
  if count(gKeyFields) > 4 then return "--seek takes keys of at most 4 fields"
  -- A key that is one numeric field is sought as a number.
  set gKeyNumeric = 0
  if count(gKeyFields) = 1 and Quillbox("44", index) = getAt(gKeyFields, 1) then
    set number = fieldNumber(getAt(gKeyFields, 1))
    if number > 0 then set gKeyNumeric = getAt(gFieldTypes, number) = "N"
  end if
  set gSeekText = gSeek
  -- A one-field key is built as the index builds it (upper-cased for
  -- UPPER(...)), without the blanks that would make it a whole key.
  if count(gKeyFields) = 1 and not gKeyNumeric then set gSeekText = trimRight(Quillbox("45", index, gSeek))
  return ""
end prepareSeek

-- The key of the current record, as command 13 would be given it.
on recordKey
  global gKeyFields, gIndexNumber
  set v = []
  repeat with name in gKeyFields
    append(v, Quillbox("26", name))
  end repeat
  if count(v) = 1 then return Quillbox("45", gIndexNumber, getAt(v, 1))
  if count(v) = 2 then return Quillbox("45", gIndexNumber, getAt(v, 1), getAt(v, 2))
  if count(v) = 3 then return Quillbox("45", gIndexNumber, getAt(v, 1), getAt(v, 2), getAt(v, 3))
  return Quillbox("45", gIndexNumber, getAt(v, 1), getAt(v, 2), getAt(v, 3), getAt(v, 4))
end recordKey

on keyMatches
  global gKeyNumeric, gKeyFields, gSeekText
  if gKeyNumeric then return float(Quillbox("26", getAt(gKeyFields, 1))) = float(gSeekText)
  set key = recordKey()
  return sameText(chars(key, 1, length(gSeekText)), gSeekText)
end keyMatches

-- Moves to the first (first = 1) or next record to show: "0", "3" when
-- there is none, or a failing reply. The engine's filter leaves out what is
-- not wanted (deleted records unless --deleted, and --filter).
on move first
  global gHasSeek, gSeekText, gFilter
  if not gHasSeek then
    if not first then return Quillbox("14", "1")
    if gFilter = "" then return Quillbox("11")
    return Quillbox("35", gFilter)
  end if
  -- The records of one key lie together in key order: from the first
  -- found to the first whose key differs.
  if not first then
    set r = Quillbox("14", "1")
  else
    if gFilter <> "" then
      set r = Quillbox("35", gFilter)
      if r <> "0" then return r
    end if
    set r = Quillbox("13", gSeekText)
    if r = "2" then set r = "0"
    if r = "4" then set r = "3"
    if r <> "0" then return r
    if gFilter <> "" then
      -- A seek ignores the filter: back to the nearest record before that
      -- passes, then on to the next that passes, the first of the key or a
      -- later one. None before: the first that passes at all.
      set back = Quillbox("14", "-1")
      if back = "0" then
        set r = Quillbox("14", "1")
      else if back = "1" then
        set r = Quillbox("35", gFilter)
      else
        return back
      end if
    end if
  end if
  if r = "0" and not keyMatches() then set r = "3"
  return r
end move

-- Opens what list and export read: the table, its code page, the columns,
-- the index (which must cover the table) and the seek, and sets the
-- filter that leaves out what is not wanted. 0, or the exit status after
-- saying what is wrong.
on openSelection
  global gTable, gIndex, gHasSeek, gFilter, gUserFilter, gDeleted, gEncoding, gCodePage, gDBAccess
  -- A reading session: nothing is written, not even a mend the open finds.
  set gDBAccess = "read"
  Quillbox("1")
  set problem = openTable(gTable)
  if problem <> "" then return fail(problem)
  set problem = chooseCodePage(gTable, gEncoding)
  if problem <> "" then return fail(problem)
  set problem = chooseColumns()
  if problem <> "" then
    fail(problem)
    return 2
  end if
  if gIndex <> "" then
    set index = openIndex(gIndex)
    if index = "" then return 1
    -- An index that misses records (a table changed by a program that did
    -- not keep it) would leave them out without a word.
    set reply = checkIndex(index)
    if reply = "-8" then return fail("the index " & gIndex & " does not match " & gTable & " (records were added or changed without it): mend it with quillbox reindex " & gTable & " " & gIndex)
    if reply <> "0" then return fail("the index " & gIndex & " cannot be checked: " & codeText(reply) & "; mend it with quillbox reindex " & gTable & " " & gIndex)
    if gHasSeek then
      set problem = prepareSeek(index)
      if problem <> "" then return fail(problem)
    end if
  end if
  set gUserFilter = gFilter
  set problem = strayCloser(gFilter)
  if problem <> "" then return fail("cannot use the filter " & gFilter & ": " & problem)
  if not gDeleted then
    if gFilter = "" then
      set gFilter = ".NOT. DELETED()"
    else
      set gFilter = "(" & gFilter & ") .AND. .NOT. DELETED()"
    end if
  end if
  return 0
end openSelection

-- After the last record: 0 when the walk ended well (r is "0" or "3"),
-- else the exit status after saying what went wrong.
on selectionEnd r, done
  global gTable, gUserFilter, gHasSeek, gSeek, gIndex
  if done = 0 and r = "3" and gUserFilter <> "" and integer(Quillbox("19")) > 0 then
    -- A filter that cannot be evaluated lets no record pass, as one that
    -- none passes: "or true" tells them apart (.T. is a text to the
    -- engine, a comparison is logical).
    if Quillbox("35", "(" & gUserFilter & ") .OR. 1 = 1") = "3" then set r = "-550"
  end if
  if r = "0" or r = "3" then return 0
  -- The expression compiler's codes run from -500 to -590.
  set compiling = integer(r) <= -500 and integer(r) >= -590
  if done = 0 and gUserFilter <> "" and compiling then return fail("cannot use the filter " & gUserFilter & ": " & filterProblem(gUserFilter, r))
  if done = 0 and gHasSeek then return fail("cannot seek " & gSeek & " in " & gIndex & ": " & codeText(r))
  return fail("reading " & gTable & " failed after " & done & " records: " & codeText(r))
end selectionEnd

-- ---- what a filter's error names ------------------------------------------------

-- The engine reads an expression up to a ")" that closes nothing or a ","
-- outside an argument list, and takes what came before it: what such a
-- filter says, or "" when it has none.
on strayCloser text
  set depth = 0
  repeat with w in expressionWords(text)
    if w = "(" then set depth = depth + 1
    if w = ")" and depth = 0 then return "the ) closes no (, and the engine would read the filter only up to it"
    if w = ")" then set depth = depth - 1
    if w = "," and depth = 0 then return "the , stands outside a function's arguments, and the engine would read the filter only up to it"
  end repeat
  return ""
end strayCloser

-- The words of a dBASE expression: names (TABLE->FIELD as one), strings
-- with their quotes, and the rest one character each; blanks dropped.
on expressionWords text
  set words = []
  set i = 1
  set n = length(text)
  repeat while i <= n
    set c = char i of text
    set code = charToNum(c)
    if c = " " then
      set i = i + 1
    else if c = QUOTE or c = "'" then
      set j = i + 1
      repeat while j <= n
        if char j of text = c then exit repeat
        set j = j + 1
      end repeat
      append(words, chars(text, i, j))
      set i = j + 1
    else if (code >= 65 and code <= 90) or (code >= 97 and code <= 122) or c = "_" then
      set j = i
      repeat while j <= n
        set d = charToNum(char j of text)
        if not ((d >= 65 and d <= 90) or (d >= 97 and d <= 122) or (d >= 48 and d <= 57) or d = 95) then
          if chars(text, j, j + 1) <> "->" then exit repeat
          set j = j + 1
        end if
        set j = j + 1
      end repeat
      append(words, chars(text, i, j - 1))
      set i = j
    else
      append(words, c)
      set i = i + 1
    end if
  end repeat
  return words
end expressionWords

on functionNames
  return ["DATE", "TIME", "DTOC", "DTOS", "CTOD", "RECNO", "RECCOUNT", "STR", "VAL", "SUBSTR", "IIF", "DELETED", "DEL", "UPPER"]
end functionNames

-- What a field of this type is in an expression.
on typeName type
  if type = "C" then return "a character field"
  if type = "N" then return "a numeric field"
  if type = "D" then return "a date field"
  if type = "L" then return "a logical field"
  if type = "M" then return "a memo field, which an expression cannot read"
  return "a field of type " & type
end typeName

-- What a compile or evaluation error of a filter comes from, named by the
-- word where it stopped, then the error's meaning.
on filterProblem text, code
  global gTable, gFieldTypes
  set words = expressionWords(text)
  set detail = ""
  repeat with i = 1 to count(words)
    if detail <> "" then exit repeat
    set w = getAt(words, i)
    set c = charToNum(char 1 of w)
    set isName = (c >= 65 and c <= 90) or (c >= 97 and c <= 122) or c = 95
    set previous = ""
    if i > 1 then set previous = getAt(words, i - 1)
    set following = ""
    if i < count(words) then set following = getAt(words, i + 1)
    if not isName or previous = "." then next repeat
    set name = w
    if offset("->", w) > 0 then set name = chars(w, offset("->", w) + 2, length(w))
    set number = fieldNumber(name)
    if code = "-570" and following = "(" and getPos(functionNames(), upperName(w)) = 0 then
      set detail = w & " is no function the engine knows (it knows " & listText(functionNames()) & ")"
    else if code = "-580" and following <> "(" and number = 0 then
      set detail = name & " is no field of " & gTable & " (its fields are " & fieldList() & ")"
    else if code = "-580" and number > 0 then
      if getAt(gFieldTypes, number) = "M" then set detail = name & " is a memo field, which an expression cannot read; filter on the other fields"
    else if code = "-500" and offset("->", w) > 0 then
      set detail = chars(w, 1, offset("->", w) - 1) & " is not the name of the open table"
    end if
  end repeat
  if code = "-550" then
    -- Name each field the filter reads with its type: a mismatch is
    -- between them and what they are compared with.
    repeat with w in words
      set number = fieldNumber(w)
      if number > 0 then
        if detail <> "" then set detail = detail & "; "
        set detail = detail & w & " is " & typeName(getAt(gFieldTypes, number))
      end if
    end repeat
    set detail = "it does not give true or false for a record (a logical field is compared: PAID = .T.; a date is compared as DTOS(BORN) > " & QUOTE & "19800101" & QUOTE & ")" & prefixed("; ", detail)
  end if
  if detail = "" and (code = "-580" or code = "-530") and count(words) > 0 then
    set operators = ["=", "#", "<", ">", "+", "-", "*", "/", "^", "$"]
    -- Two operators in a row, unless they are one (<>, <=, >=, **) or the
    -- second is a sign.
    repeat with i = 1 to count(words) - 1
      set a = getAt(words, i)
      set b = getAt(words, i + 1)
      if getPos(operators, a) = 0 and a <> "(" then next repeat
      if getPos(["<>", "<=", ">=", "**"], a & b) > 0 or b = "-" or b = "+" then next repeat
      if getPos(operators, b) > 0 or b = ")" then
        set detail = a & " is followed by " & b & ", where a value must come"
        exit repeat
      end if
    end repeat
    set last = getAt(words, count(words))
    -- .AND., .OR. and .NOT. come as three words.
    if count(words) >= 3 and last = "." and getAt(words, count(words) - 2) = "." then
      if getPos(["AND", "OR", "NOT"], upperName(getAt(words, count(words) - 1))) > 0 then set last = "." & upperName(getAt(words, count(words) - 1)) & "."
    end if
    if detail = "" and (getPos(operators, last) > 0 or last = "(" or getPos([".AND.", ".OR.", ".NOT."], last) > 0) then set detail = "it ends with " & last & ", where a value must follow"
  end if
  if code = "-575" then
    -- A value followed by no operator: most often one written as in other
    -- languages.
    repeat with i = 1 to count(words)
      set w = getAt(words, i)
      set dotted = i > 1 and getAt(words, i - 1) = "."
      if getPos(["AND", "OR", "NOT"], upperName(w)) > 0 and not dotted then
        set detail = w & " is read as a name: write ." & upperName(w) & ". with its dots"
      else if (w = "&" or w = "|" or w = "!") and detail = "" then
        set detail = w & " is no operator: the logical operators are written .AND., .OR. and .NOT."
      end if
      if detail <> "" then exit repeat
    end repeat
  end if
  if code = "-590" then
    repeat with w in words
      if (char 1 of w = QUOTE or char 1 of w = "'") and (length(w) = 1 or char length(w) of w <> char 1 of w) then set detail = "the string " & w & " has no closing quote"
    end repeat
  end if
  if detail = "" then return codeText(code)
  return detail & " " & codeNote(code)
end filterProblem

on prefixed lead, t
  if t = "" then return ""
  return lead & t
end prefixed

on listText items
  set t = ""
  repeat with x in items
    if t <> "" then set t = t & ", "
    set t = t & x
  end repeat
  return t
end listText
