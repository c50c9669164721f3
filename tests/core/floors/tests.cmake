# Reads the includes of every engine source and fails, naming the file and the include, when a floor includes one
# above it (the order is the one core/CMakeLists.txt builds), when SQL is run outside core/catalog, or when the
# bridge makes a folder.
add_test(NAME EngineFloors.NoFloorIncludesAHigherOne
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DFLOORS=${QUIVANE_CORE_FLOORS}"
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_floors.cmake)

# The same check over a small tree whose offload headers run statements themselves, one of them laid out over lines:
# each statement is named, and the catalog's own statements are not.
add_test(NAME EngineFloors.RefusesSqlOutsideTheCatalog
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/sql_outside_catalog "-DFLOORS=catalog;offload"
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_floors.cmake)
set_tests_properties(EngineFloors.RefusesSqlOutsideTheCatalog PROPERTIES
  PASS_REGULAR_EXPRESSION
  "SQL outside core/catalog:\n *core/offload/pass.hpp: if \\(auto r = db\\.query_int64[^\n]*\n *core/offload/pass.hpp: auto transaction = quivane::sqlite::Transaction::begin\\(db\\);\n *core/offload/split.hpp: auto transaction = quivane::sqlite:: Transaction::begin\\(db\\);\n *core/offload/split.hpp: if \\(auto found = db\\.query_exists \\([^\n]*\n *\n"
  FAIL_REGULAR_EXPRESSION "core/catalog/records")

# The same check over a small tree whose bridge makes a folder itself: each of its three lines is named, and neither
# the comment nor the engine's own making is.
add_test(NAME EngineFloors.RefusesFoldersMadeInTheBridge
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/folders_made_in_bridge "-DFLOORS=offload"
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_floors.cmake)
set_tests_properties(EngineFloors.RefusesFoldersMadeInTheBridge PROPERTIES
  PASS_REGULAR_EXPRESSION
  "folders made in bridge/:\n *bridge/src/options.hpp: if \\(::mkdir\\([^\n]*\n *bridge/src/options.hpp: std::filesystem::create_directories\\(root\\);\n *bridge/src/options.hpp: return quivane::make_root_and_record_drive[^\n]*\n *\n"
  FAIL_REGULAR_EXPRESSION "A comment|core/offload")

# The same check over a small tree whose offload and bridge hold catalog connections themselves, one of them handed on
# over several lines: each statement is named, and neither the catalog's own objects, a comment, nor a call asking a
# catalog reader is.
add_test(NAME EngineFloors.RefusesConnectionsOutsideTheCatalog
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/connections_outside_catalog
                 "-DFLOORS=catalog;offload" -P ${CMAKE_CURRENT_LIST_DIR}/check_floors.cmake)
set_tests_properties(EngineFloors.RefusesConnectionsOutsideTheCatalog PROPERTIES
  PASS_REGULAR_EXPRESSION
  "catalog connections outside core/catalog:\n *bridge/src/commands.hpp: inline void run\\(quivane::sqlite:: Connection\\* db\\)\n *core/offload/marker.hpp: inline quivane::Status marker\\(quivane::PooledCatalogConnection& pooled, CatalogDb& catalog\\)\n *core/offload/marker.hpp: return record_marker\\(catalog \\.conn \\.connection\\(\\), catalog\\.card_id\\);\n *core/offload/status.hpp: auto conn = quivane::open_ready_catalog_connection\\(path\\);\n *core/offload/status.hpp: quivane::sqlite::Connection& db = conn->connection\\(\\);\n *\n"
  FAIL_REGULAR_EXPRESSION "core/catalog/readers|reader\\.cards|in a comment|SQL outside")
