"""paltex: pictures into palettised textures, over the C library libpaltex.so.

convert() converts a picture file's bytes (PNG, GIF, TGA) as the paltex command line converts
the file; convert_frames() every frame of a GIF as paltex --frames does; convert_pixels() converts RGBA pixels in memory (bytes, a NumPy array, a Pillow image)
as paltex converts a 32-bit TGA of them; convert_indexed() converts palette indices and their
palette as paltex --keep-palette converts an indexed file. Each gives a Result with the texture
file's bytes, the lines paltex prints (messages: standard output; notes: standard error) and
its exit status. render() and describe() show a texture as tpl2png does.

A picture that is refused raises nothing: its result has status 1 (2 for options that cannot be
run), its reason (a Reason, such as Reason.TOO_MANY_COLORS) and paltex's words for it in messages
or notes; with check=True it raises Refused, which carries the reason too. The calls hold no
state of their own and may run on several threads at once (the library works without the GIL).
"""

import ctypes
import ctypes.util
import enum
import json
import os
import threading
from dataclasses import dataclass
from typing import Optional

__all__ = ["convert", "convert_frames", "convert_pixels", "convert_indexed", "shared", "render", "describe", "version", "Result",
           "Rendered", "Described", "Refused", "Reason"]

_OK, _REFUSED, _BAD_OPTIONS, _NO_MEMORY, _NULL = 0, 1, 2, 3, 4
_DITHER = {None: 0, False: 0, True: 1, "none": 0, "diffusion": 1, "ordered": 2}
# paltex_sort's numbers; a name that is none of them goes to the library as a number no order
# has, which it refuses with the command line's words for --sort.
_SORT = {None: 0, "appearance": 1, "luma": 2, "hue": 3, "word": 4}
_NO_SORT = -1


class Reason(enum.IntEnum):
    """Why paltex refused a picture, a texture or options: the C library's paltex_reason, number
    for number (the numbers never change). str(reason) is the library's few words for it."""
    NONE = 0
    TOO_MANY_COLORS = 1
    NOT_IN_PALETTE = 2
    NO_PALETTE_OF_ITS_OWN = 3
    TRANSPARENT_ENTRY = 4
    DAMAGED = 5
    TRUNCATED = 6
    UNKNOWN_KIND = 7
    TOO_LARGE = 8
    NO_MEMORY = 9
    BAD_OPTIONS = 10
    NO_PIXELS = 11
    CANNOT_READ = 12
    CANNOT_WRITE = 13
    FILE_CHANGED = 14
    OUTPUT_CLASH = 15
    NOT_A_PALETTE = 16
    FRAMES_DIFFER = 17
    PINS_BEYOND_COLORS = 18
    NOT_A_TEXTURE = 19
    TOO_MANY_ENTRIES = 20

    def __str__(self):
        return _load().paltex_reason_message(int(self)).decode()


def _reason(number):
    """The Reason of a number; the number itself for one a newer library gives."""
    try:
        return Reason(number)
    except ValueError:
        return number


class _Options(ctypes.Structure):
    _fields_ = [("colors", ctypes.c_int), ("dither", ctypes.c_int), ("palette", ctypes.c_void_p),
                ("palette_size", ctypes.c_size_t), ("palette_name", ctypes.c_char_p), ("exact", ctypes.c_int),
                ("bits", ctypes.c_int), ("has_transparent", ctypes.c_int), ("transparent_rgb", ctypes.c_uint32),
                ("quiet", ctypes.c_int), ("name", ctypes.c_char_p), ("keep_palette", ctypes.c_int),
                ("zero_transparent", ctypes.c_int), ("trim_palette", ctypes.c_int), ("alpha_threshold", ctypes.c_int),
                ("pinned", ctypes.c_void_p), ("pinned_count", ctypes.c_size_t), ("sort", ctypes.c_int),
                ("update_palette", ctypes.c_int), ("dither_alpha", ctypes.c_int)]


