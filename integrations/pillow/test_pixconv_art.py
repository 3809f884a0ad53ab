"""The Pillow plugin, installed: pictures open with the pixels of `artkit topng --rgba`, in the mode
their mask plane asks for; what is no picture is refused with Pillow's own error; no more of a
file is read than a decode reads. ARTKIT and SAMPLES_DIR come from the environment."""

import io
import os
import pathlib
import subprocess

import pytest
from PIL import Image, UnidentifiedImageError

import pixconv_art

SAMPLES = pathlib.Path(os.environ["SAMPLES_DIR"])
ARTKIT = os.environ["ARTKIT"]
PALETTE = bytes(index for index in range(256) for _ in range(3))  # entry i: bytes i, i, i
ONE_PIXEL = b"{\0\1\0\1\0\0\0" + PALETTE + b"\7"


def generated(tmp_path):
    """Pictures the samples do not show: cut short, has-mask byte 2, one pixel, 8 MiB of junk after."""
    sunset = (SAMPLES / "sunset_mask.art").read_bytes()
    stripes = (SAMPLES / "stripes_packed.art").read_bytes()
    files = {
        "ends_in_rows.art": stripes[:5000],
        "ends_in_palette.art": (SAMPLES / "noise_raw.art").read_bytes()[:300],
        "has_mask_2.art": sunset[:1] + b"\2" + sunset[2:],
        "one_pixel.art": ONE_PIXEL,
        "eight_mib.art": sunset + os.urandom(8 << 20),
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    return [tmp_path / name for name in files]


def pictures(tmp_path):
    return sorted(SAMPLES.glob("*.art")) + generated(tmp_path)


def reference(path, tmp_path):
    png = tmp_path / (path.name + ".png")
    subprocess.run([ARTKIT, "topng", "--rgba", str(path), str(png)], check=True, stdout=subprocess.DEVNULL)
    with Image.open(png) as image:
        return image.convert("RGBA")


def has_mask(path):
    return path.read_bytes()[1] != 0


def test_pictures_open_with_the_pixels_artkit_gives(tmp_path):
    for path in pictures(tmp_path):
        want = reference(path, tmp_path)
        with Image.open(path) as image:
            assert image.format == "ART"
            assert image.mode == ("RGBA" if has_mask(path) else "P"), path.name
            assert image.size == want.size, path.name
            assert image.convert("RGBA").tobytes() == want.tobytes(), path.name


def test_indexes_and_palette_of_a_picture_without_mask():
    data = ONE_PIXEL
    with Image.open(io.BytesIO(data)) as image:
        assert image.mode == "P"
        assert image.getpixel((0, 0)) == 7
        # Entry 7 holds file bytes 7, 7, 7: component 1, widened to 4 | 0.
        assert image.getpalette()[21:24] == [4, 4, 4]
        # File byte 255: component 63, widened to 255.
        assert image.getpalette()[255 * 3] == 255


def test_what_is_no_picture_is_unidentified(tmp_path):
    cases = {
        "json.art": b'{"width": 96, "height": 64}\n',
        "too_large.art": b"{\1\x41\1\xc8\0\1\1",
        "negative_width.art": b"{\0\x28\x80\x1e\0\0\0",
        "empty.art": b"",
        "png_named.art": (SAMPLES / "sunset_mask.art").read_bytes().replace(b"{", b"\x89", 1),
    }
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data)
        with pytest.raises(UnidentifiedImageError):
            Image.open(tmp_path / name)


class CountingFile(io.FileIO):
    """A file that remembers how far into it anything was read."""

    farthest = 0

    def read(self, size=-1):
        data = super().read(size)
        self.farthest = max(self.farthest, self.tell())
        return data

    def readinto(self, buffer):
        count = super().readinto(buffer)
        self.farthest = max(self.farthest, self.tell())
        return count


def test_no_more_of_a_file_is_read_than_a_decode_reads(tmp_path):
    big = tmp_path / "big.art"
    big.write_bytes((SAMPLES / "sunset_mask.art").read_bytes() + bytes(8 << 20))
    with CountingFile(big) as file:
        with Image.open(file) as image:
            image.load()
        assert file.farthest <= pixconv_art.MAX_FILE_BYTES
