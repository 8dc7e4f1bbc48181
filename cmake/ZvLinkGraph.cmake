# The project's libraries form layers: a library links only those its
# layer's row of the layer table allows, and an interface that several
# layers share lives in an interface-only target of its own
# (zvdeviceinterface, zvnetinterface, zvmediacontrol ...) that the lower
# layers link instead of the implementation. Static libraries that link
# each other in a circle still build (the linker goes round), and a link
# across the layers builds too, so nothing else would notice either: these
# checks fail the configuration on a cycle, on a link the table does not
# allow and on a library the table does not place.
#
# Included from the top CMakeLists.txt, they run once every folder has been
# read. The edges are the link items of every target of the project: its
# own link line (PRIVATE and PUBLIC) and what it hands on to its users
# (INTERFACE), whichever folder named them, a library taken whole
# ($<LINK_LIBRARY:...>) included. Imported and system libraries are left
# out, and so are other generator expressions, whose value is known only at
# generation (a static library's PRIVATE items, which its users get as
# $<LINK_ONLY:...>, are on its own link line already).
#
# The layer table is the one of README.md (ZV_LAYER_TABLE names another
# file), the table whose head is "| Layer | Targets | May link |". Each row
# is a layer: its name, its targets (`name` in backticks; a * in a name
# stands for any text) and what they may link, items parted by commas:
#   nothing of the project      no library of the project
#   its own row                 the other targets of the row
#   <layer>                     the targets of that row
#   <layer> and above           those of that row and of every row above it
#   `target`                    that target
#   not <layer>, not `target`   none of those, whatever else the row says
# Text in parentheses is a comment.
if(NOT DEFINED ZV_LAYER_TABLE)
  set(ZV_LAYER_TABLE "${CMAKE_SOURCE_DIR}/README.md")
endif()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZV_LAYER_TABLE}")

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
  set(unwrapped)
  foreach(item ${items})
    # A library taken whole (or with another link feature) and a static
    # library's private items as its users get them name their targets.
    if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$" OR item MATCHES "^\\$<LINK_LIBRARY:[A-Za-z_]+,([^$<>]+)>$")
      string(REPLACE "," ";" named "${CMAKE_MATCH_1}")
      list(APPEND unwrapped ${named})
    else()
      list(APPEND unwrapped "${item}")
    endif()
  endforeach()
  foreach(item ${unwrapped})
    # Not targets: system libraries, other generator expressions and the
    # markers ("::@(<folder>)" ... "::@") around items named from another
    # folder.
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

# zv_layer_rows(<file>): reads the layer table into rows 0 … zv_rows - 1
# of the caller: zv_row_<n>_name, zv_row_<n>_targets, zv_row_<n>_rows (the
# rows it may link), zv_row_<n>_links (targets it may link), and
# zv_row_<n>_not_rows and zv_row_<n>_not_links (what it may not). A
# malformed table is a FATAL_ERROR naming the row.
macro(zv_layer_rows file)
  # The table's lines: from its head to the first line that is no row.
  file(READ "${file}" zv_text)
  string(FIND "${zv_text}" "\n| Layer | Targets | May link |\n" zv_at)
  if(zv_at EQUAL -1)
    message(FATAL_ERROR "${file} holds no layer table (a table whose head is \"| Layer | Targets | May link |\"), "
                        "which the link check of cmake/ZvLinkGraph.cmake reads")
  endif()
  math(EXPR zv_at "${zv_at} + 1")
  string(SUBSTRING "${zv_text}" ${zv_at} -1 zv_text)
  string(REGEX MATCH "^(\\|[^\n]*\n)+" zv_text "${zv_text}")
  if(zv_text MATCHES "[][;]")
    message(FATAL_ERROR "${file}: the layer table holds a bracket or a semicolon, which its reader keeps out")
  endif()
  string(REGEX REPLACE "\n$" "" zv_text "${zv_text}")
  string(REPLACE "\n" ";" zv_lines "${zv_text}")
  list(POP_FRONT zv_lines)
  set(zv_rows 0)
  foreach(zv_line IN LISTS zv_lines)
    if(zv_line MATCHES "^\\|[-| :]*$")
      continue()
    endif()
    if(NOT zv_line MATCHES "^\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|[ ]*$")
      message(FATAL_ERROR "${file}: a row of the layer table has not three cells:\n  ${zv_line}")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" zv_name)
    set(zv_cell_targets "${CMAKE_MATCH_2}")
    set(zv_cell_links "${CMAKE_MATCH_3}")
    string(REGEX REPLACE "\\([^()]*\\)" "" zv_cell_targets "${zv_cell_targets}")
    string(REGEX REPLACE "\\([^()]*\\)" "" zv_cell_links "${zv_cell_links}")
    set(zv_row_${zv_rows}_name "${zv_name}")
    string(REGEX MATCHALL "`[^`]+`" zv_named "${zv_cell_targets}")
    string(REPLACE "`" "" zv_named "${zv_named}")
    set(zv_row_${zv_rows}_targets ${zv_named})
    string(REPLACE "," ";" zv_items "${zv_cell_links}")
    set(zv_row_${zv_rows}_items)
    foreach(zv_item IN LISTS zv_items)
      string(STRIP "${zv_item}" zv_item)
      if(NOT zv_item STREQUAL "")
        list(APPEND zv_row_${zv_rows}_items "${zv_item}")
      endif()
    endforeach()
    math(EXPR zv_rows "${zv_rows} + 1")
  endforeach()
  if(zv_rows EQUAL 0)
    message(FATAL_ERROR "${file}: the layer table has no row")
  endif()
  # The items, now that every row's name is known.
  math(EXPR zv_last "${zv_rows} - 1")
  foreach(zv_at RANGE ${zv_last})
    foreach(zv_kind rows links not_rows not_links)
      set(zv_row_${zv_at}_${zv_kind})
    endforeach()
    foreach(zv_item IN LISTS zv_row_${zv_at}_items)
      set(zv_kind "")
      if(zv_item MATCHES "^not (.*)$")
        set(zv_kind "not_")
        set(zv_item "${CMAKE_MATCH_1}")
      endif()
      set(zv_upto FALSE)
      if(zv_item MATCHES "^(.*) and above$")
        set(zv_upto TRUE)
        set(zv_item "${CMAKE_MATCH_1}")
      endif()
      if(zv_item STREQUAL "nothing of the project")
        continue()
      elseif(zv_item MATCHES "^`([^`]+)`$")
        list(APPEND zv_row_${zv_at}_${zv_kind}links "${CMAKE_MATCH_1}")
        continue()
      endif()
      set(zv_found -1)
      if(zv_item STREQUAL "its own row")
        set(zv_found ${zv_at})
      else()
        foreach(zv_other RANGE ${zv_last})
          if(zv_row_${zv_other}_name STREQUAL zv_item)
            set(zv_found ${zv_other})
          endif()
        endforeach()
      endif()
      if(zv_found EQUAL -1)
        message(FATAL_ERROR "${file}: the row \"${zv_row_${zv_at}_name}\" of the layer table may link "
                            "\"${zv_item}\", which is no row's name (items: a layer, \"<layer> and above\", "
                            "`target`, \"its own row\", \"not ...\", \"nothing of the project\")")
      endif()
      if(zv_upto)
        foreach(zv_other RANGE ${zv_found})
          list(APPEND zv_row_${zv_at}_${zv_kind}rows ${zv_other})
        endforeach()
      else()
        list(APPEND zv_row_${zv_at}_${zv_kind}rows ${zv_found})
      endif()
    endforeach()
  endforeach()
