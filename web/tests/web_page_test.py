#!/usr/bin/python3
"""The web page in a real headless browser, checked against the native programs.

Opens .ART files and PNGs in the built page through its file picker, reads back what the page
decoded, drew and saved, and compares it with what pixconv and artkit make of the same files.
With --figures it also times the page and writes the figures; with --screenshot it saves one.
"""

import argparse
import base64
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None  # the command line, parsed in main()
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
WORK = None  # a folder for the fixtures and the native programs' outputs
ART_MODES = {"art-raw": "0", "art-packed": "1", "art-smallest": None}


# ---- Fixtures: .ART files written raw by hand; pixconv packs them where packed ones are wanted ----

def art_bytes(width, height, pixels, palette, mask=None):
    """A .ART file with both planes raw; `palette` is 768 file bytes."""
    header = struct.pack("<BBhhBB", 0x7B, 1 if mask is not None else 0, width, height, 0, 0)
    return header + bytes(palette) + bytes(pixels) + (bytes(mask) if mask is not None else b"")


def random_picture(rng, width, height, masked, colours=256):
    count = max(width, 0) * max(height, 0)
    pixels = [rng.randrange(colours) for _ in range(count)]
    # Runs as well as noise, so that packing has something to do.
    for start in range(0, count, 37):
        pixels[start:start + 9] = [pixels[start]] * len(pixels[start:start + 9])
    palette = [rng.randrange(256) for _ in range(768)]  # low bits set too: the reader drops them
    mask = None
    if masked:
        mask = [rng.choice([0, 0, 1, 255, 7]) for _ in range(count)]
    return art_bytes(width, height, pixels, palette, mask)


def run(*command, check=True):
    return subprocess.run([str(part) for part in command], capture_output=True, check=check)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


def make_fixtures():
    """The pictures the page must show as the native programs do, and the files it must refuse."""
    rng = random.Random(11)
    good = {}
    for sample in sorted(os.listdir(ARGS.samples)):
        if sample.lower().endswith(".art"):
            good["sample_" + sample] = read(os.path.join(ARGS.samples, sample))
    good["masked_320x200.art"] = random_picture(rng, 320, 200, True)
    good["plain_320x200.art"] = random_picture(rng, 320, 200, False)
    good["odd_17x13_mask.art"] = random_picture(rng, 17, 13, True)
    good["one_1x97.art"] = random_picture(rng, 1, 97, True)
    good["one_97x1.art"] = random_picture(rng, 97, 1, False)
    good["mask_all_opaque_5x4.art"] = art_bytes(5, 4, range(20), [i % 256 for i in range(768)], [3] * 20)
    whole = random_picture(rng, 40, 30, True)
    good["ends_early.art"] = whole[: len(whole) - 500]
    good["trailing_bytes.art"] = whole + b"trailing"
    paths = {name: write(name, data) for name, data in good.items()}
    # Packed copies, as pixconv writes them.
    for name in ["masked_320x200.art", "odd_17x13_mask.art", "one_1x97.art"]:
        packed = "packed_" + name
        run(ARGS.pixconv, paths[name], os.path.join(WORK, packed), "1")
        paths[packed] = os.path.join(WORK, packed)
    refused = {
        "empty.art": b"",
        "text.art": b"hello, not a picture\n",
        "too_big.art": struct.pack("<BBhhBB", 0x7B, 0, 321, 200, 0, 0) + bytes(768),
        "negative.art": struct.pack("<BBhhBB", 0x7B, 0, -3, 5, 0, 0) + bytes(768),
    }
    refused_paths = {name: write(name, data) for name, data in refused.items()}
    return paths, refused_paths


def rgba_of_png(path_or_bytes):
    data = path_or_bytes if isinstance(path_or_bytes, bytes) else read(path_or_bytes)
    image = Image.open(io.BytesIO(data))
    image.load()
    return image


# ---- The browser ----

