# Warnings are errors on every compiler we build with.
add_library(tarvik_warnings INTERFACE)
if(MSVC)
  target_compile_options(tarvik_warnings INTERFACE /W4 /WX /permissive-)
else()
  target_compile_options(
    tarvik_warnings
    INTERFACE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wsign-conversion
              -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
              -Wcast-qual -Wformat=2)
endif()
