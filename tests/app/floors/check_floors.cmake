# cmake -DSOURCE_DIR=<repository> "-DFLOORS=base;platform;..." -P check_floors.cmake
#
# Every file below app/<floor>/ (its ui/ folder included) may include "app/<other>/..." only for a floor at or
# below its own, and nothing from core/: the application reaches the engine through the C interface alone. A file
# outside a ui/ folder includes no header from a ui/ folder (the widget library sits on top of the rest), save
# app/shell/main.cpp, the executable that links both. A folder
# of app/ that is not a floor, or a source directly in app/ that includes anything of the application, is refused
# too, so a new folder is given its place in the order before it is used.
if(NOT SOURCE_DIR OR NOT FLOORS)
  message(FATAL_ERROR "check_floors: SOURCE_DIR and FLOORS are required")
endif()

set(rank 0)
foreach(floor ${FLOORS})
  set(rank_of_${floor} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems "")
file(GLOB entries RELATIVE ${SOURCE_DIR}/app ${SOURCE_DIR}/app/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${SOURCE_DIR}/app/${entry})
    if(NOT DEFINED rank_of_${entry})
      list(APPEND problems "app/${entry}/ is not a floor of the application")
    endif()
  elseif(entry MATCHES "\\.(cpp|hpp|h)$")
    file(STRINGS ${SOURCE_DIR}/app/${entry} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](app|core)/")
    if(includes)
      list(APPEND problems "app/${entry} lies in no floor")
    endif()
  endif()
endforeach()

foreach(floor ${FLOORS})
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/app/${floor}/*.cpp ${SOURCE_DIR}/app/${floor}/*.hpp
       ${SOURCE_DIR}/app/${floor}/*.h)
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" shown "${line}")
      if(line MATCHES "include[ \t]*[\"<]app/([^/\">]+)/([^\">]*)")
        set(target ${CMAKE_MATCH_1})
        set(rest ${CMAKE_MATCH_2})
        if(NOT DEFINED rank_of_${target})
          list(APPEND problems "${file} includes ${shown}, which is in no floor")
        elseif(rank_of_${target} GREATER rank_of_${floor})
          list(APPEND problems "${file} includes ${shown}: ${floor} is below ${target}")
        elseif(NOT file MATCHES "/ui/" AND NOT file STREQUAL "app/shell/main.cpp" AND rest MATCHES "^ui/")
          list(APPEND problems "${file} includes ${shown}: only a ui/ folder includes widgets")
        endif()
      elseif(line MATCHES "include[ \t]*[\"<]core/")
        list(APPEND problems "${file} includes ${shown}: the application never includes core/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "includes that climb a floor:\n  ${text}")
endif()
message(STATUS "every application include looks down")
