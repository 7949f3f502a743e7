# ASan + UBSan for the whole build when QUILLOW_SANITIZE is on, and also for a
# fuzzing build, where every library gets libFuzzer's coverage feedback too.
if(QUILLOW_SANITIZE OR QUILLOW_BUILD_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUILLOW_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
