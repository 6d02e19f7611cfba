# TARVIK_SANITIZE: "address;undefined" or "thread"; applied to every target.
set(TARVIK_SANITIZE "" CACHE STRING "Sanitizers to build with (address;undefined or thread)")
if(TARVIK_SANITIZE)
  list(JOIN TARVIK_SANITIZE "," _tarvik_san)
  add_compile_options(-fsanitize=${_tarvik_san} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=${_tarvik_san})
endif()
