# The plug-in file per platform, and the macOS build's defaults. Included before project(), because
# CMake reads the macOS architectures and deployment target when it enables the languages.

# macOS: one universal mac_x64/Stoplume.xpl (X-Plane 12 loads arm64 plug-ins natively on Apple
# Silicon and x86_64 ones on Intel Macs). Cache entries, so that a Mac user can still build one
# architecture (-DCMAKE_OSX_ARCHITECTURES=arm64); the other platforms ignore them.
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "macOS: the plug-in's architectures")
# macOS 11 is the first with arm64; X-Plane 12 itself needs at least that.
set(CMAKE_OSX_DEPLOYMENT_TARGET "11.0" CACHE STRING "macOS: the oldest system the plug-in loads on")

# <platform folder>/Stoplume.xpl with only the five entry points exported; the SDK's functions stay
# undefined and are supplied by the simulator when it loads the file.
function(stoplume_plugin_file target)
  set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".xpl"
    OUTPUT_NAME "Stoplume")
  if(WIN32)
    # A DLL that needs nothing but XPLM_64.dll and the system's own: the C++ runtime, libgcc and
    # winpthread linked in. The entry points are its only dllexport, so nothing else is exported.
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/win_x64")
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(APPLE)
    # No framework is linked: the simulator resolves the SDK's functions at load time.
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/mac_x64"
      LINK_DEPENDS "${here}/exports_mac.txt")
    target_link_options(${target} PRIVATE
      "-Wl,-exported_symbols_list,${here}/exports_mac.txt"
      "-undefined" "dynamic_lookup")
  else()
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lin_x64"
      LINK_DEPENDS "${here}/exports.map")
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${here}/exports.map"
      "-Wl,--exclude-libs,ALL"
      "-Wl,--as-needed")
    # The C++ runtime linked in: a user's distribution may carry an older libstdc++ than the build
    # machine's. The export list keeps the copy private, so it cannot clash with the simulator's or
    # another plug-in's. libgcc's unwinder stays the system's libgcc_s (it needs nothing newer
    # than GCC 4.2's, which every Linux system has): a private copy of it cannot unwind an
    # exception the system's unwinder raised through the plug-in's frames, and stops the process.
    # --gc-sections leaves out the parts of the runtime the plug-in never calls, which would ask
    # more of the user's C library (std::random_device wants glibc 2.36). The sanitizer builds keep
    # the shared runtime, whose operator new and delete their runtimes replace to check every
    # allocation.
    if(NOT (STOPLUME_SANITIZE OR STOPLUME_TSAN OR STOPLUME_FUZZ))
      target_link_options(${target} PRIVATE -static-libstdc++ "-Wl,--gc-sections")
    endif()
  endif()
endfunction()
