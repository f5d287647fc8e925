# fx_run(<out> COMMAND...), for the project's cmake -P scripts: runs the
# command; an exit status other than 0 stops the script, naming the command,
# its status and what it printed. <out> takes its standard output.
function(fx_run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: exit status ${rc}\n${text}${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
