#!/usr/bin/env python3
"""The fault matrix, end to end: build/nimbra-cmd updating a game folder from a patch server on
127.0.0.1 that injects faults into its answers, and runs killed with SIGKILL at random moments.

The server (in this script) serves a generated client of many files, throttled so that a run
lasts long enough to be killed in the middle. Each answer may, by a seeded random draw, be: cut
off mid-body, stalled past the runner's read time-out, sent with one byte flipped, shorter or
longer than the object, a 5xx status, a 200 that ignores the Range header, sent under a
Content-Length that lies (more than is sent, or less), a redirect into a loop of redirects, a
connection reset (RST) before or inside the body, or a 206 whose Content-Range names another
start than the bytes sent or than the request asked for. The patch list may also come garbled,
cut short, with an unsafe path or the write probe's name, or with a digest that no object has.
Before each round part of the game folder is put back to old content or removed. Some rounds
instead kill the runner with SIGKILL inside its install, the moment its copy of a large object
shared by two paths appears in the staging folder.

After every round, whatever happened: every game file is absent (where the round removed it),
its old content, or the verified new content; no file anywhere holds anything else. A run that
answered "ok" left the whole folder verified. At the end a run against the same server without
faults completes the folder, and a run after it has nothing to do.

    fault_road.py BUILD_DIR

Environment: NIMBRA_FAULT_SEED (default 1) picks the draws; NIMBRA_FAULT_ROUNDS (default 24) the
number of rounds; NIMBRA_FAULT_RATE (default 0.3) the share of object answers that misbehave.
The default is the CI run (about two minutes); a long run sets e.g. NIMBRA_FAULT_ROUNDS=400.
"""
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kill_road import Inotify  # noqa: E402
from update_road import MAKE_TREE, Failure, check  # noqa: E402

VERSION = "7.0.1"
READ_TIMEOUT_MS = 400
STALL_SECONDS = 1.2  # past the read time-out
CHUNK = 32 * 1024
CHUNK_PAUSE = 0.004  # throttle: about 8 MB/s per answer
ARGS = json.dumps({"repair": False, "onProgress": "@channel"})
FAULTS = ["drop", "stall", "flip", "short", "long", "status", "norange", "claims_more",
          "claims_less", "redirect_loop", "reset", "bad_range"]
# Faults of the patch list: those the fetch retries, and those that make it refuse the list.
LIST_FAULTS = ["status", "drop", "stall", "redirect_loop", "reset", "garbled", "cut",
               "unsafe_path", "probe_path", "unknown_digest"]
