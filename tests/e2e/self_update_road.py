#!/usr/bin/env python3
"""The self-update road end to end. The "launcher" is a copy of build/nimbra-cmd in a temporary
folder, so that an install replaces a real running executable; the new release is the same
program built at the next version (BUILD_DIR/self-update-road-build, made here: the release tool
publishes a build only as the version it states). Usage: self_update_road.py BUILD_DIR
"""
import json
import os
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from road import Failure, Nginx, check, free_port  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_RELEASE = os.path.join(REPO, "tools", "make-release", "make-release")
CURRENT = "0.1.11"
NEXT = "0.1.12"
UPDATE_INFO = '{"version":"0.1.12","currentVersion":"0.1.11","notes":"Faster start."}'


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, **kw)


def build_next_runner(build):
    """nimbra-cmd built at NEXT in BUILD/self-update-road-build (only the headless core: a later
    run recompiles only what changed), its path. NIMBRA_ROAD_JOBS sets the build's jobs (3)."""
    folder = os.path.join(build, "self-update-road-build")
    log = os.path.join(build, "self-update-road-build.log")
    with open(log, "w") as out:
        for argv in (["cmake", "-S", REPO, "-B", folder, "-G", "Ninja",
                      "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DNIMBRA_BUILD_SHELL=OFF",
                      "-DNIMBRA_BUILD_BENCH=OFF", "-DNIMBRA_LAUNCHER_VERSION=" + NEXT],
                     ["cmake", "--build", folder, "--target", "nimbra-cmd",
                      "-j" + os.environ.get("NIMBRA_ROAD_JOBS", "3")]):
            if subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                raise Failure("building nimbra-cmd " + NEXT + " failed:\n" + open(log).read())
    return os.path.join(folder, "nimbra-cmd")


class Road:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.server = os.path.join(work, "server")
        self.bin = os.path.join(work, "bin")
        self.target = os.path.join(self.bin, "nimbra-launcher")
        os.makedirs(self.bin)
        home = os.path.join(work, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(work, "data"),
                        NIMBRA_GAME_DIR=os.path.join(work, "game"))
        self.env.pop("APPIMAGE", None)
        self.env.pop("APPDIR", None)
        self.old = read(os.path.join(build, "nimbra-cmd"))
        self.new = read(build_next_runner(build))
        self.nginx = None

    # ---- keys, certificates, releases -------------------------------------------------------
    def make_pki(self):
        pki = os.path.join(self.work, "pki")
        os.makedirs(pki)
        self.ca = os.path.join(pki, "ca.pem")
        self.cert = os.path.join(pki, "server.pem")
        self.key = os.path.join(pki, "server.key")
        ca_key = os.path.join(pki, "ca.key")
        run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", ca_key, "-out", self.ca, "-days", "2", "-subj",
             "/CN=NIMBRA Self-Update Test Root"])
        csr = os.path.join(pki, "server.csr")
        run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", self.key, "-out", csr, "-subj", "/CN=127.0.0.1"])
        ext = os.path.join(pki, "ext.cnf")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key,
             "-CAcreateserial", "-out", self.cert, "-days", "2", "-extfile", ext])

    def make_keys(self, name):
        pub = os.path.join(self.work, name + ".pub")
        sec = os.path.join(self.work, name + ".key")
        run(["minisign", "-G", "-W", "-p", pub, "-s", sec], stdin=subprocess.DEVNULL)
        import base64
        return base64.b64encode(read(pub)).decode(), sec

    def release(self, secret, root=None, legacy=False, base=None, version=NEXT,
                content=None, platform=None):
        package = os.path.join(self.work, "new-launcher")
        with open(package, "wb") as f:
            f.write(self.new if content is None else content)
        os.chmod(package, 0o755)  # the release tool runs it for its version
        argv = [sys.executable, MAKE_RELEASE, "--secret-key", secret, "--version", version,
                "--base-url", base or self.base, "--notes", "Faster start.", package,
                root or self.server]
        if legacy:
            argv.insert(2, "--legacy")
        if platform:
            argv[2:2] = ["--platform", platform]
        run(argv)

    def edit_description(self, root, change):
        """Rewrites ROOT/launcher/latest.json with `change` applied to its object."""
        path = os.path.join(root, "launcher", "latest.json")
        with open(path) as f:
            description = json.load(f)
        change(description)
        with open(path + ".tmp", "w") as f:
            json.dump(description, f)
        os.replace(path + ".tmp", path)

    # ---- nginx ------------------------------------------------------------------------------
    def start_nginx(self):
        self.nginx = Nginx(os.path.join(self.work, "nginx"))
        # A plain http server beside it serves the same tree: what a redirect off https would
        # reach. Its log shows whether anything ever asked it.
        self.plain_port = free_port()
        self.plain_log = os.path.join(self.work, "plain-access.log")
        plain = f"http://127.0.0.1:{self.plain_port}"
        port = self.nginx.start(ssl=True, http=f"""access_log off;
  server {{ listen 127.0.0.1:{self.plain_port}; root {self.server}; access_log {self.plain_log}; }}""",
                                server=f"""\
ssl_certificate {self.cert};
    ssl_certificate_key {self.key};
    root {self.server};
    location /slow/ {{ alias {self.server}/; limit_rate 16m; }}
    location = /to-http/launcher/latest.json {{ return 302 {plain}/launcher/latest.json; }}
    location /moved/ {{ rewrite ^/moved/(.*)$ {plain}/$1 permanent; }}""")
        self.base = f"https://127.0.0.1:{port}"
        self.plain = plain

    def stop_nginx(self):
        if self.nginx:
            self.nginx.stop()

    # ---- the runner -------------------------------------------------------------------------
    def fresh_target(self):
        with open(self.target, "wb") as f:
            f.write(self.old)
        os.chmod(self.target, 0o755)

    def argv(self, *args, pubkey=None, ca=True, base=None):
        out = [self.target, "--base-url", base or self.base, "--updater-pubkey", pubkey or self.pub]
        if ca:
            out += ["--ca-file", self.ca]
        return out + list(args)

    def runner(self, *args, env=None, **kw):
        proc = subprocess.run(self.argv(*args, **kw), env=env or self.env, capture_output=True,
                              text=True, timeout=120)
        return proc

    def leftovers(self):
        return [n for n in os.listdir(self.bin) if n.startswith(".nimbra-launcher.update-")]


