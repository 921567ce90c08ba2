# The linters, as tests of the suite: clang-tidy on each of the program's
# sources with the checks of .clang-tidy (Lint.ClangTidy.FOLDER/FILE, or
# Lint.ClangTidyWindows.FOLDER/FILE in the Windows build), and in the Linux
# build shellcheck on the scripts (Lint.Shellcheck) and a check that
# clang-tidy knows each check named (Lint.ClangTidyChecks). Any finding
# fails. They need no build, only the configured folder, and run alone as
#   ctest --test-dir build-test -R '^Lint\.'
find_program(RUXO_CLANG_TIDY clang-tidy REQUIRED)

# The program's own sources, as its targets list them: not the generated
# ones of the build folder (Qt's resources, the Windows resource script).
set(lint_sources "")
set(lint_folder ${PROJECT_SOURCE_DIR}/src)
foreach(target ruxo_common ruxo_dialogs ruxo_switch ruxo_app ruxo-skins ruxo-skins-qt)
  if(TARGET ${target})
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
      cmake_path(IS_PREFIX lint_folder "${source}" NORMALIZE ours)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" NORMALIZE generated)
      if(ours AND NOT generated AND source MATCHES "\\.cpp$")
        list(APPEND lint_sources ${source})
      endif()
    endforeach()
  endif()
endforeach()
list(REMOVE_DUPLICATES lint_sources)

# The compile commands are GCC's, -Werror among them: clang's own warnings,
# which are not GCC's, stay the build's business and out of the lint.
set(lint_arguments --quiet -p ${PROJECT_BINARY_DIR} --extra-arg=-Wno-error)
if(WIN32)
  set(lint_kind ClangTidyWindows)
  # Parsed as clang compiles for mingw-w64, with the cross compiler's C++
  # library and Windows headers: the folders g++ searches, less GCC's own
  # headers (intrinsics, fixed C headers), for which clang has its own.
  # Every Windows source parses so; none is left out.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -v -o /dev/null /dev/null
                  ERROR_VARIABLE searched OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ".*#include <\\.\\.\\.> search starts here:\n(.*)\nEnd of search list\\..*" "\\1" searched
         "${searched}")
  string(REPLACE "\n" ";" searched "${searched}")
  list(APPEND lint_arguments --extra-arg=--target=${triplet} --extra-arg=-nostdlibinc)
  foreach(folder IN LISTS searched)
    string(STRIP "${folder}" folder)
    cmake_path(NORMAL_PATH folder)
    if(NOT folder MATCHES "/lib/gcc/[^/]+/[^/]+/include(-fixed)?/?$")
      list(APPEND lint_arguments --extra-arg=-isystem${folder})
    endif()
  endforeach()
  if(NOT lint_arguments MATCHES "c\\+\\+")
    message(FATAL_ERROR "Lint: no C++ library among ${CMAKE_CXX_COMPILER}'s include folders: ${searched}")
  endif()
else()
  set(lint_kind ClangTidy)
endif()

foreach(source IN LISTS lint_sources)
  cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${lint_folder} OUTPUT_VARIABLE name)
  add_test(NAME Lint.${lint_kind}.${name} COMMAND ${RUXO_CLANG_TIDY} ${lint_arguments} ${source})
  # The dialogs' module reads all of Qt's headers.
  set_tests_properties(Lint.${lint_kind}.${name} PROPERTIES LABELS lint TIMEOUT 600)
endforeach()

if(NOT WIN32)
  # This clang-tidy knows every check named, or it would run fewer.
  add_test(NAME Lint.ClangTidyChecks
           COMMAND ${CMAKE_COMMAND} -DCLANG_TIDY=${RUXO_CLANG_TIDY} -DCONFIG=${PROJECT_SOURCE_DIR}/.clang-tidy
                   -P ${PROJECT_SOURCE_DIR}/tests/check_clang_tidy_checks.cmake)
  set_tests_properties(Lint.ClangTidyChecks PROPERTIES LABELS lint TIMEOUT 60)

  # The scripts: the tools, the benchmarks', the tests', CI's and the bash
  # completion. Sourced files are followed (-x) where a script names them.
  find_program(RUXO_SHELLCHECK shellcheck REQUIRED)
  file(GLOB scripts CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/tools/* ${PROJECT_SOURCE_DIR}/bench/*.sh ${PROJECT_SOURCE_DIR}/tests/*.sh)
  list(SORT scripts)
  list(APPEND scripts bench/run .ci/run completion/ruxo-skins.bash)
  add_test(NAME Lint.Shellcheck COMMAND ${RUXO_SHELLCHECK} --norc -x --severity=warning ${scripts}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(Lint.Shellcheck PROPERTIES LABELS lint TIMEOUT 300)
endif()
