# What the Windows cross-build needs that Debian's mingw-w64 does not bring itself: nlohmann-json's
# headers and stb's (taken from the host without the rest of /usr/include), the import library of
# the simulator's XPLM_64.dll made from our own list of the functions the plug-in calls, and the
# system's OpenGL.

set(STOPLUME_HOST_INCLUDE "/usr/include" CACHE PATH "Where the host's nlohmann/ and stb/ headers are")
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(dir nlohmann stb)
  if(NOT EXISTS "${host_headers}/${dir}")
    file(CREATE_LINK "${STOPLUME_HOST_INCLUDE}/${dir}" "${host_headers}/${dir}" SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS "${host_headers}/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json.hpp not found under ${STOPLUME_HOST_INCLUDE}: run scripts/deps")
endif()
add_library(nlohmann_json INTERFACE)
# only the linked folders are reachable through this path, not the rest of the host's headers
target_include_directories(nlohmann_json SYSTEM INTERFACE "${host_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
add_library(stb_headers INTERFACE)
target_include_directories(stb_headers SYSTEM INTERFACE "${host_headers}")

# The import library of XPLM_64.dll: the simulator supplies the functions when it loads the plug-in.
set(xplm_def "${CMAKE_SOURCE_DIR}/cmake/XPLM_64.def")
set(xplm_implib "${CMAKE_BINARY_DIR}/libXPLM_64.a")
add_custom_command(OUTPUT "${xplm_implib}"
  COMMAND ${CMAKE_DLLTOOL} -d "${xplm_def}" -l "${xplm_implib}" -D XPLM_64.dll
  DEPENDS "${xplm_def}" VERBATIM)
add_custom_target(xplm_implib DEPENDS "${xplm_implib}")
add_library(xplm_import INTERFACE)
add_dependencies(xplm_import xplm_implib)
target_link_libraries(xplm_import INTERFACE "${xplm_implib}")

add_library(OpenGL::GL INTERFACE IMPORTED)
set_target_properties(OpenGL::GL PROPERTIES INTERFACE_LINK_LIBRARIES opengl32)
