# Run by `cmake --install`: puts the headers of the installed rooms under
# PREFIX/include/quorvex/<room>/, with every include of one of those rooms written as
# <quorvex/room/x.h>, so that a user's include path is PREFIX/include alone and our
# folder names (host/, native/, fiber/...) never land on it. The source tree keeps its
# own "room/x.h" includes; only the installed copies are rewritten. quorvex/quorvex.h
# includes the whole API.
#
# Set by the install step: QUORVEX_SOURCE_DIR, QUORVEX_HEADER_ROOMS (a list),
# QUORVEX_HEADER_SKIP (headers of those rooms that are not installed: test helpers),
# QUORVEX_INCLUDE_DIR (PREFIX/include).
set(destination "$ENV{DESTDIR}${QUORVEX_INCLUDE_DIR}/quorvex")
list(JOIN QUORVEX_HEADER_ROOMS "|" rooms)

# Writes `content` to `path` when it differs from what is there, as install() does.
function(quorvex_install_text path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      message(STATUS "Up-to-date: ${path}")
      return()
    endif()
  endif()
  message(STATUS "Installing: ${path}")
  file(WRITE "${path}" "${content}")
endfunction()

foreach(room IN LISTS QUORVEX_HEADER_ROOMS)
  file(GLOB headers RELATIVE "${QUORVEX_SOURCE_DIR}/${room}" "${QUORVEX_SOURCE_DIR}/${room}/*.h")
  list(SORT headers)
  file(MAKE_DIRECTORY "${destination}/${room}")
  foreach(header IN LISTS headers)
    list(FIND QUORVEX_HEADER_SKIP "${room}/${header}" skipped)
    if(NOT skipped EQUAL -1)
      continue()
    endif()
    file(READ "${QUORVEX_SOURCE_DIR}/${room}/${header}" text)
    string(REGEX REPLACE "#include \"((${rooms})/[^\"]+)\"" "#include <quorvex/\\1>" text "${text}")
    if(text MATCHES "#include \"")
      message(FATAL_ERROR "${room}/${header} includes a header outside the installed rooms")
    endif()
    quorvex_install_text("${destination}/${room}/${header}" "${text}")
  endforeach()
endforeach()

quorvex_install_text("${destination}/quorvex.h"
"// quorvex: the whole C++ API of the auditory-nerve fibre model.
//   #include <quorvex/quorvex.h>
// One face at a time: <quorvex/native/quorvex_synapse.h> (one fibre, the named functions),
// <quorvex/population/population.h> (populations), <quorvex/periphery/front_end.h>
// (from a sound to the inner hair cell's potential), <quorvex/population/population_from_sound.h>
// (a population driven by a sound).
#pragma once

#include <quorvex/native/quorvex_synapse.h>
#include <quorvex/periphery/front_end.h>
#include <quorvex/population/population.h>
#include <quorvex/population/population_from_sound.h>
")
