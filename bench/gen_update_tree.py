#!/usr/bin/env python3
"""Generates the update benchmark's many-small-files server under bench/data/update-server.

"many": 100,000 files of 256 B-2 KiB, random content, in folders of 500, published the way the
launcher asks for it: dev/manifest-linux.json and objects/<first two digits>/<sha256>. The
"big" tree of gen_tree.py is linked in as channel "big" beside it (big/manifest-linux.json is
rewritten as dev-big/manifest-linux.json for a run against the 2 GiB tree).
"""
import hashlib, json, os, random, sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "data", "update-server")
rng = random.Random(20261213)
COUNT = 100_000

def main():
    manifest = os.path.join(root, "many", "dev", "manifest-linux.json")
    if os.path.exists(manifest) and "--force" not in sys.argv:
        print("bench/data/update-server exists; pass --force to regenerate")
        return
    files = []
    for i in range(COUNT):
        data = rng.randbytes(rng.randint(256, 2048))
        digest = hashlib.sha256(data).hexdigest()
        obj = os.path.join(root, "many", "objects", digest[:2], digest)
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        with open(obj, "wb") as f:
            f.write(data)
        files.append({"path": f"Data/{i // 500:03d}/f{i:06d}.dat", "size": len(data),
                      "sha256": digest})
    os.makedirs(os.path.dirname(manifest), exist_ok=True)
    with open(manifest, "w") as f:
        json.dump({"version": "many", "files": files}, f)
    print(f"many: {COUNT} files")

if __name__ == "__main__":
    main()
