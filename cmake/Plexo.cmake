# Project-wide build helpers: warnings, sanitizers, the bundle tree, libraries and tests.

if(NOT CMAKE_INSTALL_PREFIX OR CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/plexodrive CACHE PATH "Install prefix" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)
# Debug information stays, compressed: a Debug tree's test programs are otherwise ~100 MB each.
add_link_options(-Wl,--compress-debug-sections=zlib)
# g++ 12 at -O2 and above reports -Wrestrict in std::string's operator+ where no overlap can be
# (GCC bug 105651); optimised g++ builds leave that one check out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()

# Links run in a pool of their own: a sanitizer tree's test program takes over a gigabyte to
# link, and many at once (or several trees built side by side) can run the machine out of
# memory. PLEXO_LINK_JOBS sets the pool's width; 0 takes one link per PLEXO_LINK_MIB of memory.
set(PLEXO_LINK_JOBS 0 CACHE STRING "Links run at once (0: from the machine's memory)")
set(PLEXO_LINK_MIB 2048 CACHE STRING "Memory counted per link when PLEXO_LINK_JOBS is 0, in MiB")
if(PLEXO_LINK_JOBS GREATER 0)
  set(plexo_link_jobs ${PLEXO_LINK_JOBS})
else()
  cmake_host_system_information(RESULT plexo_memory QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR plexo_link_jobs "${plexo_memory} / ${PLEXO_LINK_MIB}")
  if(plexo_link_jobs LESS 1)
    set(plexo_link_jobs 1)
  endif()
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS plexo_link=${plexo_link_jobs})
set(CMAKE_JOB_POOL_LINK plexo_link)

set(PLEXO_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan+UBSan) or thread (TSan)")
# The fuzz tree (clang): every library instrumented for libFuzzer with ASan and UBSan.
option(PLEXO_FUZZ "Build the libFuzzer harnesses of fuzz/ (clang only)" OFF)
if(PLEXO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PLEXO_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PLEXO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PLEXO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PLEXO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PLEXO_SANITIZE must be empty, address or thread")
endif()

# The bundle-shaped output tree.
set(PLEXO_BUNDLE_DIR ${CMAKE_BINARY_DIR}/PlexoDriveApp.app/Contents)
set(PLEXO_APP_DIR ${PLEXO_BUNDLE_DIR}/MacOS)
set(PLEXO_FRAMEWORKS_DIR ${PLEXO_BUNDLE_DIR}/Frameworks)
set(PLEXO_RESOURCES_DIR ${PLEXO_BUNDLE_DIR}/Resources)
set(PLEXO_RELAY_DIR ${PLEXO_BUNDLE_DIR}/XPCServices/PlexoDriveApp.XPCService.xpc/Contents/MacOS)
set(PLEXO_SYSEXT_DIR ${PLEXO_BUNDLE_DIR}/Library/SystemExtensions)
set(PLEXO_AUTORUN_DIR ${PLEXO_BUNDLE_DIR}/Library/LoginItems/PlexoDriveApp.AutoRunHelper.app/Contents/MacOS)
set(PLEXO_LAUNCHER_DIR ${PLEXO_BUNDLE_DIR}/Helpers/PlexoDriveApp.FileLaunchHelper.app/Contents/MacOS)
set(PLEXO_TOOLS_DIR ${CMAKE_BINARY_DIR}/bin)
file(MAKE_DIRECTORY ${PLEXO_RESOURCES_DIR})

# Adds every direct child folder of DIR that has a CMakeLists.txt, in name order.
function(plexo_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt")
      add_subdirectory("${dir}/${child}")
    endif()
  endforeach()
endfunction()

# plexo_library(NAME name [SOURCES files...] [PUBLIC libs...] [PRIVATE libs...] [SHARED])
# Without SOURCES every .cpp of the current folder is compiled. The folder's parent of the
# source tree root is on the include path, so headers are included as "platform/dispatch/Queue.h".
function(plexo_library)
  cmake_parse_arguments(L "SHARED" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(L_SHARED)
    add_library(${L_NAME} SHARED ${L_SOURCES})
  elseif(L_SOURCES)
    add_library(${L_NAME} STATIC ${L_SOURCES})
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${L_NAME} INTERFACE ${L_PUBLIC})
    return()
  endif()
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()

# plexo_test(NAME name SOURCES files... [LIBS libs...] [LABELS labels...] [TIMEOUT s] [SERIAL]
#            [RESOURCE_LOCK name] [ENVIRONMENT VAR=value...])
# One GoogleTest program; every test case becomes a ctest test carrying the labels. SERIAL runs
# each case alone in the suite; RESOURCE_LOCK only keeps cases holding the same name apart.
function(plexo_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Sanitizer builds run several times slower (a 128 MiB round trip under TSan takes minutes).
  if(PLEXO_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} plexo_test_support GTest::gmock GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# plexo_bench(NAME name SOURCES files... [LIBS libs...])
function(plexo_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY PLEXO_BENCHES ${B_NAME})
endfunction()

add_compile_definitions(PLEXO_VERSION="${PROJECT_VERSION}")

# plexo_program(NAME target OUTPUT name DIR folder SOURCES files... [LIBS libs...])
# A deliverable executable placed at its spot in the bundle tree.
function(plexo_program)
  cmake_parse_arguments(P "" "NAME;OUTPUT;DIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${P_NAME} ${P_SOURCES})
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS})
  target_include_directories(${P_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  # The bundle tree is the same built and installed: libraries are found relative to the program
  # ($ORIGIN/../Frameworks beside MacOS/), never in the build tree.
  file(RELATIVE_PATH frameworks ${P_DIR} ${PLEXO_FRAMEWORKS_DIR})
  set_target_properties(${P_NAME} PROPERTIES OUTPUT_NAME ${P_OUTPUT} RUNTIME_OUTPUT_DIRECTORY ${P_DIR}
                        BUILD_WITH_INSTALL_RPATH TRUE INSTALL_RPATH "$ORIGIN/${frameworks}")
endfunction()
