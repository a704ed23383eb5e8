# Shows that check_layers.cmake fails where it must: it is run over small planted trees, each with
# one include against the rules, and must fail naming that file and rule; a planted tree with only
# legal includes must pass, so that a failure is not the check's own breakage.
# Run as: cmake -DWORK=<scratch folder> -DCHECK=<check_layers.cmake> -P check_layers_planted.cmake
file(REMOVE_RECURSE "${WORK}")

# plant(case file text): one file of a planted tree (every tree has a legal core header too).
function(plant case file text)
  file(WRITE "${WORK}/${case}/core/log.h" "#pragma once\n")
  file(WRITE "${WORK}/${case}/${file}" "${text}")
endfunction()

plant(legal net/worker.cpp "#include \"core/log.h\"\n#include <curl/curl.h>\n")
plant(sdk_angle net/worker.cpp "#include \"core/log.h\"\n#include <XPLMGraphics.h>\n")
plant(sdk_quoted net/slots.h "#pragma once\n  #  include \"XPLMInstance.h\"\n")
plant(upward net/worker.cpp "#include \"scene/apply_net.h\"\n")
plant(sideways scene/apply_net.cpp "#include \"ftg/session.h\"\n")
plant(net_lights net/records.h "#pragma once\n#include \"lights/hold.h\"\n")

# expect(case pattern): the check over the planted tree fails (or, with pattern "", passes) and
# says pattern.
function(expect case pattern)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSRC=${WORK}/${case} -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(pattern STREQUAL "")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "planted tree '${case}': the check failed on legal includes:\n${err}")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "planted tree '${case}': the check passed; it must fail")
  elseif(NOT err MATCHES "${pattern}")
    message(SEND_ERROR "planted tree '${case}': the check failed without saying '${pattern}':\n${err}")
  endif()
endfunction()

expect(legal "")
expect(sdk_angle "src/net/worker.cpp: the network layer may not include an SDK header")
expect(sdk_quoted "src/net/slots.h: the network layer may not include an SDK header")
expect(upward "src/net/worker.cpp: 'net' may not include \"scene/...\"")
expect(sideways "src/scene/apply_net.cpp: 'scene' may not include \"ftg/...\"")
expect(net_lights "src/net/records.h: 'net' may not include \"lights/...\"")
file(REMOVE_RECURSE "${WORK}")
