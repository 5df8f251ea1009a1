#!/usr/bin/env bash
# Runs a command beside a throwaway PostgreSQL 15 cluster and stops the cluster afterwards,
# also when the command fails or is interrupted. The command finds the cluster in
# TALENTREG_TEST_PG, a libpq connection string read by the tests only.
#
#   scripts/with-postgres.sh COMMAND [ARG...]
#
# The cluster lives in a temporary folder, listens on 127.0.0.1 only, on a free port, with its
# socket in that folder, and takes a random password. PostgreSQL refuses to run as root, so
# under root it runs as the system user talentreg-test (created when missing). It does not flush
# to disk (throwaway data) unless TALENTREG_PG_DURABLE=1 (for the benchmarks' figures).
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

bin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/initdb" ]; then
  echo "with-postgres: $bin/initdb is missing (Debian package postgresql)" >&2
  exit 1
fi

as=()
if [ "$(id -u)" -eq 0 ]; then
  owner=talentreg-test
  if ! id -u "$owner" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$owner"
  fi
  as=(runuser -u "$owner" --)
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/talentreg-pg.XXXXXX")"
started=0
cleanup() {
  if ((started)); then
    "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
      "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$dir/socket"
password="$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')"
printf '%s\n' "$password" >"$dir/pwfile"
[ ${#as[@]} -eq 0 ] || chown -R "$owner" "$dir"
chmod 700 "$dir"

"${as[@]}" "$bin/initdb" -D "$dir/data" -U talentreg --pwfile="$dir/pwfile" --auth=scram-sha-256 \
  --encoding=UTF8 --no-locale --no-sync >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}
rm -f "$dir/pwfile"

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port that looks free may be taken before the cluster binds it: then try another.
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  port_free "$port" || continue
  # Throwaway data: no fsync. Room for a benchmark's 256 shells beside two servers' connections.
  flush="-c fsync=off -c full_page_writes=off"
  [ "${TALENTREG_PG_DURABLE:-}" != 1 ] || flush=""
  if "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/socket $flush -c max_connections=600" \
    start >/dev/null; then
    started=1
    break
  fi
done
if ((!started)); then
  echo "with-postgres: the cluster did not start" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
fi

PGPASSWORD="$password" "$bin/createdb" -h 127.0.0.1 -p "$port" -U talentreg talentreg_test

export TALENTREG_TEST_PG="host=127.0.0.1 port=$port user=talentreg password=$password dbname=talentreg_test"
echo "with-postgres: PostgreSQL 15 on 127.0.0.1:$port" >&2
set +e
"$@"
status=$?
set -e
exit "$status"
