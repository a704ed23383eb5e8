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

# The fuzz build (clang only; scripts/fuzz and scripts/test-fuzz-regress build it in its own folder):
# every library of ours gets libFuzzer's coverage hooks and the same sanitizers, and the targets
# under fuzz/ link libFuzzer itself.
option(STOPLUME_FUZZ "Build the libFuzzer targets under fuzz/ (clang)" OFF)
if(STOPLUME_FUZZ)
  if(STOPLUME_SANITIZE)
    message(FATAL_ERROR "STOPLUME_FUZZ carries its own sanitizers: leave STOPLUME_SANITIZE off")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "STOPLUME_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  target_compile_options(stoplume_sanitize INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(stoplume_sanitize INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

# What every program of ours (not its libraries) links: the sanitizers and, where AddressSanitizer
# is in, the runtime's defaults of sanitizer_defaults.cpp, which only a program may define.
add_library(stoplume_sanitize_program INTERFACE)
target_link_libraries(stoplume_sanitize_program INTERFACE stoplume_sanitize)
if(STOPLUME_SANITIZE OR STOPLUME_FUZZ)
  target_sources(stoplume_sanitize_program INTERFACE "${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp")
endif()

# ThreadSanitizer for a third build folder (scripts/test-tsan builds only the programs that run
# threads there).
option(STOPLUME_TSAN "Build with ThreadSanitizer" OFF)
if(STOPLUME_TSAN)
  if(STOPLUME_SANITIZE OR STOPLUME_FUZZ)
    message(FATAL_ERROR "STOPLUME_TSAN cannot be combined with the other sanitizer builds")
  endif()
  target_compile_options(stoplume_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(stoplume_sanitize INTERFACE -fsanitize=thread)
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
