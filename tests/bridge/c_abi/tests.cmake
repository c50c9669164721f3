# The C interface as a C program sees it: the public header compiled as C, linked against the shared library.
add_executable(test_bridge_c_abi ${CMAKE_CURRENT_LIST_DIR}/c_abi_test.c)
target_link_libraries(test_bridge_c_abi PRIVATE quivane_bridge)
add_test(NAME bridge_c_abi COMMAND test_bridge_c_abi)
set_tests_properties(bridge_c_abi PROPERTIES ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/c_abi_home")

# The shared library exports the twenty-two qv_* entry points and nothing else.
add_test(NAME bridge_exports_only_qv
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:quivane_bridge> -DNM=${CMAKE_NM}
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