INSTALL = ("install_launcher_update", '{"onProgress":"@channel"}')
CHECK = ("check_launcher_update", "{}")


def lines_of(proc):
    return proc.stdout.splitlines()


def test_road(road):
    road.fresh_target()
    proc = road.runner(*CHECK, *INSTALL)
    out = lines_of(proc)
    detail = proc.stdout + proc.stderr
    check(proc.returncode == 0, "the road ended with " + str(proc.returncode) + "\n" + detail)
    check(out[0] == "1 ok " + UPDATE_INFO, detail)
    progress = [json.loads(l[len("2 progress "):]) for l in out if l.startswith("2 progress ")]
    check(progress and progress[-1]["stage"] == "installing", detail)
    check(all(m["file"] == "NIMBRA Launcher v0.1.12" for m in progress), detail)
    check(all(m["totalBytes"] in (0, len(road.new)) for m in progress), detail)
    check(out[-1] == "restart", detail)
    check(not any(l.startswith("2 ok") or l.startswith("2 error") for l in out), detail)
    check("[launcher] updating 0.1.11 -> 0.1.12" in proc.stderr, detail)
    check(read(road.target) == road.new, "the target is not the new release")
    check(os.stat(road.target).st_mode & 0o777 == 0o755, "the mode was not kept")
    check(road.leftovers() == [], "a staging file was left")
    # The installed launcher runs, as the new version, which finds no further update.
    again = road.runner(*CHECK)
    check(again.returncode == 0 and again.stdout == "ok null\n", again.stdout + again.stderr)
    stated = subprocess.run([road.target, "--version"], capture_output=True, text=True)
    check(stated.stdout == f"NIMBRA Launcher {NEXT}\n", stated.stdout + stated.stderr)
    print("self-update road: check, install with progress, replaced, restart: ok")


