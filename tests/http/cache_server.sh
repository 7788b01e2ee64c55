#!/usr/bin/env bash
# A build-cache server for the tests: Debian's nginx with its WebDAV module taking PUT, on a free
# port of 127.0.0.1, run as the calling user with every file of its own under DIR.
#   cache_server.sh start DIR   starts it in the background; prints its port
#   cache_server.sh stop DIR    kills it and waits until it has ended
# Files PUT to /X are kept as DIR/root/X. Besides the open root:
#   /small/   takes bodies of at most 1 KiB (larger: 413)
#   /full/    answers every PUT with 507
#   /locked/  asks for the user "runner" with the password "s3cret-pass" (basic authentication)
#   /token/   asks for the header "Authorization: Bearer t0ken-value"
# Every request is logged to DIR/access.log as "METHOD URI STATUS".
set -euo pipefail

fail() {
  echo "cache_server.sh: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: cache_server.sh start|stop DIR"
dir=$2

case "$1" in
  start)
    nginx=$(command -v nginx || true)
    [ -n "$nginx" ] || [ ! -x /usr/sbin/nginx ] || nginx=/usr/sbin/nginx
    [ -n "$nginx" ] || fail "nginx is missing: run scripts/setup test"
    mkdir -p "$dir/root" "$dir/tmp"
    printf 'runner:{PLAIN}s3cret-pass\n' >"$dir/users"
    user=""
    # A master started by root hands its workers to "nobody", who could not write here.
    [ "$(id -u)" -ne 0 ] || user="user root root;"
    for attempt in 1 2 3 4 5; do
      port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      cat >"$dir/nginx.conf" <<CONF
$user
daemon on;
# One process: it ends at once when stopped (a master waits for its worker).
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  log_format plain '\$request_method \$uri \$status';
  access_log $dir/access.log plain;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  client_max_body_size 64m;
  server {
    listen 127.0.0.1:$port;
    root $dir/root;
    dav_methods PUT;
    create_full_put_path on;
    location /small/ { client_max_body_size 1k; }
    location /full/ {
      if (\$request_method = PUT) { return 507; }
    }
    location /locked/ {
      auth_basic "cache";
      auth_basic_user_file $dir/users;
    }
    location /token/ {
      if (\$http_authorization != "Bearer t0ken-value") { return 401; }
    }
  }
}
CONF
      if "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>"$dir/start.err"; then
        echo "$port"
        exit 0
      fi
      # Another process took the port between the choice and the start: choose again.
      grep -q "Address already in use" "$dir/start.err" "$dir/error.log" 2>/dev/null ||
        fail "nginx did not start: $(cat "$dir/start.err")"
    done
    fail "nginx found no free port"
    ;;
  stop)
    [ -f "$dir/nginx.pid" ] || exit 0
    pid=$(cat "$dir/nginx.pid")
    rm -f "$dir/nginx.pid"
    # Killed outright, as a server that goes away mid-run does: its sockets close at once. Until
    # its parent collects it, an ended process lingers as a zombie ("Z").
    kill -KILL "$pid" 2>/dev/null || exit 0
    for _ in $(seq 1 500); do
      state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
      case "$state" in "" | Z*) exit 0 ;; esac
      sleep 0.01
    done
    fail "nginx ($pid) did not end"
    ;;
  *)
    fail "usage: cache_server.sh start|stop DIR"
    ;;
esac
