# halvora_embed(TARGET <lib> NAMESPACE <ns> FILES <name>=<path> ...)
#
# Turns files into C++ constants at build time: for each NAME=PATH a
# `std::string_view <ns>::NAME` with the file's exact bytes. The library is
# rebuilt whenever one of the files changes.
function(halvora_embed)
  cmake_parse_arguments(ARG "" "TARGET;NAMESPACE;HEADER" "FILES" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(cpp "${out_dir}/${ARG_TARGET}.cc")
  set(hdr "${out_dir}/${ARG_HEADER}")
  set(deps "")
  set(pairs "")
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND deps "${path}")
    list(APPEND pairs "${name}=${path}")
  endforeach()
  add_custom_command(
    OUTPUT "${cpp}" "${hdr}"
    COMMAND ${CMAKE_COMMAND} "-DOUT_CPP=${cpp}" "-DOUT_HDR=${hdr}"
            "-DNAMESPACE=${ARG_NAMESPACE}" "-DHEADER=${ARG_HEADER}"
            "-DPAIRS=${pairs}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedWrite.cmake"
    DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/cmake/EmbedWrite.cmake"
    COMMENT "Embedding ${ARG_HEADER}"
    VERBATIM)
  add_library(${ARG_TARGET} STATIC "${cpp}")
  target_include_directories(${ARG_TARGET} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
