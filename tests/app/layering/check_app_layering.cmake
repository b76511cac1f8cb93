# Fails when an include in app/ runs against the order of its folders (app/README.md, "Folders"):
# a folder may include its own files and those of folders below it, never those above it or
# beside it (no mode includes another mode).
#   cmake -DAPP_DIR=<folder laid out as app/> -P check_app_layering.cmake
if(NOT APP_DIR)
  message(FATAL_ERROR "APP_DIR is not set")
endif()

# Lowest first; folders on one line (joined by commas) are side by side. "." is the composition
# beside main.cpp.
set(levels
  "wizard"
  "progress,settings"
  "pages"
  "common"
  "deleted,complete,lost"
  "shell"
  ".")

set(index 0)
foreach(line IN LISTS levels)
  string(REPLACE "," ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(level_${folder} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

function(folder_of path out)
  string(FIND "${path}" "/" slash)
  if(slash EQUAL -1)
    set(${out} "." PARENT_SCOPE)
  else()
    string(SUBSTRING "${path}" 0 ${slash} folder)
    set(${out} "${folder}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${APP_DIR}" "${APP_DIR}/*.h" "${APP_DIR}/*.cpp")
set(faults 0)
foreach(source IN LISTS sources)
  folder_of("${source}" from)
  if(NOT DEFINED level_${from})
    message(NOTICE "LAYERING: app/${source}: folder '${from}' has no place in the layering")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  file(STRINGS "${APP_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]app/")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]app/([^\">]*)[\">].*$" "\\1" target "${include}")
    folder_of("${target}" to)
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED level_${to})
      message(NOTICE "LAYERING: app/${source} includes app/${target}: folder '${to}' has no place in the layering")
      math(EXPR faults "${faults} + 1")
    elseif(NOT level_${to} LESS level_${from})
      message(NOTICE "LAYERING: app/${source} includes app/${target} (${from} -> ${to})")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no source found under ${APP_DIR}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layering of app/")
endif()
message(STATUS "app/ layering: ${count} files, every include in order")
