# Build helpers shared by every component.
#
# What makes a build cheap (CI builds everything from scratch, with sanitizers, on as few as two
# cores) is kept here, so that each component only says which of its targets take part:
# - precompiled headers: the heavy headers a component's files all include (the JSON library, the
#   test framework, the record description templates, the common standard headers) are parsed
#   once per target instead of once per file;
# - unity builds: a target's files are compiled in batches, one compiler run per batch, so the
#   templates and inline functions they share are instantiated and emitted once per batch. Files
#   that cannot share a batch (two files defining the same name in an anonymous namespace) are
#   named in the target's UNITY_EXCLUDE list and compiled alone. Test programs are built this way
#   too (a test file's own code is mostly instantiations of the test framework's templates, which a
#   batch emits once): their files like short local names (Case, kToday, at()...), so a test file
#   whose names clash with a neighbour's in its batch is named in its program's UNITY_EXCLUDE list.

option(NORVALE_PRECOMPILE_HEADERS "Precompile the heavy headers each target's files include" ON)
option(NORVALE_UNITY_BUILD "Compile each target's files in batches (unity build)" ON)
set(NORVALE_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build")
set(NORVALE_TEST_SHARDS 4 CACHE STRING
  "CTest entries each test program is split into (its shards run in parallel)")
option(NORVALE_TESTS_PER_CASE
  "Register every test case with CTest as an entry of its own (one process per case: slower)" OFF)

# The standard headers nearly every file of the project includes.
set(NORVALE_PCH_STANDARD
  <algorithm> <array> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <optional> <string> <string_view> <tuple> <utility> <variant> <vector>)

# norvale_speed_up(<target> [PCH <header>...] [UNITY_EXCLUDE <file>...] [NO_UNITY])
# Makes <target> build with precompiled headers (the standard ones above plus the given headers:
# <system> names or absolute paths) and, unless NO_UNITY is given or unity builds are off, as a
# unity build. A file named in UNITY_EXCLUDE (a path relative to the calling folder, or absolute)
# is compiled on its own.
#
# Making a precompiled header costs as much as compiling a large file, so libraries of one kind
# that ask for the same headers share one: the first such library makes it, the others reuse it.
# The compiler takes a shared header only where every macro defined on the command line when it was
# made is defined alike, so programs (each test program names its own data folder) make their own.
function(norvale_speed_up target)
  cmake_parse_arguments(ARG "NO_UNITY" "" "PCH;UNITY_EXCLUDE" ${ARGN})
  if(NORVALE_PRECOMPILE_HEADERS)
    get_target_property(kind ${target} TYPE)
    get_target_property(independent ${target} POSITION_INDEPENDENT_CODE)
    string(MD5 key "${kind};${independent};${ARG_PCH}")
    get_property(owner GLOBAL PROPERTY norvale_pch_owner_${key})
    if(owner AND NOT kind STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
      target_precompile_headers(${target} PRIVATE ${NORVALE_PCH_STANDARD} ${ARG_PCH})
      set_property(GLOBAL PROPERTY norvale_pch_owner_${key} ${target})
    endif()
    # A header the compiler finds unusable is silently parsed in full instead: say so.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
  if(NORVALE_UNITY_BUILD AND NOT ARG_NO_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${NORVALE_UNITY_BATCH_SIZE})
    if(ARG_UNITY_EXCLUDE)
      set_source_files_properties(${ARG_UNITY_EXCLUDE} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# Test cases that make accounts of the machine (useradd) are marked by the name of their suite, which
# ends in "RealAccountTest" (TEST, TEST_F or TEST_P). Two of them at once can collide (uids, names,
# and the end-to-end tests' daemons end the programs of accounts they did not make), so every test
# entry that runs such cases holds the CTest resource lock named here, and none runs beside another.
set(NORVALE_REAL_ACCOUNT_SUITE_MARK "RealAccountTest")
set(NORVALE_REAL_ACCOUNTS_LOCK "real_accounts")

# norvale_add_tests(<name> DIR <folder> LIBS <libs...> [PCH <header>...] [SHARDS <n>] [SERIAL]
#                   [REAL_ACCOUNTS])
# One test executable per component, made of every *.cpp in its test folder, built with the test
# framework, the JSON library and the given headers precompiled, and registered with CTest.
#
# CTest runs the program in <n> shards (default NORVALE_TEST_SHARDS), each an entry of its own that
# runs every n-th test case, so the cases of one program run in parallel without starting a process
# per case. A shard prints only its failures (the failing case's messages and its name), and its
# entry fails when any of its cases fails. To run single cases, run the program itself with
# --gtest_filter, or configure with NORVALE_TESTS_PER_CASE=ON.
#
# The cases of suites marked as making real accounts (see above) run apart, in one more entry
# "<name>.real_accounts" that holds the real accounts' lock; the shards (or the entries per case)
# leave them out. The sources are searched for marked suites when CMake configures the build: a mark
# put into a file that had none before counts from the next configuration on (until then its case
# runs in a shard, without the lock). REAL_ACCOUNTS: every case of the program may make real
# accounts, and all its entries hold the lock.
function(norvale_add_tests name)
  cmake_parse_arguments(ARG "SERIAL;REAL_ACCOUNTS" "DIR;SHARDS" "LIBS;PCH;UNITY_EXCLUDE" ${ARGN})
  if(NOT NORVALE_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  add_executable(${name} ${sources})
  # As position-dependent executables the test programs need no run-time relocation of their
  # (large, sanitizer-instrumented) data, which makes each start several times cheaper.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_options(${name} PRIVATE -no-pie)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE NORVALE_TEST_DATA_DIR="${ARG_DIR}/data")
  # The product's code is built with both sanitizers; a test program's own code (mostly the test
  # framework's macros and templates) only with AddressSanitizer: the undefined-behaviour checks
  # doubled its compile time and object size, which is most of what CI pays on a small machine.
  if(NORVALE_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  # GCC 12, when it optimizes, takes the std::string copies of the test programs' tables of cases
  # for copies out of bounds or of unset values: false alarms from inside the standard library's
  # inlined code. The test programs leave those out there; the product keeps every warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds
                                -Wno-maybe-uninitialized>)
  endif()
  norvale_speed_up(${name} PCH <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> ${ARG_PCH}
                   UNITY_EXCLUDE ${ARG_UNITY_EXCLUDE})

  # SERIAL: the program acts on the whole machine (a root daemon that ends programs), so no other
  # test may run beside it.
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  # Whether some of the program's cases are marked as making real accounts, and the filters that
  # part them from the others.
  set(marked FALSE)
  if(NOT ARG_REAL_ACCOUNTS)
    foreach(source ${sources})
      file(STRINGS "${source}" marks
           REGEX "^[ \t]*TEST(_F|_P)?\\([ \t]*[A-Za-z0-9_]*${NORVALE_REAL_ACCOUNT_SUITE_MARK}[ \t]*,")
      if(marks)
        set(marked TRUE)
        break()
      endif()
    endforeach()
  endif()
  set(marked_filter "*${NORVALE_REAL_ACCOUNT_SUITE_MARK}.*")
  set(lock "")
  if(ARG_REAL_ACCOUNTS)
    set(lock RESOURCE_LOCK ${NORVALE_REAL_ACCOUNTS_LOCK})
  endif()

  if(marked)
    add_test(NAME ${name}.real_accounts COMMAND ${name} --gtest_brief=1 "--gtest_filter=${marked_filter}")
    set_tests_properties(${name}.real_accounts PROPERTIES
      TIMEOUT 900 RUN_SERIAL ${serial} RESOURCE_LOCK ${NORVALE_REAL_ACCOUNTS_LOCK})
  endif()
  if(NORVALE_TESTS_PER_CASE)
    set(filter "")
    if(marked)
      set(filter TEST_FILTER "-${marked_filter}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter}
                         PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial} ${lock})
    return()
  endif()
  set(shards ${NORVALE_TEST_SHARDS})
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  set(filter "")
  if(marked)
    set(filter "--gtest_filter=-${marked_filter}")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test "${name}.shard${index}")
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1 ${filter})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      TIMEOUT 900 RUN_SERIAL ${serial} ${lock})
  endforeach()
