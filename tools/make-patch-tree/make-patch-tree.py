#!/usr/bin/env python3
"""Builds a patch server tree from a game client folder (a test and demo helper, not shipped).

    make-patch-tree.py SOURCE OUT VERSION

Writes, under OUT:
  dev/manifest-linux.json   {"version": VERSION, "files": [{"path", "size", "sha256", "exec"}...]}
  objects/<2 hex>/<sha256>  every distinct file content once, named by its SHA-256

Every regular file under SOURCE becomes one entry, in sorted path order with '/' separators;
"exec" is true for files with any execute bit. Objects are hard links to the source files where
the file system allows it (a demo's few hundred MB are then not copied), else copies. Symbolic
links and other special files are refused: the patch list only describes regular files.
"""
import hashlib
import json
import os
import shutil
import stat
import sys


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def entries(source):
    for root, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(root, name)
            info = os.lstat(full)
            if not stat.S_ISREG(info.st_mode):
                sys.exit(f"make-patch-tree: not a regular file: {full}")
            rel = os.path.relpath(full, source).replace(os.sep, "/")
            yield rel, full, info


def place_object(full, target):
    if os.path.exists(target):
        return
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        os.link(full, target)
    except OSError:
        shutil.copyfile(full, target)


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: make-patch-tree.py SOURCE OUT VERSION")
    source, out, version = argv[1:]
    files = []
    for rel, full, info in entries(source):
        digest = sha256_of(full)
        place_object(full, os.path.join(out, "objects", digest[:2], digest))
        files.append({
            "path": rel,
            "size": info.st_size,
            "sha256": digest,
            "exec": bool(info.st_mode & 0o111),
        })
    os.makedirs(os.path.join(out, "dev"), exist_ok=True)
    with open(os.path.join(out, "dev", "manifest-linux.json"), "w", encoding="utf-8") as f:
        json.dump({"version": version, "files": files}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv)
