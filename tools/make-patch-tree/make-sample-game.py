#!/usr/bin/env python3
"""Writes a sample game client for the demo (a demo helper, not shipped).

    make-sample-game.py OUT [--files N] [--megabytes M]

OUT receives about N files (default 300) of about M MiB in all (default 300), laid out as the game
is: a few large archives and many small assets in nested folders under "Data" (the folder by which
the launcher knows a folder that holds the game), two files with the same content, an empty file,
and beside "Data" the client "QuorinMain", a small script that says it would start the game. The
content is pseudo-random from a fixed seed, so a second run writes the same bytes.
"""
import argparse
import os
import random

CLIENT = """#!/bin/sh
# Stands in for the Quorin Online client in the launcher demo.
msg="Quorin Online would start now (argument: $1, data folder: $QUORIN_DATA_DIR)."
echo "$msg"
if command -v xmessage >/dev/null 2>&1 && [ -n "${DISPLAY:-}" ]; then
  xmessage -center "$msg" &
fi
"""

FOLDERS = ["Data", "Data/maps/north", "Data/maps/south", "Data/sounds/ambient",
           "Data/sounds/effects", "Data/textures/ui", "Data/textures/world", "Data/locale"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--megabytes", type=int, default=300)
    args = parser.parse_args()
    rng = random.Random(2026)
    total = args.megabytes * 1024 * 1024

    # Four archives take 60 % of the bytes; the rest is spread over small files of uneven size.
    sizes = {f"Data/archive{i}.pak": total * 15 // 100 for i in range(4)}
    small = max(args.files - 8, 1)
    rest = total - sum(sizes.values())
    weights = [rng.random() ** 3 for _ in range(small)]
    scale = rest / sum(weights)
    for i, w in enumerate(weights):
        folder = FOLDERS[i % len(FOLDERS)]
        sizes[f"{folder}/asset{i:04d}.bin"] = int(w * scale)

    def write(rel, content, mode=0o644):
        path = os.path.join(args.out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)

    for rel, size in sizes.items():
        write(rel, rng.randbytes(size))
    shared = rng.randbytes(64 * 1024)
    write("Data/locale/en/strings.bin", shared)
    write("Data/locale/de/strings.bin", shared)
    write("Data/config/user.cfg", b"")
    write("QuorinMain", CLIENT.encode(), 0o755)


if __name__ == "__main__":
    main()
