-- The script format itself: values, joins, statements and globals.
put "text"
put 42
put -5
put 3.14159
put #symbol
put VOID
put [1, "two", #three, VOID, 4.5, [6]]
put []
put "a" & "b" && "c"
put 1 & 2.5 & #s & VOID & [1, "x"]
put QUOTE & "q" & QUOTE && TAB & "|" & SPACE & "|"
put "line one" & RETURN & "line two"
put numToChar(65) & numToChar(233)
put "a -- inside a string" -- and a comment
global gOne, gTwo
set gOne = 1
set gTwo to "two"
gThree = [gOne, gTwo]
put GONE && gtwo
put gThree
put gNeverSet
clearGlobals
put gOne
put Quillbox("0") && "is the version"
