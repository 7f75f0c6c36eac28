#!/usr/bin/env python3
"""SIGKILL during updates, end to end: build/nimbra-cmd against nginx on 127.0.0.1 (the patch
server and the client of update_road.py), killed at chosen moments of a run.

Each round puts old content back into part of the game folder, starts an update from the
throttled location, kills the runner at one moment and checks that no game file holds anything
but its old content or its verified new content. A normal run then has to complete the folder,
asking only for the rest of a partly downloaded object, and a run after it has nothing to do.
A last kill comes in the middle of the private copy that makes a shared executable runnable;
after one clean run the game folder holds exactly the listed files.
Usage: kill_road.py BUILD_DIR
"""
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_road import (BIG, VERSION, Failure, Road, check, expect_answer,  # noqa: E402
                         written_count)

ARGS = json.dumps({"repair": False, "onProgress": "@channel"})
# Entries given old content (or removed) before each round.
OLD = {
    BIG: None,
    "data/a.pak": b"old a.pak from an earlier version",
    "data/shared-1.bin": None,  # both entries of one object: the install makes a copy
    "maps/shared-2.bin": None,
    "deep/a/b/c/d/leaf.dat": b"old leaf",
}

# A listed executable of its own, large enough that its private copy takes many writes.
HELPER = "bin/helper"
HELPER_SIZE = 4 * 1024 * 1024
# No file of a run grows past this (the hash cache stays far below it): the kernel ends the
# runner with SIGXFSZ as a copy passes it.
WRITE_LIMIT = 256 * 1024


def digest(data):
    return hashlib.sha256(data).hexdigest()


def put_back_old(road):
    for rel, content in OLD.items():
        path = road.game_path(rel)
        if os.path.exists(path):
            os.remove(path)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)


def check_old_or_new(road, moment):
    for entry in road.manifest["files"]:
        path = road.game_path(entry["path"])
        old = OLD.get(entry["path"], "unchanged")
        if not os.path.exists(path):
            check(old is None, f"{entry['path']} vanished after a kill {moment}")
            continue
        with open(path, "rb") as f:
            content = f.read()
        if digest(content) == entry["sha256"]:
            continue
        check(old not in (None, "unchanged") and content == old,
              f"{entry['path']} is neither old nor new after a kill {moment} "
              f"({len(content)} bytes)")


def killed_run(road, moment, until):
    """Starts an update from the throttled location and kills it once `until(line, elapsed)`
    says so (or at its end). Answers whether the kill came before the run had answered."""
    proc = subprocess.Popen([road.cmd, "--base-url", road.base("slow"), "start_update", ARGS],
                            env=road.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    started = time.monotonic()
    answered = False
    try:
        for line in proc.stdout:
            if not line.startswith("progress "):
                answered = True
                break
            if until(json.loads(line.split(" ", 1)[1]), time.monotonic() - started):
                break
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait(30)
        proc.stdout.close()
    check(not answered, f"the run ended before the kill {moment}")


class Inotify:
    """Events of one folder through the kernel's inotify (ctypes: no module needed)."""
    IN_CLOSE_WRITE = 0x8
    IN_CREATE = 0x100

    def __init__(self, folder, mask=IN_CLOSE_WRITE):
        import ctypes
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        check(self.fd >= 0, "inotify_init1")
        check(self.libc.inotify_add_watch(self.fd, folder.encode(), mask) >= 0,
              "inotify_add_watch")

    def names(self, timeout):
        """Names of the files with a watched event (by default: closed after writing), as they
        come, until `timeout` passes."""
        import select
        import struct
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], deadline - time.monotonic())
            if not ready:
                break
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                _wd, _mask, _cookie, size = struct.unpack_from("iIII", data, at)
                yield data[at + 16:at + 16 + size].rstrip(b"\0").decode()
                at += 16 + size

    def close(self):
        os.close(self.fd)


def is_copy_of(name, shared):
    """The install's copy of an object is named "<digest>.<run>.copy", a name of that run alone."""
    return name.startswith(shared + ".") and name.endswith(".copy") and len(name) > len(shared) + 6


def killed_after_copy(road, shared):
    """Starts an update and kills it as soon as the install has written and closed the copy of
    the shared object. Answers the copy's name, or None when no copy was seen."""
    os.makedirs(road.staging, exist_ok=True)
    watch = Inotify(road.staging)
    proc = subprocess.Popen([road.cmd, "--base-url", road.base(), "start_update", ARGS],
                            env=road.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = None
    try:
        for name in watch.names(30):
            if is_copy_of(name, shared):
                seen = name
                break
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait(30)
        watch.close()
    return seen


def check_copy_whole_or_absent(road, shared, copy_name):
    copy = os.path.join(road.staging, copy_name)
    if os.path.exists(copy):
        with open(copy, "rb") as f:
            check(digest(f.read()) == shared, "the copy left by a kill is whole")
    for entry in road.manifest["files"]:
        if entry["sha256"] != shared:
            continue
        path = road.game_path(entry["path"])
        if os.path.exists(path):
            with open(path, "rb") as f:
                check(digest(f.read()) == shared, f"{entry['path']} is whole after the kill")


def killed_during_private_copy(road, outside):
    """Gives the listed helper a second name outside the game folder and takes its execute bits
    away, so that the run must give the game folder's name a copy of its own to make it
    executable; the runner ends by SIGXFSZ in the middle of that copy, with no chance to tidy
    up, as a kill at that moment would end it."""
    helper = road.game_path(HELPER)
    if os.path.exists(outside):
        os.remove(outside)
    os.link(helper, outside)
    os.chmod(helper, 0o644)

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (WRITE_LIMIT, WRITE_LIMIT))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    proc = subprocess.run([road.cmd, "--base-url", road.base(), "start_update", ARGS],
                          env=road.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          preexec_fn=limited, timeout=60)
    check(proc.returncode == -signal.SIGXFSZ,
          f"the runner ended in the helper's copy (status {proc.returncode})")