endmacro()

# zv_layer_row_of(<out variable> <target>): the row of the layer table that
# places the target, -1 when none does (zv_layer_rows read the table).
function(zv_layer_row_of out target)
  math(EXPR last "${zv_rows} - 1")
  foreach(at RANGE ${last})
    foreach(name IN LISTS zv_row_${at}_targets)
      string(REPLACE "*" ".*" pattern "^${name}$")
      if(target MATCHES "${pattern}")
        set(${out} ${at} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# zv_check_layers(): FATAL_ERROR naming every library the layer table does
# not place and every link of a library that its row does not allow, each
# with what to add to the table.
function(zv_check_layers)
  zv_layer_rows("${ZV_LAYER_TABLE}")
  file(RELATIVE_PATH table "${CMAKE_SOURCE_DIR}" "${ZV_LAYER_TABLE}")
  zv_link_graph_targets(targets "${CMAKE_SOURCE_DIR}")
  set(libraries)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "_LIBRARY$")
      list(APPEND libraries ${target})
    endif()
  endforeach()
  set(faults "")
  foreach(target ${libraries})
    zv_layer_row_of(row ${target})
    set(row_of_${target} ${row})
    if(row EQUAL -1)
      get_target_property(folder ${target} SOURCE_DIR)
      file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${folder}")
      if(folder STREQUAL "")
        set(folder ".")
      endif()
      string(APPEND faults "\n  ${target} (${folder}/) is in no row: add `${target}` to the Targets of its layer's "
                           "row")
    endif()
  endforeach()
  foreach(target ${libraries})
    set(row ${row_of_${target}})
    if(row EQUAL -1)
      continue()
    endif()
    zv_link_graph_edges(edges ${target})
    foreach(next ${edges})
      if(NOT next IN_LIST libraries)
        continue()
      endif()
      set(next_row ${row_of_${next}})
      if(next_row EQUAL -1)
        continue()
      endif()
      set(allowed FALSE)
      if(next IN_LIST zv_row_${row}_links OR next_row IN_LIST zv_row_${row}_rows)
        set(allowed TRUE)
      endif()
      if(next IN_LIST zv_row_${row}_not_links OR next_row IN_LIST zv_row_${row}_not_rows)
        set(allowed FALSE)
      endif()
      if(allowed)
        continue()
      endif()
      set(name "${zv_row_${row}_name}")
      set(next_name "${zv_row_${next_row}_name}")
      if(next_row EQUAL row)
        set(add "\"its own row\"")
      else()
        set(add "\"${next_name}\" (or `${next}` alone)")
      endif()
      string(APPEND faults "\n  ${target} links ${next}, and the row \"${name}\" may not link the row \"${next_name}\": "
                           "add ${add} to the May link of the row \"${name}\" (taking out any \"not\" item "
                           "that refuses it), or link what that row allows")
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "The libraries do not keep to the layer table of ${table}:${faults}\n"
                        "The table says which layers each layer may link (cmake/ZvLinkGraph.cmake reads it).")
  endif()
endfunction()

function(zv_check_library_graph)
  zv_check_link_graph()
  zv_check_layers()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL zv_check_library_graph)
