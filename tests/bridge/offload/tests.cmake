# The C interface compiled into the test itself, over the engine's static libraries: the same entry points as the
# shared library, in-process, so the engine's platform doubles (tests/support) reach the sessions it runs.
target_sources(test_bridge_offload PRIVATE ${PROJECT_SOURCE_DIR}/bridge/src/exports.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/bridge/src/exports.cpp TARGET_DIRECTORY test_bridge_offload
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
target_link_libraries(test_bridge_offload PRIVATE quivane_bridge_impl)
