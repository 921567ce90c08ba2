# The Windows build's tests, all run under Wine: the unit and program tests
# that mean the same on Windows, Windows' own cases, the dialogs in a real X
# server, and checks of the program file and the release zip.

# Debian's GoogleTest sources, built for Windows beside the program. Its own
# code is held to its own warnings, not made errors here.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
set(RUXO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the Windows tests")
add_subdirectory(${RUXO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
include(GoogleTest)

add_library(ruxo_test_support STATIC test_support.cpp test_support_windows.cpp)
target_link_libraries(ruxo_test_support PUBLIC GTest::gtest)
# Wine shows the host's root folder as drive Z:.
target_compile_definitions(ruxo_test_support PRIVATE RUXO_SKINS_BINARY="Z:$<TARGET_FILE:ruxo-skins>")

set(unit_sources record_test.cpp record_windows_test.cpp dialog_texts_test.cpp display_text_test.cpp
  skin_folder_lock_test.cpp skin_folder_lock_windows_test.cpp skin_list_test.cpp)
add_executable(unit_tests ${unit_sources})
target_link_libraries(unit_tests PRIVATE ruxo_app ruxo_test_support GTest::gtest_main)

set(program_sources switch_test.cpp switch_windows_test.cpp failures_windows_test.cpp options_test.cpp
  shown_names_windows_test.cpp)
add_executable(program_tests ${program_sources})
target_compile_definitions(program_tests PRIVATE RUXO_VERSION="${PROJECT_VERSION}")
target_link_libraries(program_tests PRIVATE ruxo_test_support GTest::gtest_main)
add_dependencies(program_tests ruxo-skins)

# The project's warnings; designated initializers name only the options a
# test sets.
foreach(target ruxo_test_support unit_tests program_tests)
  target_link_libraries(${target} PRIVATE ruxo_warnings)
  target_compile_options(${target} PRIVATE -Wno-missing-field-initializers)
endforeach()

# Found from the sources rather than by running the programs, which would
# need Wine at build time.
gtest_add_tests(TARGET unit_tests SOURCES ${unit_sources} TEST_LIST unit_list)
gtest_add_tests(TARGET program_tests SOURCES ${program_sources} TEST_LIST program_list)

# One Wine prefix in the build folder for the whole run: made (or brought up
# to date) by the fixture's setup, its server kept running until the cleanup
# stops it. The code page is pinned: the ANSI code page Wine gives a program
# follows the locale.
find_program(RUXO_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)
set(wine_environment
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    WINEDEBUG=-all
    # No prompts to install Mono or Gecko into a new prefix.
    WINEDLLOVERRIDES=mscoree,mshtml=
    LC_ALL=C.UTF-8)
set(wine_prefix_script ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh)
add_executable(desktop_keeper desktop_keeper_windows.cpp)
target_link_libraries(desktop_keeper PRIVATE ruxo_warnings)
# A desktop program: WaitForInputIdle waits only for one of those.
target_link_options(desktop_keeper PRIVATE -municode -mwindows)
add_test(NAME WinePrefixSetup COMMAND sh ${wine_prefix_script} setup ${CMAKE_CROSSCOMPILING_EMULATOR} ${RUXO_WINESERVER}
                                      $<TARGET_FILE:desktop_keeper>)
add_test(NAME WinePrefixCleanup COMMAND sh ${wine_prefix_script} cleanup ${CMAKE_CROSSCOMPILING_EMULATOR} ${RUXO_WINESERVER})
set_tests_properties(WinePrefixSetup PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 ENVIRONMENT "${wine_environment}")
set_tests_properties(WinePrefixCleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60 ENVIRONMENT "${wine_environment}")

set_tests_properties(${unit_list} ${program_list} PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 300 ENVIRONMENT "${wine_environment}"
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")

# The tests whose cases rest on the ANSI code page, again under 1251 and 932
# (Wine takes the code page from the locale: ru_RU and ja_JP, in UTF-8,
# which Wine's file names keep to). The locales are made for the run with
# localedef, in the build folder; a test run under another code page than
# the one it was started for fails (RUXO_TEST_CODE_PAGE).
set(locale_folder ${CMAKE_BINARY_DIR}/locales)
add_test(NAME WindowsLocales
  COMMAND sh -c "mkdir -p \"$1\" && for locale in ru_RU ja_JP; do localedef -i $locale -f UTF-8 \"$1/$locale.UTF-8\" >/dev/null 2>&1; [ -d \"$1/$locale.UTF-8\" ] || exit 1; done"
          sh ${locale_folder})
set_tests_properties(WindowsLocales PROPERTIES FIXTURES_SETUP windows_locales TIMEOUT 120)
foreach(locale ru_RU:1251 ja_JP:932)
  string(REPLACE ":" ";" locale "${locale}")
  list(GET locale 0 language)
  list(GET locale 1 code_page)
  set(filters unit_tests "RecordWindowsTest.*" program_tests
      "SwitchWindowsTest.RecordHoldsNamesTheBuildsReadBack:ShownNamesWindowsTest.*")
  while(filters)
    list(POP_FRONT filters target filter)
    add_test(NAME CodePage${code_page}.${target}
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}> --gtest_filter=${filter})
    set(environment ${wine_environment})
    list(FILTER environment EXCLUDE REGEX "^LC_ALL=")
    list(APPEND environment LC_ALL=${language}.UTF-8 LOCPATH=${locale_folder} RUXO_TEST_CODE_PAGE=${code_page})
    set_tests_properties(CodePage${code_page}.${target} PROPERTIES
      FIXTURES_REQUIRED "wine;windows_locales" TIMEOUT 300 ENVIRONMENT "${environment}"
      ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
  endwhile()
endforeach()

# What the prompt's window shows, read by a program of the tests' own.
add_executable(prompt_state prompt_state_windows.cpp)
target_link_libraries(prompt_state PRIVATE ruxo_common ruxo_warnings)
add_test(NAME WindowsDialogs
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/dialogs_windows_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:ruxo-skins>
          $<TARGET_FILE:prompt_state>)
# Alone: key presses go to the focused window, and the reliability tests'
# hundreds of Wine programs can keep the window manager from focusing the
# dialog before the keys arrive.
set_tests_properties(WindowsDialogs PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT "${wine_environment}")

add_test(NAME WindowsProgramStandsAlone
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:ruxo-skins>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_windows_program.cmake)
add_test(NAME WindowsPackage
  COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/package-check -P ${CMAKE_CURRENT_SOURCE_DIR}/check_windows_package.cmake)
set_tests_properties(WindowsProgramStandsAlone WindowsPackage PROPERTIES TIMEOUT 120)

# Reliability against the Windows build: the random game folders of the
# Linux run against the same model, runs ended by force at moments spread
# over a switch, runs let go together, and files held by another program.
add_executable(reliability_tests property_test.cpp switch_model.cpp reliability_windows_test.cpp)
target_link_libraries(reliability_tests PRIVATE ruxo_test_support ruxo_warnings GTest::gtest_main)
target_compile_definitions(reliability_tests PRIVATE RUXO_PROGRAM_SANITIZED=0)
target_compile_options(reliability_tests PRIVATE -Wno-missing-field-initializers)
add_dependencies(reliability_tests ruxo-skins)
# One test per shard of random cases, so that they run side by side.
foreach(shard 0 1 2 3)
  add_test(NAME WindowsPropertyTest.shard${shard}
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:reliability_tests>
                   --gtest_filter=Shards/PropertyTest.*/shard${shard}_*)
  list(APPEND reliability_list WindowsPropertyTest.shard${shard})
endforeach()
gtest_add_tests(TARGET reliability_tests SOURCES reliability_windows_test.cpp TEST_LIST reliability_windows_list)
list(APPEND reliability_list ${reliability_windows_list})
set_tests_properties(${reliability_list} PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 300 ENVIRONMENT "${wine_environment}"
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")

# Records and skin folders of another Linux user, which Wine shows as owned
# by Anonymous Logon.
add_test(NAME WindowsOtherUsersRecord
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/other_user_windows_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:ruxo-skins>)
set_tests_properties(WindowsOtherUsersRecord PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "${wine_environment}"
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")

# One game folder switched by the Linux build and by this one, both ways,
# with a French, a Cyrillic and a Japanese name, under code pages 1252, 1251
# and 932 (the test makes its locales), on the temporary folder and on NTFS
# through ntfs-3g where it can mount it. The windows preset names the test preset's program,
# which tools/test builds first; without it the test is skipped.
set(RUXO_NATIVE_PROGRAM "" CACHE FILEPATH "The Linux build's ruxo-skins, for the test of names both builds meet")
add_test(NAME WindowsAndLinuxBuildsShareNames
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cross_build_names_test.sh "${RUXO_NATIVE_PROGRAM}"
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:ruxo-skins>)
set_tests_properties(WindowsAndLinuxBuildsShareNames PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${wine_environment}"
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")

# The two builds at once on one game folder: they take turns on the same
# lock. A Linux run is held at a call with the Linux build's crash-points
# library, next to its program unless named; the Windows unit tests hold
# the lock from a Windows process.
get_filename_component(native_build "${RUXO_NATIVE_PROGRAM}" DIRECTORY)
set(RUXO_NATIVE_CRASH_POINTS "${native_build}/../tests/crash_points_preload.so" CACHE FILEPATH
    "The Linux build's crash-points library, for the test of both builds at once")
add_test(NAME WindowsAndLinuxBuildsTakeTurns
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cross_build_lock_test.sh "${RUXO_NATIVE_PROGRAM}" "${RUXO_NATIVE_CRASH_POINTS}"
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:ruxo-skins> $<TARGET_FILE:unit_tests>)
set_tests_properties(WindowsAndLinuxBuildsTakeTurns PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${wine_environment}"
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")

# The launchers' ways of starting the program beside a game under Wine, as
# docs/launchers.md gives them.
add_test(NAME WindowsLaunchers
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launchers_windows_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:ruxo-skins> "${RUXO_NATIVE_PROGRAM}")
set_tests_properties(WindowsLaunchers PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 120 ENVIRONMENT "${wine_environment}"
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