class _Result(ctypes.Structure):
    _fields_ = [("texture", ctypes.c_void_p), ("texture_size", ctypes.c_size_t), ("messages", ctypes.c_void_p),
                ("notes", ctypes.c_void_p), ("status", ctypes.c_int), ("reason", ctypes.c_int)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("rgba", ctypes.c_void_p),
                ("message", ctypes.c_void_p), ("reason", ctypes.c_int)]


def _candidates():
    """Where the library may be, first to last."""
    named = os.environ.get("PALTEX_LIBRARY")
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    try:  # written by cmake --install: the library's place from the package's
        from . import _installed
        yield os.path.normpath(os.path.join(here, _installed.LIBRARY))
    except ImportError:
        pass
    beside = os.path.join(here, "libpaltex.so.1")
    if os.path.exists(beside):
        yield beside
    yield "libpaltex.so.1"
    found = ctypes.util.find_library("paltex")
    if found:
        yield found


_library = None
_library_lock = threading.Lock()


def _load():
    global _library
    with _library_lock:
        if _library is not None:
            return _library
        tried = []
        for place in _candidates():
            try:
                library = ctypes.CDLL(place)
                break
            except OSError as error:
                tried.append(f"{place}: {error}")
        else:
            raise OSError("paltex: libpaltex.so.1 not found (PALTEX_LIBRARY names it):\n  " + "\n  ".join(tried))
        c = ctypes
        for name, result, arguments in [
            ("paltex_version", c.c_char_p, []),
            ("paltex_reason_message", c.c_char_p, [c.c_int]),
            ("paltex_options_init", None, [c.POINTER(_Options)]),
            ("paltex_convert", c.c_int, [c.c_void_p, c.c_size_t, c.POINTER(_Options), c.POINTER(_Result)]),
            ("paltex_convert_rgba", c.c_int, [c.c_void_p, c.c_uint32, c.c_uint32, c.c_size_t, c.POINTER(_Options),
                                              c.POINTER(_Result)]),
            ("paltex_convert_indexed", c.c_int, [c.c_void_p, c.c_uint32, c.c_uint32, c.c_size_t, c.c_void_p,
                                                 c.c_size_t, c.POINTER(_Options), c.POINTER(_Result)]),
            ("paltex_convert_shared", c.c_int, [c.POINTER(c.c_void_p), c.POINTER(c.c_size_t),
                                                c.POINTER(c.c_char_p), c.c_size_t, c.POINTER(_Options),
                                                c.POINTER(_Result)]),
            ("paltex_convert_frames", c.c_int, [c.c_void_p, c.c_size_t, c.POINTER(_Options),
                                                c.POINTER(c.POINTER(_Result)), c.POINTER(c.c_size_t)]),
            ("paltex_results_free", None, [c.POINTER(_Result), c.c_size_t]),
            ("paltex_result_free", None, [c.POINTER(_Result)]),
            ("paltex_render", c.c_int, [c.c_void_p, c.c_size_t, c.c_char_p, c.POINTER(_Image)]),
            ("paltex_image_free", None, [c.POINTER(_Image)]),
            ("paltex_describe", c.c_int, [c.c_void_p, c.c_size_t, c.c_char_p, c.POINTER(c.c_void_p),
                                          c.POINTER(c.c_void_p)]),
            ("paltex_free", None, [c.c_void_p]),
        ]:
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        _library = library
        return library


def version():
    """The library's version, "1.0.0"."""
    return _load().paltex_version().decode()


class Refused(Exception):
    """A picture, texture or set of options that paltex refused (raised with check=True).

    result: the Result (or Rendered, Described) that says why; status its exit status; reason
    its Reason."""

    def __init__(self, result):
        self.result = result
        self.status = result.status
        self.reason = result.reason
        super().__init__(result._why())


@dataclass(frozen=True)
class Result:
    """A conversion: texture (the texture file's bytes, None unless status is 0), messages and
    notes (paltex's standard output and standard error), status (its exit status: 0 converted,
    1 refused, 2 options that cannot be run), reason (a Reason: Reason.NONE when converted)."""
    texture: Optional[bytes]
    messages: str
    notes: str
    status: int
    reason: Reason = Reason.NONE

    def _why(self):
        return (self.messages + self.notes).strip()


