# The engine's threads and locks, its windows and camera sources.
target_link_libraries(halvero_video PUBLIC halvero_media_common halvero_platform_video)
