# The shipped adapters of the media engines.
target_link_libraries(halvero_api PUBLIC halvero_media_adapters)
