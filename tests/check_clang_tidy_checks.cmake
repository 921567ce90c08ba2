# clang-tidy runs every check that .clang-tidy names: it passes over a name
# it does not know without a word, so a misspelt check, or one that a later
# clang-tidy renamed or removed, would quietly check nothing.
#   cmake -DCLANG_TIDY=PROGRAM -DCONFIG=.clang-tidy -P check_clang_tidy_checks.cmake
file(STRINGS ${CONFIG} lines REGEX "^  [a-z0-9]+-[a-z0-9.-]+,?$")
set(named "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^  ([^,]+),?$" "\\1" check "${line}")
  list(APPEND named ${check})
endforeach()
list(LENGTH named count)
if(count EQUAL 0)
  message(FATAL_ERROR "${CONFIG} names no check")
endif()

cmake_path(GET CONFIG PARENT_PATH folder)
execute_process(COMMAND ${CLANG_TIDY} --list-checks WORKING_DIRECTORY ${folder}
                OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n +[^ \n]+" enabled "${listed}")
list(TRANSFORM enabled STRIP)

set(unknown ${named})
list(REMOVE_ITEM unknown ${enabled})
set(unnamed ${enabled})
list(REMOVE_ITEM unnamed ${named})
if(unknown OR unnamed)
  message(FATAL_ERROR "${CLANG_TIDY} does not know: ${unknown}; runs unnamed: ${unnamed}")
endif()
message(STATUS "${CLANG_TIDY} runs the ${count} checks that ${CONFIG} names")
