# The toolchain file of every CMake tree made under with-listed-packages (it
# names this file in CMAKE_TOOLCHAIN_FILE, and the folder of its programs in
# ZV_LISTED_PROGRAMS). find_program searches not only PATH but the system's
# program folders (/usr/bin, /bin, /usr/local/bin …) and the folders a
# project names; rooted in the wrapper's folder, it finds only the programs
# of install-deps' packages, as on CI's next machine. A name given as a full
# path is still taken as it is. Libraries, headers and packages are found as
# without the wrapper. CMake reads this file again whenever the tree is
# configured (try_compile's projects too); without the wrapper it changes
# nothing.
if(DEFINED ENV{ZV_LISTED_PROGRAMS})
  set(CMAKE_FIND_ROOT_PATH "$ENV{ZV_LISTED_PROGRAMS}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE NEVER)
endif()
