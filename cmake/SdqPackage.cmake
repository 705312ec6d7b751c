# How the library and its tools are installed: the header, the shared library
# (on Windows the DLL, its import libraries and its debug information), a CMake
# package and a pkg-config file, in the usual places below the prefix; for
# Windows hosts also the emulator kit.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SDQ_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/SensorDataQuillmere)

# A mingw-built image keeps its code stripped and its DWARF in FILE.debug
# beside it; the debug link lets gdb find that file.
function(sdq_split_debug_info target)
  set(image $<TARGET_FILE_NAME:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${image} ${image}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${image}.debug ${image}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# A Visual C++ host links against an import library in the Microsoft toolchain's
# own format (what lib.exe writes), made from the module-definition file that
# the DLL's export table comes from.
function(sdq_msvc_import_library target)
  find_program(SDQ_LLVM_DLLTOOL NAMES llvm-dlltool)
  if(NOT SDQ_LLVM_DLLTOOL)
    message(WARNING "no llvm-dlltool (Debian's llvm): ${target}.lib, the import library for "
      "the Microsoft toolchain, is not made")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.def$")
  get_filename_component(def_file "${sources}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(library ${CMAKE_CURRENT_BINARY_DIR}/${target}.lib)
  add_custom_command(OUTPUT ${library}
    COMMAND ${SDQ_LLVM_DLLTOOL} -m i386:x86-64 -d ${def_file} -D $<TARGET_FILE_NAME:${target}>
      -l ${library}
    DEPENDS ${def_file}
    COMMENT "Import library ${target}.lib for the Microsoft toolchain"
    VERBATIM)
  add_custom_target(${target}_msvc_import_library ALL DEPENDS ${library})
  install(FILES ${library} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endfunction()

function(sdq_install_library target header)
  install(TARGETS ${target} EXPORT SensorDataQuillmereTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
      NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
  if(MINGW)
    sdq_msvc_import_library(${target})
  endif()
  if(MINGW AND CMAKE_OBJCOPY)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT Debug)
  elseif(MSVC)
    install(FILES $<TARGET_PDB_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT Debug OPTIONAL)
  endif()

  install(EXPORT SensorDataQuillmereTargets NAMESPACE SensorDataQuillmere::
    DESTINATION ${SDQ_PACKAGE_DIR} COMPONENT Development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SensorDataQuillmereConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/SensorDataQuillmereConfig.cmake
    INSTALL_DESTINATION ${SDQ_PACKAGE_DIR})
  # The twelve exports are the whole interface: a new major version changes them.
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/package/SensorDataQuillmereConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/SensorDataQuillmereConfig.cmake
    ${PROJECT_BINARY_DIR}/package/SensorDataQuillmereConfigVersion.cmake
    DESTINATION ${SDQ_PACKAGE_DIR} COMPONENT Development)

  # Relative to its own place, so the file holds wherever --prefix puts it.
  file(RELATIVE_PATH SDQ_PC_PREFIX_FROM_PCDIR
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" SDQ_PC_PREFIX_FROM_PCDIR "${SDQ_PC_PREFIX_FROM_PCDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sensordata-quillmere.pc.in
    ${PROJECT_BINARY_DIR}/package/sensordata-quillmere.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/sensordata-quillmere.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()

# The tools find the library in the prefix they are installed in.
function(sdq_install_tool target)
  file(RELATIVE_PATH libdir_from_bindir
    /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${libdir_from_bindir}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endfunction()

# The emulator kit's DLLs go to a directory of their own: beside the installed
# programs they would stand in for the system's WinUSB and configuration
# manager. Only the DLLs: their import libraries would let a host link to the
# kit in place of the system.
set(SDQ_KIT_INSTALL_DIR ${CMAKE_INSTALL_BINDIR}/emulator-kit)
function(sdq_install_emulator_kit)
  foreach(target IN LISTS ARGN)
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${SDQ_KIT_INSTALL_DIR} COMPONENT Tools)
  endforeach()
endfunction()
