-- A script error stops the script with status 2.
put "before"
Quillbox("1")
put Quillbox(1 &)
put "never printed"
