#!/usr/bin/python3
"""Makes the benchmark corpus of real pictures: PNG and JPEG files that Debian packages ship
(photographs, screenshots, charts and text, icons and logos), quantised to 256 colours without
and with Floyd-Steinberg dithering, with a mask plane where the picture has transparent pixels,
written as .ART files into bench/corpus (or the folder given).

    bench/make_corpus.py [DIR]

Pictures of more than 64000 pixels are scaled to fit 320 x 200, or, for screenshots, cropped to
320 x 200 at their own size so that their edges and text stay as drawn. A file is named
KIND-NAME.art or KIND-NAME-dithered.art; the codec benchmark groups its figures by KIND and
dithering.

Each picture is taken from its package where that is installed; a package that is not is fetched
with `apt-get download` and unpacked into a cache folder (nothing installed, so no dependencies
come with it). Quantising needs Debian's Pillow (python3-pil), installed if missing. Pillow's
quantiser is deterministic, so the same package versions give the same files.
"""
import os
import pathlib
import subprocess
import sys
import tempfile

PACKAGES = {
    "python3-skimage": "/usr/lib/python3/dist-packages/skimage/data/",
    "gnome-user-docs": "/usr/share/help/C/gnome-help/figures/",
    "python-pil-doc": "/usr/share/doc/python-pil-doc/html/",
    "adwaita-icon-theme": "/usr/share/icons/Adwaita/512x512/",
    "valgrind": "/usr/share/doc/valgrind/html/images/",
    "gnupg": "/usr/share/info/",
}

# (kind, name, package, path below the package's folder, how it is fitted, size for icons)
PICTURES = [
    ("photo", "astronaut", "python3-skimage", "astronaut.png", "scale", None),
    ("photo", "coffee", "python3-skimage", "coffee.png", "scale", None),
    ("photo", "chelsea", "python3-skimage", "chelsea.png", "scale", None),
    ("photo", "rocket", "python3-skimage", "rocket.jpg", "scale", None),
    ("photo", "motorcycle", "python3-skimage", "motorcycle_left.png", "scale", None),
    ("photo", "hubble", "python3-skimage", "hubble_deep_field.jpg", "scale", None),
    ("photo", "camera", "python3-skimage", "camera.png", "scale", None),
    ("photo", "colour-camera", "gnome-user-docs", "color-camera.png", "scale", None),
    ("screen", "shell-appts", "gnome-user-docs", "shell-appts.png", "crop", None),
    ("screen", "shell-workspaces", "gnome-user-docs", "shell-workspaces.png", "crop", None),
    ("screen", "screenshot-tool", "gnome-user-docs", "screenshot-tool.png", "crop", None),
    ("screen", "shell-exit", "gnome-user-docs", "shell-exit.png", "crop", None),
    ("screen", "nautilus-icons", "gnome-user-docs", "nautilus-icons.png", "crop", None),
    ("screen", "kcachegrind", "valgrind", "kcachegrind_xtree.png", "crop", None),
    ("chart", "dh-tree", "valgrind", "dh-tree.png", "scale", None),
    ("chart", "gnupg-modules", "gnupg", "gnupg-module-overview.png", "scale", None),
    ("chart", "colour-space", "gnome-user-docs", "color-space.png", "scale", None),
    ("chart", "anchors", "python-pil-doc", "_images/anchors.png", "scale", None),
    ("chart", "page", "python3-skimage", "page.png", "scale", None),
    ("chart", "text", "python3-skimage", "text.png", "scale", None),
    ("icon", "camera-web", "adwaita-icon-theme", "devices/camera-web.png", "icon", 240),
    ("icon", "media-optical", "adwaita-icon-theme", "devices/media-optical.png", "icon", 128),
    ("icon", "image-generic", "adwaita-icon-theme", "mimetypes/image-x-generic.png", "icon", 240),
    ("icon", "headphones", "adwaita-icon-theme", "devices/audio-headphones.png", "icon", 96),
    ("icon", "gaming", "adwaita-icon-theme", "devices/input-gaming.png", "icon", 160),
    ("icon", "skimage-logo", "python3-skimage", "logo.png", "scale", None),
    ("icon", "horse", "python3-skimage", "horse.png", "scale", None),
    ("icon", "pillow-logo", "python-pil-doc", "_static/pillow-logo.png", "scale", None),
    ("icon", "colour-average", "gnome-user-docs", "color-average.png", "scale", None),
    ("icon", "printing-select", "gnome-user-docs", "printing-select.png", "scale", None),
]

