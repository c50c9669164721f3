# Reads the includes of every engine source and fails, naming the file and the include, when a floor includes one
# above it (the order is the one core/CMakeLists.txt builds).
add_test(NAME EngineFloors.NoFloorIncludesAHigherOne
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DFLOORS=${QUIVANE_CORE_FLOORS}"
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_floors.cmake)
