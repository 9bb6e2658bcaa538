# The video adapter drives the video engine and the video RTP channels.
target_link_libraries(halvero_media_adapters PUBLIC halvero_video)
