# The quillbox program's command line: --version, --help, options, script
# arguments, and verbs looked up beside the program, then under share/.
#   -DQUILLBOX=program -DLIBRARY=libquillbox.so -DWORK=folder
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin/verbs ${WORK}/share/quillbox/verbs)
# A copy of the program whose folder the test owns, so its verbs are the test's.
file(COPY ${QUILLBOX} ${LIBRARY} DESTINATION ${WORK}/bin)
set(q ${WORK}/bin/quillbox)

function(expect what status out_regex)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE got)
  if(NOT got STREQUAL "${status}" OR NOT "${out}${err}" MATCHES "${out_regex}")
    message(SEND_ERROR "${what}: status ${got} (expected ${status}), output:\n${out}${err}\nexpected to match: ${out_regex}")
  endif()
endfunction()

expect("--version" 0 "^quillbox [0-9]+\\.[0-9]+\\.[0-9]+\nengine 2\\.0L-WIN/DIR5 " ${q} --version)
expect("--help" 0 "usage: quillbox.*Verbs.*export.*--explain.*--strict.*/bin/verbs\n.*share/quillbox/verbs" ${q} --help)
expect("an unknown option" 2 "quillbox: unknown option --frob\nusage:" ${q} --frob)
expect("a missing script" 2 "quillbox: cannot open nothing.ls" ${q} nothing.ls)
expect("a folder as the script" 2 "quillbox: cannot run bin: it is a folder" ${q} bin)
expect("an option without its value" 2 "quillbox: --library needs a value" ${q} --library)
file(WRITE ${WORK}/folder.ls "Quillbox(\"1\")\nprint Quillbox(\"48\")\n")
expect("an option written with =" 0 "^/elsewhere/XTRAS/QBXTRAS/\n$" ${q} --host-dir=/elsewhere folder.ls)

file(WRITE ${WORK}/args.ls "print count(the arguments) && the arguments\n")
expect("script arguments" 0 "^3 \\[\"x\", \"--json\", \"two words\"\\]\n$" ${q} args.ls x --json "two words")
execute_process(COMMAND ${q} args.ls WORKING_DIRECTORY ${WORK} OUTPUT_FILE /dev/full ERROR_VARIABLE err
                RESULT_VARIABLE got)
if(NOT got STREQUAL "2" OR NOT err MATCHES "quillbox: writing standard output failed")
  message(SEND_ERROR "output to a full disk: status ${got}, ${err}")
endif()
expect("options before the script" 0 "^0 \\[\\]\n$" ${q} --no-hints args.ls)

file(WRITE ${WORK}/bin/verbs/info.ls "-- info TABLE: what the test's verb says\nprint \"verb beside\" && the arguments\nhalt 4\n")
file(WRITE ${WORK}/share/quillbox/verbs/list.ls "print \"verb in share\"\n")
file(WRITE ${WORK}/info "print \"the file named info\"\n")
expect("a verb beside the program" 4 "^verb beside \\[\"t.dbf\", \"--deleted\"\\]\n$" ${q} info t.dbf --deleted)
expect("a verb under share" 0 "^verb in share\n$" ${q} list)
expect("./info runs the file" 0 "^the file named info\n$" ${q} ./info)
expect("a verb not installed" 2 "quillbox: the verb export is not installed; looked for export.ls in" ${q} export x)
expect("--help shows each verb's first comment" 0 "info      info TABLE: what the test's verb says" ${q} --help)
