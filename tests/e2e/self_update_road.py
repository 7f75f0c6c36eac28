#!/usr/bin/env python3
"""The self-update road end to end. The "launcher" is a copy of build/nimbra-cmd in a temporary
folder, so that an install replaces a real running executable; the new release is the same
program with a marker appended (still runnable). Usage: self_update_road.py BUILD_DIR
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from road import Failure, Nginx, check  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_RELEASE = os.path.join(REPO, "tools", "make-release", "make-release")
MARKER = b"\nNIMBRA-TEST-RELEASE-0.1.12\n"
UPDATE_INFO = '{"version":"0.1.12","currentVersion":"0.1.11","notes":"Faster start."}'


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, **kw)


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
        self.old = read(os.path.join(build, "nimbra-cmd"))
        self.new = self.old + MARKER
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

    def release(self, secret, root=None, legacy=False, base=None):
        package = os.path.join(self.work, "new-launcher")
        with open(package, "wb") as f:
            f.write(self.new)
        argv = [sys.executable, MAKE_RELEASE, "--secret-key", secret, "--version", "0.1.12",
                "--base-url", base or self.base, "--notes", "Faster start.", package,
                root or self.server]
        if legacy:
            argv.insert(2, "--legacy")
        run(argv)

    # ---- nginx ------------------------------------------------------------------------------
    def start_nginx(self):
        self.nginx = Nginx(os.path.join(self.work, "nginx"))
        port = self.nginx.start(ssl=True, server=f"""\
ssl_certificate {self.cert};
    ssl_certificate_key {self.key};
    root {self.server};
    location /slow/ {{ alias {self.server}/; limit_rate 16m; }}""")
        self.base = f"https://127.0.0.1:{port}"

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
    # The installed launcher runs.
    again = road.runner(*CHECK)
    check(again.returncode == 0 and again.stdout.startswith("ok "), again.stdout + again.stderr)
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
    other_pub, other_sec = road.make_keys("other")
    cases = []
    # A missing package.
    root = os.path.join(road.server, "missing")
    road.release(road.sec, root=root, base=road.base + "/missing")
    os.remove(os.path.join(root, "launcher", "nimbra-launcher-0.1.12"))
    cases.append(("404", "/missing", "The launcher update failed: Download request failed with "
                  "status: 404"))
    # Signed by another key.
    root = os.path.join(road.server, "foreign")
    road.release(other_sec, root=root, base=road.base + "/foreign")
    cases.append(("another key", "/foreign",
                  "The launcher update failed: the package is signed with another key"))
    # A package changed after signing (legacy algorithm).
    root = os.path.join(road.server, "changed")
    road.release(road.sec, root=root, base=road.base + "/changed", legacy=True)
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
    print("self-update road: 404, another key, changed byte: ok")


def test_appimage(road):
    road.fresh_target()
    appimage = os.path.join(road.work, "Nimbra.AppImage")
    with open(appimage, "wb") as f:
        f.write(b"old appimage")
    os.chmod(appimage, 0o750)
    env = dict(road.env, APPIMAGE=appimage)
    proc = road.runner(*CHECK, *INSTALL, env=env)
    check(lines_of(proc)[-1] == "restart", proc.stdout + proc.stderr)
    check(read(appimage) == road.new, "the AppImage was not replaced")
    check(os.stat(appimage).st_mode & 0o777 == 0o750, "the AppImage's mode was not kept")
    check(read(road.target) == road.old, "the executable changed although APPIMAGE was set")
    print("self-update road: APPIMAGE replaced instead of the executable: ok")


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
    road = Road(build, work)
    try:
        road.make_pki()
        road.pub, road.sec = road.make_keys("release")
        road.start_nginx()
        road.release(road.sec)
        test_road(road)
        test_slow_progress(road)
        test_untrusted_server_and_no_update(road)
        test_failures(road)
        test_appimage(road)
        test_kills(road)
    except Failure as e:
        print("FAILED: " + str(e), file=sys.stderr)
        return 1
    finally:
        road.stop_nginx()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
