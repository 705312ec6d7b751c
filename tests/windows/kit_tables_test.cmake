# The emulator kit's DLLs as a host's loader sees them: 64-bit DLLs that
# export exactly what the library imports from the system DLL of their name,
# and import from system DLLs only.
#   cmake -DOBJDUMP=... -DLIBRARY=... -DKIT_DIR=... -P kit_tables_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/pe_tables.cmake)

# kernel32, the C run-time, Winsock, and for WinUSB's check of the file
# handle, ntdll.
set(expected_imports_winusb kernel32.dll msvcrt.dll ntdll.dll ws2_32.dll)
set(expected_imports_cfgmgr32 kernel32.dll msvcrt.dll ws2_32.dll)

set(failures "")
pe_read(library_dump ${LIBRARY})
foreach(name winusb cfgmgr32)
  pe_read(dump ${KIT_DIR}/${name}.dll)
  set(problems "")
  pe_check_image(problems "${dump}")
  pe_imports_from(needed "${library_dump}" ${name}.dll)
  pe_exports(exports "${dump}")
  if(NOT needed)
    string(APPEND problems "\nthe library imports nothing from ${name}.dll")
  elseif(NOT exports STREQUAL needed)
    string(APPEND problems "\nexports ${exports}, the library imports ${needed}")
  endif()
  pe_imported_dlls(imports "${dump}")
  if(NOT imports STREQUAL expected_imports_${name})
    string(APPEND problems "\nimports ${imports}, expected ${expected_imports_${name}}")
  endif()
  if(problems)
    string(APPEND failures "\n${name}.dll:${problems}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the kit's DLLs export what the library imports, and import system DLLs only")
