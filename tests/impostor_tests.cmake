# Files that export both entry points but hand over broken identification
# data: each is refused with what is wrong, before anything broken is
# followed or called.
function(fx_impostor_test flaw number expect)
  set(target impostor_${flaw})
  fx_test_library(${target} impostors impostor/impostor.cpp FX_IMPOSTOR_FLAW=${number})
  fx_tool_test(impostor_${flaw} 3 "impostor_${flaw}${FX_LIB_SUFFIX}'?: ${expect}"
               describe impostors/impostor_${flaw}${FX_LIB_SUFFIX})
endfunction()
fx_impostor_test(marker 0 "what mcn_main returned is no image information block")
fx_impostor_test(magic 1 "the image information block has the wrong magic number")
fx_impostor_test(outside 2 "mcn_main returned an address outside the library")
fx_impostor_test(no_desc 3 "its image information names no module descriptor")
fx_impostor_test(interface 4 "its module descriptor has an unknown interface")
fx_impostor_test(no_dispatch 5 "its module descriptor names no dispatcher")
