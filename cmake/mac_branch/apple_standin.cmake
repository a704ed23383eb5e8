# A stand-in for a Mac's toolchain: the Darwin platform (so APPLE is set) with no compiler run at
# all; the compiler is /usr/bin/false, so that anything that tried to compile would fail.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_OSX_SYSROOT "${CMAKE_CURRENT_LIST_DIR}")
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER /usr/bin/false)
  set(CMAKE_${lang}_COMPILER_ID AppleClang)
  set(CMAKE_${lang}_COMPILER_ID_RUN TRUE)
  set(CMAKE_${lang}_COMPILER_FORCED TRUE)
  set(CMAKE_${lang}_COMPILER_WORKS TRUE)
endforeach()
