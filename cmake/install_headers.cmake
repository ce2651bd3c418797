# Makes the installed copy of one public header: every include of one of our headers
# ("room/x.h") written <quorvex/room/x.h>, so that a user's include path is PREFIX/include
# alone and our folder names (host/, native/, fiber/...) never land on it. The source
# tree keeps its own "room/x.h" includes. A public header may include only public
# headers: an include of any other header of ours stops here, naming it.
#
#   cmake -DSOURCE=<source folder> -DHEADER=room/x.h -DOUTPUT=<copy> -DPUBLIC=a.h,b.h,... -P install_headers.cmake
string(REPLACE "," ";" public "${PUBLIC}")
file(READ "${SOURCE}/${HEADER}" text)
string(REGEX MATCHALL "#include \"[a-z_]+/[^\"]+\"" includes "${text}")
foreach(line IN LISTS includes)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${line}")
  list(FIND public "${included}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${HEADER} is public but includes ${included}, which is not installed "
                        "(QUORVEX_PUBLIC_HEADERS in cmake/install.cmake)")
  endif()
endforeach()
string(REGEX REPLACE "#include \"([a-z_]+/[^\"]+)\"" "#include <quorvex/\\1>" text "${text}")
if(text MATCHES "#include \"")
  message(FATAL_ERROR "${HEADER} includes a header by a path of its own folder")
endif()
file(WRITE "${OUTPUT}" "${text}")
