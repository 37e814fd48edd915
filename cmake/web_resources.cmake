# The configuration pages' stored resources (files under src/web/resources)
# become constant byte arrays in the image, as the firmware has no files.
#
# Included by a project: tarko_web_resources(<out-var>) adds the build step
# and returns the generated files (web_resources.cpp, web_resources.h in
# ${CMAKE_BINARY_DIR}/generated) for the target's sources.
#
# Run as a script (cmake -P) by that build step: writes the two files.
# Each resource "dir/name.ext" becomes
#   extern const uint8_t web_dir_name_ext[<size>];
# (every character that is no letter or digit turns into "_"), so sizeof
# gives the resource size as a constant.

set(TARKO_WEB_RESOURCE_PATTERNS *.html *.js *.css *.dat *.png *.ico)

function(tarko_web_resource_files out_var resource_dir)
  set(globs)
  foreach(pattern IN LISTS TARKO_WEB_RESOURCE_PATTERNS)
    list(APPEND globs ${resource_dir}/${pattern})
  endforeach()
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB_RECURSE files ${globs})
  else()
    # A new or removed resource reruns the configuration, renewing the list.
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${globs})
  endif()
  list(SORT files)
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

function(tarko_web_resource_symbol out_var resource_dir file)
  file(RELATIVE_PATH relative ${resource_dir} ${file})
  string(MAKE_C_IDENTIFIER "web_${relative}" symbol)
  set(${out_var} ${symbol} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # ---- generator (cmake -DRESOURCE_DIR=... -DOUTPUT_DIR=... -P this file) ----
  tarko_web_resource_files(files ${RESOURCE_DIR})
  # CMake's regular expressions have no counted repeats: sixteen bytes a line.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_of_16)
  set(header "// Generated from src/web/resources by cmake/web_resources.cmake.\n")
  string(APPEND header "#pragma once\n\n#include <cstdint>\n\n")
  set(source "// Generated from src/web/resources by cmake/web_resources.cmake.\n")
  string(APPEND source "#include \"web_resources.h\"\n")
  foreach(file IN LISTS files)
    tarko_web_resource_symbol(symbol ${RESOURCE_DIR} ${file})
    file(SIZE ${file} size)
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "${line_of_16}" "\\0\n" bytes "${bytes}")
    string(APPEND header "extern const uint8_t ${symbol}[${size}];\n")
    string(APPEND source "\nconst uint8_t ${symbol}[${size}] = {\n${bytes}\n};\n")
  endforeach()
  file(WRITE ${OUTPUT_DIR}/web_resources.h.tmp "${header}")
  file(WRITE ${OUTPUT_DIR}/web_resources.cpp.tmp "${source}")
  # Unchanged outputs keep their time stamps, so nothing recompiles needlessly.
  foreach(name web_resources.h web_resources.cpp)
    file(COPY_FILE ${OUTPUT_DIR}/${name}.tmp ${OUTPUT_DIR}/${name} ONLY_IF_DIFFERENT)
    file(REMOVE ${OUTPUT_DIR}/${name}.tmp)
  endforeach()
  return()
endif()

function(tarko_web_resources out_var)
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(resource_dir ${root}/src/web/resources)
  set(output_dir ${CMAKE_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${output_dir})
  tarko_web_resource_files(files ${resource_dir})
  set(outputs ${output_dir}/web_resources.cpp ${output_dir}/web_resources.h)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DRESOURCE_DIR=${resource_dir} -DOUTPUT_DIR=${output_dir}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding the web pages' resources"
    VERBATIM)
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
