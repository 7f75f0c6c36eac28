"""Pixel counts that tell the launcher's phases apart in a screenshot.

The window scripts judge a phase by how many pixels of a kind (a colour test) stand in a region
of the window's picture, never by exact pixels. Each script keeps its own table of regions and
tests, tuned to what it shows (the common ones of the phase panel and the play column from
PHASE_MARKS); this module reads the picture and prints the counts as
"name=count" words, which the scripts read back with their `mark` helpers.
"""
import subprocess

PANEL = (44, 552, 800, 636)  # the phase panel, left of the play column

# The marks of the ready screen's parts that several window scripts judge alike.
PHASE_MARKS = {
    # The background picture's violet portal: the page is drawn (a blank window passes the rest).
    "portal": (780, 260, 880, 360, lambda r, g, b: r > 120 and b > 180 and g < b),
    "play_rim": (830, 560, 1060, 620, lambda r, g, b: r > 200 and g > 190 and b > 220),
    "text": (*PANEL, lambda r, g, b: r > 150 and g > 150 and b > 150),
    # The green of "Up to date" (the cyan end of the progress track has more blue).
    "ok": (*PANEL, lambda r, g, b: g > 160 and 120 < b < 210 and r < 150),
}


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
