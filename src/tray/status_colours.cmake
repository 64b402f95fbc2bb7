# Writes the status colour table as a C++ header:
#   cmake -DINPUT=status-colours.json -DOUTPUT=status_colours.h -P status_colours.cmake
# The panel imports the same JSON file, so the dot and the lamp cannot disagree.
file(READ "${INPUT}" text)
string(JSON count LENGTH "${text}")
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no colours")
endif()
math(EXPR last "${count} - 1")
set(rows "")
set(fallback "")
foreach(i RANGE 0 ${last})
  string(JSON key MEMBER "${text}" ${i})
  string(JSON hex GET "${text}" "${key}")
  # Keys become C++ string literals, so only plain names get through.
  if(NOT key MATCHES "^[a-z0-9_-]+$")
    message(FATAL_ERROR "${INPUT}: bad status key '${key}'")
  endif()
  if(NOT hex MATCHES "^#([0-9a-fA-F][0-9a-fA-F])([0-9a-fA-F][0-9a-fA-F])([0-9a-fA-F][0-9a-fA-F])$")
    message(FATAL_ERROR "${INPUT}: colour of '${key}' is not #rrggbb: '${hex}'")
  endif()
  math(EXPR r "0x${CMAKE_MATCH_1}")
  math(EXPR g "0x${CMAKE_MATCH_2}")
  math(EXPR b "0x${CMAKE_MATCH_3}")
  string(APPEND rows "    {\"${key}\", ${r}, ${g}, ${b}},\n")
  if(key STREQUAL "offline")
    set(fallback "{\"offline\", ${r}, ${g}, ${b}}")
  endif()
endforeach()
if(fallback STREQUAL "")
  message(FATAL_ERROR "${INPUT}: 'offline' is missing; it is the colour of every other key")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from src/tray/status-colours.json at build time; edit that file instead.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace tvl {

struct StatusColour {
  std::string_view key;
  uint8_t r, g, b;
};

inline constexpr std::array<StatusColour, ${count}> kStatusColours = {{
${rows}}};

// Any key not in the table, \"offline\" included.
inline constexpr StatusColour kOtherStatusColour = ${fallback};

}  // namespace tvl
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
