#!/usr/bin/python3
"""Checks how the runtime links its UPnP core: it needs the XML document
model library (libixml) and not the UPnP library itself, and it takes no
symbol of that library's core (Upnp...) from any shared library: the core
it runs is its own.

Usage: trelk_linkage_check.py <program>
"""
import re
import subprocess
import sys


def main():
    program = sys.argv[1]
    dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    failures = []
    if not any(name.startswith("libixml.so") for name in needed):
        failures.append("libixml is not needed: %s" % needed)
    if any(name.startswith("libupnp.so") for name in needed):
        failures.append("libupnp is needed: %s" % needed)
    undefined = subprocess.run(["nm", "-D", "--undefined-only", program], capture_output=True, text=True,
                               check=True).stdout
    imported = [line.split()[-1] for line in undefined.splitlines() if line.split()[-1].startswith("Upnp")]
    if imported:
        failures.append("imports %s" % imported)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
