# cmake -DSOURCE_DIR=<repository> "-DFLOORS=base;platform;..." -P check_floors.cmake
#
# Every file below core/<floor>/ may include "core/<other>/..." only for a floor at or below its own, and nothing
# from bridge/ or app/. A folder of core/ that is not a floor, or a source directly in core/, is refused too, so a
# new folder is given its place in the order before it is used.
if(NOT SOURCE_DIR OR NOT FLOORS)
  message(FATAL_ERROR "check_floors: SOURCE_DIR and FLOORS are required")
endif()

set(rank 0)
foreach(floor ${FLOORS})
  set(rank_of_${floor} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems "")
file(GLOB entries RELATIVE ${SOURCE_DIR}/core ${SOURCE_DIR}/core/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${SOURCE_DIR}/core/${entry})
    if(NOT DEFINED rank_of_${entry})
      list(APPEND problems "core/${entry}/ is not a floor of the engine")
    endif()
  elseif(entry MATCHES "\\.(cpp|hpp|h|c)$")
    list(APPEND problems "core/${entry} lies in no floor")
  endif()
endforeach()

foreach(floor ${FLOORS})
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/core/${floor}/*.cpp ${SOURCE_DIR}/core/${floor}/*.hpp
       ${SOURCE_DIR}/core/${floor}/*.h ${SOURCE_DIR}/core/${floor}/*.c)
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      if(line MATCHES "include[ \t]*[\"<]core/([^/\">]+)/")
        set(target ${CMAKE_MATCH_1})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" shown "${line}")
        if(NOT DEFINED rank_of_${target})
          list(APPEND problems "${file} includes ${shown}, which is in no floor")
        elseif(rank_of_${target} GREATER rank_of_${floor})
          list(APPEND problems "${file} includes ${shown}: ${floor} is below ${target}")
        endif()
      elseif(line MATCHES "include[ \t]*[\"<](bridge|app)/")
        set(outside ${CMAKE_MATCH_1})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" shown "${line}")
        list(APPEND problems "${file} includes ${shown}: the engine never includes ${outside}/")
      endif()
    endforeach()
  endforeach()
endforeach()

# The catalog's SQL lives in core/catalog alone: anywhere else in the engine or the bridge, a call into SQLite's C
# interface or a statement run through the catalog's wrapper (a Statement, a Transaction, or a Connection's
# prepare, execute and one-row queries) is refused. Passing a connection on to a catalog function is not SQL.
set(sql_pattern "sqlite3_[a-z_]+[ \t]*\\(|[<\"]sqlite3\\.h[>\"]|sqlite::(Statement|Transaction)")
string(APPEND sql_pattern "|(\\.|->)(prepare|execute|execute_batch|query_int64|query_text|query_exists|query_first_row)[ \t]*\\(")
file(GLOB_RECURSE sql_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/core/*.cpp ${SOURCE_DIR}/core/*.hpp
     ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.c ${SOURCE_DIR}/bridge/*.cpp ${SOURCE_DIR}/bridge/*.hpp
     ${SOURCE_DIR}/bridge/*.h ${SOURCE_DIR}/bridge/*.c)
set(sql_problems "")
foreach(file ${sql_files})
  if(file MATCHES "^core/catalog/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} sql_lines REGEX "${sql_pattern}")
  foreach(line ${sql_lines})
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    # Gathered as text, not as a list, so that the line's own semicolons stay in it.
    string(STRIP "${line}" shown)
    string(APPEND sql_problems "\n  ${file}: ${shown}")
  endforeach()
endforeach()

if(problems OR sql_problems)
  set(text "")
  if(problems)
    list(JOIN problems "\n  " climbs)
    string(APPEND text "includes that climb a floor:\n  ${climbs}\n")
  endif()
  if(sql_problems)
    string(APPEND text "SQL outside core/catalog:${sql_problems}\n")
  endif()
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "every engine include looks down, and the catalog's SQL stays in core/catalog")
