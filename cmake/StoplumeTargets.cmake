# Settings shared by every target of ours, applied per target (never globally).

# AddressSanitizer + UndefinedBehaviorSanitizer for a second build folder (scripts/test builds
# build-asan with it). Every target of ours links `stoplume_sanitize`, which carries nothing
# when the option is off. Any undefined behaviour stops the program, as a memory error does;
# float-to-integer conversions out of range count too (not part of "undefined").
option(STOPLUME_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
add_library(stoplume_sanitize INTERFACE)
if(STOPLUME_SANITIZE)
  target_compile_options(stoplume_sanitize INTERFACE
    -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(stoplume_sanitize INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

function(stoplume_target_settings tgt)
  target_compile_options(${tgt} PRIVATE -Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden)
  if(STOPLUME_WERROR)
    target_compile_options(${tgt} PRIVATE -Werror)
  endif()
  target_link_libraries(${tgt} PRIVATE stoplume_sanitize)
  if(WIN32)
    target_compile_definitions(${tgt} PRIVATE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 _USE_MATH_DEFINES)
  endif()
endfunction()