endfunction()

# norvale_folder_library(<component> <folder> [USES <folders of the component...>] [LINKS <targets...>])
# Makes <component>/<folder>/ a library of its own, norvale_<component>_<folder>, of every *.cpp in
# the folder except an entry's main.cpp and test hooks (those go only into executables), and appends
# the folder to norvale_<component>_folders in the caller's scope. A folder may sit inside another
# ("cloud/connection"): its library is then named with "_" for "/" (norvale_daemon_cloud_connection).
#
# Sources include the component's headers as "<folder>/<file>.hpp". A library does not see the
# component's folder itself: its include root is a folder of the build tree holding one link, to its
# own folder, and it sees the roots of the libraries it uses (and of what those use). A header of a
# folder it may not use is therefore not found, and the include fails to build.
function(norvale_folder_library component folder)
  cmake_parse_arguments(ARG "" "" "USES;LINKS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(target norvale_${component}_${name})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/entry/main\\.cpp$|_test_hooks\\.cpp$")

  set(root "${CMAKE_CURRENT_BINARY_DIR}/include/${name}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)

  list(TRANSFORM ARG_USES REPLACE "/" "_")
  list(TRANSFORM ARG_USES PREPEND norvale_${component}_)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PUBLIC ${ARG_USES} ${ARG_LINKS})
  else()
    # A folder of headers only, until its first source file arrives.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
    target_link_libraries(${target} INTERFACE ${ARG_USES} ${ARG_LINKS})
  endif()
  set(norvale_${component}_folders ${norvale_${component}_folders} ${folder} PARENT_SCOPE)
