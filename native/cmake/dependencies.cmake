# The libraries the core needs, as the targets dep::sqlite3, dep::simdjson, dep::brotlidec,
# dep::brotlienc and dep::libical, and GoogleTest (with VELTROW_TESTS) as GTest::gtest_main.
#
# By default they are the system's, found through pkg-config. With VELTROW_SYSTEM_LIBRARIES off
# (the Windows cross build, which has no system libraries to link) they are compiled from
# Debian's source packages of the very versions the Linux build links; see
# tools/windows-sources.sh, which fetches, verifies and unpacks them.

option(VELTROW_SYSTEM_LIBRARIES "Link the system's SQLite, simdjson, Brotli and libical" ON)

if(VELTROW_SYSTEM_LIBRARIES)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
  pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET GLOBAL simdjson)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
  pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET GLOBAL libical)
  add_library(dep::sqlite3 ALIAS PkgConfig::SQLITE3)
  add_library(dep::simdjson ALIAS PkgConfig::SIMDJSON)
  add_library(dep::brotlidec ALIAS PkgConfig::BROTLIDEC)
  add_library(dep::brotlienc ALIAS PkgConfig::BROTLIENC)
  add_library(dep::libical ALIAS PkgConfig::LIBICAL)
  if(VELTROW_TESTS)
    find_package(GTest REQUIRED)
  endif()
  return()
endif()

set(VELTROW_SQLITE_SOURCE_DIR "" CACHE PATH
  "Folder holding sqlite3.c and sqlite3.h, generated from SQLite's source tree")
