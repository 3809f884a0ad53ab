"""Opening .ART pictures through the Pillow plugin against PNGs of the same pictures, side by side in
one run: bench/pillow_open.py ARTKIT [FILES...] (default: bench/corpus/*.art). The module and the
library are found as the guide says (PYTHONPATH, LD_LIBRARY_PATH). Prints, per file and in total,
the median time of Image.open(f).load() for each and the ratio .ART / PNG."""

import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

import pixconv_art  # noqa: F401  (registers the format)

ROUNDS = 7
LOADS = 50


def median_load_seconds(path):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(LOADS):
            with Image.open(path) as image:
                image.load()
        times.append((time.perf_counter() - start) / LOADS)
    return statistics.median(times)


def main():
    artkit = sys.argv[1]
    here = pathlib.Path(__file__).resolve().parent
    files = [pathlib.Path(name) for name in sys.argv[2:]] or sorted((here / "corpus").glob("*.art"))
    art_total = png_total = 0.0
    with tempfile.TemporaryDirectory() as scratch:
        for art in files:
            png = pathlib.Path(scratch) / (art.stem + ".png")
            # The PNG holds what the plugin gives: indexed without a mask plane, RGBA with one.
            mask = ["--rgba"] if art.read_bytes()[1] else []
            subprocess.run([artkit, "topng", str(art), str(png)] + mask, check=True)
            art_seconds, png_seconds = median_load_seconds(art), median_load_seconds(png)
            art_total += art_seconds
            png_total += png_seconds
            print(f"{art.name}: .ART {art_seconds * 1e6:.0f} us, PNG {png_seconds * 1e6:.0f} us, "
                  f"ratio {art_seconds / png_seconds:.2f}")
    print(f"all {len(files)} files: .ART {art_total * 1e3:.2f} ms, PNG {png_total * 1e3:.2f} ms, "
          f"ratio {art_total / png_total:.2f}")


if __name__ == "__main__":
    main()
