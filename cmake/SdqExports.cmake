# The shared object's dynamic symbol table holds the twelve exports and
# nothing else, so that dlclose() really unloads it.
#
# The names come from the module-definition file that fixes the DLL's export
# table: one list for both systems. The version script makes every other
# symbol local, the standard library's template instances and GNU unique
# objects included (a unique symbol would pin the object in memory until the
# process ends); -fno-gnu-unique keeps GCC from emitting them at all, and
# -Bsymbolic binds the library's own references to its own definitions, so a
# host's function called start or release never stands in for one of them.

# The names a module-definition file exports, as a list, in the file's order.
function(sdq_def_exports out def_file)
  file(STRINGS ${def_file} lines)
  set(names "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND names "${line}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(sdq_restrict_exports target def_file)
  sdq_def_exports(exports ${def_file})
  set(names "")
  foreach(name IN LISTS exports)
    string(APPEND names "    ${name};\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n${names}  local: *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
  target_link_options(${target} PRIVATE
    LINKER:--version-script=${script} LINKER:--exclude-libs,ALL LINKER:-Bsymbolic)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
