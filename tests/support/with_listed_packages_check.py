"""Checks with-listed-packages: a program on PATH that no package installed
is not found under it, while the programs of install-deps' packages are,
those the alternatives system names (cc) among them; COMMAND's exit status
comes back. With --programs-in, a tree configured in one run (which keeps the
paths of its build program and compilers) builds in the next.

    with_listed_packages_check.py WITH_LISTED_PACKAGES
"""
import os
import subprocess
import sys
import tempfile


def run(wrapper, script, path, options=()):
    done = subprocess.run([wrapper, *options, "sh", "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PATH=path))
    return done.returncode, done.stdout, done.stderr


def check_tree_configured_in_one_run_builds_in_the_next(wrapper, folder, path):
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

        check_tree_configured_in_one_run_builds_in_the_next(wrapper, folder, path)
    print("with-listed-packages check: ok")


if __name__ == "__main__":
    main()
