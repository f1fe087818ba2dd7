# The test files (tests/<name>.cpp) built and run for Windows: those of the
# folders the Windows build has so far (base, wire, platform, decode, fusion,
# publish, sim) whose every call the Windows build provides.
set(KELO_WINDOWS_TEST_FILES
  cipher_crc_test
  udp_classification_test
  wire_air_sample_test
  math_test
  fusion_air_driver_test
  fusion_filter_test
  fusion_math_test
  fusion_optical_test
  decode_buttons_test
  decode_first_gen_fields_test
  sim_air_head_kit_test
  sim_frame_encoder_test
  sim_version_responder_test
  zmq_messages_test
)
