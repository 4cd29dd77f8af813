# Every source file a Windows build compiles is checked with the MinGW-w64
# cross compiler: the service's modules (all but the POSIX backend of the
# desktop helpers), main.cpp and the checks engine. The third-party headers
# come from this machine's Debian packages, gathered into one folder: the
# whole /usr/include cannot go on the path, since its C library headers clash
# with MinGW's own. Each file is compiled on its own, with the same
# precompiled header the build uses (made once by the cross compiler), a few
# dozen files a test, so that CTest runs the tests in parallel without paying
# one test start a file; a test fails naming every file that does not compile.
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
list(FILTER service_sources EXCLUDE REGEX "/src/win32/standin\\.cpp$")
# The sources the build generates for the service (the verb rows, the catalogue bytes).
get_target_property(core_sources ferrolink_core SOURCES)
foreach(source ${core_sources})
  if(IS_ABSOLUTE ${source} AND source MATCHES "^${CMAKE_BINARY_DIR}/" AND source MATCHES "\\.cpp$")
    list(APPEND service_sources ${source})
  endif()
endforeach()
file(GLOB_RECURSE engine_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ovix-eda-checks/src/*.cpp)

# The two ways a file is compiled: a service source sees src/ and the engine;
# the engine is compiled with its own include folder only, since it does not
# depend on src/.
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
  "-I${CMAKE_SOURCE_DIR}/ovix-eda-checks/src;-I${CMAKE_BINARY_DIR}/generated/verbs;-I${windows_include}]])\n")
string(APPEND windows_setup "set(flags_engine [[${windows_flags};-I${CMAKE_SOURCE_DIR}/ovix-eda-checks/src;"
  "-I${windows_include}]])\n")
string(APPEND windows_setup "set(pch [[${windows_pch_dir}/windows_pch.hpp.gch]])\n")
file(CONFIGURE OUTPUT ${windows_dir}/setup.cmake CONTENT "${windows_setup}")

# One line a file: how it is compiled, its name in reports, its path.
set(windows_lines)
foreach(source ${service_sources})
  if(source MATCHES "^${CMAKE_BINARY_DIR}/")
    file(RELATIVE_PATH name ${CMAKE_BINARY_DIR} ${source})
  else()
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
  endif()
  list(APPEND windows_lines "service ${name} ${source}")
endforeach()
foreach(source ${engine_sources})
  file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
  list(APPEND windows_lines "engine ${name} ${source}")
endforeach()

# The batches: a fixed number of files each, named by number.
set(windows_batch_size 16)
list(LENGTH windows_lines windows_count)
file(GLOB old_batches ${windows_dir}/batch-*.txt)
if(old_batches)
  file(REMOVE ${old_batches})
endif()
set(batch 0)
set(start 0)
while(start LESS windows_count)
  math(EXPR batch "${batch} + 1")
  string(LENGTH "${batch}" digits)
  set(batch_name ${batch})
  if(digits EQUAL 1)
    set(batch_name 0${batch})
  endif()
  list(SUBLIST windows_lines ${start} ${windows_batch_size} lines)
  list(JOIN lines "\n" text)
  file(WRITE ${windows_dir}/batch-${batch_name}.txt "${text}\n")
  add_test(NAME windows_compile:batch-${batch_name}
    COMMAND ${CMAKE_COMMAND} -DSETUP=${windows_dir}/setup.cmake -DBATCH=${windows_dir}/batch-${batch_name}.txt
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_compile_batch.cmake)
  set_tests_properties(windows_compile:batch-${batch_name} PROPERTIES TIMEOUT 900 LABELS tree)
  math(EXPR start "${start} + ${windows_batch_size}")
endwhile()
