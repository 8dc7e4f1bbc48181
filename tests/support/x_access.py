"""Who may use an X server: its answer to the connection set-up of another
local user (nobody, through setpriv), who reaches the server's socket but
holds none of our cookies, and whether it serves TCP.
"""
import socket
import subprocess

# Run as the other user, with python's own modules alone: connects to the
# server's socket, sends a set-up without authorization and prints the
# answer's status (0 failed, 1 success, 2 authenticate) and reason.
_PROBE = r"""
import socket, struct, sys
number = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect("/tmp/.X11-unix/X" + number)
s.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
head = b""
while len(head) < 8:
    part = s.recv(8 - len(head))
    if not part:
        break
    head += part
if len(head) < 8:
    print("closed")
    sys.exit(0)
reason = b""
while len(reason) < head[1]:
    part = s.recv(head[1] - len(reason))
    if not part:
        break
    reason += part
print(head[0], reason.decode("latin-1"))
"""


def display_number(display):
    return display.lstrip(":").split(".")[0]


def another_users_answer(display):
    """What nobody gets from the X server of display ":N": "1 " when it is
    let in, "0 REASON" when refused."""
    done = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           "python3", "-I", "-c", _PROBE, display_number(display)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, "the other user's probe failed: %s" % done.stderr
    return done.stdout.strip()


def serves_tcp(display):
    with socket.socket() as s:
        s.settimeout(5)
        return s.connect_ex(("127.0.0.1", 6000 + int(display_number(display)))) == 0


def check_ours_alone(display):
    """None when only this user may use the server of display, else what
    is wrong."""
    answer = another_users_answer(display)
    if not answer.startswith("0 "):
        return "another user got %r from the X server of %s" % (answer, display)
    if serves_tcp(display):
        return "the X server of %s serves TCP" % display
    return None
