# Included by tests/CMakeLists.txt on the Windows cross-build, before the test
# folders: GoogleTest for the target, and every test run under Wine through
# lance-wine.sh, in a prefix of the build tree's own (win64 or win32 after the
# target's pointer size).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TSNATIVE_WINEARCH win64)
  find_program(TSNATIVE_WINE NAMES wine64 wine HINTS /usr/lib/wine)
else()
  set(TSNATIVE_WINEARCH win32)
  find_program(TSNATIVE_WINE NAMES wine HINTS /usr/lib/wine)
endif()
if(NOT TSNATIVE_WINE)
  message(WARNING "Wine not found: the Windows tests will not run")
  set(TSNATIVE_WINE wine)
endif()
find_program(TSNATIVE_WINESERVER NAMES wineserver HINTS /usr/lib/wine)
if(NOT TSNATIVE_WINESERVER)
  set(TSNATIVE_WINESERVER wineserver)
endif()
set(TSNATIVE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-${TSNATIVE_WINEARCH})
# Written at generation time by tests/windows/CMakeLists.txt, which knows the DLL folders.
set(TSNATIVE_LANCE_WINE ${CMAKE_BINARY_DIR}/lance-wine.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${TSNATIVE_LANCE_WINE})
# Test lists are read when ctest runs, so that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The check that a Windows test program ends with no other thread alive.
add_library(garde_fils STATIC ${CMAKE_CURRENT_LIST_DIR}/garde_fils.cpp)
target_include_directories(garde_fils PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/googletest ${CMAKE_BINARY_DIR}/googletest-windows)
