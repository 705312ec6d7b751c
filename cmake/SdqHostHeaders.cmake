# Header-only libraries of the build machine for the mingw cross-build (CLI11, nlohmann-json):
# each copied into a directory of its own, so that no other host header comes along.
function(sdq_host_header_library target alias header folder)
  find_path(SDQ_HEADERS_${target} ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(copy ${PROJECT_BINARY_DIR}/host-headers/${target})
  file(COPY ${SDQ_HEADERS_${target}}/${folder} DESTINATION ${copy})
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${copy})
  add_library(${alias} ALIAS ${target})
endfunction()