endfunction()

# norvale_folder_libraries_done(<component>)
# After the last norvale_folder_library of a component: one interface library,
# norvale_<component>, that links every folder library (for the executables, tests and benchmarks),
# and a check that every folder of the component (but tests/) is declared, since a folder that is
# no library would not be built at all.
function(norvale_folder_libraries_done component)
  add_library(norvale_${component} INTERFACE)
  foreach(folder ${norvale_${component}_folders})
    string(REPLACE "/" "_" name "${folder}")
    target_link_libraries(norvale_${component} INTERFACE norvale_${component}_${name})
  endforeach()
  # Every folder, and every folder inside a declared one, must be declared itself; a folder that only
  # holds declared folders ("cloud" of "cloud/connection") need not be.
  set(folders ${norvale_${component}_folders})
  set(parents "")
  foreach(folder ${folders})
    string(FIND "${folder}" "/" slash REVERSE)
    while(slash GREATER 0)
      string(SUBSTRING "${folder}" 0 ${slash} folder)
      list(APPEND parents "${folder}")
      string(FIND "${folder}" "/" slash REVERSE)
    endwhile()
  endforeach()
  set(pending "<top>")
  while(pending)
    list(POP_FRONT pending at)
    set(pattern "${CMAKE_CURRENT_SOURCE_DIR}/${at}/*")
    if(at STREQUAL "<top>")
      set(pattern "${CMAKE_CURRENT_SOURCE_DIR}/*")
    endif()
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${pattern}")
    foreach(entry ${entries})
      if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${entry}" OR entry STREQUAL "tests")
        continue()
      endif()
      if(entry IN_LIST folders OR entry IN_LIST parents)
        list(APPEND pending "${entry}")
      else()
        message(FATAL_ERROR "${component}/${entry}/ is not declared as a library in ${component}/CMakeLists.txt")
      endif()
    endforeach()
  endwhile()
endfunction()
