# The emulator kit's DLLs as a host's loader sees them: 64-bit DLLs that
# export every function of the system DLL of their name, which the kit's list
# holds as mingw-w64's import library and Wine's own DLL name them; that
# implement exactly what the library imports; and that import from system DLLs
# only, never from the DLL of their own name, which would be themselves.
#   cmake -DOBJDUMP=... -DLIBRARY=... -DKIT_DIR=... -DKIT_SOURCES=... -DMINGW_LIBRARIES=...
#         -DWINE_DLLS=... -P kit_tables_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/pe_tables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/SdqExports.cmake)

# kernel32, the C run-time, Winsock, and for WinUSB's check of the file
# handle, ntdll.
set(expected_imports_winusb kernel32.dll msvcrt.dll ntdll.dll ws2_32.dll)
set(expected_imports_cfgmgr32 kernel32.dll msvcrt.dll ws2_32.dll)

if(NOT IS_DIRECTORY "${WINE_DLLS}")
  message(FATAL_ERROR "no directory of Wine's own DLLs (${WINE_DLLS}) to compare the kit's with")
endif()

set(failures "")
pe_read(library_dump ${LIBRARY})
foreach(name winusb cfgmgr32)
  set(problems "")
  sdq_def_exports(system ${KIT_SOURCES}/${name}/system_exports.def)
  list(SORT system)
  sdq_def_exports(own ${KIT_SOURCES}/${name}/${name}.def)
  list(SORT own)

  pe_import_library(mingw ${MINGW_LIBRARIES}/lib${name}.a)
  pe_read(wine_dump ${WINE_DLLS}/${name}.dll)
  pe_exports(wine "${wine_dump}")
  foreach(source mingw wine)
    set(unlisted ${${source}})
    list(REMOVE_ITEM unlisted ${system})
    if(unlisted)
      string(APPEND problems "\n${source} has functions the kit's list lacks: ${unlisted}")
    endif()
  endforeach()

  pe_read(dump ${KIT_DIR}/${name}.dll)
  pe_check_image(problems "${dump}")
  pe_exports(exports "${dump}")
  if(NOT exports STREQUAL system)
    string(APPEND problems "\nexports are not the system DLL's: ${exports}")
  endif()
  pe_imports_from(needed "${library_dump}" ${name}.dll)
  if(NOT needed)
    string(APPEND problems "\nthe library imports nothing from ${name}.dll")
  elseif(NOT own STREQUAL needed)
    string(APPEND problems "\nthe kit implements ${own}, the library imports ${needed}")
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
message(STATUS "the kit's DLLs export the system DLLs' functions, implement what the library "
  "imports, and import system DLLs only")
