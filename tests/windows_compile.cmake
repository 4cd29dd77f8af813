# Every source file a Windows build compiles is checked with the MinGW-w64
# cross compiler: the service's modules (all but the POSIX backend of the
# desktop helpers), main.cpp and the checks engine. The third-party headers
# come from this machine's Debian packages, gathered into one folder: the
# whole /usr/include cannot go on the path, since its C library headers clash
# with MinGW's own. One test a file, so CTest runs them in parallel.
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
foreach(source ${service_sources})
  if(source MATCHES "^${CMAKE_BINARY_DIR}/")
    file(RELATIVE_PATH name ${CMAKE_BINARY_DIR} ${source})
  else()
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
  endif()
  add_test(NAME windows_compile:${name}
    COMMAND ${MINGW_POSIX_CXX} ${windows_flags} -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_SOURCE_DIR}/ovix-eda-checks/src
            -I${CMAKE_BINARY_DIR}/generated/verbs -I${windows_include} ${source})
endforeach()
# The engine is compiled with its own include folder only: it does not depend on src/.
foreach(source ${engine_sources})
  file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
  add_test(NAME windows_compile:${name}
    COMMAND ${MINGW_POSIX_CXX} ${windows_flags} -I${CMAKE_SOURCE_DIR}/ovix-eda-checks/src -I${windows_include} ${source})
endforeach()