def test_slow_progress(road):
    # Through the rate-limited location: downloading messages at least 100 ms apart in order.
    road.release(road.sec, base=road.base + "/slow")
    road.fresh_target()
    start = time.monotonic()
    proc = road.runner(*CHECK, *INSTALL)
    elapsed = time.monotonic() - start
    progress = [json.loads(l[len("2 progress "):]) for l in lines_of(proc)
                if l.startswith("2 progress ")]
    downloading = [m for m in progress if m["stage"] == "downloading"]
    check(len(downloading) >= 3, proc.stdout)
    check([m["doneBytes"] for m in downloading] == sorted(m["doneBytes"] for m in downloading),
          proc.stdout)
    check(all(m["totalBytes"] == len(road.new) for m in downloading), proc.stdout)
    check(len(downloading) <= elapsed * 10 + 1, f"{len(downloading)} messages in {elapsed:.2f} s")
    check([m["stage"] for m in progress].count("installing") == 1, proc.stdout)
    check(read(road.target) == road.new, "the slow install did not replace the target")
    road.release(road.sec)
    print("self-update road: rate-limited download, progress interval: ok")


def test_untrusted_server_and_no_update(road):
    road.fresh_target()
    # Without the test root the server's certificate is not trusted: the check fails (logged).
    proc = road.runner(*CHECK, ca=False)
    check(proc.stdout == "ok null\n", proc.stdout)
    check("[launcher] update check failed: " in proc.stderr, proc.stderr)
    # Offered 0.1.11: no update.
    root = os.path.join(road.work, "same")
    road.release(road.sec, root=root)
    with open(os.path.join(root, "launcher", "latest.json")) as f:
        same = json.load(f)
    same["version"] = "0.1.11"
    with open(os.path.join(road.server, "same.json"), "w") as f:
        json.dump(same, f)
    os.makedirs(os.path.join(road.server, "same", "launcher"), exist_ok=True)
    os.replace(os.path.join(road.server, "same.json"),
               os.path.join(road.server, "same", "launcher", "latest.json"))
    proc = road.runner(*CHECK, *INSTALL, base=road.base + "/same")
    check(lines_of(proc)[:2] == ["1 ok null", '2 error "No launcher update to install."'],
          proc.stdout)
    check(read(road.target) == road.old, "the target changed")
    print("self-update road: untrusted server, same version: ok")


def test_failures(road):
    cases = []
    # A missing package.
    root = os.path.join(road.server, "missing")
    road.release(road.sec, root=root, base=road.base + "/missing")
    os.remove(os.path.join(root, "launcher", "nimbra-launcher-0.1.12"))
    cases.append(("404", "/missing", "The launcher update failed: Download request failed with "
                  "status: 404"))
    # A package changed after signing.
    root = os.path.join(road.server, "changed")
    road.release(road.sec, root=root, base=road.base + "/changed")
    with open(os.path.join(root, "launcher", "nimbra-launcher-0.1.12"), "r+b") as f:
        f.seek(1000)
        byte = f.read(1)
        f.seek(1000)
        f.write(bytes([byte[0] ^ 1]))
    cases.append(("changed byte", "/changed",
                  "The launcher update failed: the package's signature does not verify"))
    for what, location, want in cases:
        road.fresh_target()
        proc = road.runner(*CHECK, *INSTALL, *INSTALL, base=road.base + location)
        out = lines_of(proc)
        errors = [l for l in out if l.startswith("2 error ") or l.startswith("3 error ")]
        check(len(errors) == 2, what + ": " + proc.stdout)
        check(json.loads(errors[0][len("2 error "):]).startswith(want), what + ": " + errors[0])
        check(errors[1] == '3 error "No launcher update to install."', what + ": " + errors[1])
        check("restart" not in out, what + ": restarted")
        check(read(road.target) == road.old, what + ": the old launcher changed")
        check(road.leftovers() == [], what + ": a staging file was left")
    print("self-update road: 404, changed byte: ok")


def refused_offer(road, location, want_log):
    """A check at LOCATION is refused with WANT_LOG; nothing is installed."""
    road.fresh_target()
    proc = road.runner(*CHECK, *INSTALL, base=road.base + location)
    out = lines_of(proc)
    detail = location + ": " + proc.stdout + proc.stderr
    check(out[:2] == ["1 ok null", '2 error "No launcher update to install."'], detail)
    check("[launcher] update check failed: " + want_log in proc.stderr, detail)
    check(read(road.target) == road.old, location + ": the old launcher changed")
    check(road.leftovers() == [], location + ": a staging file was left")


