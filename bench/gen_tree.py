#!/usr/bin/env python3
"""Generates the benchmark patch server's content under bench/data/server.

Two lists, each a TSV of "path<TAB>size<TAB>sha256" for the bench driver and a JSON patch list:
  big:   ~2 GiB in ~2,000 files (3 of 200-320 MiB, 30 of 10-40 MiB, the rest 4 KiB-1 MiB,
         log-uniform), random content
  small: 10,000 objects of 1-16 KiB
  small100k: 100,000 objects of 1-16 KiB (~830 MiB), the install-speed tree of small_files.sh
Objects are stored content-addressed as objects/<first two digits>/<digest>, the layout the
launcher asks for. Re-running keeps existing content (the lists are rebuilt from the seed).
"""
import hashlib, json, math, os, random, sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "server")
rng = random.Random(20261212)

def sizes_big():
    out = [rng.randint(200 << 20, 320 << 20) for _ in range(3)]
    out += [rng.randint(10 << 20, 40 << 20) for _ in range(30)]
    lo, hi = math.log(4 << 10), math.log(1 << 20)
    out += [int(math.exp(rng.uniform(lo, hi))) for _ in range(2000 - len(out))]
    return out

def sizes_small():
    return [rng.randint(1 << 10, 16 << 10) for _ in range(10000)]

def sizes_small100k():
    return [rng.randint(1 << 10, 16 << 10) for _ in range(100000)]

def write_objects(name, sizes, folder):
    rows = []
    for i, size in enumerate(sizes):
        path = f"{folder}/{i // 100:03d}/file{i:05d}.bin"
        data = os.urandom(size)
        digest = hashlib.sha256(data).hexdigest()
        obj = os.path.join(root, "objects", digest[:2], digest)
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        with open(obj, "wb") as f:
            f.write(data)
        rows.append((path, size, digest))
    with open(os.path.join(root, f"{name}.tsv"), "w") as f:
        for p, s, d in rows:
            f.write(f"{p}\t{s}\t{d}\n")
    os.makedirs(os.path.join(root, name), exist_ok=True)
    with open(os.path.join(root, name, "manifest-linux.json"), "w") as f:
        json.dump({"version": "bench", "files": [{"path": p, "size": s, "sha256": d}
                                                  for p, s, d in rows]}, f)
    total = sum(sizes)
    print(f"{name}: {len(rows)} files, {total / (1 << 30):.2f} GiB")

if __name__ == "__main__":
    os.makedirs(root, exist_ok=True)
    which = sys.argv[1:] or ["big", "small"]
    which = [w for w in which
             if "--force" in which or not os.path.exists(os.path.join(root, f"{w}.tsv"))]
    if not which:
        print("bench/data/server exists; pass --force to regenerate")
        sys.exit(0)
    if "big" in which or "--force" in which:
        write_objects("big", sizes_big(), "Data")
    if "small" in which or "--force" in which:
        write_objects("small", sizes_small(), "Small")
    if "small100k" in which:
        write_objects("small100k", sizes_small100k(), "Small")
