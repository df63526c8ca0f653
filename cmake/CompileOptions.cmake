# Options shared by every target of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(ORVAT_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVAT_TSAN "Build everything with ThreadSanitizer" OFF)

option(ORVAT_WERROR "Treat compiler warnings as errors" OFF)
option(ORVAT_UNITY_BUILD "Compile each target's sources in batches" ON)

add_compile_options(-Wall -Wextra)
# No floating-point contraction into fused multiply-adds anywhere, under any
# compiler, so that every build gives the same bits (GCC contracts C++ by
# default where the target has FMA, clang within expressions).
add_compile_options(-ffp-contract=off)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # As GCC: braces may be elided in aggregate initializers (NVGcolor's union),
  # and & and | combine bools without short-circuit, as the voice modules'
  # masks do on purpose so that one code serves bools and lane masks.
  add_compile_options(-Wno-missing-braces -Wno-bitwise-instead-of-logical)
endif()
if(ORVAT_WERROR)
  add_compile_options(-Werror)
endif()

# Each target's sources are compiled in batches of eight, one compiler run a
# batch, so that the headers they share are parsed once a batch. A file whose
# file-local names clash with another of its target is marked
# SKIP_UNITY_BUILD_INCLUSION beside the target. In a batch the sources are
# included files to GCC, which then warns about each test fixture in an
# anonymous namespace as if it were in a header.
if(ORVAT_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

if(ORVAT_SANITIZE)
  set(ORVAT_SANITIZER_FLAGS
      -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${ORVAT_SANITIZER_FLAGS})
  add_link_options(${ORVAT_SANITIZER_FLAGS})
endif()

if(ORVAT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# orvat_add_tests(<target> SOURCES ... [THREAD_SOURCES ...] LIBRARIES ...)
# One test executable per library; every TEST becomes a CTest case.
# THREAD_SOURCES names again those of the SOURCES that hold "Threads" cases:
# they make the target part of `thread_tests`, and the ThreadSanitizer build
# compiles only them, since it runs nothing else. The order of SOURCES is
# kept, as it decides the unity batches.
function(orvat_add_tests target)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;THREAD_SOURCES;LIBRARIES" ${ARGN})
  foreach(source IN LISTS ARG_THREAD_SOURCES)
    if(NOT source IN_LIST ARG_SOURCES)
      message(FATAL_ERROR "${target}: thread source ${source} is not one of its SOURCES")
    endif()
  endforeach()
  set(sources ${ARG_SOURCES})
  if(ORVAT_TSAN AND ARG_THREAD_SOURCES)
    set(sources ${ARG_THREAD_SOURCES})
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} orvat_test_support GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM orvat_test_pch)
  # What is tested is the libraries as built; the test code itself gains
  # nothing from full optimization and compiles faster without it.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE -O1)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_TEST_PREFIX}"
                       PROPERTIES ENVIRONMENT "ORVAT_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
  if(ARG_THREAD_SOURCES)
    add_dependencies(thread_tests ${target})
  endif()
endfunction()
