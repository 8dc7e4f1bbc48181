# The folders and targets of the project, for the checks that run once
# every folder has been read (cmake/ZvDebugPaths.cmake, cmake/ZvLinkGraph.cmake).
include_guard(GLOBAL)

# zv_after_every_folder(<function>): calls the function once every folder
# has been read and the calls that folders deferred to its end have run
# (a link added that way is still a link), from the end of the top folder.
# (A deferred call's arguments are read when it runs: the names go in now.)
function(zv_after_every_folder function)
  set(top "[==[${CMAKE_SOURCE_DIR}]==]")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY ${top} CALL cmake_language DEFER DIRECTORY ${top} CALL ${function})")
endfunction()

# zv_project_directories(<out variable> <directory>): the directory and
# every folder below it that CMake read.
function(zv_project_directories out directory)
  set(directories "${directory}")
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    zv_project_directories(below "${subdirectory}")
    list(APPEND directories ${below})
  endforeach()
  set(${out} ${directories} PARENT_SCOPE)
endfunction()

# zv_project_targets(<out variable> <directory>): the targets defined in
# the directory and in every folder below it.
function(zv_project_targets out directory)
  zv_project_directories(directories "${directory}")
  set(targets)
  foreach(folder ${directories})
    get_property(defined DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${defined})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
