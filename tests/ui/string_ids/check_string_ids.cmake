# Fails when a string id is written as a bare number where a text is loaded or a box is shown:
# the id argument of LoadString, ShowMessageId, AskOkCancelId or LoadTextBitmaps in the folders
# given. Ids have names (ui/base/string_ids.h, or a constant of the one file that uses it), so a
# text can be found by what it says and a renumbering is one edit.
#   cmake -DSOURCE_DIRS=<folder>[,<folder>...] -P check_string_ids.cmake
if(NOT SOURCE_DIRS)
  message(FATAL_ERROR "SOURCE_DIRS is not set")
endif()
string(REPLACE "," ";" SOURCE_DIRS "${SOURCE_DIRS}")

# Each call's id arguments, by position (0 = first).
set(calls LoadString ShowMessageId AskOkCancelId LoadTextBitmaps)
set(ids_LoadString 0)
set(ids_ShowMessageId 1)
set(ids_AskOkCancelId 1 2 3)
set(ids_LoadTextBitmaps 0)

set(faults 0)
set(count 0)
foreach(dir IN LISTS SOURCE_DIRS)
  file(GLOB_RECURSE sources "${dir}/*.h" "${dir}/*.cpp")
  get_filename_component(root "${dir}" DIRECTORY)
  foreach(source IN LISTS sources)
    math(EXPR count "${count} + 1")
    file(RELATIVE_PATH shown "${root}" "${source}")
    file(READ "${source}" text)
    # Comments and string literals may hold anything; a call may run over several lines.
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" "\"\"" text "${text}")
    string(REPLACE ";" " " text "${text}")
    string(REPLACE "\n" " " text "${text}")
    foreach(call IN LISTS calls)
      # The call's name as a whole word, then its arguments up to the first unnested ')'
      # (one level of nested parentheses is enough for an id expression).
      string(REGEX MATCHALL "(^|[^A-Za-z0-9_])${call}[ \t]*\\(([^()]|\\([^()]*\\))*" found "${text}")
      foreach(match IN LISTS found)
        string(REGEX REPLACE "^.*${call}[ \t]*\\(" "" arguments "${match}")
        # Split on the commas outside parentheses.
        string(REGEX REPLACE "\\([^()]*\\)" "()" flat "${arguments}")
        string(REPLACE "," ";" args "${flat}")
        list(LENGTH args argc)
        foreach(position IN LISTS ids_${call})
          if(position LESS argc)
            list(GET args ${position} argument)
            # A comparison in a choice between two ids is no id.
            string(REGEX REPLACE "(==|!=|<=|>=|<|>)[ \t]*[0-9]+" "" argument "${argument}")
            if(argument MATCHES "(^|[^A-Za-z0-9_.'])[0-9]")
              string(STRIP "${argument}" argument)
              message(NOTICE "STRING ID: ${shown}: ${call}(...) takes the bare number '${argument}'")
              math(EXPR faults "${faults} + 1")
            endif()
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no source found under ${SOURCE_DIRS}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} string id(s) written as bare numbers")
endif()
message(STATUS "string ids: ${count} files, every id named")
