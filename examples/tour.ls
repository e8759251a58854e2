-- A tour of Quillbox. Run it with:  build/tools/quillbox examples/tour.ls
-- Every engine command is Quillbox("NUMBER", ARGUMENTS...); the reply is a
-- string, and most commands also leave their outcome in gDBErrorFlag.

-- The version and the platform tag need no session.
put Quillbox("0")
put Quillbox("42")

-- Start a session. Its block's address is kept in gDBGlobalPtr1030.
put Quillbox("1")
put Quillbox("36")    -- no table selected yet: -240
put gDBErrorFlag

-- Scramble a text with a key, and get it back.
set secret = Quillbox("38", "Meet me at noon", "tour key")
put Quillbox("39", secret, "tour key")

-- Line ends: CR to CR LF (the default), and back to CR with "M".
set lines = "first" & RETURN & "second" & RETURN & "third"
set dosLines = Quillbox("41", lines)
put dosLines
put Quillbox("41", dosLines, "M")

-- The library's own folder below the host's folder.
put Quillbox("48")

-- Lingo globals by name.
set gGreeting = "hello"
put Quillbox("201", "gGreeting")
put Quillbox("202", "gGreeting", "hello again")
put gGreeting

-- End the session; gDBPassTest counts ended sessions.
put Quillbox("2")
put gDBPassTest
