# Every source file a Windows build compiles is checked with the MinGW-w64
# cross compiler: the service's modules (all but the POSIX backend of the
# desktop helpers), main.cpp and the checks engine. The third-party headers
# come from this machine's Debian packages, gathered into one folder: the
# whole /usr/include cannot go on the path, since its C library headers clash
# with MinGW's own. The files are compiled in unity batches as the build
# compiles them (see below), with the same precompiled header the build uses
# (made once by the cross compiler), a few dozen files a test, so that CTest
# runs the tests in parallel without paying one test start a file; a test
# fails naming every file that does not compile.
# Its own cache name: only the POSIX-threads compiler has std::mutex and
# std::thread, and an older build folder may have cached the win32 one.
find_program(MINGW_POSIX_CXX NAMES x86_64-w64-mingw32-g++-posix)
if(NOT MINGW_POSIX_CXX)
  message(STATUS "No MinGW-w64 cross compiler: the Windows compile check is not registered")
  return()
endif()

# The headers (or header folders) of the libraries the service links, as its
# sources name them. Each is looked for in the libraries' own include folders
# and in the system's; a folder found in several places (OpenSSL keeps its
# configuration headers in the multiarch folder) is merged.
set(windows_include ${CMAKE_BINARY_DIR}/windows-include)
set(library_headers nlohmann httplib.h curl openssl zip.h zipconf.h pugixml.hpp pugiconfig.hpp
  png.h pngconf.h pnglibconf.h fmt expat.h expat_external.h)
