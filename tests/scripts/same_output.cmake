# Runs TOOL (through EMULATOR when cross-compiled) in WORKDIR and fails unless
# it exits 0 and prints exactly the file EXPECTED, carriage returns aside.
execute_process(COMMAND ${EMULATOR} ${TOOL}
                WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${TOOL}: exit status ${rc}\n${err}")
endif()
string(REPLACE "\r" "" out "${out}")
file(READ ${EXPECTED} expected)
string(REPLACE "\r" "" expected "${expected}")
if(NOT out STREQUAL expected)
  get_filename_component(name ${EXPECTED} NAME)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.printed "${out}")
  message(FATAL_ERROR "${EXPECTED} differs from what ${TOOL} prints now "
                      "(written to ${CMAKE_CURRENT_BINARY_DIR}/${name}.printed); regenerate it "
                      "with: fxinterface > docs/interface.md")
endif()
