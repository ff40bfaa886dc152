# Turns the DLL's export def (lines "_Name@N=Name@N") into the def for dlltool
# (lines "Name@N == _Name@N"), so that hosts built with plain stdcall prototypes link to
# the decorated exports.
file(STRINGS ${DEF} lines)
set(out "LIBRARY arclha.dll\nEXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*_([A-Za-z_0-9]+@[0-9]+)=")
    string(APPEND out "    ${CMAKE_MATCH_1} == _${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${out}")
