"""Reading and writing .ART paletted pictures with Pillow, on the artfile library (libartfile.so.2)
through ctypes.

    import pixconv_art  # registers the format "ART" and the suffix .art
    from PIL import Image
    picture = Image.open("sunset.art")

A picture without a mask plane opens as mode "P", its 6-bit palette widened to 8 bits as the
library widens it; one with a mask plane opens as "RGBA", alpha 0 where the mask is 0 and 255
elsewhere, and carries the file in `info["art_file"]`. A file that is no .ART picture (its header
refused) raises PIL.UnidentifiedImageError.

    image.save("out.art")                       # or format="ART"
    image.save("out.art", palette="ref.art")    # colours mapped onto ref.art's palette

Saving: with a reference (`palette=`, a .ART file's path or bytes; else the `art_file` an RGBA
picture carries) each pixel takes the reference's entry of its colour, ties and transparent pixels
settled by the reference picture, so an RGBA picture saved back keeps its indexes. Without one, a
"P" image keeps its indexes and palette (each component >> 2), its `transparency` index as mask 0;
any other image takes its opaque pixels' colours as the palette, in ascending order of 0xRRGGBB,
when there are at most 256 and each lies on the 6-bit grid ((c << 2) | (c >> 4)). Alpha 0 is mask
0, any other alpha opaque. A colour outside the palette raises ValueError naming the pixels.

The library is loaded by its SONAME, as the system's loader finds it, or from the path in the
environment variable PIXCONV_ARTFILE_LIBRARY.
"""

import ctypes
import os

from PIL import Image, ImageFile, ImagePalette

FORMAT = "ART"
MAX_FILE_BYTES = 256776  # ARTFILE_MAX_FILE_BYTES: no decode reads more of a file
HEADER_BYTES = 8
# getcolors' limit: colours with their alpha, so that 256 opaque colours and transparent ones fit.
_GETCOLORS_LIMIT = 65536
PALETTE_BYTES = 768
_OK = 0
_RGBA8 = 1
_STRUCT_PICTURE = 1
_STRUCT_HEADER = 2
_STRUCT_RGBA_IMAGE = 5
_STRUCT_REFERENCE = 6
_STRUCT_MAP_REPORT = 7
_OUTSIDE_PALETTE = 8
_MAP_ALPHA_MASK = 2


class _Header(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("has_mask", ctypes.c_uint32), ("pixels_packed", ctypes.c_uint32),
                ("mask_packed", ctypes.c_uint32), ("settled", ctypes.c_uint32)]


class _Picture(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("has_mask_plane", ctypes.c_uint32), ("plane_capacity", ctypes.c_uint32),
                ("palette", ctypes.c_uint8 * PALETTE_BYTES), ("pixels", ctypes.POINTER(ctypes.c_uint8)),
                ("mask", ctypes.POINTER(ctypes.c_uint8))]


class _RgbaImage(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("depth", ctypes.c_uint32), ("samples", ctypes.c_char_p)]


class _Reference(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("entries", ctypes.c_uint32),
                ("colours", ctypes.c_uint8 * PALETTE_BYTES), ("palette", ctypes.c_uint8 * PALETTE_BYTES),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("pixels", ctypes.POINTER(ctypes.c_uint8)), ("mask", ctypes.POINTER(ctypes.c_uint8))]


class _OutsidePixel(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("colour", ctypes.c_uint16 * 3)]


class _MapReport(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("outside_colours", ctypes.c_int32),
                ("outside_pixels", ctypes.c_int32), ("examples", ctypes.c_int32), ("first", _OutsidePixel * 5),
                ("moved_pixels", ctypes.c_int32), ("transparent_pixels", ctypes.c_int32),
                ("translucent_pixels", ctypes.c_int32), ("largest_distance", ctypes.c_double)]


_STRUCTS = ((_STRUCT_HEADER, _Header), (_STRUCT_PICTURE, _Picture), (_STRUCT_RGBA_IMAGE, _RgbaImage),
            (_STRUCT_REFERENCE, _Reference), (_STRUCT_MAP_REPORT, _MapReport))


def _declare(function, result, *arguments):
    function.restype = result
    function.argtypes = list(arguments)