@dataclass(frozen=True)
class Rendered:
    """A texture as tpl2png shows it: width x height RGBA pixels (4 bytes each, top row first);
    or, refused (status 1, rgba None), the line that says why and its reason."""
    width: int
    height: int
    rgba: Optional[bytes]
    message: Optional[str]
    status: int
    reason: Reason = Reason.NONE

    def _why(self):
        return (self.message or "").strip()

    def to_pil(self):
        """The pixels as a Pillow image of mode RGBA (Pillow needed)."""
        from PIL import Image
        return Image.frombytes("RGBA", (self.width, self.height), self.rgba)

    def to_numpy(self):
        """The pixels as a NumPy array of height x width x 4 bytes (NumPy needed)."""
        import numpy
        return numpy.frombuffer(self.rgba, dtype=numpy.uint8).reshape(self.height, self.width, 4)


@dataclass(frozen=True)
class Described:
    """What tpl2png --info --json prints of a texture: json (the line), info (it read); or,
    refused (status 1, both None), the line that says why and its reason."""
    json: Optional[str]
    info: Optional[dict]
    message: Optional[str]
    status: int
    reason: Reason = Reason.NONE

    def _why(self):
        return (self.message or "").strip()


def _text(pointer):
    return ctypes.string_at(pointer).decode("utf-8", "replace") if pointer else ""


def _name(name):
    if name is None:
        return None
    return os.fsencode(name) if not isinstance(name, bytes) else name


def _transparent_rgb(transparent):
    if isinstance(transparent, str):
        digits = transparent[1:] if transparent.startswith("#") else transparent
        if len(digits) != 6:
            raise ValueError(f"transparent takes six hex digits, RRGGBB: {transparent!r}")
        return int(digits, 16)
    if isinstance(transparent, int) and 0 <= transparent <= 0xFFFFFF:
        return transparent
    raise ValueError(f"transparent takes 0xRRGGBB or 'RRGGBB': {transparent!r}")


def _pin_word(colour):
    """A colour to pin as the library's word: 0xRRGGBB (a number of more than 24 bits is left to
    the library, which refuses it), '#RRGGBB' or 'RRGGBB'."""
    if isinstance(colour, str):
        digits = colour[1:] if colour.startswith("#") else colour
        if len(digits) != 6 or not all(c in "0123456789abcdefABCDEF" for c in digits):
            raise ValueError(f"pin takes colours as 0xRRGGBB or '#RRGGBB': {colour!r}")
        return int(digits, 16)
    if isinstance(colour, int) and not isinstance(colour, bool) and 0 <= colour <= 0xFFFFFFFF:
        return colour
    raise ValueError(f"pin takes colours as 0xRRGGBB or '#RRGGBB': {colour!r}")


def _pins(pin):
    """The library's array of the colours to pin: a list of them, or '#RRGGBB,#RRGGBB,...' as
    the command line lists them."""
    colours = pin.split(",") if isinstance(pin, str) else list(pin)
    if not colours:
        raise ValueError("pin takes at least one colour")
    return (ctypes.c_uint32 * len(colours))(*[_pin_word(colour) for colour in colours])


def _sort_number(sort):
    if isinstance(sort, str) or sort is None:
        return _SORT.get(sort, _NO_SORT)
    raise ValueError(f"sort takes None, 'appearance', 'luma', 'hue' or 'word': {sort!r}")


