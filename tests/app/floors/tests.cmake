# Reads the includes of every application source and fails, naming the file and the include, when a folder of app/
# includes one above it in the written order (QUIVANE_APP_FLOORS, app/CMakeLists.txt) or anything of the engine.
if(DEFINED QUIVANE_APP_FLOORS)
  add_test(NAME AppFloors.NoFolderIncludesAHigherOne
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DFLOORS=${QUIVANE_APP_FLOORS}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_floors.cmake)
endif()