set(VELTROW_SIMDJSON_SOURCE_DIR "" CACHE PATH "simdjson's source tree (its singleheader/ is built)")
set(VELTROW_BROTLI_SOURCE_DIR "" CACHE PATH "Brotli's source tree (its c/ is built)")
set(VELTROW_LIBICAL_SOURCE_DIR "" CACHE PATH "libical's source tree (built with its own CMake)")
set(VELTROW_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest's source tree, as Debian's googletest package installs it")

foreach(check
    "VELTROW_SQLITE_SOURCE_DIR;sqlite3.c"
    "VELTROW_SIMDJSON_SOURCE_DIR;singleheader/simdjson.cpp"
    "VELTROW_BROTLI_SOURCE_DIR;c/include/brotli/decode.h"
    "VELTROW_LIBICAL_SOURCE_DIR;src/libical/icalparser.c")
  list(GET check 0 variable)
  list(GET check 1 file)
  if(NOT EXISTS "${${variable}}/${file}")
    message(FATAL_ERROR "${variable} (\"${${variable}}\") has no ${file}. "
                        "Run ./dev.sh windows-test, or tools/windows-sources.sh, to fetch the sources.")
  endif()
endforeach()

# Third-party code is compiled with its own warnings, not under this project's -Werror.
enable_language(C)

# SQLite with the compile-time options of Debian's own build (its debian/rules and configure
# flags), so both platforms run the same SQLite.
add_library(veltrow_sqlite3 STATIC "${VELTROW_SQLITE_SOURCE_DIR}/sqlite3.c")
target_include_directories(veltrow_sqlite3 SYSTEM PUBLIC "${VELTROW_SQLITE_SOURCE_DIR}")
target_compile_definitions(veltrow_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_SECURE_DELETE
  SQLITE_OMIT_LOOKASIDE=1
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_USE_URI=1
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_ENABLE_UNLOCK_NOTIFY
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ENABLE_STMTVTAB
  SQLITE_ENABLE_FTS3
  SQLITE_ENABLE_FTS3_PARENTHESIS
  SQLITE_ENABLE_FTS3_TOKENIZER=1
  SQLITE_ENABLE_FTS4
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_RTREE=1
  SQLITE_ENABLE_JSON1
  SQLITE_ENABLE_LOAD_EXTENSION
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_ENABLE_PREUPDATE_HOOK
  SQLITE_ENABLE_SESSION
  SQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
  SQLITE_ALLOW_ROWID_IN_VIEW
  SQLITE_SOUNDEX=1)
add_library(dep::sqlite3 ALIAS veltrow_sqlite3)

add_library(veltrow_simdjson STATIC "${VELTROW_SIMDJSON_SOURCE_DIR}/singleheader/simdjson.cpp")
target_include_directories(veltrow_simdjson SYSTEM PUBLIC
  "${VELTROW_SIMDJSON_SOURCE_DIR}/singleheader")
add_library(dep::simdjson ALIAS veltrow_simdjson)

set(brotli_c "${VELTROW_BROTLI_SOURCE_DIR}/c")
foreach(part common dec enc)
  file(GLOB brotli_${part}_sources CONFIGURE_DEPENDS "${brotli_c}/${part}/*.c")
  add_library(veltrow_brotli${part} STATIC ${brotli_${part}_sources})
  target_include_directories(veltrow_brotli${part} SYSTEM PUBLIC "${brotli_c}/include")
  target_compile_definitions(veltrow_brotli${part} PRIVATE BROTLI_HAVE_LOG2=1)
endforeach()
target_link_libraries(veltrow_brotlidec PUBLIC veltrow_brotlicommon)
target_link_libraries(veltrow_brotlienc PUBLIC veltrow_brotlicommon)
add_library(dep::brotlidec ALIAS veltrow_brotlidec)
add_library(dep::brotlienc ALIAS veltrow_brotlienc)

# libical is built by its own CMake project, which generates part of its sources with Perl, with
# this build's compilers and only what the core uses: the static C library, with no ICU, glib,
# Berkeley DB, Java, C++ bindings, tests or documentation. Its time zone data comes from its own
# zoneinfo files, as on every Windows build of it; the core reads VTIMEZONEs from the files it
# is given.
include(ExternalProject)
set(libical_prefix "${CMAKE_BINARY_DIR}/libical")
set(libical_library "${libical_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}ical${CMAKE_STATIC_LIBRARY_SUFFIX}")
find_program(VELTROW_PERL perl REQUIRED DOC "Perl, which libical's build generates sources with")
ExternalProject_Add(veltrow_libical_build
  SOURCE_DIR "${VELTROW_LIBICAL_SOURCE_DIR}"
  PREFIX "${CMAKE_BINARY_DIR}/libical-build"
  INSTALL_DIR "${libical_prefix}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS=-g0"
    "-DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>"
    -DCMAKE_INSTALL_LIBDIR=lib
    "-DPERL_EXECUTABLE=${VELTROW_PERL}"
    -DSTATIC_ONLY=ON
    -DWITH_CXX_BINDINGS=OFF
    -DICAL_GLIB=OFF
    -DICAL_GLIB_VAPI=OFF
    -DGOBJECT_INTROSPECTION=OFF
    -DICAL_BUILD_DOCS=OFF
    -DLIBICAL_BUILD_TESTING=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_ICU=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_BerkeleyDB=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_LibXML2=ON
  BUILD_BYPRODUCTS "${libical_library}"
  USES_TERMINAL_BUILD ON)
# The include folder must exist when the imported target is defined, before libical is built.
file(MAKE_DIRECTORY "${libical_prefix}/include")
add_library(veltrow_libical STATIC IMPORTED GLOBAL)
set_target_properties(veltrow_libical PROPERTIES IMPORTED_LOCATION "${libical_library}")
target_include_directories(veltrow_libical SYSTEM INTERFACE "${libical_prefix}/include")
# The static library's functions are declared without dllimport.
target_compile_definitions(veltrow_libical INTERFACE LIBICAL_ICAL_STATIC_DEFINE)
add_dependencies(veltrow_libical veltrow_libical_build)
add_library(dep::libical ALIAS veltrow_libical)

# No debug information for the libraries, which are not debugged here: it multiplies their
# compile time (SQLite's single file most of all).
foreach(library veltrow_sqlite3 veltrow_simdjson veltrow_brotlicommon veltrow_brotlidec
    veltrow_brotlienc)
  target_compile_options(${library} PRIVATE -g0)
endforeach()

if(VELTROW_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main too.
  add_subdirectory("${VELTROW_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -g0)
  target_compile_options(gtest_main PRIVATE -g0)
endif()
