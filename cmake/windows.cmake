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

# The Edge web view SDK (NuGet package Microsoft.Web.WebView2), restored by the .NET client into
# the build tree; nothing of it is committed. Pinned to the oldest version the project's package
# source serves that has every interface the shell uses (environment options with custom
# schemes, DownloadStarting, ContextMenuRequested): its options ask the installed Evergreen
# runtime for at least the SDK's own runtime version, so the oldest SDK accepts the most runtimes.
set(SOLVANE_WEBVIEW2_VERSION 1.0.2903.40)
set(webview2_root ${CMAKE_BINARY_DIR}/webview2-sdk)
set(webview2_package ${webview2_root}/packages/microsoft.web.webview2/${SOLVANE_WEBVIEW2_VERSION})
set(SOLVANE_WEBVIEW2 OFF)
if(NOT EXISTS ${webview2_package}/build/native/include/WebView2.h)
    find_program(DOTNET dotnet)
    if(DOTNET)
        configure_file(${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/webview2-sdk.csproj
                       ${webview2_root}/webview2-sdk.csproj @ONLY)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                                DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                                ${DOTNET} restore ${webview2_root}/webview2-sdk.csproj --packages ${webview2_root}/packages
                        RESULT_VARIABLE restored OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
        if(NOT restored EQUAL 0)
            message(WARNING "The Edge web view SDK (Microsoft.Web.WebView2 ${SOLVANE_WEBVIEW2_VERSION}) could not be "
                            "restored:\n${restore_output}")
        endif()
    endif()
endif()
if(EXISTS ${webview2_package}/build/native/include/WebView2.h)
    set(SOLVANE_WEBVIEW2 ON)
    set(webview2_include ${webview2_package}/build/native/include)
    set(webview2_generated ${webview2_root}/generated)
    file(MAKE_DIRECTORY ${webview2_generated})
    execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/webview2_headers.py uuids
                            ${webview2_include}/WebView2.h ${webview2_generated}/webview2_uuids.h
                    COMMAND_ERROR_IS_FATAL ANY)
    add_library(solvane_webview2_sdk INTERFACE)
    target_include_directories(solvane_webview2_sdk SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/shell/windows/sdk-shims
                                                                      ${webview2_generated} ${webview2_include})
    # The loader library ships next to solvane.exe.
    set(SOLVANE_WEBVIEW2_LOADER ${webview2_package}/runtimes/win-x64/native/WebView2Loader.dll)
    file(COPY ${SOLVANE_WEBVIEW2_LOADER} DESTINATION ${CMAKE_BINARY_DIR})
else()
    message(WARNING "The Windows window shell needs the Edge web view SDK, which the .NET client `dotnet` restores "
                    "from NuGet (Microsoft.Web.WebView2 ${SOLVANE_WEBVIEW2_VERSION}); `dotnet` is not a Debian 12 "
                    "package (Microsoft's package source has it). Without it the window shell, its tests under Wine "
                    "and the installer are left out; the rest of the Windows build goes on.")
endif()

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
