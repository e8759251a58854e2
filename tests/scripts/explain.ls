-- --explain adds the meaning of each negative reply put shows; hints point at slips.
put Quillbox("19")
Quillbox("1")
put Quillbox("36")
put gDBErrorFlag
put Quillbox("9x")
put Quillbox("19", missingName)
put Quillbox("2")
