# The shipped DLL as a host and an installer see it: a 64-bit image that
# exports exactly the twelve functions by their plain names and imports from
# system DLLs only, and an import library for exactly those twelve.
#   cmake -DOBJDUMP=... -DDLL=... -DIMPORT_LIBRARY=... -P dll_tables_test.cmake
set(expected_exports
  get_sdk_config get_tracking_camera_calibration get_tracking_mode get_vr_mode initial
  register_imu_callback register_pose_callback release set_prediction set_tracking_mode start
  stop)
# kernel32, WinUSB, the configuration manager, the COM base and the C run-time.
set(expected_imports cfgmgr32.dll kernel32.dll msvcrt.dll ole32.dll winusb.dll)

set(failures "")
function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    set(failures "${failures}\n${what}:\n  expected: ${expected}\n  actual:   ${actual}" PARENT_SCOPE)
  endif()
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${result}")
endif()

string(REGEX MATCH "file format ([^\n]+)" format "${dump}")
expect_equal("file format" "${CMAKE_MATCH_1}" "pei-x86-64")
string(REGEX MATCH "Magic[ \t]+([0-9a-fA-F]+)" magic "${dump}")
expect_equal("optional header magic (020b: PE32+)" "${CMAKE_MATCH_1}" "020b")
if(NOT dump MATCHES "\n\tDLL\n")
  set(failures "${failures}\nthe image is not marked as a DLL")
endif()

# Export names: the entries "\t[   n] name" of the name pointer table.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[[^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(exports "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
expect_equal("exported names" "${exports}" "${expected_exports}")

string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
set(imports "")
foreach(entry IN LISTS entries)
  string(SUBSTRING "${entry}" 10 -1 name)
  string(TOLOWER "${name}" name)
  list(APPEND imports "${name}")
endforeach()
list(SORT imports)
expect_equal("imported DLLs" "${imports}" "${expected_imports}")

# The import library names each export by an __imp_ symbol, and nothing else.
execute_process(COMMAND ${OBJDUMP} -t ${IMPORT_LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${IMPORT_LIBRARY} failed: ${result}")
endif()
string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" entries "${symbols}")
set(imported "")
foreach(entry IN LISTS entries)
  string(SUBSTRING "${entry}" 6 -1 name)
  list(APPEND imported "${name}")
endforeach()
list(REMOVE_DUPLICATES imported)
list(SORT imported)
expect_equal("functions of the import library" "${imported}" "${expected_exports}")

if(failures)
  message(FATAL_ERROR "${DLL}:${failures}")
endif()
message(STATUS "${DLL}: exports, imports and import library as shipped")
