-- --strict stops at the first command that leaves gDBErrorFlag negative.
Quillbox("1")
put Quillbox("0")
put Quillbox("3", "missing.dbf")
put "never printed"
