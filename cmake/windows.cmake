# The Windows build (cmake/mingw-w64.cmake): the core and its tests, the Windows platform
# services, the program's Windows resources and the program's logic against the fake shell,
# all linked statically and run under Wine by CTest. `make test-windows` drives it.
set(SOLVANE_CORE_ONLY ON)
add_link_options(-static)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)

# nlohmann-json is header-only; a folder with just it keeps the host's /usr/include out of
# the cross build.
set(staged_include ${CMAKE_BINARY_DIR}/staged-include)
file(COPY /usr/include/nlohmann DESTINATION ${staged_include})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${staged_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from Debian's sources (package googletest), built for the target.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)  # defines GTest::gtest, GTest::gmock
include(GoogleTest)
# Listing a test program's cases needs Wine, which only the test run sets up.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

add_subdirectory(core)
add_subdirectory(shell)
add_subdirectory(tools)
add_subdirectory(tests)
add_subdirectory(shell/windows)
add_subdirectory(ui)
add_subdirectory(app)
add_subdirectory(app/main/windows)
add_subdirectory(tests/windows)
add_subdirectory(tests/app)
