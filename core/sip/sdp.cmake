# The SDP side keys SRTP through StreamFlow's helpers.
if(TARGET halvero_rtp)
  target_link_libraries(halvero_sip PUBLIC halvero_rtp)
endif()
