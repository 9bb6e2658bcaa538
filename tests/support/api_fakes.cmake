# The core facade's fakes (agent, media adapters, event sink) need the facade's headers.
if(TARGET halvero_test_support AND TARGET halvero_api)
  target_link_libraries(halvero_test_support PUBLIC halvero_api)
endif()