def test_refused_offers(road):
    other_pub, other_sec = road.make_keys("other")
    # Signed by another key.
    root = os.path.join(road.server, "foreign")
    road.release(other_sec, root=root, base=road.base + "/foreign")
    refused_offer(road, "/foreign", "the package is signed with another key")
    # Signed with the legacy algorithm.
    root = os.path.join(road.server, "legacy")
    road.release(road.sec, root=root, base=road.base + "/legacy", legacy=True)
    refused_offer(road, "/legacy", 'the package\'s signature uses the legacy "Ed" algorithm')
    # Another platform's genuine build, offered under this platform's key.
    root = os.path.join(road.server, "aarch64")
    road.release(road.sec, root=root, base=road.base + "/aarch64", platform="linux-aarch64")
    road.edit_description(root, lambda d: d["platforms"].update(
        {"linux-x86_64": d["platforms"].pop("linux-aarch64")}))
    refused_offer(road, "/aarch64", "the signature is for linux-aarch64, not linux-x86_64")
    print("self-update road: another key, legacy algorithm, another platform refused: ok")


def test_rollback(road):
    # A genuinely signed release that is no update (the running version, the old program itself)
    # offered as 9.9.9.
    root = os.path.join(road.server, "rollback")
    road.release(road.sec, root=root, base=road.base + "/rollback", version=CURRENT,
                 content=road.old)
    road.edit_description(root, lambda d: d.update(version="9.9.9"))
    want = f"the signature is for version {CURRENT}, not the offered 9.9.9"
    refused_offer(road, "/rollback", want)
    # Every later check is refused alike: the old file stays byte-equal.
    refused_offer(road, "/rollback", want)
    # A genuine offer then installs as ever.
    road.release(road.sec)
    proc = road.runner(*CHECK, *INSTALL)
    check(lines_of(proc)[-1] == "restart", proc.stdout + proc.stderr)
    check(read(road.target) == road.new, "the genuine release was not installed after a rollback")
    print("self-update road: rollback offer refused, later genuine offer installs: ok")


def plain_requests(road):
    if not os.path.exists(road.plain_log):
        return []
    with open(road.plain_log) as f:
        return f.read().splitlines()


def test_http_refused(road):
    # The description behind a redirect to http.
    refused_offer(road, "/to-http", "error sending request for url (" + road.base +
                  "/to-http/launcher/latest.json): only https addresses are allowed, and a "
                  "redirect left https")
    # A genuine description whose package moves to http.
    root = os.path.join(road.server, "moved-package")
    road.release(road.sec, root=root, base=road.base + "/moved/moved-package")
    road.fresh_target()
    proc = road.runner(*CHECK, *INSTALL, base=road.base + "/moved-package")
    out = lines_of(proc)
    detail = proc.stdout + proc.stderr
    check(out[0] == "1 ok " + UPDATE_INFO, detail)
    errors = [l for l in out if l.startswith("2 error ")]
    check(len(errors) == 1 and json.loads(errors[0][len("2 error "):]).startswith(
        "The launcher update failed: error sending request for url (" + road.base +
        "/moved/moved-package/launcher/nimbra-launcher-0.1.12): only https addresses are "
        "allowed, and a redirect left https"), detail)
    check(read(road.target) == road.old, "the http redirect changed the launcher")
    check(road.leftovers() == [], "a staging file was left after the http redirect")
    check(plain_requests(road) == [], "the plain http server was asked: " +
          "\n".join(plain_requests(road)))
    print("self-update road: redirects to http refused for description and package: ok")


