# Threads, locks, the clock and libavcodec's lock are shared with the video engine.
target_link_libraries(halvero_audio PUBLIC halvero_media_common)
