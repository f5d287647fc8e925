# fx_audit --carried audits what an image claims: LIBRARY carries GUARD_CF,
# so a copy whose guard table lost an address fails on guard_table.
#   AUDIT, EMULATOR, LIBRARY, WORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
set(copy ${WORKDIR}/short_table.dll)
execute_process(COMMAND ${EMULATOR} ${AUDIT} --without guard_table ${LIBRARY} ${copy}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot take an address off the guard table: ${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${AUDIT} --carried ${copy} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out)
if(NOT rc EQUAL 1 OR NOT out MATCHES "MISSING  guard_table" OR NOT out MATCHES "ok       guard_cf")
  message(FATAL_ERROR "--carried on a guard table short of an address: status ${rc}\n${out}")
endif()
file(REMOVE_RECURSE ${WORKDIR})
