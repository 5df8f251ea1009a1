#!/usr/bin/env bash
# The web front as a city deploys it, throwaway, on 127.0.0.1: one PostgreSQL 15 cluster (durable:
# fsync and synchronous commit as PostgreSQL ships them), N talentreg-server processes on it with
# their web listeners, and Debian's nginx in front, terminating TLS and balancing over them with
# packaging/nginx/talentreg-web.conf, the configuration docs/administration.md gives. The tests and
# the benchmarks of the web front at scale run it.
#
#   scripts/web-cluster.sh [--servers N] [--set SECTION/KEY=VALUE]... [--instance-names]
#
#   --servers N         talentreg-server processes (default 2)
#   --set K=V           a key of every server's settings file (several times), e.g.
#                       --set web/addressAttempts=3
#   --instance-names    every server sends X-Talentreg-Instance: server-I (web/instanceName)
#
# TALENTREG_SERVER_EXE names the server program (default build/server/talentreg-server).
# Once everything answers it prints, on stdout:
#
#   web-cluster: dir DIR
#   web-cluster: postgresql PID port PORT connection "LIBPQ STRING"
#   web-cluster: server I pid PID web PORT log FILE
#   web-cluster: nginx pid PID url https://127.0.0.1:PORT/ certificate FILE
#   web-cluster: ready
#
# and runs until its standard input ends or it gets SIGTERM or SIGINT; then it stops them all and
# deletes the folder. Each process it starts dies with it (setpriv --pdeathsig) even when it is
# killed. The servers may be killed by whoever started this (their pids are printed).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
servers=2
sets=()
instance_names=0
while (($#)); do
  case "$1" in
    --servers) servers="$2"; shift 2 ;;
    --set) sets+=("$2"); shift 2 ;;
    --instance-names) instance_names=1; shift ;;
    *) echo "usage: $0 [--servers N] [--set SECTION/KEY=VALUE]... [--instance-names]" >&2; exit 2 ;;
  esac
done
if ! [[ "$servers" =~ ^[1-9][0-9]?$ ]]; then
  echo "web-cluster: --servers needs a number from 1 to 99" >&2
  exit 2
fi
exe="${TALENTREG_SERVER_EXE:-$root/build/server/talentreg-server}"
pg=/usr/lib/postgresql/15/bin
for need in "$exe" "$pg/initdb" "$pg/postgres" /usr/sbin/nginx; do
  if [ ! -x "$need" ]; then
    echo "web-cluster: $need is missing (build the server; Debian packages postgresql and nginx)" >&2
    exit 1
  fi
done

# PostgreSQL refuses to run as root: under root its cluster belongs to the system user that
# scripts/with-postgres.sh uses too.
as=()
if [ "$(id -u)" -eq 0 ]; then
  owner=talentreg-test
  if ! id -u "$owner" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$owner"
  fi
  as=(--reuid="$owner" --regid="$owner" --clear-groups)
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/talentreg-cluster.XXXXXX")"
chmod 711 "$dir"
pids=()
cleanup() {
  local i
  # nginx first, then the servers, the database last; each by the pid it was started with.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
# Below Linux's range of ephemeral ports, where a port nobody listens on may still be bound by a
# client's connection.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    if port_free "$port"; then
      echo "$port"
      return
    fi
  done
}
# Waits until a log file has a line matching a pattern, while the process lives; prints the match.
await_line() {
  local pid="$1" file="$2" pattern="$3" what="$4" i
  for ((i = 0; i < 600; i++)); do
    if grep -Eo "$pattern" "$file" 2>/dev/null | head -n 1 | grep .; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  echo "web-cluster: $what did not start:" >&2
  cat "$file" >&2 || true
  exit 1
}

