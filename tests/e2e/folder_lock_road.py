#!/usr/bin/env python3
"""One writer per game folder, end to end: build/nimbra-cmd processes on one game folder against
nginx on 127.0.0.1 (the client and server of update_road.py).

Each round:
- a runner updates the folder from a crawling location (the big object takes seconds); once it
  is downloading, a second runner starts an update (a repair in every other round) of the same
  folder: it must answer "Another update of this folder is running." at once, with exit status 1
  and the failure log line alone, without a request to the server, while the first goes on and
  completes the folder;
- a runner is SIGKILLed inside its install (as the copy of the shared object appears in the
  staging folder); a runner started right after must get the folder's lock, since the kernel
  dropped it with the killed process, and heal the folder; a run after it has nothing to do.

    folder_lock_road.py BUILD_DIR      (NIMBRA_LOCK_ROUNDS rounds, default 3)
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kill_road import Inotify, check_old_or_new, put_back_old  # noqa: E402
from update_road import (VERSION, Failure, Road, check, expect_answer,  # noqa: E402
                         written_count)

REFUSAL = "Another update of this folder is running."
ARGS = json.dumps({"repair": False, "onProgress": "@channel"})


class LockRoad(Road):
    def start_nginx(self, locations=None):
        # The crawl location sends 1 MB a second per connection: the big object keeps the first
        # runner busy for about six seconds.
        super().start_nginx({"/crawl/": "limit_rate 1m;"})

    def start(self, location):
        return subprocess.Popen([self.cmd, "--base-url", self.base(location), "start_update",
                                 ARGS], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)


def second_runner_refused(road, repair):
    put_back_old(road)
    road.requests()
    first = road.start("crawl")
    try:
        for line in first.stdout:
            check(line.startswith("progress "), f"the first runner answered early: {line}")
            if json.loads(line.split(" ", 1)[1])["stage"] == "downloading":
                break
        started = time.monotonic()
        second = road.update(repair=repair)
        took = time.monotonic() - started
        check(first.poll() is None, "the first runner was still running when the second ended")
        expect_answer(second, "error", REFUSAL)
        check(second.status == 1, f"the refused runner's exit status is 1 ({second.status})")
        check(second.stderr == f"[updater] update failed: {REFUSAL}\n",
              f"the refused runner logs its failure and nothing else: {second.stderr!r}")
        check(not second.progress, "the refused runner sent no progress")
        rest, err = first.communicate(timeout=120)
    finally:
        if first.poll() is None:
            first.kill()
            first.communicate()
    answer = [line for line in rest.splitlines() if not line.startswith("progress ")]
    check(answer == [f"ok {json.dumps(VERSION)}"], f"the first runner completes: {answer}\n{err}")
    road.assert_game_matches()
    requests = [r[0] for r in road.requests()]
    check(not [r for r in requests if r.startswith("/full/")],
          f"the refused runner asked the server for nothing: {requests}")
    return took


def killed_inside_install_then_healed(road):
    put_back_old(road)
    shared = next(e["sha256"] for e in road.manifest["files"]
                  if e["path"] == "data/shared-1.bin")
    os.makedirs(road.staging, exist_ok=True)
    watch = Inotify(road.staging, Inotify.IN_CREATE)
    first = road.start("full")
    seen = None
    try:
        for name in watch.names(60):
            # The install's temporary copy of the shared object: named after its digest, neither
            # the object itself nor its download.
            if name.startswith(shared) and name not in (shared, shared + ".part"):
                seen = name
                break
    finally:
        first.send_signal(signal.SIGKILL)
        first.communicate(timeout=30)
        watch.close()
    check(seen, "the install made a copy of the shared object before the kill")
    check_old_or_new(road, "inside the install")
    healed = road.update()
    expect_answer(healed, "ok", VERSION)
    road.assert_game_matches()
    check(written_count(road.update()) == (VERSION, "0"), "nothing left to do after the heal")


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(os.environ.get("NIMBRA_LOCK_ROUNDS", "3"))
    work = tempfile.mkdtemp(prefix="nimbra-folder-lock-road-")
    road = LockRoad(build, work)
    started = time.monotonic()
    try:
        road.make_client()
        road.start_nginx()
        expect_answer(road.update(), "ok", VERSION)
        refusals = []
        for n in range(1, rounds + 1):
            refusals.append(second_runner_refused(road, repair=n % 2 == 0))
            killed_inside_install_then_healed(road)
            print(f"ok   round {n}: second runner refused in {refusals[-1]:.2f} s; killed "
                  "inside the install, the next runner healed the folder")
    except Failure as failure:
        road.report(failure)
        return 1
    finally:
        road.stop_nginx()
        shutil.rmtree(work, ignore_errors=True)
    print(f"folder lock road: {rounds} rounds in {time.monotonic() - started:.0f} s (load "
          f"{os.getloadavg()[0]:.1f}); the slowest refusal took {max(refusals):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
