# The libraries of a Windows cross-build, answered in place of find_package (a dependency
# provider, set by the `windows` preset through CMAKE_PROJECT_TOP_LEVEL_INCLUDES):
#   fmt            Debian's headers, header-only
#   nlohmann_json  Debian's headers
#   SQLite3        built here from the amalgamation that `scripts/setup windows` made from
#                  Debian's source package of SQLite (KIV_SQLITE_SOURCE_DIR)
#   Threads        the compiler's own (mingw-w64's POSIX threads)
# The headers are reached through a folder of their own: adding /usr/include itself would put
# the Linux C library's headers before the Windows ones.
set(KIV_SQLITE_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.cache/windows/sqlite"
    CACHE PATH "Folder with sqlite3.c and sqlite3.h for the Windows build")

set(kiv_windows_headers "${CMAKE_BINARY_DIR}/windows-headers")
file(MAKE_DIRECTORY "${kiv_windows_headers}")
foreach(library IN ITEMS fmt nlohmann)
  if(NOT EXISTS "/usr/include/${library}")
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/setup windows")
  endif()
  file(CREATE_LINK "/usr/include/${library}" "${kiv_windows_headers}/${library}" SYMBOLIC)
endforeach()

macro(kiv_windows_provide_package method package)
  if("${package}" STREQUAL "fmt")
    if(NOT TARGET fmt::fmt-header-only)
      add_library(fmt::fmt-header-only INTERFACE IMPORTED GLOBAL)
      set_target_properties(fmt::fmt-header-only PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${kiv_windows_headers}"
        INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY=1")
      add_library(fmt::fmt ALIAS fmt::fmt-header-only)
    endif()
    set(fmt_FOUND TRUE)
  elseif("${package}" STREQUAL "nlohmann_json")
    if(NOT TARGET nlohmann_json::nlohmann_json)
      add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
      set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${kiv_windows_headers}")
    endif()
    set(nlohmann_json_FOUND TRUE)
  elseif("${package}" STREQUAL "SQLite3")
    if(NOT TARGET SQLite::SQLite3)
      if(NOT EXISTS "${KIV_SQLITE_SOURCE_DIR}/sqlite3.c")
        message(FATAL_ERROR "${KIV_SQLITE_SOURCE_DIR}/sqlite3.c is missing: run scripts/setup windows")
      endif()
      add_library(kiv_sqlite3 STATIC "${KIV_SQLITE_SOURCE_DIR}/sqlite3.c")
      target_include_directories(kiv_sqlite3 SYSTEM PUBLIC "${KIV_SQLITE_SOURCE_DIR}")
      # What kiv never uses stays out; threads stay safe (the default).
      target_compile_definitions(kiv_sqlite3 PRIVATE SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
      set_target_properties(kiv_sqlite3 PROPERTIES COMPILE_OPTIONS "-w")
      add_library(SQLite::SQLite3 ALIAS kiv_sqlite3)
    endif()
    set(SQLite3_FOUND TRUE)
    set(SQLite3_INCLUDE_DIRS "${KIV_SQLITE_SOURCE_DIR}")
  else()
    # Anything else (Threads, GTest, ...) is looked up the usual way.
    find_package(${package} ${ARGN} BYPASS_PROVIDER)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER kiv_windows_provide_package SUPPORTED_METHODS FIND_PACKAGE)
