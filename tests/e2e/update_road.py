#!/usr/bin/env python3
"""The update road end to end: build/nimbra-cmd against nginx on 127.0.0.1, with the launcher's
data and game folders in a temporary home.

The cases share one game folder and run in order, each starting from the state the previous one
left (a fresh install first). Usage: update_road.py BUILD_DIR
"""
import hashlib
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from road import Failure, Nginx, check  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_TREE = os.path.join(REPO, "tools", "make-patch-tree", "make-patch-tree.py")
VERSION = "1.4.2"
SLOW_RATE = "4m"  # bytes per second of the slow location, per connection
BIG = "big/world.pak"


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Run:
    """One nimbra-cmd process's outcome, its output split per command."""

    def __init__(self, args, proc):
        self.args = args
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.progress = {}  # command number -> list of parsed messages
        self.answers = {}  # command number -> ("ok"|"error", parsed JSON)
        many = len(args[0::2]) - sum(1 for a in args[0::2] if a.startswith("--")) > 1
        for line in proc.stdout.splitlines():
            number = 1
            if many:
                head, line = line.split(" ", 1)
                number = int(head)
            kind, payload = line.split(" ", 1)
            if kind == "progress":
                self.progress.setdefault(number, []).append(json.loads(payload))
            else:
                check(number not in self.answers, f"second answer for command {number}")
                self.answers[number] = (kind, json.loads(payload))

    def stages(self, number=1):
        return [m["stage"] for m in self.progress.get(number, [])]

    def describe(self):
        return (f"nimbra-cmd {' '.join(self.args)}\nstatus {self.status}\n--- stdout\n"
                f"{self.stdout}--- stderr\n{self.stderr}")