class TlsAnswerServer:
    """HTTPS on 127.0.0.1 that reads each request's head and hands the connection to `answer`,
    one connection at a time, until `stop`."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]

    def start(self):
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            try:
                with self.context.wrap_socket(raw, server_side=True) as conn:
                    request = b""
                    while b"\r\n\r\n" not in request:
                        piece = conn.recv(4096)
                        if not piece:
                            break
                        request += piece
                    self.answer(conn)
            except (OSError, ssl.SSLError):
                pass

    def stop(self):
        self.listener.close()


class EndlessServer(TlsAnswerServer):
    """Answers every request with a body that never ends (no length, until the client goes
    away), counting the bytes it handed to the socket."""

    def __init__(self, cert, key):
        super().__init__(cert, key)
        self.sent = 0
        self.start()

    def answer(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Connection: close\r\n\r\n")
        chunk = bytes(65536)
        while True:
            conn.sendall(chunk)
            self.sent += len(chunk)


def test_endless_body(road):
    endless = EndlessServer(road.cert, road.key)
    try:
        root = os.path.join(road.server, "endless")
        road.release(road.sec, root=root, base=road.base + "/endless")
        url = f"https://127.0.0.1:{endless.port}/nimbra-launcher-0.1.12"
        road.edit_description(root, lambda d: d["platforms"]["linux-x86_64"].update(url=url))
        road.fresh_target()
        proc = road.runner(*CHECK, *INSTALL, base=road.base + "/endless")
        out = lines_of(proc)
        detail = proc.stdout + proc.stderr
        errors = [l for l in out if l.startswith("2 error ")]
        check(len(errors) == 1 and json.loads(errors[0][len("2 error "):]) ==
              f"The launcher update failed: the package is larger than its signed size of "
              f"{len(road.new)} bytes", detail)
        check(read(road.target) == road.old, "the endless body changed the launcher")
        check(sorted(os.listdir(road.bin)) == ["nimbra-launcher"],
              "left beside the launcher: " + " ".join(os.listdir(road.bin)))
        # What the server handed over stays within the signed size and the sockets' buffers.
        check(endless.sent < len(road.new) + 64 * 1024 * 1024,
              f"{endless.sent} bytes sent for a package of {len(road.new)}")
    finally:
        endless.stop()
    print(f"self-update road: endless body stopped at the signed size ({endless.sent} bytes "
          f"sent for {len(road.new)}): ok")


class HeldServer(TlsAnswerServer):
    """Answers every request with BODY, but holds each answer after its first piece until `go`:
    an install then stays in the middle of its download, its staging file written to, for as
    long as the test needs."""

    def __init__(self, cert, key, body):
        super().__init__(cert, key)
        self.body = body
        self.requested = threading.Event()
        self.released = threading.Event()
        self.start()

    def answer(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self.body))
        conn.sendall(self.body[:65536])
        self.requested.set()
        self.released.wait()
        conn.sendall(self.body[65536:])

    def install(self, road, location):
        """Starts CHECK and INSTALL against LOCATION and returns the runner's process and the
        install's staging file once the package is being downloaded."""
        self.requested.clear()
        self.released.clear()
        road.fresh_target()
        proc = subprocess.Popen(road.argv(*CHECK, *INSTALL, base=road.base + location),
                                env=road.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        while not self.requested.wait(0.1):
            if proc.poll() is not None:
                out, err = proc.communicate()
                raise Failure("the install ended before its download: " + out + err)
        staging = road.leftovers()
        check(len(staging) == 1, "staging files while the package downloads: " + str(staging))
        return proc, os.path.join(road.bin, staging[0])

    def go(self):
        self.released.set()

    def stop(self):
        self.released.set()
        self.listener.close()


def test_second_start_during_install(road):
    held = HeldServer(road.cert, road.key, road.new)
    try:
        root = os.path.join(road.server, "held")
        road.release(road.sec, root=root, base=road.base + "/held")
        url = f"https://127.0.0.1:{held.port}/nimbra-launcher-{NEXT}"
        road.edit_description(root, lambda d: d["platforms"]["linux-x86_64"].update(url=url))
        # Two copies side by side, as without a session bus: the second start's clean-up leaves
        # the file that the first one's install is writing, and that install goes on to the end.
        proc, staging = held.install(road, "/held")
        second = road.runner("game_folder", "{}")
        check(second.returncode == 0, second.stdout + second.stderr)
        check(os.path.exists(staging), "the second start removed the running install's file")
        held.go()
        out, err = proc.communicate(timeout=120)
        check(out.splitlines()[-1:] == ["restart"], out + err)
        check(read(road.target) == road.new, "the install beside a second start failed")
        check(road.leftovers() == [], "a staging file was left beside a second start")
        # Removed by another program all the same: the install says so and keeps the old file.
        proc, staging = held.install(road, "/held")
        os.remove(staging)
        held.go()
        out, err = proc.communicate(timeout=120)
        errors = [json.loads(l[len("2 error "):]) for l in out.splitlines()
                  if l.startswith("2 error ")]
        check(errors == ["The launcher update failed: the staging file was removed by another "
                         "program before the install: " + staging], out + err)
        check(read(road.target) == road.old, "the launcher changed without its staging file")
        check(road.leftovers() == [], "a staging file was left after its removal")
    finally:
        held.stop()
    print("self-update road: a second start leaves the running install's file, a removed file "
          "is reported: ok")


def test_appimage(road):
    appimage = os.path.join(road.work, "Nimbra.AppImage")
    # Another AppImage program's variables, inherited: APPIMAGE names that program's file, and
    # the launcher does not run inside its APPDIR. That file stays; the launcher's own is replaced.
    other_appdir = os.path.join(road.work, "other-appdir")
    os.makedirs(other_appdir, exist_ok=True)
    for appdir in (None, other_appdir):
        road.fresh_target()
        with open(appimage, "wb") as f:
            f.write(b"another program's appimage")
        env = dict(road.env, APPIMAGE=appimage)
        if appdir:
            env["APPDIR"] = appdir
        proc = road.runner(*CHECK, *INSTALL, env=env)
        check(lines_of(proc)[-1] == "restart", proc.stdout + proc.stderr)
        check(read(appimage) == b"another program's appimage", "another program's file changed")
        check(read(road.target) == road.new, "the launcher's own file was not replaced")
    # Run from inside the AppImage (the executable lies in APPDIR), reached through a link: the
    # AppImage file is replaced, the link stays.
    road.fresh_target()
    with open(appimage, "wb") as f:
        f.write(b"old appimage")
    os.chmod(appimage, 0o750)
    link = os.path.join(road.work, "nimbra-link")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(appimage, link)
    env = dict(road.env, APPIMAGE=link, APPDIR=road.bin)
    proc = road.runner(*CHECK, *INSTALL, env=env)
    check(lines_of(proc)[-1] == "restart", proc.stdout + proc.stderr)
    check(read(appimage) == road.new, "the AppImage was not replaced")
    check(os.path.islink(link), "the link to the AppImage was replaced")
    check(os.stat(appimage).st_mode & 0o777 == 0o750, "the AppImage's mode was not kept")
    check(read(road.target) == road.old, "the executable changed although it runs an AppImage")
    print("self-update road: another program's APPIMAGE untouched, own AppImage replaced through "
          "its link: ok")


def test_kills(road, rounds=12):
    road.release(road.sec, base=road.base + "/slow")
    rng = random.Random(11)
    outcomes = {"old": 0, "new": 0}
    for i in range(rounds):
        road.fresh_target()
        proc = subprocess.Popen(road.argv(*CHECK, *INSTALL), env=road.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.0, 2.2))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        content = read(road.target)
        check(content in (road.old, road.new), f"round {i}: the target is a mix")
        outcomes["new" if content == road.new else "old"] += 1
        # The next start removes what the killed install left.
        after = road.runner("game_folder", "{}")
        check(after.returncode == 0, after.stdout + after.stderr)
        check(road.leftovers() == [], f"round {i}: staging files after the next start")
    road.release(road.sec)
    print(f"self-update road: {rounds} kills, targets old {outcomes['old']} / new "
          f"{outcomes['new']}, never a mix, no leftovers: ok")


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="nimbra-selfupdate-")
    road = None
    try:
        road = Road(build, work)
        road.make_pki()
        road.pub, road.sec = road.make_keys("release")
        road.start_nginx()
        road.release(road.sec)
        test_road(road)
        test_slow_progress(road)
        test_untrusted_server_and_no_update(road)
        test_failures(road)
        test_refused_offers(road)
        test_rollback(road)
        test_http_refused(road)
        test_endless_body(road)
        test_second_start_during_install(road)
        test_appimage(road)
        test_kills(road)
    except Failure as e:
        print("FAILED: " + str(e), file=sys.stderr)
        return 1
    finally:
        if road:
            road.stop_nginx()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