def _load_library():
    library = ctypes.CDLL(os.environ.get("PIXCONV_ARTFILE_LIBRARY") or "libartfile.so.2")
    library.artfile_struct_size.restype = ctypes.c_size_t
    library.artfile_struct_size.argtypes = [ctypes.c_uint32]
    for kind, struct in _STRUCTS:
        if library.artfile_struct_size(kind) != ctypes.sizeof(struct):
            raise ImportError(f"libartfile.so.2 declares {struct.__name__.strip('_').lower()} with "
                              f"{library.artfile_struct_size(kind)} bytes, this module with {ctypes.sizeof(struct)}")
    library.artfile_status_text.restype = ctypes.c_char_p
    library.artfile_status_text.argtypes = [ctypes.c_int32]
    library.artfile_read_header.restype = ctypes.c_int32
    library.artfile_read_header.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Header)]
    library.artfile_picture_new.restype = ctypes.POINTER(_Picture)
    library.artfile_picture_new.argtypes = [ctypes.c_int32, ctypes.c_int32]
    library.artfile_picture_free.restype = None
    library.artfile_picture_free.argtypes = [ctypes.POINTER(_Picture)]
    library.artfile_decode.restype = ctypes.c_int32
    library.artfile_decode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Picture), ctypes.c_void_p]
    library.artfile_decode_pixels.restype = ctypes.c_int32
    library.artfile_decode_pixels.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, ctypes.c_void_p,
                                              ctypes.c_size_t, ctypes.c_size_t]
    library.artfile_widen_component.restype = ctypes.c_uint8
    library.artfile_widen_component.argtypes = [ctypes.c_uint8]
    picture = ctypes.POINTER(_Picture)
    _declare(library.artfile_reference_from_picture, ctypes.c_int32, picture, ctypes.POINTER(_Reference))
    _declare(library.artfile_reference_from_colours, ctypes.c_int32, ctypes.c_char_p, ctypes.c_uint32,
             ctypes.POINTER(_Reference))
    _declare(library.artfile_map_colours, ctypes.c_int32, ctypes.POINTER(_RgbaImage), ctypes.POINTER(_Reference),
             ctypes.c_uint32, picture, ctypes.POINTER(_MapReport))
    _declare(library.artfile_encode, ctypes.c_int32, picture, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
             ctypes.POINTER(ctypes.c_size_t))
    return library


_library = _load_library()
# A palette byte of the file as its widened 8-bit component, for bytes.translate.
_WIDEN_FILE_BYTE = bytes(_library.artfile_widen_component(byte >> 2) for byte in range(256))


def _status_text(status):
    return _library.artfile_status_text(status).decode()


def _accept(prefix):
    return prefix[:1] == b"{"


class ArtImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = ".ART paletted picture"

    def _open(self):
        start = self.fp.read(HEADER_BYTES + PALETTE_BYTES)
        header = _Header(struct_size=ctypes.sizeof(_Header))
        status = _library.artfile_read_header(start, len(start), ctypes.byref(header))
        if status != _OK:
            raise SyntaxError(f"not a .ART picture: {_status_text(status)}")
        self._size = (header.width, header.height)
        if header.has_mask:
            self.mode = "RGBA"
            # The file rides along, for a save to keep its palette and indexes.
            self.info["art_file"] = start + self.fp.read(MAX_FILE_BYTES - len(start))
        else:
            self.mode = "P"
            # A palette cut short reads as 0 for each missing byte, as in a decode.
            palette = start[HEADER_BYTES:].ljust(PALETTE_BYTES, b"\0").translate(_WIDEN_FILE_BYTE)
            self.palette = ImagePalette.raw("RGB", palette)
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]


class ArtDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once: the pixel indexes for mode P, colours for RGBA."""

    _pulls_fd = True

    def decode(self, buffer):
        data = self.fd.read(MAX_FILE_BYTES)
        width, height = self.state.xsize, self.state.ysize
        if self.mode == "P":
            self.set_as_raw(_decode_indexes(data, width, height))
        else:
            self.set_as_raw(_decode_rgba(data, width, height))
        return -1, 0


def _decode_indexes(data, width, height):
    picture = _library.artfile_picture_new(width, height)
    if not picture:
        raise MemoryError("no memory for the .ART picture")
    try:
        status = _library.artfile_decode(data, len(data), picture, None)
        if status != _OK:
            raise OSError(f"cannot decode the .ART picture: {_status_text(status)}")
        return ctypes.string_at(picture.contents.pixels, width * height)
    finally:
        _library.artfile_picture_free(picture)


def _decode_rgba(data, width, height):
    out = ctypes.create_string_buffer(width * height * 4)
    status = _library.artfile_decode_pixels(data, len(data), _RGBA8, out, width * 4, len(out))
    if status != _OK:
        raise OSError(f"cannot decode the .ART picture: {_status_text(status)}")
    return out.raw


class _OwnedPicture:
    """A picture of the library's, freed on leaving the block."""

    def __init__(self, width, height):
        self.pointer = _library.artfile_picture_new(width, height)
        if not self.pointer:
            raise ValueError(f"a .ART picture holds at most 64000 pixels, 32767 a side: not {width} x {height}")

    def __enter__(self):
        return self.pointer

    def __exit__(self, *exception):
        _library.artfile_picture_free(self.pointer)