def _options(colors, dither, palette, keep_palette, bits, transparent, exact, name, palette_name, quiet,
             zero_transparent, dither_alpha=False, *, trim_palette=False, alpha_threshold=None, pin=None, sort=None,
             update_palette=False):
    """The C options, and the objects they point into (kept alive beside them)."""
    library = _load()
    options = _Options()
    library.paltex_options_init(ctypes.byref(options))
    keep = []
    if colors is not None:
        options.colors = int(colors)
    if dither not in _DITHER:
        raise ValueError(f"dither takes None, True, 'diffusion' or 'ordered': {dither!r}")
    options.dither = _DITHER[dither]
    if palette is not None:
        palette_bytes = bytes(palette)
        buffer = ctypes.create_string_buffer(palette_bytes, len(palette_bytes) or 1)
        keep.append(buffer)
        options.palette = ctypes.cast(buffer, ctypes.c_void_p)
        options.palette_size = len(palette_bytes)
    options.palette_name = _name(palette_name)
    options.exact = int(bool(exact))
    if bits is not None:
        options.bits = int(bits)
    if transparent is not None:
        options.has_transparent = 1
        options.transparent_rgb = _transparent_rgb(transparent)
    options.quiet = int(bool(quiet))
    options.name = _name(name)
    options.keep_palette = int(bool(keep_palette))
    options.zero_transparent = int(bool(zero_transparent))
    options.dither_alpha = int(bool(dither_alpha))
    options.trim_palette = int(bool(trim_palette))
    if alpha_threshold is not None:
        options.alpha_threshold = int(alpha_threshold)
    if pin is not None:
        pinned = _pins(pin)
        keep.append(pinned)
        options.pinned = ctypes.cast(pinned, ctypes.c_void_p)
        options.pinned_count = len(pinned)
    options.sort = _sort_number(sort)
    options.update_palette = int(bool(update_palette))
    return options, keep


def _finish(library, error, result, check):
    try:
        if error == _NO_MEMORY:
            raise MemoryError("paltex: not enough memory")
        if error == _NULL:
            raise ValueError("paltex: a pointer the call needs is missing")
        texture = ctypes.string_at(result.texture, result.texture_size) if result.texture else None
        converted = Result(texture, _text(result.messages), _text(result.notes), result.status, _reason(result.reason))
    finally:
        library.paltex_result_free(ctypes.byref(result))
    if check and converted.status != 0:
        raise Refused(converted)
    return converted


def _address(data):
    """A pointer to bytes-like `data` and the object that keeps it alive; read only."""
    view = memoryview(data).cast("B") if not isinstance(data, bytes) else None
    if view is None:
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), data, len(data)
    if not view.contiguous:
        data = view.tobytes()
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), data, len(data)
    if view.readonly:
        data = view.tobytes()
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), data, len(data)
    holder = (ctypes.c_char * len(view)).from_buffer(view) if len(view) else ctypes.create_string_buffer(1)
    return ctypes.cast(holder, ctypes.c_void_p), (holder, view), len(view)


def convert(data, colors=None, dither=None, palette=None, keep_palette=False, bits=None, transparent=None,
            exact=False, *, name=None, palette_name=None, quiet=False, zero_transparent=False, dither_alpha=False,
            trim_palette=False, alpha_threshold=None, pin=None, sort=None, update_palette=False, check=False):
    """Converts the picture file held in `data` (bytes-like) as paltex converts the file.

    colors: --colors N; dither: True or 'diffusion' (--dither), 'ordered'; palette: the bytes of
    a texture or palette file (-fp) with palette_name naming it; keep_palette: --keep-palette;
    bits: --bits; transparent: --transparent (0xRRGGBB or 'RRGGBB'); exact: --exact; quiet: -q;
    zero_transparent: --zero-transparent; dither_alpha: --dither-alpha; trim_palette:
    --trim-palette; alpha_threshold: --alpha-threshold N; pin: --pin, a list of colours
    (0xRRGGBB, '#RRGGBB') or '#RRGGBB,#RRGGBB,...'; sort: --sort ('appearance', 'luma', 'hue',
    'word'); update_palette: --update-palette, with palette the bytes of OLD (palette_name
    naming it); name: how the messages name the picture ("picture").
    """
    library = _load()
    options, keep = _options(colors, dither, palette, keep_palette, bits, transparent, exact, name, palette_name,
                             quiet, zero_transparent, dither_alpha, trim_palette=trim_palette,
                             alpha_threshold=alpha_threshold, pin=pin, sort=sort, update_palette=update_palette)
    pointer, held, size = _address(data)
    result = _Result()
    error = library.paltex_convert(pointer, size, ctypes.byref(options), ctypes.byref(result))
    del held, keep
    return _finish(library, error, result, check)


