# The toolchain file of every CMake tree made under with-listed-packages (it
# names this file in CMAKE_TOOLCHAIN_FILE, and the folder of its programs in
# ZV_LISTED_PROGRAMS). find_program searches not only PATH but the system's
# program folders (/usr/bin, /bin, /usr/local/bin …) and the folders a
# project names; rooted in the wrapper's folder, it finds only the programs
# of install-deps' packages, as on CI's next machine. A name given as a full
# path is still taken as it is. Libraries, headers and packages are searched
# as without the wrapper (pkg-config sees only the listed packages' modules:
# the wrapper sets its search path), and at the end of every configure each
# path the cache holds (FILEPATH and PATH entries: what find_library,
# find_path, find_file and find_package's CONFIG mode found, pkg-config's
# libraries) must belong to a listed package, or the configure fails. CMake
# reads this file again whenever the tree is configured (try_compile's
# projects too, which are not checked); without the wrapper it changes
# nothing.
if(DEFINED ENV{ZV_LISTED_PROGRAMS})
  set(CMAKE_FIND_ROOT_PATH "$ENV{ZV_LISTED_PROGRAMS}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE NEVER)

  function(zv_listed_packages_check_found)
    set(programs "$ENV{ZV_LISTED_PROGRAMS}")
    set(paths)
    set(names)
    get_property(entries GLOBAL PROPERTY CACHE_VARIABLES)
    foreach(entry IN LISTS entries)
      get_property(type CACHE "${entry}" PROPERTY TYPE)
      # The install prefix is where the tree puts things, the toolchain file
      # is this one: neither is what the tree found.
      if(NOT type MATCHES "^(FILEPATH|PATH)$" OR entry MATCHES "^CMAKE_(INSTALL_PREFIX|TOOLCHAIN_FILE)$")
        continue()
      endif()
      foreach(path IN LISTS ${entry})
        # What the tree made, the wrapper's programs and what was not found
        # are not packages' files.
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_tree)
        cmake_path(IS_PREFIX programs "${path}" NORMALIZE listed_program)
        if(IS_ABSOLUTE "${path}" AND EXISTS "${path}" AND NOT in_source AND NOT in_tree AND NOT listed_program)
          list(APPEND paths "${path}")
          list(APPEND names "${entry}")
        endif()
      endforeach()
    endforeach()
    if(NOT paths)
      return()
    endif()
    execute_process(COMMAND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/with-listed-packages" --unlisted ${paths}
                    OUTPUT_VARIABLE unlisted RESULT_VARIABLE status)
    if(status EQUAL 0)
      return()
    endif()
    string(REPLACE "\n" ";" unlisted "${unlisted}")
    set(report)
    foreach(path IN LISTS unlisted)
      if(path)
        list(FIND paths "${path}" at)
        list(GET names ${at} name)
        string(APPEND report "\n  ${name}=${path}")
      endif()
    endforeach()
    if(NOT report)
      message(FATAL_ERROR "with-listed-packages --unlisted failed (status ${status})")
    endif()
    message(FATAL_ERROR "Found in no package that scripts/install-deps installs (or a minimal Debian has), "
                        "so not on CI's next machine:${report}")
  endfunction()

  get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  get_property(deferred GLOBAL PROPERTY ZV_LISTED_PACKAGES_CHECK_DEFERRED)
  if(NOT in_try_compile AND NOT deferred)
    set_property(GLOBAL PROPERTY ZV_LISTED_PACKAGES_CHECK_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL zv_listed_packages_check_found)
  endif()
endif()
