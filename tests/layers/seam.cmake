# One seam of the layers, checked on the include folders a target compiles with (no compiler
# message is read, so the compiler's language does not matter):
#   cmake -DPROBE=<file> -DSOURCE_DIR=<tree> -DDIRS=<folder|folder|...> -DEXPECT=refused|allowed -P seam.cmake
# Every header the probe includes must exist in the source tree (a probe with a typo fails);
# for "refused" none of the target's include folders may reach it, for "allowed" one must.
file(STRINGS ${PROBE} lines REGEX "^#include \"[^\"]+\"")
if(NOT lines)
    message(FATAL_ERROR "${PROBE} includes nothing: it proves no seam")
endif()
string(REPLACE "|" ";" dirs "${DIRS}")
foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT EXISTS ${SOURCE_DIR}/${header})
        message(FATAL_ERROR "${PROBE} names ${header}, which is not in the source tree")
    endif()
    set(reached "")
    foreach(dir ${dirs})
        if(EXISTS ${dir}/${header})
            list(APPEND reached ${dir})
        endif()
    endforeach()
    if(EXPECT STREQUAL "refused" AND reached)
        message(FATAL_ERROR "${header} is reachable through ${reached}")
    elseif(EXPECT STREQUAL "allowed" AND NOT reached)
        message(FATAL_ERROR "${header} is not reachable; the include folders are: ${dirs}")
    endif()
    message(STATUS "${header}: ${EXPECT}")
endforeach()
