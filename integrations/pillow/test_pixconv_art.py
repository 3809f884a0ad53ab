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


def test_pictures_saved_back_are_the_same_pictures(tmp_path):
    # P pictures keep their indexes; RGBA ones map onto the file they carry. (A file cut short in
    # its pixel rows has its mask read as opaque: saved, it has no mask plane, by the library's rule.)
    for path in pictures(tmp_path):
        if path.name == "ends_in_rows.art":
            continue
        out = tmp_path / ("saved_" + path.name)
        with Image.open(path) as image:
            image.save(out)
        status = subprocess.run([ARTKIT, "diff", str(path), str(out)], stdout=subprocess.DEVNULL).returncode
        assert status == 0, path.name


def test_an_edit_comes_home_through_the_reference(tmp_path):
    sunset = SAMPLES / "sunset_mask.art"
    with Image.open(sunset) as image:
        edited = image.convert("RGBA")
    edited.info.pop("art_file", None)
    edited.putpixel((3, 4), edited.getpixel((0, 0))[:3] + (255,))
    edited.save(tmp_path / "edited.art", palette=str(sunset))
    with Image.open(tmp_path / "edited.art") as back:
        assert back.convert("RGBA").tobytes() == edited.tobytes()


def test_images_without_palette_take_their_colours_in_ascending_order(tmp_path):
    image = Image.new("RGBA", (3, 1))
    for x, colour in enumerate([(0xFF, 0x41, 0x00, 255), (0x00, 0x82, 0xC3, 255), (9, 9, 9, 0)]):
        image.putpixel((x, 0), colour)
    image.save(tmp_path / "colours.art")
    with Image.open(tmp_path / "colours.art") as back:
        assert back.mode == "RGBA"
        assert back.getpixel((0, 0)) == (0xFF, 0x41, 0x00, 255)
        assert back.getpixel((1, 0)) == (0x00, 0x82, 0xC3, 255)
        assert back.getpixel((2, 0))[3] == 0
    data = (tmp_path / "colours.art").read_bytes()
    # Each file byte is the 6-bit component << 2.
    assert data[8:14] == bytes([0x00, 0x82 & 0xFC, 0xC3 & 0xFC, 0xFF & 0xFC, 0x41 & 0xFC, 0x00])


def test_a_p_image_keeps_its_indexes_and_its_transparent_index(tmp_path):
    image = Image.new("P", (3, 1))
    image.putpalette([0, 0, 0, 0xFF, 0xFF, 0xFF, 0x41, 0x82, 0xC3])
    image.putdata([2, 1, 0])
    image.info["transparency"] = 1
    image.save(tmp_path / "indexed.art")
    data = (tmp_path / "indexed.art").read_bytes()
    with Image.open(tmp_path / "indexed.art") as back:
        assert back.mode == "RGBA"
        assert [back.getpixel((x, 0))[3] for x in range(3)] == [255, 0, 255]
        assert back.getpixel((0, 0)) == (0x41, 0x82, 0xC3, 255)
    assert data[8 + 6:8 + 9] == bytes([0x41 & 0xFC, 0x82 & 0xFC, 0xC3 & 0xFC])


def test_images_that_do_not_fit_are_refused_naming_the_reference_option(tmp_path):
    many = Image.new("RGB", (300, 1))
    many.putdata([(4 * (x % 64), 4 * (x // 64), 0) for x in range(300)])
    off_grid = Image.new("RGB", (2, 1))
    off_grid.putpixel((1, 0), (1, 0, 0))
    too_large = Image.new("P", (321, 200))
    for image in (many, off_grid):
        with pytest.raises(ValueError, match="palette="):
            image.save(tmp_path / "refused.art")
    with pytest.raises(ValueError, match="64000"):
        too_large.save(tmp_path / "refused.art")
    outside = Image.new("RGB", (2, 2), (4, 4, 4))
    outside.putpixel((1, 1), (0xFF, 0x41, 0))
    reference = tmp_path / "one_pixel.art"
    reference.write_bytes(ONE_PIXEL)
    with pytest.raises(ValueError, match=r"first: 1,1 \(255, 65, 0\)"):
        outside.save(tmp_path / "refused.art", palette=str(reference))
