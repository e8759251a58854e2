-- The command spine through the stand-in host: version, platform tag,
-- command numbers, sessions and the session address text.
put Quillbox("0")
put gDBErrorFlag
put Quillbox("0x2A")
set gDBErrorFlag = "before"
put Quillbox("23")
put gDBErrorFlag
put Quillbox("37")
put Quillbox("-5")
put Quillbox("")
put Quillbox()
put gDBErrorFlag

-- No session yet: engine commands are refused.
put Quillbox("36")
put gDBErrorFlag

put Quillbox("1")
put Quillbox("36")
put gDBErrorFlag
put Quillbox("012")  -- command 12 with no table selected
put Quillbox("12")
put Quillbox("1")    -- already started
put gDBErrorFlag
put Quillbox("2")
put gDBPassTest
put Quillbox("1")
put Quillbox("36")

-- Any text but the live address runs no engine code.
set live = gDBGlobalPtr1030
set gDBGlobalPtr1030 = VOID
put Quillbox("36")
set gDBGlobalPtr1030 = EMPTY
put Quillbox("41", "a")
set gDBGlobalPtr1030 = 1234
put Quillbox("2")
set gDBGlobalPtr1030 = #live
put Quillbox("38", "a", "b")
set gDBGlobalPtr1030 = live & "0"
put Quillbox("48")
put gDBErrorFlag
set gDBGlobalPtr1030 = live
put Quillbox("36")

set gDBPassTest = 32767
put Quillbox("2")
put gDBPassTest
-- The address of the ended session is stale.
set gDBGlobalPtr1030 = live
put Quillbox("36")
put Quillbox("2")
put gDBPassTest
