# Settings shared by every target of ours, applied per target (never globally).
function(stoplume_target_settings tgt)
  target_compile_options(${tgt} PRIVATE -Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden)
  if(STOPLUME_WERROR)
    target_compile_options(${tgt} PRIVATE -Werror)
  endif()
endfunction()