def convert_frames(data, colors=None, dither=None, palette=None, keep_palette=False, bits=None, transparent=None,
                   exact=False, *, name=None, palette_name=None, quiet=False, zero_transparent=False,
                   dither_alpha=False, trim_palette=False, alpha_threshold=None, pin=None, sort=None,
                   update_palette=False, check=False):
    """Converts every frame of the picture file held in `data` as paltex --frames converts them.

    A GIF's frames composed as a viewer shows them, another picture as its one frame, all with one
    palette: the GIF's own with keep_palette, palette's, else one built (with colors, reduced) over
    every frame. The options as convert's (sort and update_palette refused, as --frames
    refuses them). A list of Result, one a frame, in order, each with the
    lines paltex prints of that frame without "NAME[k]: " in front; a frame that cannot be read is
    the last, refused; options refused before any frame give one Result. check=True raises Refused
    for the first refused.
    """
    library = _load()
    options, keep = _options(colors, dither, palette, keep_palette, bits, transparent, exact, name, palette_name,
                             quiet, zero_transparent, dither_alpha, trim_palette=trim_palette,
                             alpha_threshold=alpha_threshold, pin=pin, sort=sort, update_palette=update_palette)
    pointer, held, size = _address(data)
    results = ctypes.POINTER(_Result)()
    count = ctypes.c_size_t(0)
    error = library.paltex_convert_frames(pointer, size, ctypes.byref(options), ctypes.byref(results),
                                          ctypes.byref(count))
    del held, keep
    if error == _NULL:
        raise ValueError("paltex: a pointer the call needs is missing")
    if error == _NO_MEMORY:
        raise MemoryError("paltex: not enough memory")
    try:
        converted = []
        for k in range(count.value):
            result = results[k]
            texture = ctypes.string_at(result.texture, result.texture_size) if result.texture else None
            converted.append(Result(texture, _text(result.messages), _text(result.notes), result.status,
                                    _reason(result.reason)))
    finally:
        library.paltex_results_free(results, count.value)
    if check:
        for result in converted:
            if result.status != 0:
                raise Refused(result)
    return converted


def shared(pictures, colors=None, dither=None, bits=None, transparent=None, *, names=None, quiet=False,
           dither_alpha=False, trim_palette=False, alpha_threshold=None, pin=None, sort=None, update_palette=False,
           check=False):
    """Converts several picture files with one palette, as paltex --shared converts them.

    pictures: bytes-like picture files; names: how the messages name each (None: "picture").
    colors: --colors N, the colours chosen for all of them together; without it their own
    colours, refused when more than 256 together; pin: the first entries of the one palette.
    dither, bits, transparent, quiet, dither_alpha, alpha_threshold and pin as convert's; sort,
    trim_palette and update_palette are refused, as --shared refuses them.
    A list of Result, one a picture, in order; check=True raises Refused for the first refused.
    """
    library = _load()
    pictures = list(pictures)
    count = len(pictures)
    if names is not None:
        names = list(names)
        if len(names) != count:
            raise ValueError(f"names gives {len(names)} names for {count} pictures")
    options, keep = _options(colors, dither, None, False, bits, transparent, False, None, None, quiet, False,
                             dither_alpha, trim_palette=trim_palette, alpha_threshold=alpha_threshold, pin=pin,
                             sort=sort, update_palette=update_palette)
    held = [_address(data) for data in pictures]
    pointers = (ctypes.c_void_p * max(count, 1))(*[pointer for pointer, _, _ in held])
    sizes = (ctypes.c_size_t * max(count, 1))(*[size for _, _, size in held])
    c_names = (ctypes.c_char_p * max(count, 1))(*[_name(n) for n in names] if names is not None else [])
    results = (_Result * max(count, 1))()
    error = library.paltex_convert_shared(pointers, sizes, c_names, count, ctypes.byref(options), results)
    del held, keep
    if error == _NULL:
        raise ValueError("paltex: a pointer the call needs is missing")
    converted = [_finish(library, error, results[i], False) for i in range(count)]
    if error == _NO_MEMORY:
        raise MemoryError("paltex: not enough memory")
    if check:
        for result in converted:
            if result.status != 0:
                raise Refused(result)
    return converted


