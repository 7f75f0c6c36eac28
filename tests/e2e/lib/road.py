"""Pieces shared by the end-to-end road scripts that drive build/nimbra-cmd against nginx on
127.0.0.1 (update_road.py, kill_road.py, self_update_road.py)."""
import os
import shutil
import socket
import subprocess
import time


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx in the foreground on a free port of 127.0.0.1, its files under `prefix`."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.proc = None
        self.port = None
        os.makedirs(os.path.join(prefix, "logs"))

    def start(self, server, http="access_log off;", connections=64, ssl=False):
        """Starts nginx with `server` (text with "{port}" where the port goes) as its server
        block's lines after the listen line and `http` among its http block's lines; returns
        once it accepts connections. Another program may take the free port before nginx binds
        it, so a start that fails is tried again on another port, five times in all."""
        prefix = self.prefix
        conf = os.path.join(prefix, "nginx.conf")
        failure = ""
        for _ in range(5):
            self.port = free_port()
            with open(conf, "w") as f:
                f.write(f"""
daemon off;
master_process off;
worker_processes 1;
error_log {prefix}/logs/error.log;
pid {prefix}/nginx.pid;
events {{ worker_connections {connections}; }}
http {{
  {http}
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  types {{ application/json json; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port}{" ssl" if ssl else ""};
    {server.replace("{port}", str(self.port))}
  }}
}}
""")
            nginx = shutil.which("nginx") or "/usr/sbin/nginx"  # sbin is not on every PATH
            self.proc = subprocess.Popen([nginx, "-p", prefix, "-e", f"{prefix}/logs/error.log",
                                          "-c", conf], stderr=subprocess.PIPE, text=True)
            for _ in range(100):
                if self.proc.poll() is not None:
                    break
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                    return self.port
                except OSError:
                    time.sleep(0.05)
            self.stop()
            failure = self.proc.stderr.read()
        raise Failure("nginx did not start: " + failure)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
