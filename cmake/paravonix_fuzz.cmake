# Flags of the fuzz build: every module is compiled with libFuzzer's coverage hooks and ASan + UBSan, and any
# undefined behaviour ends the run like a crash.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PARAVONIX_FUZZ needs clang (scripts/fuzz.sh configures it)")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  # clang 14 and 15 lack conditionally trivial special members, which libstdc++'s <expected> needs.
  message(FATAL_ERROR "PARAVONIX_FUZZ needs clang 16 or later (Debian package clang-16)")
endif()
set(PARAVONIX_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(PARAVONIX_BUILD_BENCH OFF CACHE BOOL "" FORCE)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only
                    # libstdc++ 12 offers <expected> only above this value, which clang 16 supports but does not
                    # announce yet.
                    $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
add_link_options(-fsanitize=address,undefined)
