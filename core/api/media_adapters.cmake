# The shipped adapters of the media engines. They implement the facade's adapter
# interfaces, which use the C interface's types (window handle, stream callback).
target_link_libraries(halvero_api PUBLIC halvero_media_adapters)
target_include_directories(halvero_media_adapters PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include ${generated_include})
