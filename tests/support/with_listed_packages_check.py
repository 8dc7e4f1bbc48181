"""Checks with-listed-packages: a program on PATH that no package installed
is not found under it, while the programs of install-deps' packages are,
those the alternatives system names (cc) among them; COMMAND's exit status
comes back.

    with_listed_packages_check.py WITH_LISTED_PACKAGES
"""
import os
import subprocess
import sys
import tempfile


def run(wrapper, script, path):
    done = subprocess.run([wrapper, "sh", "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PATH=path))
    return done.returncode, done.stdout, done.stderr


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
    print("with-listed-packages check: ok")


if __name__ == "__main__":
    main()