FIT_WIDTH, FIT_HEIGHT, PLANE_BYTES = 320, 200, 64000
CACHE = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "pixconv-bench-debs"


def ensure_pillow():
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("installing python3-pil", file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "-q", "python3-pil"], check=True)
        os.execv(sys.executable, [sys.executable] + sys.argv)


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.endswith(" installed")


def package_root(package):
    """The folder the package's files are under: / when installed, else its unpacked .deb."""
    if installed(package):
        return pathlib.Path("/")
    unpacked = CACHE / package
    if not unpacked.is_dir():
        CACHE.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=CACHE) as download:
            os.chmod(download, 0o755)  # apt's sandbox user writes the .deb here
            subprocess.run(["apt-get", "download", "-q", package], cwd=download, check=True)
            (deb,) = pathlib.Path(download).glob("*.deb")
            subprocess.run(["dpkg-deb", "-x", str(deb), str(unpacked) + ".part"], check=True)
        os.rename(str(unpacked) + ".part", unpacked)
    return unpacked


def fitted(image, fit, icon_size):
    from PIL import Image

    if fit == "icon":
        return image.resize((icon_size, icon_size), Image.Resampling.LANCZOS)
    width, height = image.size
    if width * height <= PLANE_BYTES:
        return image
    if fit == "crop":
        return image.crop((0, 0, min(width, FIT_WIDTH), min(height, FIT_HEIGHT)))
    scale = min(FIT_WIDTH / width, FIT_HEIGHT / height)
    size = (max(1, round(width * scale)), max(1, round(height * scale)))
    return image.resize(size, Image.Resampling.LANCZOS)


def planes(image, dithered):
    """The palette (256 x 3 bytes), the pixel indexes, and the mask (None without transparency)."""
    from PIL import Image

    rgba = image.convert("RGBA")
    alpha = rgba.getchannel("A").tobytes()
    rgb = Image.new("RGB", rgba.size)
    rgb.paste(rgba, mask=rgba.getchannel("A"))  # transparent areas become black
    reduced = rgb.quantize(256, Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    if dithered:
        reduced = rgb.quantize(palette=reduced, dither=Image.Dither.FLOYDSTEINBERG)
    palette = bytes(reduced.getpalette()[: 3 * 256]).ljust(768, b"\0")
    pixels = bytearray(reduced.tobytes())
    if min(alpha) >= 128:
        return palette, bytes(pixels), None
    mask = bytes(0 if a < 128 else 0xFF for a in alpha)
    for i, m in enumerate(mask):  # what lies under a transparent pixel is colour 0
        if m == 0:
            pixels[i] = 0
    return palette, bytes(pixels), mask


def pack_row(row):
    packed = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run == 1 and row[i] < 0x80:
            packed.append(row[i])
        else:
            packed += bytes((run + 127, row[i]))
        i += run
    return bytes(packed)


def stored_plane(plane, width):
    """The plane's rows raw or packed, whichever is smaller, as the smallest mode chooses."""
    packed = b"".join(pack_row(plane[r : r + width]) for r in range(0, len(plane), width))
    return (1, packed) if len(packed) < len(plane) else (0, plane)


def art_file(width, height, palette, pixels, mask):
    pixels_compressed, pixel_rows = stored_plane(pixels, width)
    mask_compressed, mask_rows = stored_plane(mask, width) if mask is not None else (0, b"")
    header = bytes((0x7B, 1 if mask is not None else 0, width & 0xFF, width >> 8, height & 0xFF, height >> 8,
                    pixels_compressed, mask_compressed))
    return header + bytes(component >> 2 << 2 for component in palette) + pixel_rows + mask_rows


def main():
    ensure_pillow()
    from PIL import Image

    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "corpus")
    out.mkdir(parents=True, exist_ok=True)
    roots = {}
    for kind, name, package, path, fit, icon_size in PICTURES:
        if package not in roots:
            roots[package] = package_root(package)
        source = roots[package] / PACKAGES[package].lstrip("/") / path
        image = fitted(Image.open(source), fit, icon_size)
        width, height = image.size
        for dithered in (False, True):
            palette, pixels, mask = planes(image, dithered)
            file_name = f"{kind}-{name}{'-dithered' if dithered else ''}.art"
            (out / file_name).write_bytes(art_file(width, height, palette, pixels, mask))
            print(f"{file_name:36} {width:3} x {height:3}{' mask' if mask else ''}")


if __name__ == "__main__":
    main()
