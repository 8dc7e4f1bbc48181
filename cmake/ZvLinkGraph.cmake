# The project's libraries form layers: a library links only those below it,
# and an interface that several layers share lives in an interface-only
# target of its own (zvdeviceinterface, zvnetinterface, zvmediacontrol ...)
# that the lower layers link instead of the implementation. Static libraries
# that link each other in a circle still build (the linker goes round), so
# nothing else would notice a new back-edge: this check fails the
# configuration on one.
#
# Included from the top CMakeLists.txt, it runs once every folder has been
# read. The edges are the link items of every target of the project: its
# own link line (PRIVATE and PUBLIC) and what it hands on to its users
# (INTERFACE), whichever folder named them. Imported and system libraries
# are left out, and so are generator expressions, whose value is known only
# at generation (a static library's PRIVATE items, which its users get as
# $<LINK_ONLY:...>, are on its own link line already).

# zv_link_graph_targets(<out variable> <directory>): the targets defined in
# the directory and in every folder below it.
function(zv_link_graph_targets out directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    zv_link_graph_targets(below "${subdirectory}")
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# zv_link_graph_edges(<out variable> <target>): the project targets that the
# target links, each once.
function(zv_link_graph_edges out target)
  get_target_property(type ${target} TYPE)
  set(items)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND items ${own})
    endif()
  endif()
  get_target_property(handed_on ${target} INTERFACE_LINK_LIBRARIES)
  if(handed_on)
    list(APPEND items ${handed_on})
  endif()
  set(edges)
  foreach(item ${items})
    # Not targets: system libraries, generator expressions and the markers
    # ("::@(<folder>)" ... "::@") around items named from another folder.
    if(NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      set(item "${aliased}")
    endif()
    get_target_property(imported "${item}" IMPORTED)
    if(NOT imported AND NOT item STREQUAL target)
      list(APPEND edges "${item}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES edges)
  set(${out} ${edges} PARENT_SCOPE)
endfunction()

# zv_check_link_graph(): FATAL_ERROR naming every cycle of the link graph.
function(zv_check_link_graph)
  zv_link_graph_targets(targets "${CMAKE_SOURCE_DIR}")
  foreach(target ${targets})
    zv_link_graph_edges(edges_${target} ${target})
  endforeach()

  # Take away, round after round, every target whose links all lead to
  # targets already taken: what stays is on a cycle or leads into one.
  set(left ${targets})
  while(TRUE)
    set(kept)
    foreach(target ${left})
      set(open FALSE)
      foreach(next ${edges_${target}})
        if(next IN_LIST left)
          set(open TRUE)
          break()
        endif()
      endforeach()
      if(open)
        list(APPEND kept ${target})
      endif()
    endforeach()
    list(LENGTH left before)
    list(LENGTH kept after)
    set(left ${kept})
    if(after EQUAL before)
      break()
    endif()
  endwhile()
  if(NOT left)
    return()
  endif()

  # The strongly connected components among those left: the targets that
  # each reach the other. Each is named with one cycle through it.
  foreach(target ${left})
    set(reach)
    set(queue ${edges_${target}})
    while(queue)
      list(POP_FRONT queue at)
      if(NOT at IN_LIST left OR at IN_LIST reach)
        continue()
      endif()
      list(APPEND reach ${at})
      list(APPEND queue ${edges_${at}})
    endwhile()
    set(reach_${target} ${reach})
  endforeach()
  set(placed)
  set(cycles "")
  foreach(target ${left})
    if(target IN_LIST placed OR NOT target IN_LIST reach_${target})
      continue()
    endif()
    set(component ${target})
    foreach(other ${reach_${target}})
      if(NOT other STREQUAL target AND target IN_LIST reach_${other})
        list(APPEND component ${other})
      endif()
    endforeach()
    list(APPEND placed ${component})
    # Within the component every target has a link to another member.
    set(path)
    set(at ${target})
    while(NOT at IN_LIST path)
      list(APPEND path ${at})
      foreach(next ${edges_${at}})
        if(next IN_LIST component)
          set(at ${next})
          break()
        endif()
      endforeach()
    endwhile()
    list(FIND path ${at} first)
    list(SUBLIST path ${first} -1 cycle)
    list(APPEND cycle ${at})
    list(JOIN cycle " -> " cycle)
    list(SORT component)
    list(JOIN component ", " component)
    string(APPEND cycles "\n  ${component}\n    for example ${cycle}")
  endforeach()
  message(FATAL_ERROR "The library graph has cycles among these targets:${cycles}\n"
                      "A library links only libraries below it. Move what a lower library needs of a higher one "
                      "into an interface target both link, or invert the call (cmake/ZvLinkGraph.cmake).")
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL zv_check_link_graph)
