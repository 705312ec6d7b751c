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

include(${CMAKE_CURRENT_LIST_DIR}/pe_tables.cmake)
pe_read(dump ${DLL})
pe_check_image(failures "${dump}")
pe_exports(exports "${dump}")
expect_equal("exported names" "${exports}" "${expected_exports}")
pe_imported_dlls(imports "${dump}")
expect_equal("imported DLLs" "${imports}" "${expected_imports}")

# The import library names each export by an __imp_ symbol, and nothing else.
pe_import_library(imported ${IMPORT_LIBRARY})
expect_equal("functions of the import library" "${imported}" "${expected_exports}")

if(failures)
  message(FATAL_ERROR "${DLL}:${failures}")
endif()
message(STATUS "${DLL}: exports, imports and import library as shipped")
