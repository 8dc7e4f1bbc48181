"""Whether a process itself listens on a TCP port.

A peer started on a port picked free a moment before can lose that port to
another program; connecting to the port then reaches that program, not the
peer. The socket tables of the process's own network namespace tell whose
listening socket it is."""

import os


def listens(pid, port):
    """True when process pid holds a socket listening on TCP port."""
    try:
        held = set()
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                held.add(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass  # closed meanwhile
        for table in ("tcp", "tcp6"):
            with open("/proc/%d/net/%s" % (pid, table)) as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    listening = fields[3] == "0A"
                    if listening and int(fields[1].rsplit(":", 1)[1], 16) == port and \
                            "socket:[%s]" % fields[9] in held:
                        return True
    except OSError:
        pass  # the process has ended
    return False
