-- Scrambling, line ends, the library folder and globals by name.
put Quillbox("38", "x", "k")  -- needs a session
Quillbox("1")

set secret = Quillbox("38", "Hello, World", "key")
put secret
put Quillbox("39", secret, "key")
put Quillbox("38", "ABC", numToChar(1))
put Quillbox("38", "text", EMPTY)
put Quillbox("39", EMPTY, "key")
put gDBErrorFlag
put Quillbox("38", "text")

put Quillbox("41", "ab" & RETURN & "cd")
put Quillbox("41", "ab" & RETURN & numToChar(10) & "cd")
put Quillbox("41", "ab" & numToChar(10) & "cd")
put Quillbox("41", "a" & RETURN & numToChar(10) & "b")
put Quillbox("41", "a" & RETURN & numToChar(10) & "b", "M")
put Quillbox("41", "a" & numToChar(10) & "b", "m")
put Quillbox("41", "a" & RETURN & "b", "M")
put Quillbox("41")

set gDBErrorFlag = "kept"
put Quillbox("48")
put gDBErrorFlag

global gInt, gFloat, gBig, gSmall, gSym, gList, gText
set gInt = -42
set gFloat = 1.5
set gBig = 1234567.0
set gSmall = 0.0001
set gSym = #name
set gList = [1, 2]
set gText = "whole" & RETURN & "text"
put Quillbox("201", "GINT")
put Quillbox("201", "gFloat")
put Quillbox("201", "gBig")
put Quillbox("201", "gSmall")
put Quillbox("201", "gSym")
put Quillbox("201", "gList")
put Quillbox("201", "gUnset")
put Quillbox("201", "gText")
put gDBErrorFlag
put Quillbox("202", "gInt", "now a string")
put gInt
put Quillbox("202", "gInt")
put gDBErrorFlag
Quillbox("2")
-- 201 and 202 need no session.
put Quillbox("201", "gFloat")
put Quillbox("202", "gNew", 5)
put gNew
