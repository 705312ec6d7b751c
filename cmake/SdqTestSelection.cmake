# A test executable that runs a selection of its tests checks the selection after every link: each
# pattern must select a test (a renamed suite or row drops out loudly), and together they must
# select exactly COUNT tests (so a pattern that selects fewer than it did fails the build too).
#
#   sdq_check_test_selection(<target> COUNT <n> PATTERNS <pattern>... [EXCLUDE <negative filter>])
function(sdq_check_test_selection target)
  cmake_parse_arguments(ARG "" "COUNT;EXCLUDE" "PATTERNS" ${ARGN})
  string(REPLACE ";" ":" patterns "${ARG_PATTERNS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> "-DPATTERNS=${patterns}"
      "-DEXCLUDE=${ARG_EXCLUDE}" -DCOUNT=${ARG_COUNT}
      -P ${PROJECT_SOURCE_DIR}/cmake/SdqTestSelectionCheck.cmake
    COMMENT "Checking the tests ${target} selects"
    VERBATIM)
endfunction()
