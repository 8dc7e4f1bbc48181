# Sourced by scripts/run and tests/support/with-xvfb.
#
# start_private_xvfb FOLDER [WRAPPER...]: starts an Xvfb (under WRAPPER, e.g.
# setsid) that only this user may use: it serves no TCP, and it takes only
# clients that show the random cookie of FOLDER/auth, a file of this user's
# alone (FOLDER should be too: a mktemp -d folder is). Another local user
# can reach its socket but is refused. The server takes the first free
# display number itself (-displayfd), so any number of these run side by
# side; -noreset keeps it up when its last client goes, so a test binary's
# next window finds it. Its output goes to FOLDER/log.
#
# Sets xvfb to the server's pid. Once the server serves clients (it writes
# its number to -displayfd after it has set up its screens and input; a
# socket that accepts connections says less, as it listens well before
# that), exports DISPLAY and XAUTHORITY and returns 0; returns 1 when the
# server ended or did not serve within 20 s, or xauth is missing (FOLDER/log
# says which).
start_private_xvfb() {
  local folder=$1
  shift
  if ! command -v xauth >/dev/null; then
    echo "xauth (package xauth) is missing: it writes the cookie that keeps other users out" >"$folder/log"
    return 1
  fi
  local cookie
  cookie=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # One entry for any host and display number ("ffff", empty address and
  # number): the server loads it whatever it names, and a client finds it
  # for the number the server takes, also under another host name (a UTS
  # namespace). MIT-MAGIC-COOKIE-1 in hex, then the cookie.
  (umask 077
   : >"$folder/auth"
   printf 'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 %s\n' "$cookie" |
     xauth -q -f "$folder/auth" nmerge -) || return 1
  "$@" Xvfb -screen 0 1920x1080x24 -auth "$folder/auth" -nolisten tcp -noreset -displayfd 3 \
    3>"$folder/ready" </dev/null >"$folder/log" 2>&1 &
  xvfb=$!
  local _
  for _ in $(seq 400); do
    [ -s "$folder/ready" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$folder/ready" ] || return 1
  export DISPLAY=":$(head -n1 "$folder/ready")" XAUTHORITY="$folder/auth"
}
