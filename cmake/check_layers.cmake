# Fails when a file under src/ includes a header of a folder its own layer does not build on, or
# when a file of the network layer includes a header of the simulator's SDK: the network thread
# never calls the simulator (its library is built without the SDK's include folder too, so that an
# SDK header reached through another header fails to compile there).
# Run as: cmake -DSRC=<src folder> -P check_layers.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
# What each folder builds on, as src/CMakeLists.txt links them: core <- scenery, lights;
# scenery <- net; net, lights <- ftg, scene <- ui <- plugin. Folders of one rank (scenery, lights;
# ftg, scene) do not include each other, and net does not include lights.
set(below_core "")
set(below_scenery core)
set(below_lights core)
set(below_net core scenery)
set(below_ftg core scenery lights net)
set(below_scene core scenery lights net)
set(below_ui core scenery lights net ftg scene)
set(below_plugin core scenery lights net ftg scene ui)

file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
set(bad 0)
foreach(f IN LISTS files)
  string(REGEX MATCH "^[^/]+" own "${f}")
  if(NOT DEFINED below_${own})
    message(SEND_ERROR "src/${f}: folder '${own}' has no place in the layer table")
    math(EXPR bad "${bad} + 1")
    continue()
  endif()
  if(own STREQUAL "net")
    file(STRINGS "${SRC}/${f}" sdk REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?(XPLM|XPWidget|XPStandardWidgets|XPUIGraphics)")
    foreach(line IN LISTS sdk)
      message(SEND_ERROR "src/${f}: the network layer may not include an SDK header (${line})")
      math(EXPR bad "${bad} + 1")
    endforeach()
  endif()
  file(STRINGS "${SRC}/${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" dep "${line}")
    if(dep STREQUAL own)
      continue()
    endif()
    if(NOT dep IN_LIST below_${own})
      message(SEND_ERROR "src/${f}: '${own}' may not include \"${dep}/...\" (${line})")
      math(EXPR bad "${bad} + 1")
    endif()
  endforeach()
endforeach()
if(bad GREATER 0)
  message(FATAL_ERROR "${bad} include(s) against the layer order core <- scenery, lights; scenery <- net; "
                      "net, lights <- ftg, scene <- ui <- plugin (or of an SDK header in net)")
endif()
list(LENGTH files n)
message(STATUS "layer order kept by ${n} files under src/")