LOOP = "/loop/"  # every address under it redirects to its twin, forever
INSTALL_KILL_EVERY = 6  # every sixth round is a kill inside the install
HUGE_PATHS = ["huge/a.bin", "huge/b.bin"]
HUGE_SIZE = 12 * 1024 * 1024


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Faults:
    """The server's dice and its tally; thread-safe."""

    def __init__(self, seed, rate):
        self.rng = random.Random(seed)
        self.rate = rate
        self.lock = threading.Lock()
        self.tally = {}
        self.enabled = True

    def draw(self, is_list):
        with self.lock:
            if not self.enabled:
                return None
            # The list is fetched once per run, with long waits between its attempts: it
            # misbehaves less often.
            if is_list:
                fault = (self.rng.choice(LIST_FAULTS)
                         if self.rng.random() < self.rate / 3 else None)
            else:
                fault = self.rng.choice(FAULTS) if self.rng.random() < self.rate else None
            if fault:
                key = ("list " if is_list else "") + fault
                self.tally[key] = self.tally.get(key, 0) + 1
            return fault, self.rng.random(), self.rng.randrange(1 << 30)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(30)
        buffered = b""
        try:
            while True:
                while b"\r\n\r\n" not in buffered:
                    more = conn.recv(65536)
                    if not more:
                        return
                    buffered += more
                head, buffered = buffered.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                target = lines[0].split(" ")[1]
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                if not self.answer(conn, target, headers.get("range", "")):
                    return
        except OSError:
            return

    def answer(self, conn, target, range_header):
        """Sends one answer; False when the connection must close afterwards."""
        if target.startswith(LOOP):
            # /loop/a/<path> and /loop/b/<path> send the client to each other.
            twin = target.replace("/a/", "/b/", 1) if target[len(LOOP)] == "a" else \
                target.replace("/b/", "/a/", 1)
            conn.sendall(f"HTTP/1.1 302 Found\r\nLocation: {twin}\r\n"
                         "Content-Length: 0\r\n\r\n".encode())
            return True
        root = self.server.root
        path = os.path.normpath(os.path.join(root, target.lstrip("/")))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return True
        with open(path, "rb") as f:
            body = f.read()
        is_list = target.endswith("manifest-linux.json")
        drawn = self.server.faults.draw(is_list)
        fault, share, noise = drawn if drawn else (None, 0.0, 0)
        if is_list and fault in LIST_BODIES:
            body = LIST_BODIES[fault](body, noise)
            fault = None

        if fault == "redirect_loop":
            conn.sendall(f"HTTP/1.1 302 Found\r\nLocation: {LOOP}a{target}\r\n"
                         "Content-Length: 0\r\n\r\n".encode())
            return True

        start = 0
        m = re.match(r"bytes=(\d+)-$", range_header)
        if m and fault != "norange" and int(m.group(1)) < len(body):
            start = int(m.group(1))
        status = "206 Partial Content" if start else "200 OK"
        part = body[start:]
        extra = ""
        if start:
            extra = f"Content-Range: bytes {start}-{len(body) - 1}/{len(body)}\r\n"
        if fault == "bad_range" and len(body) > 1:
            # A 206 that is not what was asked for: to a ranged request, the bytes of another
            # start under a Content-Range that names either the asked start or the real one;
            # to a plain request, the tail of the object as if it had been asked for.
            other = noise % len(body)
            if other == start:
                other = (start + 1) % len(body)
            status = "206 Partial Content"
            part = body[other:]
            named = start if (start and noise % 2) else other
            extra = f"Content-Range: bytes {named}-{len(body) - 1}/{len(body)}\r\n"

        if fault == "status":
            code = [500, 502, 503][noise % 3]
            conn.sendall(f"HTTP/1.1 {code} Oops\r\nContent-Length: 0\r\n\r\n".encode())
            return True
        announced = len(part)
        send = part
        close_after = False
        if fault == "flip" and part:
            at = noise % len(part)
            send = part[:at] + bytes([part[at] ^ 0x5A]) + part[at + 1:]
        elif fault == "short":
            send = part[:int(len(part) * share)]
            announced = len(send)
        elif fault == "long":
            send = part + random.Random(noise).randbytes(1 + noise % 70_000)
            announced = len(send)
        elif fault == "claims_more":
            announced = len(part) + 1 + noise % 100_000
            close_after = True
        elif fault == "claims_less":
            announced = int(len(part) * share)
            close_after = True  # the rest would poison the next answer on this connection
        elif fault in ("drop", "stall", "reset"):
            close_after = True
        if fault == "reset" and noise % 3 == 0:
            reset(conn)  # before any byte of the answer
            return False
        conn.sendall(f"HTTP/1.1 {status}\r\nContent-Length: {announced}\r\n{extra}"
                     f"Content-Type: application/octet-stream\r\n\r\n".encode())
        cut = int(len(send) * share) if fault in ("drop", "stall", "reset") else len(send)
        sent = 0
        while sent < cut:
            piece = send[sent:min(cut, sent + CHUNK)]
            conn.sendall(piece)
            sent += len(piece)
            time.sleep(CHUNK_PAUSE)
        if fault == "stall":
            time.sleep(STALL_SECONDS)
        if fault == "reset":
            reset(conn)
        return not close_after


