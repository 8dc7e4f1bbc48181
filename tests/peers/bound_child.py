"""Long-lived children of a peer or a check (nginx, Xvfb, a program under
test) that end with it however it ends.

start() runs the child in a process group of its own, which its own
children (nginx's workers) keep, and has the kernel send the child SIGTERM
when the thread that started it ends (setpriv's parent-death signal), so a
peer killed outright takes its child with it. end() ends the whole group:
SIGTERM, then SIGKILL to whatever is left, workers that outlived a killed
master included.
"""
import os
import signal
import subprocess


def start(argv, **options):
    """subprocess.Popen of argv in a process group of its own (or a session,
    with start_new_session), bound to this thread's life; the group's id is
    the child's pid."""
    if not options.get("start_new_session"):
        options["process_group"] = 0
    return subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--", *argv], **options)


def signal_group(proc, number):
    """Sends the signal to the child's group; nothing when none is left."""
    try:
        os.killpg(proc.pid, number)
    except ProcessLookupError:
        pass


def end(proc, grace=10):
    """Ends the child's group: SIGTERM, SIGKILL after grace seconds to what
    is left (at once to what outlived the child), then reaps the child. Its
    exit status."""
    signal_group(proc, signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass
    signal_group(proc, signal.SIGKILL)
    return proc.wait()
