"""Pixel counts that tell the launcher's phases apart in a screenshot.

The window scripts judge a phase by how many pixels of a kind (a colour test) stand in a region
of the window's picture, never by exact pixels. Each script keeps its own table of regions and
tests, tuned to what it shows; this module reads the picture and prints the counts as
"name=count" words, which the scripts read back with their `mark` helpers.
"""
import subprocess


def print_marks(path, table):
    """table: name -> (x0, y0, x1, y1, test), test taking r, g, b and answering a truth value."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    parts = data.split(maxsplit=4)
    width, pixels = int(parts[1]), parts[4]

    def count(x0, y0, x1, y1, test):
        n = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                i = 3 * (y * width + x)
                n += bool(test(pixels[i], pixels[i + 1], pixels[i + 2]))
        return n

    print(" ".join(f"{name}={count(*region)}" for name, region in table.items()))
