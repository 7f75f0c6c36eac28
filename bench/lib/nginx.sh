# Sourced by the benchmark scripts. start_nginx WORK ROOT PORT PROBE_PATH: serves ROOT on
# 127.0.0.1:PORT as the benchmarks' patch server (4 workers, sendfile, keep-alive, no access
# log), keeps its files under WORK, stops it when the script exits, and returns once PROBE_PATH
# answers.
start_nginx() {
  local work=$1 root=$2 port=$3 probe=$4
  mkdir -p "$work/tmp"
  cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null || true' EXIT
  for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port$probe" && break; sleep 0.1; done
}
