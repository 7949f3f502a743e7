# quillow_windows_text(OUTPUT INPUT...): a build rule that writes OUTPUT from
# the INPUTs as Windows text (cmake/windows_text.cmake), for the files that
# travel with quillow.exe.
function(quillow_windows_text output)
  set(script ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ARGN}" -DOUTPUT=${output} -P ${script}
    DEPENDS ${ARGN} ${script} VERBATIM)
endfunction()