def _pixels_of(pixels, width, height, stride):
    """RGBA rows of `pixels` with their width, height and stride."""
    module = type(pixels).__module__.split(".")[0]
    if module == "PIL":
        image = pixels if pixels.mode == "RGBA" else pixels.convert("RGBA")
        return image.tobytes(), image.width, image.height, 4 * image.width
    if module == "numpy":
        import numpy
        array = pixels
        if array.dtype != numpy.uint8 or array.ndim != 3 or array.shape[2] not in (3, 4):
            raise ValueError(f"a NumPy array of height x width x 4 (or 3) uint8 pixels, not {array.dtype} "
                             f"{array.shape}")
        if array.shape[2] == 3:
            alpha = numpy.full(array.shape[:2] + (1,), 255, dtype=numpy.uint8)
            array = numpy.concatenate([array, alpha], axis=2)
        if array.strides[1] != 4 or array.strides[2] != 1 or array.strides[0] < 0:
            array = numpy.ascontiguousarray(array)
        return array, array.shape[1], array.shape[0], array.strides[0]
    if width is None or height is None:
        raise ValueError("RGBA bytes need width and height")
    return pixels, width, height, 4 * width if stride is None else stride


def _pil_indexed(image):
    """The indices of a Pillow image of mode P and its palette as RGBA entries, the alpha of its
    transparency (one transparent entry, or an alpha an entry)."""
    rgb = image.getpalette() or []
    count = len(rgb) // 3
    alpha = [255] * count
    transparency = image.info.get("transparency")
    if isinstance(transparency, int) and transparency < count:
        alpha[transparency] = 0
    elif isinstance(transparency, (bytes, bytearray)):
        for i, a in enumerate(transparency[:count]):
            alpha[i] = a
    entries = bytes(b for i in range(count) for b in (*rgb[3 * i:3 * i + 3], alpha[i]))
    return image.tobytes(), entries


def _rows(data, width, height, stride, pixel_bytes):
    """A pointer to rows `stride` bytes apart in `data` (bytes-like or a NumPy array), and the
    object that keeps them alive. Bytes too few for the rows they are said to hold are refused
    here, before the library reads past them."""
    if type(data).__module__.split(".")[0] == "numpy":
        return ctypes.c_void_p(data.ctypes.data), data
    pointer, held, size = _address(data)
    if width > 0 and height > 0 and stride >= pixel_bytes * width and stride * (height - 1) + pixel_bytes * width > size:
        raise ValueError(f"{size} bytes do not hold {width} x {height} pixels of {pixel_bytes} "
                         f"{'byte' if pixel_bytes == 1 else 'bytes'}, rows {stride} bytes apart")
    return pointer, held


def convert_pixels(pixels, width=None, height=None, colors=None, dither=None, palette=None, keep_palette=False,
                   bits=None, transparent=None, exact=False, *, stride=None, name=None, palette_name=None, quiet=False,
                   zero_transparent=False, dither_alpha=False, trim_palette=False, alpha_threshold=None, pin=None,
                   sort=None, update_palette=False, check=False):
    """Converts RGBA pixels as paltex converts a 32-bit TGA of them: `pixels` is bytes-like
    (red, green, blue, alpha each; width and height given, rows `stride` bytes apart, 4 * width
    by default), a NumPy array of height x width x 4 (or 3) uint8, or a Pillow image (converted
    to RGBA; with keep_palette, one of mode P goes as its indices and palette, convert_indexed()).
    The options are convert()'s."""
    library = _load()
    more = {"trim_palette": trim_palette, "alpha_threshold": alpha_threshold, "pin": pin, "sort": sort,
            "update_palette": update_palette}
    if keep_palette and type(pixels).__module__.split(".")[0] == "PIL" and pixels.mode == "P":
        if (colors is not None or dither is not None or palette is not None or exact or dither_alpha
                or pin is not None or sort is not None or update_palette):
            # The command line's words for what --keep-palette refuses.
            options, keep = _options(colors, dither, palette, True, bits, transparent, exact, name, palette_name,
                                     quiet, zero_transparent, dither_alpha, **more)
            result = _Result()
            error = library.paltex_convert(None, 0, ctypes.byref(options), ctypes.byref(result))
            return _finish(library, error, result, check)
        indices, entries = _pil_indexed(pixels)
        return convert_indexed(indices, entries, pixels.width, pixels.height, bits=bits, transparent=transparent,
                               name=name, quiet=quiet, zero_transparent=zero_transparent, trim_palette=trim_palette,
                               alpha_threshold=alpha_threshold, check=check)
    data, width, height, stride = _pixels_of(pixels, width, height, stride)
    options, keep = _options(colors, dither, palette, keep_palette, bits, transparent, exact, name, palette_name,
                             quiet, zero_transparent, dither_alpha, **more)
    pointer, held = _rows(data, width, height, stride, 4)
    result = _Result()
    error = library.paltex_convert_rgba(pointer, width, height, stride, ctypes.byref(options), ctypes.byref(result))
    del held, keep
    return _finish(library, error, result, check)