# --- PostgreSQL -------------------------------------------------------------------------------
mkdir "$dir/pg" "$dir/pg/socket"
password="$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')"
printf '%s\n' "$password" >"$dir/pg/pwfile"
[ ${#as[@]} -eq 0 ] || chown -R "$owner" "$dir/pg"
chmod 700 "$dir/pg"
setpriv "${as[@]}" -- "$pg/initdb" -D "$dir/pg/data" -U talentreg --pwfile="$dir/pg/pwfile" \
  --auth=scram-sha-256 --encoding=UTF8 --no-locale >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}
rm -f "$dir/pg/pwfile"
# A port that looks free may be taken before the cluster binds it: then try another.
for attempt in 1 2 3 4 5; do
  pg_port="$(free_port)"
  setpriv "${as[@]}" --pdeathsig SIGQUIT -- "$pg/postgres" -D "$dir/pg/data" \
    -c listen_addresses=127.0.0.1 -p "$pg_port" -k "$dir/pg/socket" -c max_connections=300 \
    >"$dir/postgresql.log" 2>&1 &
  pg_pid=$!
  for ((k = 0; k < 600; k++)); do
    grep -qs "database system is ready to accept connections" "$dir/postgresql.log" && break
    kill -0 "$pg_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pg_pid" 2>/dev/null && ((k < 600)); then
    pids+=("$pg_pid")
    break
  fi
  kill -QUIT "$pg_pid" 2>/dev/null || true
  wait "$pg_pid" 2>/dev/null || true
  pg_pid=""
done
if [ -z "$pg_pid" ]; then
  echo "web-cluster: PostgreSQL did not start:" >&2
  cat "$dir/postgresql.log" >&2
  exit 1
fi
printf '127.0.0.1:%s:*:talentreg:%s\n' "$pg_port" "$password" >"$dir/pgpass"
chmod 600 "$dir/pgpass"
PGPASSFILE="$dir/pgpass" "$pg/psql" -X -q -h 127.0.0.1 -p "$pg_port" -U talentreg -d postgres \
  -c "CREATE DATABASE talentreg" >/dev/null
connection="host=127.0.0.1 port=$pg_port user=talentreg dbname=talentreg passfile=$dir/pgpass"
echo "web-cluster: dir $dir"
echo "web-cluster: postgresql $pg_pid port $pg_port connection \"$connection\""

# --- Certificates -------------------------------------------------------------------------------
# The public name's (an ACME CA's in a real deployment), and the one the servers share for nginx
# to check them by (docs/administration.md).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$dir/public.key" -out "$dir/public.crt" \
  2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
  -subj "/CN=talentreg-web-upstream" -addext "subjectAltName=DNS:talentreg-web-upstream" \
  -keyout "$dir/upstream.key" -out "$dir/upstream.crt" 2>/dev/null
chmod 600 "$dir/public.key" "$dir/upstream.key"

# --- The servers --------------------------------------------------------------------------------
ini_value() {
  # QSettings reads a value with spaces, commas or equals signs only in double quotes.
  printf '"%s"' "${1//\"/\\\"}"
}
write_ini() {
  local i="$1" file="$2" key group name value
  declare -A groups=()
  local order=()
  add() {
    group="${1%%/*}"
    name="${1#*/}"
    [ -n "${groups[$group]+x}" ] || order+=("$group")
    groups[$group]+="$name=$(ini_value "$2")"$'\n'
  }
  add server/listen 127.0.0.1
  add server/port 0
  # Every connection from nginx comes from one address.
  add server/maxConnections 4096
  add server/maxConnectionsPerAddress 4096
  add tls/enabled false
  add database/backend postgresql
  add database/postgresql "$connection"
  add calendar/registrationDeadline 2100-01-01T00:00:00
  add calendar/scoreStart 2000-01-01T00:00:00
  add web/enabled true
  add web/listen 127.0.0.1
  add web/port 0
  add web/certificateFile "$dir/upstream.crt"
  add web/keyFile "$dir/upstream.key"
  add web/trustedProxies 127.0.0.1
  if ((instance_names)); then
    add web/instanceName "server-$i"
  fi
  for key in "${sets[@]}"; do
    add "${key%%=*}" "${key#*=}"
  done
  : >"$file"
  for group in "${order[@]}"; do
    printf '[%s]\n%s\n' "$group" "${groups[$group]}" >>"$file"
  done
  chmod 600 "$file"
}

upstreams=""
for ((i = 1; i <= servers; i++)); do
  mkdir "$dir/server-$i"
  write_ini "$i" "$dir/server-$i/talentreg-server.ini"
done
# The candidate computers' account lives in the database: set once, every server has it.
head -c 18 /dev/urandom | base64 |
  "$exe" set-password --user talentreg-cluster --config "$dir/server-1/talentreg-server.ini" >/dev/null
for ((i = 1; i <= servers; i++)); do
  log="$dir/server-$i/server.log"
  setpriv --pdeathsig SIGKILL -- "$exe" serve --config "$dir/server-$i/talentreg-server.ini" >"$log" 2>&1 &
  pids+=($!)
  pid=$!
  port="$(await_line "$pid" "$log" "网上报名 https://127\.0\.0\.1:[0-9]+/" "server $i" | grep -Eo '[0-9]+/$' | tr -d /)"
  upstreams+="    server 127.0.0.1:$port;"$'\n'
  echo "web-cluster: server $i pid $pid web $port log $log"
done

# --- nginx --------------------------------------------------------------------------------------
mkdir "$dir/nginx"
user=""
[ "$(id -u)" -ne 0 ] || user="user root;"
for attempt in 1 2 3 4 5; do
  nginx_port="$(free_port)"
  cat >"$dir/nginx/nginx.conf" <<CONF
$user
worker_processes auto;
daemon off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  upstream talentreg_web {
$upstreams    keepalive 64;
    # Closed by nginx before a server closes it (server/idleTimeoutSeconds, 5): else a request may
    # go out on a connection the server is just closing, and a POST cannot be sent again.
    keepalive_timeout 4s;
  }
  server {
    listen 127.0.0.1:$nginx_port ssl;
    server_name localhost;
    ssl_certificate $dir/public.crt;
    ssl_certificate_key $dir/public.key;
    proxy_ssl_trusted_certificate $dir/upstream.crt;
    include $root/packaging/nginx/talentreg-web.conf;
  }
}
CONF
  : >"$dir/nginx/error.log"
  setpriv --pdeathsig SIGTERM -- /usr/sbin/nginx -e "$dir/nginx/error.log" -p "$dir/nginx" \
    -c "$dir/nginx/nginx.conf" >"$dir/nginx/stdout.log" 2>&1 &
  nginx_pid=$!
  for ((k = 0; k < 200; k++)); do
    port_free "$nginx_port" || break
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$nginx_pid" 2>/dev/null && ! port_free "$nginx_port"; then
    pids+=("$nginx_pid")
    break
  fi
  kill -TERM "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
if [ -z "$nginx_pid" ]; then
  echo "web-cluster: nginx did not start:" >&2
  cat "$dir/nginx/error.log" "$dir/nginx/stdout.log" >&2 || true
  exit 1
fi
echo "web-cluster: nginx pid $nginx_pid url https://127.0.0.1:$nginx_port/ certificate $dir/public.crt"
echo "web-cluster: ready"

# Until whoever started this closes our input (or signals us). A job in the background reads
# /dev/null unless told otherwise: our input goes to it by another descriptor.
exec 3<&0
cat <&3 >/dev/null &
reader=$!
wait "$reader" || true
