# cmake -DPROGRAM=<tarvik> -P CheckRegistrationSwitches.cmake
# The registration switches open no window: with no display to open one on,
# the program still ends at once with the documented exit code and line.
foreach(_case "-RegServer|RegServer" "/unregserver|UnregServer"
              "-x /UNREGSERVER -RegServer|UnregServer")
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _arguments)
  list(GET _case 1 _keyword)
  separate_arguments(_arguments UNIX_COMMAND "${_arguments}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb
            "${PROGRAM}" ${_arguments} RESULT_VARIABLE _result ERROR_VARIABLE _error TIMEOUT 30)
  if(NOT _result EQUAL 1)
    message(FATAL_ERROR "${_arguments}: exit code ${_result}, expected 1 (${_error})")
  endif()
  string(FIND "${_error}" "${_keyword} is only available on Windows" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${_arguments}: unexpected message: ${_error}")
  endif()
endforeach()
