"""Checks the configure-time cycle check of the library graph
(cmake/ZvLinkGraph.cmake) on a small project of its own: layered libraries
with an interface target pass, and each kind of back-edge fails the
configuration with the targets of the cycle named.

    link_graph_check.py CMAKE ZvLinkGraph.cmake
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


def configure(cmake, source, build, case):
    done = subprocess.run([cmake, "-S", source, "-B", build, "-DCASE=" + case],
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout + done.stderr


def main():
    cmake, module = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="link-graph-") as scratch:
        source = os.path.join(scratch, "src")
        os.makedirs(os.path.join(source, "mid"))
        with open(os.path.join(source, "CMakeLists.txt"), "w") as out:
            out.write(TOP.replace("@MODULE@", module))
        with open(os.path.join(source, "mid", "CMakeLists.txt"), "w") as out:
            out.write(MID)
        build = os.path.join(scratch, "build")

        status, text = configure(cmake, source, build, "none")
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
            status, text = configure(cmake, source, build, case)
            assert status != 0, (case, text)
            flat = " ".join(text.split())
            assert "The library graph has cycles among these targets: " + members + " for example" in flat, \
                (case, text)

        # Back to the layers, the same tree configures again.
        status, text = configure(cmake, source, build, "none")
        assert status == 0, text
    print("link graph check: ok")


if __name__ == "__main__":
    main()
