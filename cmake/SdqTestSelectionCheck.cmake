# Run by sdq_check_test_selection (SdqTestSelection.cmake) after a link: EXECUTABLE, PATTERNS
# (':'-separated), EXCLUDE (a negative filter, or empty) and COUNT.
function(count_selected filter result)
  if(EXCLUDE)
    string(APPEND filter "-${EXCLUDE}")
  endif()
  execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests "--gtest_filter=${filter}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} could not list its tests")
  endif()
  string(REGEX MATCHALL "\n  [^\n]+" tests "\n${listing}")
  list(LENGTH tests count)
  set(${result} ${count} PARENT_SCOPE)
endfunction()

string(REPLACE ":" ";" pattern_list "${PATTERNS}")
foreach(pattern IN LISTS pattern_list)
  count_selected("${pattern}" count)
  if(count EQUAL 0)
    message(FATAL_ERROR "the test selection of ${EXECUTABLE}: '${pattern}' selects no test")
  endif()
endforeach()
count_selected("${PATTERNS}" total)
if(NOT total EQUAL COUNT)
  message(FATAL_ERROR
    "the test selection of ${EXECUTABLE} selects ${total} tests where it should select ${COUNT}")
endif()
