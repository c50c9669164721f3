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
# prepare, execute and one-row queries) is refused. Statements are read, not lines: a call laid out over several
# lines is caught as well.
set(sql_pattern "sqlite3_[a-z_]+ ?\\(|[<\"]sqlite3\\.h[>\"]|sqlite:: ?(Statement|Transaction)")
string(APPEND sql_pattern "|(\\.|->) ?(prepare|execute|execute_batch|query_int64|query_text|query_exists|query_first_row) ?\\(")
# Every line of `files` (relative to SOURCE_DIR) that matches `pattern` and is no comment, as "\n  <file>: <line>"
# into `out`: gathered as text, not as a list, so that the lines' own semicolons stay in them.
function(offending_lines out pattern files)
  set(found "")
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "${pattern}")
    foreach(line ${lines})
      if(line MATCHES "^[ \t]*(//|/\\*|\\*)")
        continue()
      endif()
      string(STRIP "${line}" shown)
      string(APPEND found "\n  ${file}: ${shown}")
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Every statement of `files` that matches `pattern`, as "\n  <file>: <statement>" into `out`. A statement is the
# text between two of ";", "{" and "}" once comment lines are dropped, a preprocessor line ends as a statement does,
# and every run of white space is one space, so a pattern written with " ?" where white space may stand also matches
# across line breaks.
function(offending_statements out pattern files)
  set(found "")
  foreach(file ${files})
    file(READ ${SOURCE_DIR}/${file} text)
    string(REGEX REPLACE "\n[ \t]*(//|/\\*|\\*)[^\n]*" "" text "\n${text}")
    string(REGEX REPLACE "(\n[ \t]*#[^\n]*)" "\\1;" text "${text}")
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
    set(hit "?")
    while(NOT hit STREQUAL "")
      string(REGEX MATCH "[^;{}]*(${pattern})[^;{}]*;?" hit "${text}")
      if(NOT hit STREQUAL "")
        string(FIND "${text}" "${hit}" at)
        string(LENGTH "${hit}" length)
        math(EXPR rest "${at} + ${length}")
        string(SUBSTRING "${text}" ${rest} -1 text)
        string(STRIP "${hit}" shown)
        string(APPEND found "\n  ${file}: ${shown}")
      endif()
    endwhile()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sql_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/core/*.cpp ${SOURCE_DIR}/core/*.hpp
     ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.c ${SOURCE_DIR}/bridge/*.cpp ${SOURCE_DIR}/bridge/*.hpp
     ${SOURCE_DIR}/bridge/*.h ${SOURCE_DIR}/bridge/*.c)
list(FILTER sql_files EXCLUDE REGEX "^core/catalog/")
offending_statements(sql_problems "${sql_pattern}" "${sql_files}")

# Nor does a connection leave it: above the catalog, code asks a catalog reader or writer object (or the ingest's
# catalog session) by name, and never holds, opens or passes on a connection itself, whether the SQL wrapper's
# Connection, a pooled one, or the one inside a session.
set(connection_pattern "sqlite:: ?Connection([^A-Za-z0-9_]|$)|PooledCatalogConnection|open_[a-z_]*catalog_connection")
string(APPEND connection_pattern "[a-z_]* ?\\(|(\\.|->) ?conn ?(\\.|->)|(\\.|->) ?connection ?\\( ?\\)")
offending_statements(connection_problems "${connection_pattern}" "${sql_files}")

# Which drive holds a folder, and the making of every root, are the engine's: the bridge only translates requests,
# so nothing in bridge/ makes a folder, by a system call, the standard library, or the engine's own makers.
set(folder_pattern "(^|[^A-Za-z0-9_])(mkdir|mkdirat|create_directory|create_directories)[ \t]*\\(")
string(APPEND folder_pattern "|(make_durable_folders|make_durable_folders_beneath|make_folders|make_root_and_record_drive)")
string(APPEND folder_pattern "[ \t]*\\(|make_backup_root_and_record_drive[ \t]*\\(")
file(GLOB_RECURSE bridge_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/bridge/*.cpp ${SOURCE_DIR}/bridge/*.hpp
     ${SOURCE_DIR}/bridge/*.h ${SOURCE_DIR}/bridge/*.c)
offending_lines(folder_problems "${folder_pattern}" "${bridge_files}")

if(problems OR connection_problems OR sql_problems OR folder_problems)
  set(text "")
  if(problems)
    list(JOIN problems "\n  " climbs)
    string(APPEND text "includes that climb a floor:\n  ${climbs}\n")
  endif()
  if(connection_problems)
    string(APPEND text "catalog connections outside core/catalog:${connection_problems}\n")
  endif()
  if(sql_problems)
    string(APPEND text "SQL outside core/catalog:${sql_problems}\n")
  endif()
  if(folder_problems)
    string(APPEND text "folders made in bridge/:${folder_problems}\n")
  endif()
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "every engine include looks down, the catalog's SQL and connections stay in core/catalog, and the bridge "
               "makes no folder")
