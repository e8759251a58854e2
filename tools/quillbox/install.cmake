# What `cmake --install` puts under the prefix. The program loads
# libquillbox.so from its own folder, so the library goes beside it in bin;
# the verbs go where the program looks for them when they are not beside it
# (../share/quillbox/verbs).
include(GNUInstallDirs)

install(TARGETS quillbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillbox_xtra)
  install(TARGETS quillbox_xtra LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../verbs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quillbox/verbs
        FILES_MATCHING PATTERN "*.ls")
install(FILES ${CMAKE_SOURCE_DIR}/src/host/moa.h ${CMAKE_SOURCE_DIR}/src/command/error_list.h
              ${CMAKE_SOURCE_DIR}/src/command/command_list.h
              ${CMAKE_SOURCE_DIR}/src/command/command_number.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillbox)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quillbox.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
