# CrashMail II at the boss node tosses the packets the real mirlet program's
# scan writes.
mirlet_test(crashmail_scan_tests crashmail_scan_test.cc)
if(MIRLET_BUILD_TESTS)
  target_link_libraries(crashmail_scan_tests PRIVATE mirlet_msgbase)
  add_dependencies(crashmail_scan_tests mirlet)
  target_compile_definitions(crashmail_scan_tests PRIVATE MIRLET_BINARY="$<TARGET_FILE:mirlet>")
endif()
