# The engine's devices come from the platform's sound layer.
target_link_libraries(halvero_audio PUBLIC halvero_platform_audio)