class Road:
    def __init__(self, build, work):
        self.cmd = os.path.join(build, "nimbra-cmd")
        self.work = work
        self.home = os.path.join(work, "home")
        self.data = os.path.join(work, "data")
        self.game = os.path.join(self.data, "nimbra-launcher")  # the default game folder
        self.staging = os.path.join(self.game, ".patch-tmp")
        self.source = os.path.join(work, "client")
        self.server = os.path.join(work, "server")
        self.log = os.path.join(work, "access.log")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data)
        self.env.pop("NIMBRA_GAME_DIR", None)
        self.nginx = None
        self.last_run = None
        self.sync = 0

    # ---- the patch server -------------------------------------------------------------------
    def make_client(self, extra=None):
        """Writes the client and publishes it; `extra` adds files of its own as
        {path: (content, mode)}."""
        rng = random.Random(7)
        blob = rng.randbytes(300_000)
        files = {
            # The launched client leaves a note and prints nothing: it shares the runner's output.
            "QuorinMain": b'#!/bin/sh\necho "$1 $QUORIN_DATA_DIR" >"$QUORIN_DATA_DIR/launched"\n',
            "data/a.pak": rng.randbytes(100_000),
            "data/shared-1.bin": blob,  # two entries, one object
            "maps/shared-2.bin": blob,
            "config/empty.cfg": b"",
            "text/\u00fcber notes.txt": "Gr\u00fc\u00dfe\n".encode(),
            "deep/a/b/c/d/leaf.dat": rng.randbytes(5_000),
            BIG: rng.randbytes(6 * 1024 * 1024),
        }
        for rel, content in files.items():
            path = os.path.join(self.source, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        os.chmod(os.path.join(self.source, "QuorinMain"), 0o755)
        for rel, (content, mode) in (extra or {}).items():
            path = os.path.join(self.source, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
            os.chmod(path, mode)
        subprocess.run([sys.executable, MAKE_TREE, self.source, os.path.join(self.server, "full"),
                        VERSION], check=True)
        os.makedirs(os.path.join(self.server, "empty", "dev"))
        with open(os.path.join(self.server, "empty", "dev", "manifest-linux.json"), "w") as f:
            f.write('{"version":"0.0.1","files":[]}')
        with open(os.path.join(self.server, "full", "dev", "manifest-linux.json")) as f:
            self.manifest = json.load(f)

    def start_nginx(self, locations=None):
        """Serves the server folder, with `locations` (prefix: extra directives) as aliases of
        the full tree; by default /slow/ (rate-limited) and /norange/ (no Range answers)."""
        if locations is None:
            locations = {"/slow/": f"limit_rate {SLOW_RATE};", "/norange/": "max_ranges 0;"}
        aliases = "".join(f"\n    location {prefix} {{ alias {self.server}/full/; {directives} }}"
                          for prefix, directives in locations.items())
        self.nginx = Nginx(os.path.join(self.work, "nginx"))
        self.port = self.nginx.start(connections=256, http=f"""\
log_format road '$request_uri|$http_range|$status|$body_bytes_sent';
  access_log {self.log} road;""", server=f"root {self.server};{aliases}")

    def report(self, failure, what=""):
        """Prints a failure and the last runner's output to standard error."""
        print(f"FAIL {what}{failure}", file=sys.stderr)
        if self.last_run:
            print("last run: " + self.last_run.describe(), file=sys.stderr)

    def stop_nginx(self):
        if self.nginx:
            self.nginx.stop()

    def base(self, location="full"):
        return f"http://127.0.0.1:{self.port}/{location}"

    def requests(self):
        """The access log's lines so far, as (uri, range, status, bytes), and empties it.

        nginx logs a request when its connection ends, and a transfer cut short by a cancelled
        run may end only after the runner has gone: a marker request, logged after the
        connections that closed before it, tells when the log has caught up."""
        self.sync += 1
        marker = f"/sync-{self.sync}"
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(f"GET {marker} HTTP/1.0\r\n\r\n".encode())
            while s.recv(65536):
                pass
        for _ in range(100):
            with open(self.log) as f:
                lines = [tuple(line.rstrip("\n").split("|")) for line in f]
            if any(line[0] == marker for line in lines):
                break
            time.sleep(0.05)
        else:
            raise Failure("nginx did not log the marker request")
        open(self.log, "w").close()
        return [line for line in lines if not line[0].startswith("/sync-")]

    # ---- the runner -------------------------------------------------------------------------
    def run(self, *args, location="full"):
        argv = ["--base-url", self.base(location), *args]
        proc = subprocess.run([self.cmd, *argv], env=self.env, capture_output=True, text=True,
                              timeout=60)
        self.last_run = Run(argv, proc)
        return self.last_run

    def update(self, repair=False, location="full"):
        return self.run("start_update", json.dumps({"repair": repair, "onProgress": "@channel"}),
                        location=location)

    # ---- the game folder and the hash cache -------------------------------------------------
    def game_path(self, rel):
        return os.path.join(self.game, rel)

    def cache_file(self):
        folder = os.path.join(self.data, "com.nimbra.launcher", "hash-cache")
        name = hashlib.sha256(self.game.rstrip("/").lower().encode()).hexdigest()[:16]
        return os.path.join(folder, name + ".json")

    def cache(self):
        with open(self.cache_file(), encoding="utf-8") as f:
            return json.load(f)["files"]

    def assert_game_matches(self):
        for entry in self.manifest["files"]:
            path = self.game_path(entry["path"])
            check(os.path.isfile(path), f"{entry['path']} missing")
            check(sha256_file(path) == entry["sha256"], f"{entry['path']} has other content")
            mode = os.stat(path).st_mode
            if entry["exec"]:
                check(mode & 0o100, f"{entry['path']} is not executable")
        check(not os.path.exists(self.staging), "the staging folder is still there")


def expect_answer(run, kind, value, number=1):
    check(run.answers.get(number) == (kind, value),
          f"command {number} should answer {kind} {json.dumps(value)}")


def stage_order(run, number=1):
    """The stages in the order they first appear; every message must belong to a later or the
    same stage as the one before."""
    order = []
    for stage in run.stages(number):
        if not order or order[-1] != stage:
            check(stage not in order, f"stage {stage} came back: {run.stages(number)}")
            order.append(stage)
    return order


def written_count(run):
    found = re.findall(r"\[updater\] (\S+) up to date \((\d+) files written\)", run.stderr)
    check(len(found) == 1, "one 'up to date' log line")
    return found[0]


# ---- the cases -------------------------------------------------------------------------------
def fresh_install(road):
    run = road.update()
    expect_answer(run, "ok", VERSION)
    check(run.status == 0, "exit status 0")
    check(stage_order(run) == ["checking", "downloading", "installing"], "stages in order")
    first = run.progress[1][0]
    check(first == {"stage": "checking", "doneBytes": 0, "totalBytes": 0, "doneFiles": 0,
                    "totalFiles": 0, "file": "", "bytesPerSec": 0.0}, "the first message")
    entries = road.manifest["files"]
    check(written_count(run) == (VERSION, str(len(entries))), "every entry counted as written")
    road.assert_game_matches()
    # The shared content travelled once: one request per distinct object; the empty file needs
    # none.
    objects = sorted(r[0] for r in road.requests() if "/objects/" in r[0])
    wanted = sorted({f"/full/objects/{e['sha256'][:2]}/{e['sha256']}" for e in entries
                     if e["size"] > 0})
    check(objects == wanted, f"each non-empty object fetched once: {objects}")
    # The cache holds what the install recorded, with the files' own times.
    cache = road.cache()
    for e in entries:
        record = cache.get(e["path"])
        check(record is not None, f"cache entry for {e['path']}")
        st = os.stat(road.game_path(e["path"]))
        check(record == {"size": e["size"], "mtime": st.st_mtime_ns, "sha256": e["sha256"]},
              f"cache record of {e['path']}")


def nothing_to_do(road):
    os.makedirs(road.staging)
    with open(os.path.join(road.staging, "leftover.part"), "wb") as f:
        f.write(b"junk")
    run = road.update()
    expect_answer(run, "ok", VERSION)
    check(set(run.stages()) == {"checking"}, "no downloading or installing message")
    last = run.progress[1][-1]
    check(last["doneFiles"] == last["totalFiles"] == len(road.manifest["files"]),
          "the final tick counts every file as done")
    check(last["totalBytes"] == 0, "the cache settled everything; nothing hashed")
    check(written_count(run) == (VERSION, "0"), "nothing written")
    check(not os.path.exists(road.staging), "the leftover staging folder is removed")
    check([r[0] for r in road.requests()] == ["/full/dev/manifest-linux.json"],
          "only the patch list is fetched")


def changed_behind_the_cache(road):
    total = sum(e["size"] for e in road.manifest["files"])
    target = road.game_path("data/a.pak")
    before = os.stat(target)
    with open(target, "r+b") as f:
        f.write(b"\xff" * 16)  # same size
    os.utime(target, ns=(before.st_atime_ns, before.st_mtime_ns))

    normal = road.update()
    expect_answer(normal, "ok", VERSION)
    check(written_count(normal) == (VERSION, "0"), "a normal run trusts the cache")
    wanted = next(e["sha256"] for e in road.manifest["files"] if e["path"] == "data/a.pak")
    check(sha256_file(target) != wanted, "the change stays")

    repair = road.update(repair=True)
    expect_answer(repair, "ok", VERSION)
    checking = [m for m in repair.progress[1] if m["stage"] == "checking"]
    check(checking[-1]["totalBytes"] == checking[-1]["doneBytes"] == total,
          "repair hashes every file")
    check(written_count(repair) == (VERSION, "1"), "repair rewrites the changed file only")
    road.assert_game_matches()
    requested = [r[0] for r in road.requests() if "/objects/" in r[0]]
    check(len(requested) == 1 and requested[0].endswith(wanted),
          "only the changed file's object is fetched")


def cancel_during_check(road):
    # New times on every file force the check to hash them all; the cache file is rewritten in
    # an indented form the launcher never writes, so a rewrite shows.
    for e in road.manifest["files"]:
        os.utime(road.game_path(e["path"]))
    loaded = road.cache()
    with open(road.cache_file(), "w", encoding="utf-8") as f:
        json.dump({"files": loaded}, f, indent=2)
    run = road.run("start_update", '{"repair":false,"onProgress":"@channel"}',
                   "--on-progress", '"stage":"checking"', "cancel_update", "{}")
    expect_answer(run, "error", "Cancelled.", 1)
    expect_answer(run, "ok", None, 2)
    check(run.status == 1, "exit status 1 for the cancelled run")
    check(set(run.stages(1)) == {"checking"}, "the run ended in its check")
    check(re.search(r"\[updater\] manifest \d+\.\ds, hash cache \d+\.\ds, check \d+\.\ds",
                    run.stderr), "the timing line is logged")
    with open(road.cache_file(), encoding="utf-8") as f:
        text = f.read()
    check("\n" not in text and " " not in text.replace("\u00fcber notes", ""),
          "the cache file is rewritten compactly")
    check(json.loads(text)["files"] == loaded, "the cache is written as it was loaded")
    # The next run hashes everything again and writes nothing.
    again = road.update()
    check(written_count(again) == (VERSION, "0"), "a later run finds everything in place")
    road.requests()


def cancel_during_download(road):
    big = next(e for e in road.manifest["files"] if e["path"] == BIG)
    os.remove(road.game_path(BIG))
    run = road.run("start_update", '{"repair":false,"onProgress":"@channel"}',
                   "--on-progress", '"stage":"downloading","doneBytes":[1-9]', "cancel_update",
                   "{}", location="slow")
    expect_answer(run, "error", "Cancelled.", 1)
    check(stage_order(run, 1) == ["checking", "downloading"], "cancelled while downloading")
    part = os.path.join(road.staging, big["sha256"] + ".part")
    check(os.path.isfile(part), "the part file stays")
    have = os.path.getsize(part)
    check(0 < have < big["size"], f"the part file is partial ({have} bytes)")
    check(not os.path.exists(road.game_path(BIG)), "nothing installed")
    road.requests()

    resumed = road.update()
    expect_answer(resumed, "ok", VERSION)
    downloading = [m for m in resumed.progress[1] if m["stage"] == "downloading"]
    check(downloading[0]["doneBytes"] >= have, "the resumed download counts the part's bytes")
    objects = [r for r in road.requests() if r[0].startswith("/full/objects/")]
    check(objects == [(f"/full/objects/{big['sha256'][:2]}/{big['sha256']}", f"bytes={have}-",
                       "206", str(big["size"] - have))], f"only the rest is fetched: {objects}")
    check(written_count(resumed) == (VERSION, "1"), "one file written")
    road.assert_game_matches()


def second_run_overtakes(road):
    big = next(e for e in road.manifest["files"] if e["path"] == BIG)
    os.remove(road.game_path(BIG))
    args = json.dumps({"repair": False, "onProgress": "@channel"})
    run = road.run("start_update", args, "--on-progress", '"stage":"downloading","doneBytes":[1-9]',
                   "start_update", args, location="slow")
    expect_answer(run, "error", "Cancelled.", 1)
    expect_answer(run, "ok", VERSION, 2)
    check(stage_order(run, 2) == ["checking", "downloading", "installing"],
          "the newer run does the whole road")
    check(written_count(run) == (VERSION, "1"), "only the newer run finishes")
    # The newer run picked up where the overtaken one stopped. (The overtaken transfer's own
    # line may reach the log late: nginx logs a throttled connection at its next timer.)
    resumed = [r for r in road.requests() if "/objects/" in r[0] and r[1] != "-"]
    check(len(resumed) == 1 and resumed[0][2] == "206", f"one resumed transfer: {resumed}")
    have = int(re.fullmatch(r"bytes=(\d+)-", resumed[0][1]).group(1))
    check(0 < have and int(resumed[0][3]) == big["size"] - have, "the rest of the object")
    road.assert_game_matches()


def server_ignores_range(road):
    # A part file left by a cancelled transfer, then a server that answers 200 with the whole
    # object to the resuming request: the part is started again, not appended to.
    big = next(e for e in road.manifest["files"] if e["path"] == BIG)
    os.remove(road.game_path(BIG))
    cancelled = road.run("start_update", '{"repair":false,"onProgress":"@channel"}',
                         "--on-progress", '"stage":"downloading","doneBytes":[1-9]',
                         "cancel_update", "{}", location="slow")
    expect_answer(cancelled, "error", "Cancelled.", 1)
    have = os.path.getsize(os.path.join(road.staging, big["sha256"] + ".part"))
    road.requests()
    run = road.update(location="norange")
    expect_answer(run, "ok", VERSION)
    objects = [r for r in road.requests() if r[0].startswith("/norange/objects/")]
    check(objects == [(f"/norange/objects/{big['sha256'][:2]}/{big['sha256']}", f"bytes={have}-",
                       "200", str(big["size"]))], f"one whole transfer: {objects}")
    last = [m for m in run.progress[1] if m["stage"] == "downloading"][-1]
    check(last["doneBytes"] == big["size"], "the bytes of the dropped part are not counted twice")
    road.assert_game_matches()


def missing_on_server(road):
    # No patch list: the run fails before the cache is read or written.
    cache_before = os.stat(road.cache_file()).st_mtime_ns
    run = road.update(location="nowhere")
    url = f"{road.base('nowhere')}/dev/manifest-linux.json"
    expect_answer(run, "error", f"A file is missing on the patch server: {url}")
    check(run.stages() == ["checking"], "only the first message")
    check("[updater] manifest" not in run.stderr, "no timing line")
    check(os.stat(road.cache_file()).st_mtime_ns == cache_before, "the cache file is untouched")

    # An object the list names but the server lacks: the run fails and installs nothing.
    entry = next(e for e in road.manifest["files"] if e["path"] == "data/a.pak")
    obj = os.path.join(road.server, "full", "objects", entry["sha256"][:2], entry["sha256"])
    os.rename(obj, obj + ".away")
    os.remove(road.game_path(entry["path"]))
    try:
        run = road.update()
    finally:
        os.rename(obj + ".away", obj)
    expect_answer(run, "error", "A file is missing on the patch server: "
                  f"{road.base()}/objects/{entry['sha256'][:2]}/{entry['sha256']}")
    check("installing" not in run.stages(), "nothing installed")
    check(not os.path.exists(road.game_path(entry["path"])), "the file is still missing")
    again = road.update()
    expect_answer(again, "ok", VERSION)
    road.assert_game_matches()


def server_queries(road):
    total = sum(e["size"] for e in road.manifest["files"])  # the shared content counted twice
    expect_answer(road.run("client_size", "{}"), "ok", total)
    expect_answer(road.run("patch_notes", "{}"), "ok", [])  # no notes on the server
    notes = [{"id": f"n{i}", "created": "2026-12-0{i}T10:00:00Z", "title": f"Note {i}",
              "intro": "", "sections": [{"name": "Empty", "items": []},
                                        {"name": "", "items": [f"line {i}"]}]}
             for i in range(1, 5)]
    notes_file = os.path.join(road.server, "full", "dev", "notes", "index.json")
    os.makedirs(os.path.dirname(notes_file))
    with open(notes_file, "w") as f:
        json.dump({"notes": notes}, f)
    kept = [dict(n, sections=n["sections"][1:]) for n in notes[:3]]
    expect_answer(road.run("patch_notes", "{}"), "ok", kept)


def folder_change_refused_during_run(road):
    other = os.path.join(road.work, "elsewhere")
    os.makedirs(other)
    run = road.run("start_update", '{"repair":false,"onProgress":"@channel"}',
                   "--on-progress", '"stage":"checking"', "set_game_folder",
                   json.dumps({"picked": other}))
    expect_answer(run, "ok", VERSION, 1)
    expect_answer(run, "error", "Wait until the download has stopped, then choose the folder.", 2)
    check(os.listdir(other) == [], "the picked folder is untouched")
    folder = road.run("game_folder", "{}")
    check(folder.answers[1][0] == "ok" and folder.answers[1][1]["dir"] == road.game,
          "the game folder is unchanged")
    road.requests()


def launch_ends_the_runner(road):
    # launch_game asks the program to end: the runner prints its answer and stops there.
    run = road.run("launch_game", "{}", "cancel_update", "{}")
    check(run.answers == {1: ("ok", None)}, "launch_game answers null; nothing runs after it")
    check(run.status == 0, "the exit status asked for")
    note = road.game_path("launched")
    for _ in range(100):
        if os.path.exists(note) and os.path.getsize(note):
            break
        time.sleep(0.05)
    with open(note) as f:
        word, data_dir = f.read().rstrip("\n").split(" ", 1)
    os.remove(note)
    check(re.fullmatch("[a-z]{5}", word) and data_dir == road.game, "the client got its arguments")


def empty_patch_list(road):
    os.makedirs(road.staging)
    run = road.update(location="empty")
    expect_answer(run, "ok", "0.0.1")
    check(run.progress[1] and set(run.stages()) == {"checking"}, "only checking messages")
    for m in run.progress[1]:
        check((m["doneBytes"], m["totalBytes"], m["doneFiles"], m["totalFiles"]) == (0, 0, 0, 0),
              "all counts 0")
    check(len(run.progress[1]) >= 2, "the first message and the final tick")
    check(written_count(run) == ("0.0.1", "0"), "nothing written")
    check(not os.path.exists(road.staging), "the staging folder is removed")
    check(os.path.exists(road.game_path("QuorinMain")), "files not in the list are left alone")


CASES = [fresh_install, nothing_to_do, changed_behind_the_cache, cancel_during_check,
         cancel_during_download, second_run_overtakes, server_ignores_range, missing_on_server,
         server_queries, folder_change_refused_during_run,
         launch_ends_the_runner, empty_patch_list]


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="nimbra-road-")
    road = Road(build, work)
    try:
        road.make_client()
        road.start_nginx()
        for case in CASES:
            started = time.monotonic()
            road.requests()
            try:
                case(road)
            except Failure as failure:
                road.report(failure, f"{case.__name__}: ")
                return 1
            print(f"ok   {case.__name__} ({time.monotonic() - started:.1f}s)")
    finally:
        road.stop_nginx()
        shutil.rmtree(work, ignore_errors=True)
    print(f"update road: {len(CASES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
