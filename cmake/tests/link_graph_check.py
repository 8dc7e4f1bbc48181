"""Checks the configure-time checks of the library graph
(cmake/ZvLinkGraph.cmake) on a small project of its own: layered libraries
with an interface target pass, and each kind of back-edge fails the
configuration with the targets of the cycle named; a link that the layer
table does not allow, and a library that it does not place, fail it with
what to add to the table. Given the project's source folder instead, it
configures the project itself with one back-edge added from outside (a
project include that links the foundation to the network stack), which must
fail naming both, then with a link across the layers (crypto to a protocol
core) and with a library of no row, and then without them.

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
add_library(side STATIC ${empty})
add_library(extra_one INTERFACE)
target_link_libraries(extra_one INTERFACE top)
if(CASE STREQUAL "public")
  target_link_libraries(base PUBLIC top)
elseif(CASE STREQUAL "interface")
  target_link_libraries(iface INTERFACE graph::top)
elseif(CASE STREQUAL "across")
  target_link_libraries(side PRIVATE base)
elseif(CASE STREQUAL "whole")
  target_link_libraries(side PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,base>")
elseif(CASE STREQUAL "stray")
  add_library(stray INTERFACE)
endif()
"""

# The layer table the checks read, amid other text as in the README.
TABLE = """# graph

| Layer | Targets | May link |
|---|---|---|
| bottom | `base`, `iface` (headers only) | its own row |
| middle | `mid` | bottom |
| side | `side` | nothing of the project |
| top | `top`, `extra_*` (a pattern) | its own row, middle and above@NOT@ |

Text after the table.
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
# A link across the layers that makes no cycle, and a library of no row.
ACROSS = """cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL
                target_link_libraries zvcrypto PRIVATE zvembedded)
"""
STRAY = """cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL add_library zvstray INTERFACE)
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


def layer_faults(text):
    """The lines of the failed layer check, one per fault."""
    head = "The libraries do not keep to the layer table of "
    assert head in text, text
    return [" ".join(line.split()) for line in text.split(head, 1)[1].split("\n")[1:]
            if line.startswith("    ")]


def check_project(tools, project):
    with tempfile.TemporaryDirectory(prefix="link-graph-tree-") as scratch:
        build = os.path.join(scratch, "build")

        def with_include(content):
            include = os.path.join(scratch, "include.cmake")
            with open(include, "w") as out:
                out.write(content)
            return configure(tools, project, build, "-DCMAKE_PROJECT_quorvex_INCLUDE=" + include)

        status, text = with_include(BACK_EDGE)
        assert status != 0, text
        members = cycle_members(text)
        assert {"zvbase", "zvnet"} <= members, text
        status, text = with_include(ACROSS)
        assert status != 0, text
        assert layer_faults(text) == [
            'zvcrypto links zvembedded, and the row "crypto" may not link the row "protocol cores": add '
            '"protocol cores" (or `zvembedded` alone) to the May link of the row "crypto" (taking out any "not" '
            'item that refuses it), or link what that row allows'], text
        status, text = with_include(STRAY)
        assert status != 0, text
        assert layer_faults(text) == [
            "zvstray (./) is in no row: add `zvstray` to the Targets of its layer's row"], text
        # The same tree without them configures.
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

        def table(refused=""):
            with open(os.path.join(source, "README.md"), "w") as out:
                out.write(TABLE.replace("@NOT@", refused))

        table()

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

        # Links the layer table does not allow, whole libraries included, and
        # a library it does not place; each says what to add.
        refused = {
            "across": ['side links base, and the row "side" may not link the row "bottom": add "bottom" (or '
                       '`base` alone) to the May link of the row "side" (taking out any "not" item that refuses '
                       'it), or link what that row allows'],
            "whole": ['side links base, and the row "side" may not link the row "bottom": add "bottom" (or '
                      '`base` alone) to the May link of the row "side" (taking out any "not" item that refuses '
                      'it), or link what that row allows'],
            "stray": ["stray (./) is in no row: add `stray` to the Targets of its layer's row"],
        }
        for case, faults in refused.items():
            status, text = configure(tools, source, build, "-DCASE=" + case)
            assert status != 0, (case, text)
            assert layer_faults(text) == faults, (case, text)
        # A "not" item refuses what the row's layers would allow: top links
        # mid, iface and (through the alias's user) nothing else.
        table(", not `iface`")
        status, text = configure(tools, source, build, "-DCASE=none")
        assert status != 0, text
        assert layer_faults(text) == [
            'top links iface, and the row "top" may not link the row "bottom": add "bottom" (or `iface` alone) '
            'to the May link of the row "top" (taking out any "not" item that refuses it), or link what that '
            'row allows'], text
        table(", not middle")
        status, text = configure(tools, source, build, "-DCASE=none")
        assert status != 0, text
        assert [fault.split(",", 1)[0] for fault in layer_faults(text)] == ["top links mid"], text
        # A table that names a row no row has fails as such.
        table(", nowhere")
        status, text = configure(tools, source, build, "-DCASE=none")
        assert status != 0, text
        assert 'may link "nowhere", which is no row\'s name' in " ".join(text.split()), text

        # Back to the layers, the same tree configures again.
        table()
        status, text = configure(tools, source, build, "-DCASE=none")
        assert status == 0, text
    print("link graph check: ok")


if __name__ == "__main__":
    main()