def unlisted(road):
    """What the game folder holds beside the listed files and their folders, and what of those
    it lacks."""
    wanted = set()
    for entry in road.manifest["files"]:
        parts = entry["path"].split("/")
        wanted.update("/".join(parts[:n]) for n in range(1, len(parts) + 1))
    found = set()
    for folder, dirs, files in os.walk(road.game):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), road.game))
    return sorted(found - wanted), sorted(wanted - found)


def at_stage(stage, min_done=0):
    return lambda m, _: m["stage"] == stage and m["doneBytes"] >= min_done


def after_seconds(seconds):
    return lambda _m, elapsed: elapsed >= seconds


def rounds(big_size):
    rng = random.Random(11)
    moments = [
        ("at the first downloaded bytes", at_stage("downloading", 1)),
        ("half-way through the download", at_stage("downloading", big_size // 2)),
        ("at the first installing message", at_stage("installing")),
        ("at the second installing message", lambda m, _: m["stage"] == "installing"
         and m["doneFiles"] > 0),
    ]
    for _ in range(4):
        seconds = rng.uniform(0.05, 1.3)
        moments.append((f"after {seconds:.2f} s", after_seconds(seconds)))
    return moments


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="nimbra-kill-road-")
    road = Road(build, work)
    try:
        road.make_client(extra={HELPER: (random.Random(5).randbytes(HELPER_SIZE), 0o755)})
        road.start_nginx()
        expect_answer(road.update(), "ok", VERSION)
        big = next(e for e in road.manifest["files"] if e["path"] == BIG)
        resumed_rounds = 0
        for moment, until in rounds(big["size"]):
            started = time.monotonic()
            put_back_old(road)
            road.requests()
            killed_run(road, moment, until)
            check_old_or_new(road, moment)
            part = os.path.join(road.staging, big["sha256"] + ".part")
            have = os.path.getsize(part) if os.path.exists(part) else 0
            road.requests()

            run = road.update()
            expect_answer(run, "ok", VERSION)
            road.assert_game_matches()
            big_requests = [r for r in road.requests() if r[0].endswith("/" + big["sha256"])]
            if 0 < have < big["size"]:
                check(big_requests == [(f"/full/objects/{big['sha256'][:2]}/{big['sha256']}",
                                        f"bytes={have}-", "206", str(big["size"] - have))],
                      f"only the rest of the object is fetched after a kill {moment}: "
                      f"{big_requests}")
                resumed_rounds += 1
            check(written_count(road.update()) == (VERSION, "0"),
                  f"nothing left to do after a kill {moment}")
            print(f"ok   killed {moment} (part {have} bytes, "
                  f"{time.monotonic() - started:.1f}s)")
        check(resumed_rounds >= 2, f"at least the two mid-download kills resumed ({resumed_rounds})")

        # Right after the install has made the copy for an object shared by two entries.
        shared = next(e["sha256"] for e in road.manifest["files"]
                      if e["path"] == "data/shared-1.bin")
        put_back_old(road)
        copy_name = killed_after_copy(road, shared)
        check(copy_name is not None, "the install made a copy of the shared object")
        check_copy_whole_or_absent(road, shared, copy_name)
        copy_left = os.path.exists(os.path.join(road.staging, copy_name))
        check_old_or_new(road, "right after a shared-digest copy")
        expect_answer(road.update(), "ok", VERSION)
        road.assert_game_matches()
        print("ok   killed right after a shared-digest copy "
              f"({'copy still staged' if copy_left else 'copy already moved into place'})")

        # In the middle of the private copy that makes a shared executable runnable.
        outside = os.path.join(work, "helper-elsewhere")
        with open(road.game_path(HELPER), "rb") as f:
            helper_bytes = f.read()
        killed_during_private_copy(road, outside)
        left, _ = unlisted(road)
        check(left, "the kill left part of the private copy behind")
        expect_answer(road.update(), "ok", VERSION)
        road.assert_game_matches()
        extra, missing = unlisted(road)
        check(not extra and not missing, "after the kills and one clean run the game folder "
              f"holds {extra} beside the listed files and lacks {missing}")
        with open(outside, "rb") as f:
            check(f.read() == helper_bytes, "the helper's other name keeps its bytes")
        check(os.stat(outside).st_mode & 0o777 == 0o644, "the helper's other name keeps its mode")
        print("ok   killed in the middle of a private copy")
    except Failure as failure:
        road.report(failure)
        return 1
    finally:
        road.stop_nginx()
        shutil.rmtree(work, ignore_errors=True)
    print("kill road: every kill left old or new files and the next run completed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
