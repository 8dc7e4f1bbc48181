"""Put first on PYTHONPATH by with-listed-packages: a module that python
would take from the system's python folders (the standard library, the
packages' dist-packages, /usr/local, the user's site) imports only when a
package of the listed ones holds its file, as on CI's next machine; any
other fails as a missing module does. Modules outside those folders (the
tree's own) are not checked. The system's own sitecustomize runs after."""
import importlib.machinery
import importlib.util
import os
import site
import sys

_LISTING = os.environ.get("ZV_LISTED_MODULES", "")
_FOLDERS = (os.path.join(sys.base_prefix, "lib", "python3"), "/usr/lib/python3", "/usr/local/lib/python3",
            "/usr/share/python3", os.path.join(site.getuserbase(), ""))


class ListedPackagesFinder:
    """Finds what the path finder finds, and refuses a system file of no
    listed package."""
    _listed = None

    @classmethod
    def find_spec(cls, name, path=None, target=None):
        spec = importlib.machinery.PathFinder.find_spec(name, path, target)
        origin = spec.origin if spec is not None and spec.has_location else None
        if origin and os.path.realpath(origin).startswith(_FOLDERS) and not cls._holds(origin):
            raise ModuleNotFoundError("No module named %r: %s is in no package that scripts/install-deps installs "
                                      "(with-listed-packages)" % (name, origin), name=name)
        return spec

    @classmethod
    def _holds(cls, origin):
        if cls._listed is None:
            try:
                with open(_LISTING) as names:
                    cls._listed = set(names.read().splitlines())
            except OSError:
                # Another user's process (a test's hostile peer) may not read
                # the wrapper's folder: it is not checked.
                cls._listed = False
        return cls._listed is False or origin in cls._listed or os.path.realpath(origin) in cls._listed

    @classmethod
    def invalidate_caches(cls):
        pass


def _install():
    if not _LISTING or not os.path.isfile(_LISTING):
        return
    at = next((i for i, finder in enumerate(sys.meta_path) if finder is importlib.machinery.PathFinder),
              len(sys.meta_path))
    sys.meta_path.insert(at, ListedPackagesFinder)


def _run_the_systems_own():
    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.machinery.PathFinder.find_spec(
        "sitecustomize", [entry for entry in sys.path if os.path.abspath(entry or ".") != here])
    if spec is not None and spec.loader is not None:
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)


_install()
_run_the_systems_own()
