# cmake -DBUILD=<build folder> -DWORK=<scratch folder> -P CheckPackage.cmake
# Installs the build into a scratch prefix and makes the Debian package, and
# checks that both hold the program, its desktop entry and its icons.
set(_expected
    bin/tarvik bin/tarvik-simbus share/applications/tarvik.desktop
    share/icons/hicolor/16x16/apps/tarvik.png share/icons/hicolor/32x32/apps/tarvik.png
    share/icons/hicolor/48x48/apps/tarvik.png)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE _result OUTPUT_QUIET)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${_result}")
endif()
foreach(_file IN LISTS _expected)
  if(NOT EXISTS "${WORK}/prefix/${_file}")
    message(FATAL_ERROR "not installed: ${_file}")
  endif()
endforeach()
file(READ "${WORK}/prefix/share/applications/tarvik.desktop" _entry)
foreach(_line "Exec=tarvik" "Icon=tarvik" "Type=Application")
  string(FIND "${_entry}" "${_line}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${_line}")
  endif()
endforeach()

find_program(_dpkg_deb dpkg-deb)
if(NOT _dpkg_deb)
  message(STATUS "dpkg-deb not found: the package is not checked")
  return()
endif()
execute_process(COMMAND cpack -G DEB -B "${WORK}/package" --config "${BUILD}/CPackConfig.cmake"
                RESULT_VARIABLE _result OUTPUT_QUIET)
file(GLOB _debs "${WORK}/package/*.deb")
if(NOT _result EQUAL 0 OR NOT _debs)
  message(FATAL_ERROR "cpack made no package: ${_result}")
endif()
list(GET _debs 0 _deb)
execute_process(COMMAND "${_dpkg_deb}" --contents "${_deb}" OUTPUT_VARIABLE _contents)
foreach(_file IN LISTS _expected)
  string(FIND "${_contents}" "./usr/${_file}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "not in the package: /usr/${_file}")
  endif()
endforeach()
execute_process(COMMAND "${_dpkg_deb}" --field "${_deb}" Depends OUTPUT_VARIABLE _depends)
string(FIND "${_depends}" "libqt6widgets6" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "the package does not depend on Qt: ${_depends}")
endif()
file(REMOVE_RECURSE "${WORK}")
