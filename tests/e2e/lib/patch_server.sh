# shellcheck shell=bash
# Sourced by the scripts that drive a launcher against a local patch server (the end-to-end
# window scripts and bench/page_window.sh). The launcher compiles its patch server's address in,
# so they all share one more launcher, built once into BUILD_DIR/test-launcher-build, whose
# address is $test_launcher_url; each script then runs in a private network namespace, where
# that port is its own however many of them run at once.
#
# Sets $repo, the repository. Before window_session.sh (outside the namespace):
# build_test_launcher, enter_private_net. After it (inside): start_patch_server, fake_fc_list.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
test_launcher_port=47613
test_launcher_url="http://127.0.0.1:$test_launcher_port"

# build_test_launcher BUILD_DIR: configures (once) and builds the test launcher; sets
# $test_launcher_build. Scripts started at once take turns on the one build folder (flock), so
# none runs a half-built launcher or a second ninja in the same tree.
build_test_launcher() {
  test_launcher_build="$1/test-launcher-build"
  local log="$1/test-launcher-build.log"
  (
    flock 9
    # The release preset's build type, so the compiler's view (and its warnings) is the same.
    if [ ! -f "$test_launcher_build/build.ninja" ] ||
      ! grep -q '^NIMBRA_SELF_UPDATE_ALLOW_HTTP:BOOL=ON$' "$test_launcher_build/CMakeCache.txt"; then
      cmake -S "$repo" -B "$test_launcher_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DNIMBRA_PATCH_BASE_URL="$test_launcher_url" -DNIMBRA_SELF_UPDATE_ALLOW_HTTP=ON \
        -DNIMBRA_BUILD_BENCH=OFF >"$log" 2>&1 || { cat "$log"; exit 1; }
    fi
    cmake --build "$test_launcher_build" --target nimbra-launcher \
      -j"${NIMBRA_TEST_LAUNCHER_JOBS:-3}" >"$log" 2>&1 || { cat "$log"; exit 1; }
  ) 9>"$1/test-launcher-build.lock" || exit 1
}

# enter_private_net SCRIPT ARGS...: re-runs SCRIPT with ARGS in a private network namespace with
# its loopback up, with NIMBRA_PRIVATE_NET set so that the script knows it is inside; never
# returns. CI runs as root, and unprivileged user namespaces serve everyone else.
enter_private_net() {
  unshare -rn true 2>/dev/null || { echo "FAIL: no private network namespace (unshare -rn)" >&2; exit 1; }
  NIMBRA_PRIVATE_NET=1 exec unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$@"
}

# start_patch_server ROOT PROBE [SERVER_LINES]: nginx on the test launcher's port serving ROOT,
# with SERVER_LINES added to its server block, started into $pids; returns once PROBE (a path)
# answers. Its access log is $access.
start_patch_server() {
  local root=$1 probe=$2 extra=${3:-}
  mkdir -p "$work/nginx/tmp" "$work/nginx/logs"
  access="$work/nginx/logs/access.log"
  # Workers keep the user that starts nginx: in the private namespace that user is a mapped root
  # that cannot hand files to "nobody".
  cat >"$work/nginx/nginx.conf" <<CONF
user $(id -un) $(id -gn);
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $access;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  default_type application/octet-stream;
  open_file_cache off;
  server {
    listen 127.0.0.1:$test_launcher_port;
    root $root;
$extra
  }
}
CONF
  "$(command -v nginx || echo /usr/sbin/nginx)" -p "$work/nginx" -c "$work/nginx/nginx.conf" \
    -g 'daemon off;' 2>"$work/nginx/stderr" &
  pids+=($!)
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$test_launcher_url$probe" && return 0
    sleep 0.1
  done
  fail "nginx did not start: $(cat "$work/nginx/stderr" "$work/nginx/logs/error.log")"
}

# fake_fc_list: the folder check asks fc-list for Korean fonts; this stand-in on PATH reports one
# unless NO_KOREAN_FONT is set in the launcher's environment (then the set-up panel carries the
# warning of a missing font), so that nothing depends on the fonts of the machine.
fake_fc_list() {
  mkdir -p "$work/bin"
  cat >"$work/bin/fc-list" <<'FCLIST'
#!/bin/sh
[ -n "${NO_KOREAN_FONT:-}" ] || echo "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc: "
FCLIST
  chmod +x "$work/bin/fc-list"
  export PATH="$work/bin:$PATH"
}
