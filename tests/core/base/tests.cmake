# The project's version as CMake holds it, for the test that holds it equal to the engine's constant.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/version_test.cpp PROPERTIES
                            COMPILE_DEFINITIONS QUIVANE_PROJECT_VERSION="${PROJECT_VERSION}")
