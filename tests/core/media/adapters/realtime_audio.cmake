# The audio path in real time, seen from outside: a host on libhalverocore.so alone, with
# the machine's sound (or none, or a private PulseAudio daemon), calling sipp far ends in
# a network namespace whose RTP the test sends and receives itself. All carry the label
# "realtime" and names starting "realtime_" (ctest -L realtime, ctest -R realtime_).
# They need root for the namespace and are skipped elsewhere.
function(halvero_add_realtime_audio_test name)
  cmake_parse_arguments(R "" "TIMEOUT" "LABELS;LIBS" ${ARGN})
  halvero_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS halverocore halvero_test_support ${R_LIBS}
    LABELS realtime ${R_LABELS}
    TIMEOUT ${R_TIMEOUT}
    # libpulse's own atomics are not seen by the thread sanitizer.
    ENV "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/platform/audio/pulse_tsan.supp")
  # They judge timing: run beside the rest of the suite they would judge the other tests'
  # load as much as the core (their busy cases load the machine themselves).
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:halvero_api,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} PRIVATE HALVERO_MEDIA_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")
endfunction()

# No sound server: 50 packets a second from the microphone and from a WAV file.
halvero_add_realtime_audio_test(realtime_pacing_test LABELS unit TIMEOUT 120)

# Two calls in a conference: the delay from one to the other holds, no gaps.
halvero_add_realtime_audio_test(realtime_conference_test LABELS unit slow TIMEOUT 180)

# The echo canceller on a private PulseAudio daemon, idle and with every core busy.
halvero_add_realtime_audio_test(realtime_echo_test LABELS unit slow TIMEOUT 300
  LIBS halvero_platform_audio)

# A steady tone through each direction of a call on a private PulseAudio daemon for a
# minute, idle and with two spinning processes per core: no block lost, repeated or silenced.
# Each direction is an entry of its own.
halvero_add_realtime_audio_test(realtime_tone_test LABELS unit slow TIMEOUT 600
  LIBS halvero_platform_audio)
set_tests_properties(realtime_tone_test PROPERTIES ENVIRONMENT_MODIFICATION "GTEST_FILTER=set:*Microphone*")
add_test(NAME realtime_tone_speaker_test COMMAND realtime_tone_test --gtest_filter=*Speaker*)
set_tests_properties(realtime_tone_speaker_test PROPERTIES LABELS "realtime;unit;slow" RUN_SERIAL TRUE TIMEOUT 600)

# The same tone both ways through one call on the engine's other sound paths for a minute
# each, idle and busy: the ALSA PCM family on ALSA's pulse plugin (a private daemon only
# the plugin reaches), and no sound server with no device (the steady-clock pacer), a WAV
# file for the microphone and the host's stream callback for the speaker. Each case's call
# carries both directions, judged apart.
halvero_add_realtime_audio_test(realtime_tone_paths_test LABELS unit slow TIMEOUT 480
  LIBS halvero_platform_audio)

# The judge of the tone tests, on signals with known faults.
halvero_add_test(NAME tone_continuity_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tone_continuity_test.cpp
  LIBS halvero_test_support LABELS unit)

# A sound card 0.3 % fast and one 0.3 % slow, a minute's call each at once, against sipp
# and the test's own far end: every block of each direction whole, no click, the delay
# held. The real engine on fake devices, so the C functions are linked in statically.
# A failure's figures say how late packets reached the engine.
halvero_add_test(NAME realtime_skewed_clock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/realtime_skewed_clock_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
  LIBS halvero_api halvero_test_support LABELS "realtime;unit;slow;threads" TIMEOUT 240)
set_tests_properties(realtime_skewed_clock_test PROPERTIES RUN_SERIAL TRUE)
target_compile_definitions(realtime_skewed_clock_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios"
  HALVERO_MEDIA_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")
