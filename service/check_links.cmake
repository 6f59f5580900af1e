# Fails when the reporting service (BINARY) loads a library a headless server has no use for: Qt Gui,
# Qt Multimedia, Qt D-Bus, D-Bus itself or the sound server.
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE loaded RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd could not read ${BINARY}")
endif()
string(REGEX MATCHALL "lib(Qt6Gui|Qt6Multimedia|Qt6DBus|Qt6Widgets|dbus-1|pulse)[^ \t\n]*" unwanted "${loaded}")
if(unwanted)
  list(REMOVE_DUPLICATES unwanted)
  message(FATAL_ERROR "the reporting service loads ${unwanted}")
endif()
message(STATUS "the reporting service loads none of Qt Gui, Multimedia, D-Bus or the sound server")