def convert_indexed(indices, palette_entries, width, height, *, stride=None, bits=None, transparent=None, name=None,
                    quiet=False, zero_transparent=False, trim_palette=False, alpha_threshold=None, check=False):
    """Converts palette indices (bytes-like, a byte each, rows `stride` bytes apart, `width` by
    default) and their palette (bytes-like, 4 bytes an entry: red, green, blue, alpha) as
    paltex --keep-palette converts an indexed file of them (trim_palette: --trim-palette;
    alpha_threshold: --alpha-threshold N)."""
    library = _load()
    stride = width if stride is None else stride
    options, keep = _options(None, None, None, True, bits, transparent, False, name, None, quiet, zero_transparent,
                             trim_palette=trim_palette, alpha_threshold=alpha_threshold)
    pointer, held = _rows(indices, width, height, stride, 1)
    entries_pointer, entries_held, entries_size = _address(palette_entries)
    if entries_size % 4:
        raise ValueError(f"a palette of RGBA entries is 4 bytes an entry, not {entries_size} bytes")
    result = _Result()
    error = library.paltex_convert_indexed(pointer, width, height, stride, entries_pointer, entries_size // 4,
                                           ctypes.byref(options), ctypes.byref(result))
    del held, entries_held, keep
    return _finish(library, error, result, check)


def render(texture, *, name=None, check=False):
    """The texture file's bytes rendered as tpl2png shows them (Rendered)."""
    library = _load()
    pointer, held, size = _address(texture)
    image = _Image()
    error = library.paltex_render(pointer, size, _name(name), ctypes.byref(image))
    del held
    try:
        if error == _NO_MEMORY:
            raise MemoryError("paltex: not enough memory")
        if image.rgba:
            rendered = Rendered(image.width, image.height, ctypes.string_at(image.rgba, 4 * image.width * image.height),
                                None, 0)
        else:
            rendered = Rendered(0, 0, None, _text(image.message), 1, _reason(image.reason))
    finally:
        library.paltex_image_free(ctypes.byref(image))
    if check and rendered.status != 0:
        raise Refused(rendered)
    return rendered


def describe(texture, *, name=None, check=False):
    """What tpl2png --info --json prints of the texture file's bytes (Described)."""
    library = _load()
    pointer, held, size = _address(texture)
    line = ctypes.c_void_p()
    message = ctypes.c_void_p()
    error = library.paltex_describe(pointer, size, _name(name), ctypes.byref(line), ctypes.byref(message))
    del held
    try:
        if error == _NO_MEMORY:
            raise MemoryError("paltex: not enough memory")
        if line.value:
            text = _text(line.value)
            described = Described(text, json.loads(text), None, 0)
        else:
            # The library's description has no reason of its own: a texture it cannot describe
            # is one it cannot read, whose rendering is refused for the same reason.
            described = Described(None, None, _text(message.value), 1, render(texture, name=name).reason)
    finally:
        library.paltex_free(line)
        library.paltex_free(message)
    if check and described.status != 0:
        raise Refused(described)
    return described