def reset(conn):
    """Ends the connection with a TCP reset instead of an orderly close."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def list_with(body, change):
    listed = json.loads(body)
    change(listed["files"])
    return json.dumps(listed).encode()


# Patch lists that the runner must refuse or cannot complete, made from the served one.
LIST_BODIES = {
    "garbled": lambda body, noise: body[:noise % len(body)] + b"\x00}" + body[noise % len(body):],
    "cut": lambda body, noise: body[:noise % len(body)],
    "unsafe_path": lambda body, noise: list_with(body, lambda files: files.insert(
        noise % len(files), dict(files[0], path="data/../../escape.pak"))),
    "probe_path": lambda body, noise: list_with(body, lambda files: files.append(
        dict(files[noise % len(files)], path=".nimbra-write-test"))),
    # A digest that no object has: the object's address answers 404.
    "unknown_digest": lambda body, noise: list_with(body, lambda files: files[
        noise % len(files)].update(sha256=hashlib.sha256(str(noise).encode()).hexdigest())),
}


class FaultServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, root, faults):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = os.path.abspath(root)
        self.faults = faults


def make_client(source, rng):
    """A client of many files: small and large, two objects shared by two paths each, an empty
    file and an executable."""
    files = {"QuorinMain": b"#!/bin/sh\nexit 0\n", "config/empty.cfg": b""}
    for i in range(36):
        files[f"data/f{i:02d}.pak"] = rng.randbytes(rng.choice([700, 40_000, 300_000]))
    shared = rng.randbytes(500_000)
    files["maps/one.bin"] = shared
    files["maps/two.bin"] = shared
    small_shared = rng.randbytes(3_000)
    files["text/a.txt"] = small_shared
    files["text/b.txt"] = small_shared
    files["big/world.pak"] = rng.randbytes(6 * 1024 * 1024)
    # A large object under two paths: the install copies it, which is where the install kills
    # land.
    huge = rng.randbytes(HUGE_SIZE)
    for rel in HUGE_PATHS:
        files[rel] = huge
    for rel, content in files.items():
        path = os.path.join(source, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    os.chmod(os.path.join(source, "QuorinMain"), 0o755)


class Matrix:
    def __init__(self, build, work, seed, rate):
        self.cmd = os.path.join(build, "nimbra-cmd")
        self.rng = random.Random(seed)
        self.home = os.path.join(work, "home")
        self.data = os.path.join(work, "data")
        self.game = os.path.join(self.data, "nimbra-launcher")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data)
        self.env.pop("NIMBRA_GAME_DIR", None)
        source = os.path.join(work, "client")
        server_root = os.path.join(work, "server")
        make_client(source, random.Random(seed * 7 + 1))
        subprocess.run([sys.executable, MAKE_TREE, source, server_root, VERSION], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(server_root, "dev", "manifest-linux.json")) as f:
            self.entries = json.load(f)["files"]
        self.faults = Faults(seed * 13 + 5, rate)
        self.server = FaultServer(server_root, self.faults)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        # What each path may hold besides the new content: the old contents put there.
        self.old = {e["path"]: set() for e in self.entries}
        self.stats = {"rounds": 0, "killed": 0, "ok": 0, "failed": 0, "kill_missed": 0,
                      "install_kills": 0, "copies_cut": 0}
        self.huge = next(e["sha256"] for e in self.entries if e["path"] == HUGE_PATHS[0])
        self.errors = {}

    def argv(self):
        return [self.cmd, "--base-url", self.base, "--read-timeout-ms", str(READ_TIMEOUT_MS),
                "start_update", ARGS]

    def damage(self):
        """Puts old content into, or removes, a random part of the game folder."""
        for entry in self.rng.sample(self.entries, self.rng.randrange(1, len(self.entries))):
            path = os.path.join(self.game, entry["path"])
            if self.rng.random() < 0.3:
                if os.path.lexists(path):
                    os.remove(path)
                continue
            old = f"old {entry['path']} {self.rng.randrange(3)}".encode()
            if self.rng.random() < 0.3 and entry["size"] > 0:
                old = old.ljust(entry["size"], b"~")  # the right size, other content
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if os.path.lexists(path):
                os.remove(path)
            with open(path, "wb") as f:
                f.write(old)
            self.old[entry["path"]].add(digest(old))

    def check_old_or_verified(self, what):
        for entry in self.entries:
            path = os.path.join(self.game, entry["path"])
            if not os.path.lexists(path):
                continue
            check(os.path.isfile(path) and not os.path.islink(path),
                  f"{entry['path']} is not a regular file {what}")
            with open(path, "rb") as f:
                got = digest(f.read())
            check(got == entry["sha256"] or got in self.old[entry["path"]],
                  f"{entry['path']} is neither old nor verified new content {what}")

    def check_complete(self, what):
        for entry in self.entries:
            path = os.path.join(self.game, entry["path"])
            check(os.path.isfile(path), f"{entry['path']} missing {what}")
            with open(path, "rb") as f:
                check(digest(f.read()) == entry["sha256"], f"{entry['path']} wrong {what}")
            if entry["exec"]:
                check(os.stat(path).st_mode & 0o111 == 0o111, f"{entry['path']} not runnable")
        check(not os.path.exists(os.path.join(self.game, ".patch-tmp")),
              f"the staging folder stays {what}")

    def install_kill(self, n):
        """A run without faults, both paths of the large shared object missing, SIGKILLed the
        moment the install's copy of that object appears in the staging folder."""
        self.damage()
        for rel in HUGE_PATHS:
            path = os.path.join(self.game, rel)
            if os.path.lexists(path):
                os.remove(path)
        staging = os.path.join(self.game, ".patch-tmp")
        os.makedirs(staging, exist_ok=True)
        watch = Inotify(staging, Inotify.IN_CREATE)
        self.faults.enabled = False
        proc = subprocess.Popen(self.argv(), env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        copy = None
        try:
            for name in watch.names(120):
                # The install's temporary copy: named after the digest, neither the object
                # itself nor its download.
                if name.startswith(self.huge) and name not in (self.huge, self.huge + ".part"):
                    copy = os.path.join(staging, name)
                    break
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait(30)
            watch.close()
            self.faults.enabled = True
        check(copy, f"round {n}: the install made no copy of the large shared object")
        self.stats["install_kills"] += 1
        if os.path.exists(copy) and os.path.getsize(copy) < HUGE_SIZE:
            self.stats["copies_cut"] += 1  # the kill landed inside the copy itself
        self.check_old_or_verified(f"after round {n} (killed inside the install)")
        self.stats["rounds"] += 1

    def round(self, n):
        if n % INSTALL_KILL_EVERY == 0:
            self.install_kill(n)
            return
        self.damage()
        kill_at = self.rng.uniform(0.05, 3.0) if self.rng.random() < 0.4 else None
        proc = subprocess.Popen(self.argv(), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        what = f"after round {n}"
        if kill_at is not None:
            try:
                proc.wait(kill_at)
                self.stats["kill_missed"] += 1  # it ended first
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGKILL)
                self.stats["killed"] += 1
                what += f" (killed after {kill_at:.2f} s)"
        out, _ = proc.communicate(timeout=300)
        answer = [line for line in out.splitlines() if not line.startswith("progress ")]
        if answer and answer[-1].startswith("ok "):
            self.stats["ok"] += 1
            self.check_complete(what + " (answered ok)")
        elif answer:
            self.stats["failed"] += 1
            text = json.loads(answer[-1].split(" ", 1)[1])
            kind = re.sub(r"[0-9a-f]{64}|\d+|/\S*|http://\S+", "#", text)[:70]
            self.errors[kind] = self.errors.get(kind, 0) + 1
        self.check_old_or_verified(what)
        self.stats["rounds"] += 1

    def heal(self):
        self.faults.enabled = False
        proc = subprocess.run(self.argv(), env=self.env, capture_output=True, text=True,
                              timeout=300)
        check(re.search(r"^ok ", proc.stdout, re.M), "a run without faults completes: "
              + proc.stdout[-300:])
        self.check_complete("after the run without faults")
        proc = subprocess.run(self.argv(), env=self.env, capture_output=True, text=True,
                              timeout=300)
        check("(0 files written)" in proc.stderr, "nothing is left to do after it")


def main():
    build = os.path.abspath(sys.argv[1])
    seed = int(os.environ.get("NIMBRA_FAULT_SEED", "1"))
    rounds = int(os.environ.get("NIMBRA_FAULT_ROUNDS", "24"))
    rate = float(os.environ.get("NIMBRA_FAULT_RATE", "0.3"))
    work = tempfile.mkdtemp(prefix="nimbra-fault-road-")
    started = time.monotonic()
    matrix = None
    try:
        matrix = Matrix(build, work, seed, rate)
        for n in range(1, rounds + 1):
            matrix.round(n)
        matrix.heal()
    except Failure as failure:
        print(f"FAIL (seed {seed}) {failure}", file=sys.stderr)
        return 1
    finally:
        if matrix:
            matrix.server.shutdown()
            matrix.server.server_close()
        shutil.rmtree(work, ignore_errors=True)
    faults = sum(matrix.faults.tally.values())
    print(f"fault road (seed {seed}, rate {rate}): {matrix.stats['rounds']} rounds in "
          f"{time.monotonic() - started:.0f} s; {matrix.stats['killed']} SIGKILLs "
          f"({matrix.stats['kill_missed']} runs ended before their kill), "
          f"{matrix.stats['install_kills']} inside the install of the large shared object "
          f"({matrix.stats['copies_cut']} cut its copy short); "
          f"{matrix.stats['ok']} runs answered ok, {matrix.stats['failed']} failed; "
          f"{faults} faults injected: "
          + ", ".join(f"{k} {v}" for k, v in sorted(matrix.faults.tally.items())))
    for kind, count in sorted(matrix.errors.items(), key=lambda kv: -kv[1]):
        print(f"  failed run answer x{count}: {kind}")
    print("every file stayed old or verified, and the run without faults healed the folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