def start_browser(download_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = ARGS.chromium
    for argument in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + tempfile.mkdtemp(dir=WORK, prefix="profile-"), "--window-size=1280,900"]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(ARGS.chromedriver), options=options)
    driver.set_script_timeout(60)
    return driver


class Page:
    """The page, opened afresh, with the calls the tests make on it."""

    def __init__(self, driver, url=None):
        self.driver = driver
        driver.get(url or "file://" + os.path.join(ARGS.page, "index.html"))
        self.wait_for("return window.artPage && window.artPage.ready")

    def wait_for(self, script, timeout=60):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(
                lambda driver: driver.execute_script(script))
        except TimeoutException:
            raise AssertionError("the page never got to: " + script)

    def open(self, paths):
        """Opens the files through the picker; returns the gallery once every file is in it."""
        before = self.driver.execute_script("return window.artPage.state.items.length")
        self.driver.execute_script("window.artPage.state.timings.gallery = null")
        self.driver.find_element(By.ID, "open-files").send_keys("\n".join(paths))
        self.wait_for("return window.artPage.state.timings.gallery !== null")
        return self.driver.execute_script("return window.artPage.gallery()")[before:]

    def index_of(self, name):
        return self.driver.execute_script(
            "return window.artPage.state.items.findIndex((item) => item.path === arguments[0])", name)

    def show(self, name):
        index = self.index_of(name)
        self.driver.execute_script("return window.artPage.select(arguments[0])", index)  # once it is shown

    def bytes_of(self, script):
        return base64.b64decode(self.driver.execute_script("return " + script))

    def size(self):
        return tuple(self.driver.execute_script(
            "const p = window.artPage.state.current.picture; return [p.width, p.height]"))

    def save(self, kind):
        """Clicks a save button; returns the name and the bytes the page saved."""
        self.driver.execute_script("window.artPage.state.lastSaved = null")
        self.driver.find_element(By.CSS_SELECTOR, f'[data-save="{kind}"]').click()
        saved = self.driver.execute_script(
            "const s = window.artPage.state.lastSaved;"
            "return s && {name: s.name, bytes: window.artPage.base64(s.bytes)}")
        if saved is None:
            return None, self.driver.find_element(By.ID, "save-status").text
        return saved["name"], base64.b64decode(saved["bytes"])


class WebPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.downloads = tempfile.mkdtemp(dir=WORK, prefix="downloads-")
        cls.driver = start_browser(cls.downloads)
        cls.good, cls.refused = make_fixtures()
        cls.page = Page(cls.driver)
        cls.gallery = cls.page.open(sorted(cls.good.values()) + sorted(cls.refused.values()))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def topng(self, name, *options):
        out = os.path.join(WORK, name + "".join(options).replace("-", "_") + ".png")
        run(ARGS.artkit, "topng", self.good[name], out, *options)
        return out

    def test_every_good_file_is_in_the_gallery_and_every_bad_one_is_refused(self):
        messages = {entry["path"]: entry["message"] for entry in self.gallery}
        for name in self.good:
            self.assertIsNone(messages[name], name)
        for name in self.refused:
            self.assertIsNotNone(messages[name], name)

    def test_refused_files_show_the_message_pixconv_prints(self):
        messages = {entry["path"]: entry["message"] for entry in self.gallery}
        for name, path in self.refused.items():
            with self.subTest(name):
                result = run(ARGS.pixconv, path, os.path.join(WORK, "unused.art"), check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(messages[name], result.stdout.decode().strip())

    def test_decoded_picture_and_canvas_equal_topng_rgba(self):
        for name in self.good:
            with self.subTest(name):
                self.page.show(name)
                expected = rgba_of_png(self.topng(name, "--rgba"))
                self.assertEqual(expected.mode, "RGBA")
                self.assertEqual(self.page.size(), expected.size)
                want = expected.tobytes()
                self.assertEqual(self.page.bytes_of("window.artPage.shownRgba()"), want)
                canvas = self.page.bytes_of("window.artPage.canvasRgba()")
                self.assertEqual(len(canvas), len(want))
                for i in range(0, len(want), 4):
                    # A canvas reads transparent pixels back as 0, 0, 0, 0.
                    expected_pixel = want[i:i + 4] if want[i + 3] != 0 else bytes(4)
                    if canvas[i:i + 4] != expected_pixel:
                        self.fail(f"canvas pixel {i // 4}: {canvas[i:i + 4].hex()}, want {expected_pixel.hex()}")

    def test_saved_art_files_equal_pixconv_output_in_each_mode(self):
        for name, path in self.good.items():
            self.page.show(name)
            for kind, compression in ART_MODES.items():
                with self.subTest(name=name, mode=kind):
                    out = os.path.join(WORK, f"pixconv-{kind}-{name}")
                    run(ARGS.pixconv, path, out, *([compression] if compression else []))
                    saved_name, saved = self.page.save(kind)
                    self.assertEqual(saved_name, os.path.splitext(name)[0] + ".art")
                    self.assertEqual(saved, read(out))

    def test_saved_pngs_hold_topng_indices_and_palette(self):
        for name in self.good:
            with self.subTest(name):
                self.page.show(name)
                expected = rgba_of_png(self.topng(name))
                _, saved = self.page.save("png")
                image = rgba_of_png(saved)
                self.assertEqual(image.mode, "P")
                self.assertEqual(image.size, expected.size)
                self.assertEqual(image.tobytes(), expected.tobytes())
                self.assertEqual(image.getpalette(), expected.getpalette())
                _, saved_rgba = self.page.save("png-rgba")
                self.assertEqual(rgba_of_png(saved_rgba).tobytes(), rgba_of_png(self.topng(name, "--rgba")).tobytes())

    def test_a_save_is_downloaded(self):
        self.page.show("sample_sunset_mask.art")
        name, saved = self.page.save("art-packed")
        target = os.path.join(self.downloads, name)
        deadline = time.time() + 20
        while not os.path.exists(target) and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(target), "no download of " + name)
        while read(target) != saved and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(read(target), saved)

    def test_a_picture_without_pixels_saves_as_art_but_not_as_png(self):
        path = write("zero_0x5.art", art_bytes(0, 5, [], [i % 256 for i in range(768)]))
        self.page.open([path])
        self.page.show("zero_0x5.art")
        name, saved = self.page.save("art-smallest")
        run(ARGS.pixconv, path, os.path.join(WORK, "zero-out.art"))
        self.assertEqual(saved, read(os.path.join(WORK, "zero-out.art")))
        refused = run(ARGS.artkit, "topng", path, os.path.join(WORK, "zero.png"), check=False)
        _, message = self.page.save("png")
        self.assertEqual(message, "Not saved: " + refused.stderr.decode().strip().split(": ", 2)[2])

    def test_indexed_pngs_with_masks_become_what_frompng_writes(self):
        cases = ["masked_320x200.art", "odd_17x13_mask.art", "plain_320x200.art", "sample_stripes_packed.art"]
        for name in cases:
            stem = "import_" + os.path.splitext(name)[0]
            png = os.path.join(WORK, stem + ".png")
            mask = os.path.join(WORK, stem + ".mask.png")
            result = run(ARGS.artkit, "topng", self.good[name], png, "--mask", mask)
            has_mask = os.path.exists(mask)
            opened = self.page.open([png] + ([mask] if has_mask else []))
            self.assertEqual(opened, [{"path": stem + ".png", "message": None}], result.stderr)
            self.page.show(stem + ".png")
            for kind, compression in ART_MODES.items():
                with self.subTest(name=name, mode=kind):
                    out = os.path.join(WORK, f"frompng-{kind}-{stem}.art")
                    run(ARGS.artkit, "frompng", png, out, *(["--mask", mask] if has_mask else []),
                        *([compression] if compression else []))
                    _, saved = self.page.save(kind)
                    self.assertEqual(saved, read(out))

    def test_pngs_artkit_refuses_are_refused_with_its_message(self):
        truecolour = os.path.join(WORK, "truecolour.png")
        Image.new("RGB", (4, 3), (10, 20, 30)).save(truecolour)
        too_big = os.path.join(WORK, "too_big.png")
        Image.new("P", (321, 200)).save(too_big)
        cut = os.path.join(WORK, "cut.png")
        whole = read(self.topng("masked_320x200.art"))
        with open(cut, "wb") as file:
            file.write(whole[: len(whole) // 2])
        opened = {entry["path"]: entry["message"] for entry in self.page.open([truecolour, too_big, cut])}
        for path in [truecolour, too_big, cut]:
            with self.subTest(os.path.basename(path)):
                result = run(ARGS.artkit, "frompng", path, os.path.join(WORK, "unused.art"), check=False)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(opened[os.path.basename(path)], result.stderr.decode().strip().split(": ", 2)[2])

    def test_any_png_beside_its_art_file_comes_home_as_frompng_palette_makes_it(self):
        for name in ["masked_320x200.art", "plain_320x200.art", "odd_17x13_mask.art", "sample_sunset_mask.art"]:
            stem = "edited_" + os.path.splitext(name)[0]
            art = write(stem + ".art", read(self.good[name]))
            # What an editor saves: RGBA, with the colour of transparent pixels thrown away.
            image = rgba_of_png(self.topng(name, "--rgba")).convert("RGBA")
            image.putdata([(0, 0, 0, 0) if alpha == 0 else (r, g, b, alpha) for r, g, b, alpha in image.getdata()])
            png = os.path.join(WORK, stem + ".png")
            image.save(png)
            opened = self.page.open([art, png])
            self.assertEqual([entry["message"] for entry in opened], [None, None], name)
            self.page.show(stem + ".png")
            for kind, compression in ART_MODES.items():
                with self.subTest(name=name, mode=kind):
                    out = os.path.join(WORK, f"frompng-{kind}-{stem}.art")
                    run(ARGS.artkit, "frompng", png, out, "--palette", art, "--alpha-mask",
                        *([compression] if compression else []))
                    original = os.path.join(WORK, f"pixconv-{kind}-{stem}.art")
                    run(ARGS.pixconv, art, original, *([compression] if compression else []))
                    _, saved = self.page.save(kind)
                    self.assertEqual(saved, read(out))
                    self.assertEqual(saved, read(original))

    def test_a_png_with_colours_outside_the_palette_beside_it_is_refused_with_artkits_message(self):
        art = write("outside.art", read(self.good["odd_17x13_mask.art"]))
        image = rgba_of_png(self.topng("odd_17x13_mask.art", "--rgba")).convert("RGBA")
        image.putpixel((3, 2), (1, 2, 3, 255))  # widened 6-bit colours never end in 1, 2 and 3 at once
        png = os.path.join(WORK, "outside.png")
        image.save(png)
        opened = {entry["path"]: entry["message"] for entry in self.page.open([art, png])}
        # Run where the files are, so that the message names them as the page does.
        result = subprocess.run([ARGS.artkit, "frompng", "outside.png", "unused.art", "--palette", "outside.art",
                                 "--alpha-mask"], cwd=WORK, capture_output=True, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(opened["outside.png"], result.stderr.decode().strip().split(": ", 2)[2])

    def open_new_pictures(self, paths, colours=256, dither="auto"):
        """Opens the files with "new pictures" on, then turns it off; returns the gallery entries."""
        self.driver.execute_script(
            "document.getElementById('new-pictures').checked = true;"
            "document.getElementById('colours').value = arguments[0];"
            "document.getElementById('dither').value = arguments[1];", str(colours), dither)
        try:
            return self.page.open(paths)
        finally:
            self.driver.execute_script("document.getElementById('new-pictures').checked = false")

    def test_any_image_becomes_what_frompng_quantize_makes_of_it(self):
        rng = random.Random(23)
        # Five colours on the 6-bit grid and transparent pixels: taken exactly, nothing dithered.
        grid = [(value << 2) | (value >> 4) for value in (0, 9, 33, 63, 47)]
        five = [(grid[i], grid[(i + 1) % 5], grid[(i + 3) % 5]) for i in range(5)]
        few = Image.new("RGBA", (23, 17))
        few.putdata([(*rng.choice(five), 255) if rng.random() > 0.2 else (0, 0, 0, 0) for _ in range(23 * 17)])
        # More pixels than a picture holds, and thousands of colours: shrunk, quantised, dithered.
        wide = Image.new("RGB", (410, 230))
        wide.putdata([(x * 255 // 409, y * 255 // 229, (x * y // 7 + rng.randrange(24)) % 256)
                      for y in range(230) for x in range(410)])
        cases = [("new_few.png", few, 256, "auto"), ("new_wide.png", wide, 256, "auto"),
                 ("new_wide_16.png", wide, 16, "ordered"), ("new_wide_40.png", wide, 40, "none")]
        for name, image, colours, dither in cases:
            png = os.path.join(WORK, name)
            image.save(png)
            self.assertEqual(self.open_new_pictures([png], colours, dither), [{"path": name, "message": None}])
            self.page.show(name)
            for kind, compression in ART_MODES.items():
                with self.subTest(name=name, mode=kind):
                    out = os.path.join(WORK, f"quantize-{kind}-{name}.art")
                    run(ARGS.artkit, "frompng", png, out, "--quantize", "--colors", colours, "--dither", dither,
                        *([compression] if compression else []))
                    _, saved = self.page.save(kind)
                    self.assertEqual(saved, read(out))
        self.page.show("new_few.png")
        shown = self.page.bytes_of("window.artPage.shownRgba()")
        for i, pixel in enumerate(few.getdata()):  # a transparent pixel has entry 0's colour
            with self.subTest(pixel=i):
                self.assertEqual(tuple(shown[4 * i: 4 * i + 4]) if pixel[3] == 255 else shown[4 * i + 3],
                                 pixel if pixel[3] == 255 else 0)

    def test_new_pictures_take_any_image_the_browser_decodes_and_refuse_the_rest(self):
        photo = os.path.join(WORK, "photo.jpg")
        Image.new("RGB", (640, 400), (200, 120, 40)).save(photo, quality=90)
        notes = write("notes.txt", b"not a picture\n")
        huge = os.path.join(WORK, "huge.png")
        Image.new("P", (4097, 4096)).save(huge)
        gallery = self.open_new_pictures([photo, notes, huge, self.good["odd_17x13_mask.art"]])
        messages = {entry["path"]: entry["message"] for entry in gallery}
        self.assertIsNone(messages["photo.jpg"])
        self.assertIsNone(messages["odd_17x13_mask.art"])  # a .ART file opens as it is
        self.assertEqual(messages["notes.txt"], "not an image this browser decodes")
        result = run(ARGS.artkit, "frompng", huge, os.path.join(WORK, "unused.art"), "--quantize", check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(messages["huge.png"], result.stderr.decode().strip().split(": ", 2)[2])
        self.page.show("photo.jpg")
        self.assertEqual(self.page.size(), (320, 200))
        self.page.show("odd_17x13_mask.art")
        _, saved = self.page.save("art-raw")
        raw = os.path.join(WORK, "new_pictures_raw.art")
        run(ARGS.pixconv, self.good["odd_17x13_mask.art"], raw, "0")
        self.assertEqual(saved, read(raw))

    def test_a_folder_opens_with_the_files_in_its_subfolders(self):
        folder = os.path.join(WORK, "holiday")
        os.makedirs(os.path.join(folder, "day 2"))
        shutil.copyfile(self.good["odd_17x13_mask.art"], os.path.join(folder, "beach.art"))
        shutil.copyfile(self.good["one_97x1.art"], os.path.join(folder, "day 2", "line.ART"))
        with open(os.path.join(folder, "day 2", "notes.txt"), "w") as file:
            file.write("not a picture")
        before = self.driver.execute_script("return window.artPage.state.items.length")
        self.driver.execute_script("window.artPage.state.timings.gallery = null")
        self.driver.find_element(By.ID, "open-folder").send_keys(folder)
        self.page.wait_for("return window.artPage.state.timings.gallery !== null")
        opened = self.driver.execute_script("return window.artPage.gallery()")[before:]
        self.assertEqual(opened, [{"path": "holiday/beach.art", "message": None},
                                  {"path": "holiday/day 2/line.ART", "message": None},
                                  {"path": "holiday/day 2/notes.txt", "message": "Invalid .ART file"}])

    def test_dropped_files_open(self):
        files = {"dropped.art": read(self.good["sample_sunset_mask.art"]), "dropped-bad.art": b"{"}
        before = self.driver.execute_script("return window.artPage.state.items.length")
        self.driver.execute_script("""
            window.artPage.state.timings.gallery = null;
            const transfer = new DataTransfer();
            for (const [name, data] of Object.entries(arguments[0])) {
              transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
            }
            document.querySelector('main').dispatchEvent(
                new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            """, {name: base64.b64encode(data).decode() for name, data in files.items()})
        self.page.wait_for("return window.artPage.state.timings.gallery !== null")
        opened = self.driver.execute_script("return window.artPage.gallery()")[before:]
        self.assertEqual(opened, [{"path": "dropped-bad.art", "message": "Invalid file size"},
                                  {"path": "dropped.art", "message": None}])

    def test_the_page_works_from_a_static_host_too(self):
        with subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "0"], cwd=ARGS.page,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) as server:
            try:
                port = int(server.stdout.readline().split(" port ")[1].split(" ")[0])
                page = Page(self.driver, f"http://127.0.0.1:{port}/index.html")
                opened = page.open([self.good["sample_sunset_mask.art"], self.refused["text.art"]])
                self.assertEqual(opened, [{"path": "sample_sunset_mask.art", "message": None},
                                          {"path": "text.art", "message": "Invalid .ART file"}])
            finally:
                server.terminate()
                self.__class__.page = Page(self.driver)
                self.page.open(sorted(self.good.values()))

    def test_keyboard_picks_a_picture_and_moves_a_cursor_that_reads_out_the_pixel(self):
        name = "odd_17x13_mask.art"
        self.page.show("one_97x1.art")
        thumb = self.driver.find_element(By.CSS_SELECTOR, f'#gallery li[data-index="{self.page.index_of(name)}"] button')
        thumb.send_keys(Keys.ENTER)
        self.page.wait_for(f"return document.getElementById('viewer-heading').textContent === '{name}'")
        canvas = self.driver.find_element(By.ID, "picture")
        canvas.send_keys(Keys.ARROW_RIGHT)  # the first key puts the cursor on 0, 0
        canvas.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_DOWN)
        readout = self.driver.find_element(By.ID, "readout").text
        data = read(self.good[name])
        offset = 1 * 17 + 2
        index = data[776 + offset]
        mask = data[776 + 17 * 13 + offset]
        rgba = rgba_of_png(self.topng(name, "--rgba")).tobytes()
        colour = "#" + rgba[4 * offset:4 * offset + 3].hex()
        self.assertIn(f"x 2, y 1 · index {index} · colour {colour}", readout)
        self.assertIn(f"mask {mask}", readout)

    def test_a_file_changed_since_it_was_opened_is_read_again_and_its_fault_shown(self):
        rng = random.Random(7)

        def spoiled(path):  # the same size and time, but a header no load takes
            stat = os.stat(path)
            with open(path, "r+b") as f:
                f.write(struct.pack("<BBhh", 0x7B, 0, -3, 8))
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))

        cases = {"touched": (lambda path: os.utime(path, (1, 1)), "File does not exists"),
                 "removed": (os.remove, "File does not exists"),
                 "spoiled": (spoiled, "Invalid file size")}
        for case, (change, message) in cases.items():
            with self.subTest(case):
                path = write(f"changing_{case}.art", random_picture(rng, 8, 8, False))
                self.page.open([path])
                self.page.show("one_97x1.art")
                change(path)
                self.page.show(f"changing_{case}.art")
                status = self.driver.find_element(By.ID, "status").text
                self.assertEqual(status, f"changing_{case}.art: {message}")
                self.assertEqual(self.driver.find_element(By.ID, "viewer-heading").text, "one_97x1.art")

    def test_what_the_page_holds_does_not_grow_with_the_files_opened(self):
        # Valid and refused files, some large: a refused file's bytes are read (up to a PNG's
        # limit), so a page that kept them would hold megabytes.
        rng = random.Random(50)
        folder = os.path.join(WORK, "many")
        os.makedirs(folder, exist_ok=True)
        files = {f"small_{i:02d}.art": random_picture(rng, 32, 24, i % 2 == 0) for i in range(20)}
        files.update({f"large_{i}.art": random_picture(rng, 320, 200, True) for i in range(4)})
        too_big = struct.pack("<BBhhBB", 0x7B, 0, 321, 200, 0, 0)
        files.update({f"refused_{i}.art": too_big + rng.randbytes(1 << 20) for i in range(10)})
        files.update({f"refused_{i}.png": PNG_SIGNATURE + rng.randbytes(2 << 20) for i in range(8)})
        for i in range(8):
            image = Image.frombytes("P", (40, 30), rng.randbytes(1200))
            image.putpalette(rng.randbytes(768))
            out = io.BytesIO()
            image.save(out, "PNG")
            files[f"indexed_{i}.png"] = out.getvalue()
        paths = []
        for name, data in files.items():
            paths.append(os.path.join(folder, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        # The bytes in use in the module, and the byte arrays the script holds, the picture shown
        # apart; an element or a File holds none of the page's own.
        measure = """
            const seen = new Set();
            const held = (value) => {
              if (value === null || typeof value !== 'object' || seen.has(value)) return 0;
              seen.add(value);
              if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) return value.byteLength;
              if (value instanceof Node || value instanceof Blob) return 0;
              return Object.values(value).reduce((sum, part) => sum + held(part), 0);
            };
            const state = window.artPage.state;
            const shown = held(state.current.picture);
            return {heap: state.module._web_heap_in_use(), shown,
                    script: held({...state, module: null, current: {...state.current, picture: null}})};
        """
        home = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        try:
            page = Page(self.driver)
            gallery = page.open(paths)
            once = self.driver.execute_script(measure)
            page.open(paths)
            twice = self.driver.execute_script(measure)
        finally:
            self.driver.close()
            self.driver.switch_to.window(home)
        print(f"\nheld after {len(paths)} files: {once}; after {2 * len(paths)}: {twice}", file=sys.stderr)
        messages = {entry["path"]: entry["message"] for entry in gallery}
        self.assertEqual(len(messages), 50)
        for name in files:
            self.assertEqual(messages[name] is None, not name.startswith("refused"), name)
        fixed = 16 << 10
        self.assertEqual(once["shown"], twice["shown"])
        self.assertLessEqual(once["script"], fixed)
        self.assertLessEqual(twice["script"], fixed)
        self.assertLessEqual(twice["heap"], once["heap"] + fixed)


# ---- Figures and the screenshot ----

def gzipped_size(path):
    return len(subprocess.run(["gzip", "-9c", path], capture_output=True, check=True).stdout)


def measure_figures():
    global WORK
    downloads = tempfile.mkdtemp(dir=WORK, prefix="downloads-")
    driver = start_browser(downloads)
    try:
        figures = {}
        for name in ["artfile.js", "app.js", "index.html", "style.css"]:
            path = os.path.join(ARGS.page, name)
            figures[name] = {"bytes": os.path.getsize(path), "gzipped": gzipped_size(path)}
        rng = random.Random(320)
        picture = write("figure_320x200.art", random_picture(rng, 320, 200, True))
        runs = []
        for _ in range(10):
            page = Page(driver)
            started = time.perf_counter()
            page.open([picture])
            page.wait_for("return window.artPage.state.timings.openAndDraw !== undefined")
            timings = driver.execute_script("return window.artPage.state.timings.openAndDraw")
            runs.append({"driver_ms": 1000 * (time.perf_counter() - started), "page_ms": timings["sinceChoice"],
                         "decode_and_draw_ms": timings["ms"]})
        figures["open_and_draw_320x200"] = {key: sorted(r[key] for r in runs)[len(runs) // 2] for key in runs[0]}
        page = Page(driver)
        encoded = base64.b64encode(read(picture)).decode()
        driver.execute_script("window.artPage.benchmark(arguments[0], 20)", encoded)  # warm up
        rounds = [driver.execute_script("return window.artPage.benchmark(arguments[0], 200)", encoded)
                  for _ in range(5)]
        figures["codec_320x200_ms"] = {key: sorted(r[key] for r in rounds)[2] for key in ["open", "encode"]}
        folder = os.path.join(WORK, "thousand")
        os.makedirs(folder, exist_ok=True)
        sources = [os.path.join(ARGS.samples, name) for name in sorted(os.listdir(ARGS.samples))] + [picture]
        paths = []
        for i in range(1000):
            path = os.path.join(folder, f"picture_{i:04d}.art")
            shutil.copyfile(sources[i % len(sources)], path)
            paths.append(path)
        page = Page(driver)
        started = time.perf_counter()
        gallery = page.open(paths)
        page.wait_for("return document.querySelectorAll('#gallery canvas').length === 1000")
        figures["gallery_1000_files"] = {
            "driver_ms": 1000 * (time.perf_counter() - started),
            "page_ms": driver.execute_script("return window.artPage.state.timings.gallery.ms"),
            "refused": sum(1 for entry in gallery if entry["message"] is not None)}
        return figures
    finally:
        driver.quit()


def take_screenshot(path):
    downloads = tempfile.mkdtemp(dir=WORK, prefix="downloads-")
    driver = start_browser(downloads)
    try:
        driver.set_window_size(1100, 1300)
        page = Page(driver)
        samples = [os.path.join(ARGS.samples, name) for name in sorted(os.listdir(ARGS.samples))]
        bad = write("not_a_picture.art", b"hello")
        page.open(samples + [bad])
        page.show("sunset_mask.art")
        driver.execute_script("document.getElementById('zoom').value = '4';"
                              "document.getElementById('zoom').dispatchEvent(new Event('change'))")
        canvas = driver.find_element(By.ID, "picture")
        webdriver.ActionChains(driver).move_to_element_with_offset(canvas, 10, 5).perform()
        driver.save_screenshot(path)
    finally:
        driver.quit()


def main():
    global ARGS, WORK
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--page", required=True, help="the built page's folder")
    parser.add_argument("--pixconv", required=True)
    parser.add_argument("--artkit", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    parser.add_argument("--figures", help="time the page and write the figures to this JSON file")
    parser.add_argument("--screenshot", help="save a screenshot of the page to this PNG file")
    parser.add_argument("unittest_args", nargs="*")
    ARGS = parser.parse_args()
    for name in ["page", "pixconv", "artkit", "samples"]:
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    WORK = tempfile.mkdtemp(prefix="web-page-test-")
    try:
        if ARGS.figures or ARGS.screenshot:
            if ARGS.figures:
                figures = measure_figures()
                with open(ARGS.figures, "w") as file:
                    json.dump(figures, file, indent=2)
                print(json.dumps(figures, indent=2))
            if ARGS.screenshot:
                take_screenshot(ARGS.screenshot)
            return 0
        program = unittest.main(argv=[sys.argv[0], "-v"] + ARGS.unittest_args, exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
