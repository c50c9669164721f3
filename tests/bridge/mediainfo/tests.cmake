# These tests reach the bridge's internals, which the shared library does not export.
target_link_libraries(test_bridge_mediainfo PRIVATE quivane_bridge_impl)