set(search_dirs ${OPENSSL_INCLUDE_DIR} ${HTTPLIB_INCLUDE_DIRS} ${CURL_INCLUDE_DIRS} ${LIBZIP_INCLUDE_DIRS}
  ${PUGIXML_INCLUDE_DIRS} ${PNG_INCLUDE_DIRS} ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
foreach(target nlohmann_json::nlohmann_json fmt::fmt)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    list(PREPEND search_dirs ${dirs})
  endif()
endforeach()
list(REMOVE_DUPLICATES search_dirs)
file(REMOVE_RECURSE ${windows_include})
foreach(header ${library_headers})
  set(found FALSE)
  foreach(dir ${search_dirs})
    if(IS_DIRECTORY ${dir}/${header})
      file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/${header}/*)
    elseif(EXISTS ${dir}/${header})
      set(files ${header})
    else()
      continue()
    endif()
    set(found TRUE)
    foreach(file ${files})
      if(NOT EXISTS ${windows_include}/${file})
        get_filename_component(parent ${windows_include}/${file} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${dir}/${file} ${windows_include}/${file} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    message(WARNING "Windows compile check: header ${header} not found")
  endif()
endforeach()

# The same warnings as the build, as errors.
set(windows_flags -std=c++2b -fsyntax-only ${FERROLINK_WARNINGS} -Werror)
# The cross compiler collects the garbage of its own memory from 512 MB on
# rather than each time its heap has doubled from 128 MB, as the sanitizer
# builds do: its units grow to 700 MB, and their collections were a seventh of
# the check's compiler time (each unit checked both ways in turn, the compiler
# cache off: 351 s of processor time before, 303 s after).
list(APPEND windows_flags --param=ggc-min-expand=100 --param=ggc-min-heapsize=524288)

# The precompiled header: the build's own list of heavy headers, made by the
# cross compiler into a folder of its own. -Winvalid-pch (an error here) fails
# a file when the header is there but cannot be used, rather than silently
# parsing everything again.
set(windows_pch_dir ${CMAKE_BINARY_DIR}/windows-pch)
set(windows_pch_text "// The headers of the build's precompiled header, for the Windows compile check.\n")
foreach(header IN LISTS FERROLINK_PCH)
  string(APPEND windows_pch_text "#include ${header}\n")
endforeach()
file(CONFIGURE OUTPUT ${windows_pch_dir}/windows_pch.hpp CONTENT "${windows_pch_text}")
add_custom_command(OUTPUT ${windows_pch_dir}/windows_pch.hpp.gch
  COMMAND ${MINGW_POSIX_CXX} -std=c++2b ${FERROLINK_WARNINGS} -Werror -I${windows_include}
          -I${CMAKE_SOURCE_DIR}/ovix-eda-checks/base/include
          -x c++-header ${windows_pch_dir}/windows_pch.hpp -o ${windows_pch_dir}/windows_pch.hpp.gch
          -MD -MF ${windows_pch_dir}/windows_pch.hpp.d
  DEPENDS ${windows_pch_dir}/windows_pch.hpp
  DEPFILE ${windows_pch_dir}/windows_pch.hpp.d
  COMMENT "Precompiling the Windows compile check's header with MinGW-w64"
  VERBATIM)
add_custom_target(windows_pch ALL DEPENDS ${windows_pch_dir}/windows_pch.hpp.gch)
add_dependencies(tree_checks windows_pch)
list(APPEND windows_flags -Winvalid-pch -include ${windows_pch_dir}/windows_pch.hpp)

file(GLOB_RECURSE service_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER service_sources EXCLUDE REGEX "/src/desktop/win32/standin\\.cpp$")
# The sources the build generates for the service (the verb rows, the catalogue bytes).
get_target_property(core_sources ferrolink_core SOURCES)
foreach(source ${core_sources})
  if(IS_ABSOLUTE ${source} AND source MATCHES "^${CMAKE_BINARY_DIR}/" AND source MATCHES "\\.cpp$")
    list(APPEND service_sources ${source})
  endif()
endforeach()
file(GLOB_RECURSE engine_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ovix-eda-checks/base/src/*.cpp
  ${CMAKE_SOURCE_DIR}/ovix-eda-checks/src/*.cpp)
# The include folders of the engine and its base library (the engine's own
# sources also see their private headers in ovix-eda-checks/src/).
set(windows_engine_dirs ${CMAKE_SOURCE_DIR}/ovix-eda-checks/include ${CMAKE_SOURCE_DIR}/ovix-eda-checks/base/include)
list(TRANSFORM windows_engine_dirs PREPEND -I OUTPUT_VARIABLE windows_engine_flags)

# The two ways a file is compiled: a service source sees src/ and the engine;
# the engine and its base library are compiled with their own include folders
# only, since they do not depend on src/.
set(windows_dir ${CMAKE_BINARY_DIR}/windows-compile)
set(windows_setup "set(compiler [[${MINGW_POSIX_CXX}]])\n")
# Through the compiler cache when there is one, with the build's own settings:
# a file checked once is not checked again until it or a header it reads
# changes, so a run with a warm cache pays only for what changed.
if(CCACHE_PROGRAM)
  string(APPEND windows_setup "set(launcher [[${CMAKE_COMMAND};-E;env;"
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;"
    "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_NOHASHDIR=1;${CCACHE_PROGRAM}]])\n")
endif()
string(APPEND windows_setup "set(flags_service [[${windows_flags};-I${CMAKE_SOURCE_DIR}/src;"
  "${windows_engine_flags};-I${CMAKE_BINARY_DIR}/generated/verbs;-I${CMAKE_BINARY_DIR}/generated/handlers;-I${windows_include}]])\n")
string(APPEND windows_setup "set(flags_engine [[${windows_flags};-I${CMAKE_SOURCE_DIR}/ovix-eda-checks/src;${windows_engine_flags};"
  "-I${windows_include}]])\n")
string(APPEND windows_setup "set(pch [[${windows_pch_dir}/windows_pch.hpp.gch]])\n")
file(CONFIGURE OUTPUT ${windows_dir}/setup.cmake CONTENT "${windows_setup}")

# The files are compiled in unity batches, as the build compiles them: the
# files cmake/unity_groups.py lets share a translation unit are included into
# one generated source (with the same renamed constants and per-file
# FERROLINK_UNITY_ID), so the heavy headers' inline code is checked once a
# batch rather than once a file. A batch that does not compile is compiled
# again a file at a time, so that the check names the files at fault. The
# generated sources and the files that must stay alone are compiled on their
# own. Each line of a test's list is "<service|engine> <unit> <name> <path>":
# the files of one unit are compiled together through
# windows-compile/unit-<unit>.cpp, a unit of one file as the file itself.
set(windows_lines)
set(windows_unit_files)
set(windows_unit 0)
function(windows_units kind)
  set(files)
  set(single)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "^${CMAKE_BINARY_DIR}/" OR NOT FERROLINK_UNITY)
      list(APPEND single ${source})
    else()
      list(APPEND files ${source})
    endif()
  endforeach()
  set(lines)
  set(renames)
  if(files)
    if(kind STREQUAL "service")
      set(dirs ${CMAKE_SOURCE_DIR}/src ${windows_engine_dirs})
    else()
      set(dirs ${CMAKE_SOURCE_DIR}/ovix-eda-checks/src ${windows_engine_dirs})
    endif()
    ferrolink_unity_groups(lines "the Windows compile check" ${dirs} -- ${files})
  endif()
  set(unit ${windows_unit})
  set(seen)
  set(before "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^rename(.*)$")
      string(STRIP "${CMAKE_MATCH_1}" names)
      string(REPLACE " " ";" renames "${names}")
      if(renames)
        string(APPEND before "#ifndef FERROLINK_UNITY_NAME\n#define FERROLINK_UNITY_JOIN(a, b) a##_##b\n"
          "#define FERROLINK_UNITY_NAME(a, b) FERROLINK_UNITY_JOIN(a, b)\n#endif\n")
      endif()
      foreach(name IN LISTS renames)
        string(APPEND before "#undef ${name}\n#define ${name} FERROLINK_UNITY_NAME(${name}, FERROLINK_UNITY_ID)\n")
      endforeach()
    elseif(line MATCHES "^([0-9]+) (.+)$")
      set(group ${CMAKE_MATCH_1})
      if(NOT group IN_LIST seen)
        list(APPEND seen ${group})
        math(EXPR unit "${unit} + 1")
        set(unit_of_${group} ${unit})
        set(text_${unit} "// One unity batch of the Windows compile check (generated).\n")
        set(count_${unit} 0)
      endif()
      set(u ${unit_of_${group}})
      math(EXPR count_${u} "${count_${u}} + 1")
      string(APPEND text_${u} "#undef FERROLINK_UNITY_ID\n#define FERROLINK_UNITY_ID windows_${u}_${count_${u}}\n"
        "${before}#include \"${CMAKE_MATCH_2}\"\n")
      list(APPEND units_${u} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  foreach(source IN LISTS single)
    math(EXPR unit "${unit} + 1")
    set(units_${unit} ${source})
    set(count_${unit} 1)
  endforeach()
  set(out ${windows_lines})
  math(EXPR first "${windows_unit} + 1")
  if(unit GREATER_EQUAL first)
    foreach(u RANGE ${first} ${unit})
      if(count_${u} GREATER 1)
        file(CONFIGURE OUTPUT ${windows_dir}/unit-${u}.cpp CONTENT "${text_${u}}")
      endif()
      foreach(source IN LISTS units_${u})
        if(source MATCHES "^${CMAKE_BINARY_DIR}/")
          file(RELATIVE_PATH name ${CMAKE_BINARY_DIR} ${source})
        else()
          file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
        endif()
        if(count_${u} GREATER 1)
          list(APPEND out "${kind} ${u} ${name} ${source}")
        else()
          list(APPEND out "${kind} - ${name} ${source}")
        endif()
      endforeach()
    endforeach()
  endif()
  set(windows_lines ${out} PARENT_SCOPE)
  set(windows_unit ${unit} PARENT_SCOPE)
endfunction()
file(GLOB old_units ${windows_dir}/unit-*.cpp)
if(old_units)
  file(REMOVE ${old_units})
endif()
windows_units(service ${service_sources})
windows_units(engine ${engine_sources})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${service_sources} ${engine_sources})

# The tests: a fixed number of files each (a unit never split between two),
# named by number.
set(windows_batch_size 40)
file(GLOB old_batches ${windows_dir}/batch-*.txt)
if(old_batches)
  file(REMOVE ${old_batches})
endif()
set(batch 0)
set(batch_lines)
set(last_unit "")
list(APPEND windows_lines "end - - -")
foreach(line IN LISTS windows_lines)
  string(REGEX MATCH "^[a-z]+ ([-0-9]+) " unit_match "${line}")
  set(unit ${CMAKE_MATCH_1})
  list(LENGTH batch_lines held)
  if(line STREQUAL "end - - -" OR (held GREATER_EQUAL windows_batch_size AND (unit STREQUAL "-" OR NOT unit STREQUAL last_unit)))
    if(held GREATER 0)
      math(EXPR batch "${batch} + 1")
      string(LENGTH "${batch}" digits)
      set(batch_name ${batch})
      if(digits EQUAL 1)
        set(batch_name 0${batch})
      endif()
      list(JOIN batch_lines "\n" text)
      file(WRITE ${windows_dir}/batch-${batch_name}.txt "${text}\n")
      add_test(NAME windows_compile:batch-${batch_name}
        COMMAND ${CMAKE_COMMAND} -DSETUP=${windows_dir}/setup.cmake -DBATCH=${windows_dir}/batch-${batch_name}.txt
                -DUNITS=${windows_dir} -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_compile_batch.cmake)
      set_tests_properties(windows_compile:batch-${batch_name} PROPERTIES TIMEOUT 900 LABELS tree)
    endif()
    set(batch_lines)
  endif()
  list(APPEND batch_lines "${line}")
  set(last_unit ${unit})
endforeach()
