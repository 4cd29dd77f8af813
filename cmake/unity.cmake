# Unity builds: the sources of a target are compiled a batch at a time, several
# .cpp files included into one translation unit. The JSON library's templates
# and the other inline code a file instantiates are then compiled once a batch
# rather than once a file: on eight files of the checks engine, 21 s of
# compiler time instead of 66 s.
#
# The batches keep apart the files whose own names would meet in one unit
# (cmake/unity_groups.py reads the names each file declares at namespace scope
# and the headers it includes). The kName constants that many files keep to
# themselves (kRows, kHint, ...) do not keep files apart: in a batch, a macro
# renames them after the file they lie in. The grouping is made again when a
# source changes, so a new name a file declares moves it to another batch.
#
# On by default, since a fresh build is what a clean clone and CI pay: a fresh
# build of build/ then cost about a quarter less compiler time, the batches
# being small where files share names. FERROLINK_UNITY=OFF compiles every file
# on its own, which is quicker to rebuild after editing one file.
option(FERROLINK_UNITY "Compile the sources of the libraries and test programs a batch of files at a time" ON)
# A sanitizer build, whose unoptimised units spend much of their time on the
# inline code of the headers their files share, takes batches twice as large:
# the core test program's files then take 826 s of processor time instead of
# 886 s, each unit at most 1.6 GB of memory instead of 1.2 GB. An optimised
# build keeps batches of 8.
set(FERROLINK_UNITY_BATCH "" CACHE STRING "Files a unity batch holds at most (empty: 16 in a sanitizer build, else 8)")
if(NOT FERROLINK_UNITY_BATCH)
  if(FERROLINK_SANITIZE)
    set(FERROLINK_UNITY_BATCH 16)
  else()
    set(FERROLINK_UNITY_BATCH 8)
  endif()
endif()
# The grouping runs at every configure, once a target: the system's Python is
# looked for first, since a version manager's shim on the path costs seconds a
# start.
# The script is named by this file's own folder, since a project of its own
# (the checks engine built alone) includes this file too.
set(FERROLINK_UNITY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/unity_groups.py)
if(FERROLINK_UNITY)
  find_program(FERROLINK_PYTHON NAMES python3 HINTS /usr/bin)
  if(NOT FERROLINK_PYTHON)
    message(STATUS "No Python 3: the unity builds are left out")
    set(FERROLINK_UNITY OFF)
  endif()
endif()

# ferrolink_unity_groups(<out> <what> <include folder>... -- <file>...): the
# lines of cmake/unity_groups.py for those files (their batches, and the names
# renamed apart in each) as a list in <out>; <what> names the caller when the
# script fails.
function(ferrolink_unity_groups out what)
  execute_process(
    COMMAND ${FERROLINK_PYTHON} ${FERROLINK_UNITY_SCRIPT} ${CMAKE_BINARY_DIR}/unity_groups.json
      ${FERROLINK_UNITY_BATCH} ${ARGN}
    OUTPUT_VARIABLE groups RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/unity_groups.py failed for ${what}")
  endif()
  string(REPLACE "\n" ";" lines "${groups}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# ferrolink_unity(<target> <include folder>...): compiles the target's own
# .cpp files in batches; the include folders are those its sources' quoted
# includes are found in.
function(ferrolink_unity target)
  if(NOT FERROLINK_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    # Generated sources and those with options of their own stay single.
    if(path MATCHES "\\.cpp$" AND NOT path MATCHES "^${CMAKE_BINARY_DIR}/")
      get_source_file_property(own_definitions ${path} COMPILE_DEFINITIONS)
      get_source_file_property(own_options ${path} COMPILE_OPTIONS)
      if(NOT own_definitions AND NOT own_options)
        list(APPEND files ${path})
      endif()
    endif()
  endforeach()
  if(NOT files)
    return()
  endif()
  # The generated handler declarations are a project header too (the tests
  # include them beside the modules' own declarations of the same names).
  ferrolink_unity_groups(lines ${target} ${ARGN} ${CMAKE_BINARY_DIR}/generated/handlers -- ${files})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files} ${FERROLINK_UNITY_SCRIPT})
  set(renames)
  set(counts)
  foreach(line IN LISTS lines)
    if(line MATCHES "^rename(.*)$")
      string(STRIP "${CMAKE_MATCH_1}" names)
      string(REPLACE " " ";" renames "${names}")
    elseif(line MATCHES "^([0-9]+) (.+)$")
      set(batch_${CMAKE_MATCH_1} ${batch_${CMAKE_MATCH_1}} ${CMAKE_MATCH_2})
      list(APPEND counts ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES counts)
  foreach(batch IN LISTS counts)
    list(LENGTH batch_${batch} size)
    if(size EQUAL 1)
      # A batch of one file is compiled as the file itself.
      set_source_files_properties(${batch_${batch}} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      set_source_files_properties(${batch_${batch}} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${batch})
    endif()
  endforeach()
  # Before each file of a batch: the renamed constants take the file's own
  # identifier (FERROLINK_UNITY_ID, which CMake defines a file).
  set(before "")
  foreach(name IN LISTS renames)
    string(APPEND before "#undef ${name}\n#define ${name} FERROLINK_UNITY_NAME(${name}, FERROLINK_UNITY_ID)\n")
  endforeach()
  if(renames)
    string(PREPEND before "#ifndef FERROLINK_UNITY_NAME\n#define FERROLINK_UNITY_JOIN(a, b) a##_##b\n"
      "#define FERROLINK_UNITY_NAME(a, b) FERROLINK_UNITY_JOIN(a, b)\n#endif\n")
  endif()
  # GCC warns of a class whose member's type lies in an anonymous namespace
  # unless the class is defined in the main file, which in a batch it is not.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
    UNITY_BUILD_UNIQUE_ID FERROLINK_UNITY_ID UNITY_BUILD_CODE_BEFORE_INCLUDE "${before}")
endfunction()
