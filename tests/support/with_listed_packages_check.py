"""Checks with-listed-packages: under it a program of an installed package
that neither a minimal Debian nor install-deps' packages need is not found,
by a shell nor by CMake's find_program (which also searches the system's
program folders, and the folders a project names), while the programs of
install-deps' packages are, those the alternatives system names (cc) among
them; CMake finds libraries, headers and pkg-config's modules as it does
without the wrapper. COMMAND's exit status comes back, and a COMMAND that is
itself not found ends with 127 and says why. With --programs-in, a tree
configured in one run (which keeps the paths of its build program and
compilers) builds and configures again in the next, and without the wrapper.

The unneeded package is looked for in dpkg's database, with every package
counted as needed that the roots (a minimal Debian and install-deps'
packages) could need by any alternative or provider: none is installed for
the check. A machine with only needed packages (CI's) has none, and those
cases are skipped.

    with_listed_packages_check.py WITH_LISTED_PACKAGES
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PROGRAM_DIRS = ["/usr/bin", "/usr/sbin", "/bin", "/sbin"]
# What a minimal Debian has besides its required and essential packages, and
# what CI's clone was made with.
BASE = {"apt", "git"}
SKIPPED = 77

FINDING = """cmake_minimum_required(VERSION 3.25)
project(finding LANGUAGES C)
find_program(ZV_PROGRAM NAMES ${ZV_NAME} ${ZV_WHERE} REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_ZLIB REQUIRED zlib)
find_library(ZV_LIBZ z REQUIRED)
find_path(ZV_ZLIB_H zlib.h REQUIRED)
message(STATUS "zv-found:${ZV_PROGRAM}|${PKG_CONFIG_EXECUTABLE}|${CMAKE_C_COMPILER}|${ZV_ZLIB_LINK_LIBRARIES}|${ZV_LIBZ}|${ZV_ZLIB_H}")
"""


def run(wrapper, script, path, options=()):
    done = subprocess.run([wrapper, *options, "sh", "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PATH=path))
    return done.returncode, done.stdout, done.stderr


def dependency_names(field):
    """"a (>= 1) | b:any, c" -> {"a", "b", "c"}: every alternative."""
    return {re.split(r"[\s:(\[]", item.strip(), maxsplit=1)[0] for item in re.split(r"[,|]", field) if item.strip()}


def installed_packages():
    """{name: (instances, names it may depend on)}, {virtual name: providers}, roots."""
    fields = ["binary:Package", "Package", "Status", "Priority", "Essential", "Pre-Depends", "Depends", "Provides"]
    listing = subprocess.run(["dpkg-query", "-W", "-f", "\t".join("${%s}" % f for f in fields) + "\n"],
                             capture_output=True, text=True, check=True, timeout=60).stdout
    packages, providers, roots = {}, {}, set(BASE)
    for line in listing.splitlines():
        instance, name, status, priority, essential, pre_depends, depends, provides = line.split("\t")
        if not status.endswith(" installed"):
            continue
        instances, needs = packages.setdefault(name, ([], set()))
        instances.append(instance)
        needs.update(dependency_names(pre_depends + "," + depends))
        for virtual in dependency_names(provides):
            providers.setdefault(virtual, set()).add(name)
        if priority == "required" or essential == "yes":
            roots.add(name)
    return packages, providers, roots


def possibly_needed(roots, packages, providers):
    """Every installed package that roots could need, whichever alternative
    or provider apt took."""
    needed, pending = set(), list(roots)
    while pending:
        name = pending.pop()
        for package in ({name} & packages.keys()) | providers.get(name, set()):
            if package not in needed:
                needed.add(package)
                pending.extend(packages[package][1])
    return needed


def program_files(instances):
    files = subprocess.run(["dpkg-query", "-L", *instances], capture_output=True, text=True, timeout=120).stdout
    return [path for path in files.splitlines() if os.path.dirname(path) in PROGRAM_DIRS]


def unneeded_program():
    """(package, program, folder): a program that an installed package no
    root could need put in a program folder, named by no needed package's
    file and found in that folder by its name; None if there is none."""
    packages, providers, roots = installed_packages()
    listed = subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), "--list"], capture_output=True,
                            text=True, check=True, timeout=60).stdout.split()
    needed = possibly_needed(roots | set(listed), packages, providers)
    needed_names = {os.path.basename(path)
                    for path in program_files([i for name in needed for i in packages[name][0]])}
    for name in sorted(packages.keys() - needed):
        for path in sorted(program_files(packages[name][0])):
            program = os.path.basename(path)
            if program in needed_names or os.path.islink(path) or not os.access(path, os.X_OK):
                continue
            found = shutil.which(program, path=os.pathsep.join(PROGRAM_DIRS))
            if found and os.path.realpath(found) == os.path.realpath(path):
                return name, program, os.path.dirname(found)
    return None


def find_with_cmake(wrapper, folder, path, name, where=""):
    """Configures a new tree of FINDING to find the program name (in the
    folders of where, a list) under the wrapper, or without it when wrapper
    is None: (status, what it printed, the paths it found or None)."""
    source = os.path.join(folder, "finding")
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as out:
        out.write(FINDING)
    tree = tempfile.mkdtemp(prefix="tree-", dir=folder)
    command = ["cmake", "-S", source, "-B", tree, "-G", "Ninja", "-DZV_NAME=" + name, "-DZV_WHERE=" + where]
    environment = dict(os.environ, PATH=path)
    if not wrapper:
        # Not even under the wrapper that runs this check.
        for name in ("CMAKE_TOOLCHAIN_FILE", "ZV_LISTED_PROGRAMS"):
            environment.pop(name, None)
    done = subprocess.run([wrapper, *command] if wrapper else command, capture_output=True, text=True, timeout=300,
                          env=environment)
    text = done.stdout + done.stderr
    found = re.search(r"zv-found:(.*)", text)
    return done.returncode, text, found.group(1).split("|") if found else None


def check_cmake_finds_listed_programs_and_libraries(wrapper, folder, path):
    status, text, found = find_with_cmake(wrapper, folder, path, "ninja")
    assert status == 0, text
    program, pkg_config, compiler, *libraries = found
    assert [os.path.basename(p) for p in (program, pkg_config, compiler)] == ["ninja", "pkg-config", "cc"], found
    # The wrapper's folder, gone with it.
    folders = {os.path.dirname(p) for p in (program, pkg_config, compiler)}
    assert len(folders) == 1 and not folders & set(PROGRAM_DIRS), found
    status, text, unwrapped = find_with_cmake(None, folder, path, "ninja")
    assert status == 0, text
    assert libraries == unwrapped[3:] and all(libraries), (libraries, unwrapped)


def check_unneeded_program_not_found(wrapper, scratch, package, program, folder):
    path = folder + os.pathsep + os.environ.get("PATH", "")
    assert shutil.which(program, path=path), (package, program, path)
    status, out, err = run(wrapper, f"command -v {program}", path)
    assert status != 0 and out == "", (package, program, status, out, err)
    # find_program looks in the system's folders by itself, and in those a
    # project names.
    for where in ("", "PATHS;" + folder):
        status, text, _ = find_with_cmake(wrapper, scratch, path, program, where)
        assert status != 0 and f"Could not find ZV_PROGRAM using the following names: {program}" in text, \
            (package, program, where, text)


def check_tree_configured_in_one_run_serves_later_runs(wrapper, folder, path):
    source, tree, programs = (os.path.join(folder, name) for name in ("source", "tree", "programs"))
    os.mkdir(source)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as out:
        out.write("cmake_minimum_required(VERSION 3.25)\nproject(p CXX)\nadd_executable(p p.cpp)\n")
    with open(os.path.join(source, "p.cpp"), "w") as out:
        out.write("int main() { return 0; }\n")
    options = ["--programs-in", programs]
    status, out, err = run(wrapper, f"cmake -S {source} -B {tree} -G Ninja >/dev/null", path, options)
    assert status == 0, (status, out, err)
    status, out, err = run(wrapper, f"cmake --build {tree} >/dev/null", path, options)
    assert status == 0, (status, out, err)
    # Left in place: a plain build without the wrapper works too.
    assert subprocess.run(["cmake", "--build", tree], capture_output=True, timeout=120).returncode == 0
    # Configured again, in a later run and without the wrapper.
    status, out, err = run(wrapper, f"cmake {tree} >/dev/null", path, options)
    assert status == 0, (status, out, err)
    done = subprocess.run(["cmake", tree], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def main():
    wrapper = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="with-listed-packages-check-") as folder:
        tool = os.path.join(folder, "zv-unlisted-tool")
        with open(tool, "w") as out:
            out.write("#!/bin/sh\necho ran\n")
        os.chmod(tool, 0o755)
        path = folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        assert subprocess.run(["zv-unlisted-tool"], env=dict(os.environ, PATH=path), capture_output=True,
                              text=True).stdout == "ran\n"

        status, out, err = run(wrapper, "zv-unlisted-tool", path)
        assert status == 127, (status, out, err)
        assert "not found" in err and "install-deps" in err, err

        status, out, err = run(wrapper, "for t in cmake ninja python3 cc g++ Xvfb; do command -v $t; done", path)
        assert status == 0, (status, out, err)
        found = out.split()
        assert len(found) == 6, out
        # All from the one folder the wrapper made (gone with it).
        folders = {os.path.dirname(program) for program in found}
        assert len(folders) == 1 and not folders & {folder, "/usr/bin", "/bin"}, out

        status, out, err = run(wrapper, "exit 7", path)
        assert status == 7, (status, err)

        check_cmake_finds_listed_programs_and_libraries(wrapper, folder, path)
        check_tree_configured_in_one_run_serves_later_runs(wrapper, folder, path)

        unneeded = unneeded_program()
        if not unneeded:
            print("zv-test: skipped with_listed_packages_check's unneeded program: every installed package is one "
                  "that a minimal Debian or install-deps' packages could need")
            return SKIPPED
        check_unneeded_program_not_found(wrapper, folder, *unneeded)
        print("with-listed-packages check: ok (unneeded program: %s of %s)" % (unneeded[1], unneeded[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
