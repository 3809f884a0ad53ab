"""Reading .ART paletted pictures with Pillow, on the artfile library (libartfile.so.2) through
ctypes.

    import pixconv_art  # registers the format "ART" and the suffix .art
    from PIL import Image
    picture = Image.open("sunset.art")

A picture without a mask plane opens as mode "P", its 6-bit palette widened to 8 bits as the
library widens it; one with a mask plane opens as "RGBA", alpha 0 where the mask is 0 and 255
elsewhere. A file that is no .ART picture (its header refused) raises PIL.UnidentifiedImageError.

The library is loaded by its SONAME, as the system's loader finds it, or from the path in the
environment variable PIXCONV_ARTFILE_LIBRARY.
"""

import ctypes
import os

from PIL import Image, ImageFile, ImagePalette

FORMAT = "ART"
MAX_FILE_BYTES = 256776  # ARTFILE_MAX_FILE_BYTES: no decode reads more of a file
HEADER_BYTES = 8
PALETTE_BYTES = 768
_OK = 0
_RGBA8 = 1
_STRUCT_PICTURE = 1
_STRUCT_HEADER = 2


class _Header(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("has_mask", ctypes.c_uint32), ("pixels_packed", ctypes.c_uint32),
                ("mask_packed", ctypes.c_uint32), ("settled", ctypes.c_uint32)]


class _Picture(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("has_mask_plane", ctypes.c_uint32), ("plane_capacity", ctypes.c_uint32),
                ("palette", ctypes.c_uint8 * PALETTE_BYTES), ("pixels", ctypes.POINTER(ctypes.c_uint8)),
                ("mask", ctypes.POINTER(ctypes.c_uint8))]


def _load_library():
    library = ctypes.CDLL(os.environ.get("PIXCONV_ARTFILE_LIBRARY") or "libartfile.so.2")
    library.artfile_struct_size.restype = ctypes.c_size_t
    library.artfile_struct_size.argtypes = [ctypes.c_uint32]
    for kind, struct in ((_STRUCT_HEADER, _Header), (_STRUCT_PICTURE, _Picture)):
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


Image.register_open(FORMAT, ArtImageFile, _accept)
Image.register_decoder(FORMAT, ArtDecoder)
Image.register_extension(FORMAT, ".art")
Image.register_mime(FORMAT, "image/x-pixconv-art")
