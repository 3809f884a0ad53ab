"""Opening pictures through Pillow as a script does (Image.open(f).load(), the format sniffed by
content), the .ART plugin imported from PYTHONPATH and its library found as the guide says:
bench/pillow_open.py FILE... prints for each file "FILE MICROSECONDS", the median over 7 rounds of
the mean of 50 loads. A benchmark for bench/integrations_open.sh, not a test."""

import statistics
import sys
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
    for path in sys.argv[1:]:
        print(f"{path} {median_load_seconds(path) * 1e6:.1f}")


if __name__ == "__main__":
    main()
