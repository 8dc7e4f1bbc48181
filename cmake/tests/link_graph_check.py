"""Checks the configure-time cycle check of the library graph
(cmake/ZvLinkGraph.cmake) on a small project of its own: layered libraries
with an interface target pass, and each kind of back-edge fails the
configuration with the targets of the cycle named. Given the project's
source folder instead, it configures the project itself with one back-edge
added from outside (a project include that links the foundation to the
network stack), which must fail naming both, and then without it.

    link_graph_check.py CMAKE GENERATOR MAKE_PROGRAM ZvLinkGraph.cmake [SOURCE]

Both are configured with the generator and build program of the tree that
runs the check (the default one, Unix Makefiles, needs a make that CI's
machine does not have).
"""
import os
import subprocess
import sys
import tempfile

# Layers as the tree has them: base below an interface-only target below
# mid (another folder) below top, which an executable uses; a diamond, a
# system library and a generator expression that must not count as cycles.
TOP = """cmake_minimum_required(VERSION 3.25)
project(graph LANGUAGES C)
include(@MODULE@)
file(WRITE ${CMAKE_BINARY_DIR}/empty.c "int graph_empty;\\n")
set(empty ${CMAKE_BINARY_DIR}/empty.c)
add_library(base STATIC ${empty})
add_library(iface INTERFACE)
target_link_libraries(iface INTERFACE base)
add_subdirectory(mid)
add_library(top STATIC ${empty})
target_link_libraries(top PUBLIC mid iface m $<$<BOOL:1>:base>)
add_library(graph::top ALIAS top)
add_executable(app ${empty})
target_link_libraries(app PRIVATE graph::top)
if(CASE STREQUAL "public")
  target_link_libraries(base PUBLIC top)
elseif(CASE STREQUAL "interface")
  target_link_libraries(iface INTERFACE graph::top)
endif()
"""
MID = """add_library(mid STATIC ${empty})
target_link_libraries(mid PRIVATE iface base)
if(CASE STREQUAL "private-elsewhere")
  target_link_libraries(base PRIVATE mid)
endif()
"""


# Runs after every folder was read and before the check, whose own deferred
# call the top CMakeLists.txt registers later than the project include.
BACK_EDGE = """cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL
                target_link_libraries zvbase PRIVATE zvnet)
"""


def configure(tools, source, build, *arguments):
    cmake, generator, make_program = tools
    if make_program:
        arguments = ("-DCMAKE_MAKE_PROGRAM=" + make_program, *arguments)
    done = subprocess.run([cmake, "-S", source, "-B", build, "-G", generator, *arguments],
                          capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def cycle_members(text):
    """The targets of the first cycle the failed check names."""
    flat = " ".join(text.split())
    head = "The library graph has cycles among these targets: "
    assert head in flat, text
    return set(flat.split(head, 1)[1].split(" for example", 1)[0].split(", "))


def check_project(tools, project):
    with tempfile.TemporaryDirectory(prefix="link-graph-tree-") as scratch:
        include = os.path.join(scratch, "back-edge.cmake")
        with open(include, "w") as out:
            out.write(BACK_EDGE)
        build = os.path.join(scratch, "build")
        status, text = configure(tools, project, build, "-DCMAKE_PROJECT_quorvex_INCLUDE=" + include)
        assert status != 0, text
        members = cycle_members(text)
        assert {"zvbase", "zvnet"} <= members, text
        # The same tree without the back-edge configures.
        status, text = configure(tools, project, build, "-UCMAKE_PROJECT_quorvex_INCLUDE")
        assert status == 0, text
        assert "cycle" not in text, text


def main():
    tools, module = sys.argv[1:4], os.path.abspath(sys.argv[4])
    if len(sys.argv) > 5:
        check_project(tools, os.path.abspath(sys.argv[5]))
        print("link graph check of the project: ok")
        return
    with tempfile.TemporaryDirectory(prefix="link-graph-") as scratch:
        source = os.path.join(scratch, "src")
        os.makedirs(os.path.join(source, "mid"))
        with open(os.path.join(source, "CMakeLists.txt"), "w") as out:
            out.write(TOP.replace("@MODULE@", module))
        with open(os.path.join(source, "mid", "CMakeLists.txt"), "w") as out:
            out.write(MID)
        build = os.path.join(scratch, "build")

        status, text = configure(tools, source, build, "-DCASE=none")
        assert status == 0, text
        assert "cycle" not in text, text

        # The targets on the cycle, as the message lists them (sorted).
        expected = {
            "public": "base, iface, mid, top",
            "interface": "iface, mid, top",
            # A PRIVATE item of a static library named from another folder.
            "private-elsewhere": "base, iface, mid",
        }
        for case, members in expected.items():
            status, text = configure(tools, source, build, "-DCASE=" + case)
            assert status != 0, (case, text)
            flat = " ".join(text.split())
            assert "The library graph has cycles among these targets: " + members + " for example" in flat, \
                (case, text)

        # Back to the layers, the same tree configures again.
        status, text = configure(tools, source, build, "-DCASE=none")
        assert status == 0, text
    print("link graph check: ok")


if __name__ == "__main__":
    main()
