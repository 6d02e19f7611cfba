# TARVIK_SANITIZE: "address;undefined" or "thread"; applied to every target.
set(TARVIK_SANITIZE "" CACHE STRING "Sanitizers to build with (address;undefined or thread)")
if(TARVIK_SANITIZE)
  list(JOIN TARVIK_SANITIZE "," _tarvik_san)
  add_compile_options(-fsanitize=${_tarvik_san} -fno-omit-frame-pointer -fno-sanitize-recover=all
                      -g)
  add_link_options(-fsanitize=${_tarvik_san})
endif()

# The fuzz build: every target carries coverage for libFuzzer and the address
# and undefined-behaviour checks, so a fault deep in the core stops the run.
# Only the fuzz targets link the fuzzer's main (tests/fuzz).
if(TARVIK_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