def _check(status, what):
    if status != _OK:
        raise ValueError(f"{what}: {_status_text(status)}")


def _reference_file_bytes(palette):
    if isinstance(palette, (bytes, bytearray)):
        return bytes(palette)
    with open(palette, "rb") as file:
        return file.read(MAX_FILE_BYTES)


def _on_grid(component):
    return _library.artfile_widen_component(component >> 2) == component


def _colour_reference(rgba, reference):
    """The opaque pixels' colours as the palette, when they fit the rule; else a ValueError."""
    colours = rgba.getcolors(maxcolors=_GETCOLORS_LIMIT)
    opaque = sorted({colour[:3] for _, colour in colours or [] if colour[3] != 0})
    if colours is None or len(opaque) > 256:
        raise ValueError("the image has more than 256 colours: give palette= a .ART picture to map them onto")
    off_grid = [colour for colour in opaque if not all(_on_grid(component) for component in colour)]
    if off_grid:
        raise ValueError(f"the colour {off_grid[0]} is off the 6-bit grid of a .ART palette: give palette= a "
                         ".ART picture to map the image onto")
    table = bytes(component for colour in opaque or [(0, 0, 0)] for component in colour)
    _check(_library.artfile_reference_from_colours(table, len(table) // 3, ctypes.byref(reference)),
           "cannot make a palette")


def _map(rgba, reference, picture):
    image = _RgbaImage(struct_size=ctypes.sizeof(_RgbaImage), width=rgba.width, height=rgba.height, depth=8,
                       samples=rgba.tobytes())
    report = _MapReport(struct_size=ctypes.sizeof(_MapReport))
    status = _library.artfile_map_colours(ctypes.byref(image), ctypes.byref(reference), _MAP_ALPHA_MASK, picture,
                                          ctypes.byref(report))
    if status == _OUTSIDE_PALETTE:
        pixels = ", ".join(f"{pixel.x},{pixel.y} {tuple(pixel.colour)}" for pixel in report.first[:report.examples])
        raise ValueError(f"{report.outside_pixels} pixels of {report.outside_colours} colours are in no entry of "
                         f"the palette (first: {pixels}); give palette= the .ART picture the image came from")
    _check(status, "cannot map the colours")


def _keep_indexes(im, picture):
    """A P image: its indexes, its palette >> 2, its transparency index (if any) as mask 0."""
    colours = bytes(im.getpalette("RGB") or [0, 0, 0])[:PALETTE_BYTES]
    reference = _Reference(struct_size=ctypes.sizeof(_Reference))
    _check(_library.artfile_reference_from_colours(colours, len(colours) // 3, ctypes.byref(reference)),
           "cannot take the palette")
    target = picture.contents
    ctypes.memmove(target.palette, reference.palette, PALETTE_BYTES)
    pixels = im.tobytes()
    ctypes.memmove(target.pixels, pixels, len(pixels))
    transparent = im.info.get("transparency")
    if isinstance(transparent, int):
        mask = pixels.translate(bytes(0 if index == transparent else 1 for index in range(256)))
        ctypes.memmove(target.mask, mask, len(mask))
        target.has_mask_plane = 1 if 0 in mask else 0


def _save(im, fp, filename):
    palette = im.encoderinfo.get("palette")
    carried = im.info.get("art_file") if im.mode != "P" else None
    with _OwnedPicture(im.width, im.height) as picture:
        if palette is None and carried is None and im.mode == "P":
            _keep_indexes(im, picture)
        else:
            rgba = im.convert("RGBA")
            reference = _Reference(struct_size=ctypes.sizeof(_Reference))
            source = _reference_file_bytes(palette) if palette is not None else carried
            if source is None:
                _colour_reference(rgba, reference)
                _map(rgba, reference, picture)
            else:
                header = _Header(struct_size=ctypes.sizeof(_Header))
                _check(_library.artfile_read_header(source, len(source), ctypes.byref(header)),
                       "the palette= picture is no .ART picture")
                with _OwnedPicture(header.width, header.height) as reference_picture:
                    _check(_library.artfile_decode(source, len(source), reference_picture, None),
                           "cannot read the palette= picture")
                    _check(_library.artfile_reference_from_picture(reference_picture, ctypes.byref(reference)),
                           "cannot take the palette= picture's palette")
                    _map(rgba, reference, picture)
        out = ctypes.create_string_buffer(MAX_FILE_BYTES)
        size = ctypes.c_size_t(0)
        _check(_library.artfile_encode(picture, None, out, len(out), ctypes.byref(size)), "cannot write the picture")
        fp.write(out.raw[:size.value])


Image.register_open(FORMAT, ArtImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_decoder(FORMAT, ArtDecoder)
Image.register_extension(FORMAT, ".art")
Image.register_mime(FORMAT, "image/x-pixconv-art")
