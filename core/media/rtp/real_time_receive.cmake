# The receive path of a sound stream runs in the sound threads' real-time class.
target_link_libraries(halvero_rtp PRIVATE halvero_platform_audio)
