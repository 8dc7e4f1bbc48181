"""Checks with-listed-packages: under it a program of an installed package
that neither a minimal Debian nor install-deps' packages need is not found,
by a shell nor by CMake's find_program (which also searches the system's
program folders, and the folders a project names), while the programs of
install-deps' packages are, those the alternatives system names (cc) among
them; CMake finds the listed packages' libraries, headers and pkg-config's
modules as it does without the wrapper, and an unneeded package's module is
not found by pkg-config while a configure that finds its library fails and
names it; an unneeded package's python module does not import, the
standard library's do. COMMAND's exit status comes back, and a COMMAND that is
itself not found ends with 127 and says why. With --programs-in, a tree
configured in one run (which keeps the paths of its build program and
compilers) builds and configures again in the next, and without the wrapper.

The unneeded packages are looked for in dpkg's database, with every package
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


UNLISTED = """cmake_minimum_required(VERSION 3.25)
project(unlisted LANGUAGES C)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_MODULE ${ZV_MODULE})
message(STATUS "zv-module:${ZV_MODULE_FOUND}")
find_library(ZV_LIBRARY NAMES ${ZV_LIBRARY_NAME} REQUIRED)
"""
PC_FOLDERS = r"/usr/lib/[^/]+-linux-[^/]+/pkgconfig|/usr/lib/pkgconfig|/usr/share/pkgconfig"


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


def package_files(instances):
    return subprocess.run(["dpkg-query", "-L", *instances], capture_output=True, text=True,
                          timeout=120).stdout.splitlines()


def program_files(instances):
    return [path for path in package_files(instances) if os.path.dirname(path) in PROGRAM_DIRS]


def unneeded_packages():
    """The installed packages, and the names of those that no root could need."""
    packages, providers, roots = installed_packages()
    listed = subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), "--list"], capture_output=True,
                            text=True, check=True, timeout=60).stdout.split()
    needed = possibly_needed(roots | set(listed), packages, providers)
    return packages, needed, sorted(packages.keys() - needed)


def unneeded_program():
    """(package, program, folder): a program that an installed package no
    root could need put in a program folder, named by no needed package's
    file and found in that folder by its name; None if there is none."""
    packages, needed, unneeded = unneeded_packages()
    needed_names = {os.path.basename(path)
                    for path in program_files([i for name in needed for i in packages[name][0]])}
    for name in unneeded:
        for path in sorted(program_files(packages[name][0])):
            program = os.path.basename(path)
            if program in needed_names or os.path.islink(path) or not os.access(path, os.X_OK):
                continue
            found = shutil.which(program, path=os.pathsep.join(PROGRAM_DIRS))
            if found and os.path.realpath(found) == os.path.realpath(path):
                return name, program, os.path.dirname(found)
    return None


def unneeded_library():
    """(package, pkg-config module, library file name): an unneeded
    package's module in pkg-config's folders and its shared library in the
    architecture's folder, neither named by a needed package's file; None if
    there is none."""
    packages, needed, unneeded = unneeded_packages()
    needed_names = {os.path.basename(path)
                    for path in package_files([i for name in needed for i in packages[name][0]])}
    for name in unneeded:
        files = package_files(packages[name][0])
        modules = sorted(os.path.basename(f)[:-3] for f in files
                         if f.endswith(".pc") and re.fullmatch(PC_FOLDERS, os.path.dirname(f))
                         and os.path.basename(f) not in needed_names)
        libraries = sorted(os.path.basename(f) for f in files
                           if f.endswith(".so") and re.fullmatch(r"/usr/lib/[^/]+-linux-[^/]+", os.path.dirname(f))
                           and os.path.basename(f) not in needed_names and os.path.exists(f))
        if modules and libraries:
            return name, modules[0], libraries[0]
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


def unneeded_module():
    """(package, module): a top-level python module of dist-packages that
    an unneeded package holds and no needed package names; None if there
    is none."""
    packages, needed, unneeded = unneeded_packages()
    needed_files = set(package_files([i for name in needed for i in packages[name][0]]))
    for name in unneeded:
        for path in sorted(package_files(packages[name][0])):
            found = re.fullmatch(r"/usr/lib/python3/dist-packages/([A-Za-z_][A-Za-z0-9_]*)(/__init__)?\.py", path)
            if found and path not in needed_files and os.path.exists(path):
                return name, found.group(1)
    return None


def check_unneeded_module_not_imported(wrapper, path, package, module):
    plain = subprocess.run(["/usr/bin/python3", "-c", "import " + module], capture_output=True, text=True,
                           timeout=60, env={name: value for name, value in os.environ.items()
                                            if name not in ("PYTHONPATH", "ZV_LISTED_MODULES")})
    assert plain.returncode == 0, (package, module, plain.stderr)
    status, out, err = run(wrapper, f"python3 -c 'import json, sqlite3, ssl' && python3 -c 'import {module}'", path)
    assert status != 0 and f"No module named {module!r}" in err and "with-listed-packages" in err, \
        (package, module, status, out, err)


def check_unneeded_library_not_found(wrapper, folder, path, package, module, library):
    source = os.path.join(folder, "unlisted")
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as out:
        out.write(UNLISTED)
    results = []
    for wrapped in (False, True):
        tree = tempfile.mkdtemp(prefix="tree-", dir=folder)
        command = ["cmake", "-S", source, "-B", tree, "-G", "Ninja", "-DZV_MODULE=" + module, "-DZV_LIBRARY_NAME=" + library]
        environment = dict(os.environ, PATH=path)
        if not wrapped:
            for name in ("CMAKE_TOOLCHAIN_FILE", "ZV_LISTED_PROGRAMS", "ZV_LISTED_FILES", "PKG_CONFIG_LIBDIR"):
                environment.pop(name, None)
        done = subprocess.run([wrapper, *command] if wrapped else command, capture_output=True, text=True,
                              timeout=300, env=environment)
        results.append((done.returncode, done.stdout + done.stderr))
    (plain_status, plain), (status, text) = results
    # Found without the wrapper: the package is there.
    assert plain_status == 0 and "zv-module:1" in plain, (package, plain)
    assert "zv-module:1" not in text, (package, module, text)
    assert status != 0 and "Found in no package" in text and "ZV_LIBRARY=" in text and library in text, \
        (package, library, text)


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

        # What an unneeded package holds, each looked for on this machine:
        # the check of a kind no such package has here is skipped.
        kinds = [
            ("program", unneeded_program, lambda *found: check_unneeded_program_not_found(wrapper, folder, *found),
             "every installed package is one that a minimal Debian or install-deps' packages could need"),
            ("library", unneeded_library,
             lambda *found: check_unneeded_library_not_found(wrapper, folder, path, *found),
             "no installed package that nothing listed could need has a pkg-config module and a shared library"),
            ("python module", unneeded_module, lambda *found: check_unneeded_module_not_imported(wrapper, path, *found),
             "no installed package that nothing listed could need has one"),
        ]
        checked, skipped = [], False
        for kind, look_for, check, reason in kinds:
            found = look_for()
            if not found:
                print("zv-test: skipped with_listed_packages_check's unneeded %s: %s" % (kind, reason))
                skipped = True
                continue
            check(*found)
            checked.append("%s %s of %s" % (kind, found[1], found[0]))
        print("with-listed-packages check: ok (unneeded %s)" % "; ".join(checked))
        if skipped:
            return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
