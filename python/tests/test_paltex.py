"""The Python package against the programs: for the same picture and options, paltex.convert
gives the texture bytes, messages, notes and status the paltex command line gives, pixels in
memory those of the same pixels as a TGA file, and render and describe what tpl2png shows.
CTest runs it with the built library and programs (PALTEX_LIBRARY, PALTEX_BINARY,
TPL2PNG_BINARY, PALTEX_TEST_DATA)."""

import os
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import paltex

if not all(os.environ.get(name) for name in ("PALTEX_BINARY", "TPL2PNG_BINARY", "PALTEX_TEST_DATA")):
    pytest.skip("run through ctest, which names the built programs and the test data", allow_module_level=True)

PALTEX = os.environ["PALTEX_BINARY"]
TPL2PNG = os.environ["TPL2PNG_BINARY"]
DATA = Path(os.environ["PALTEX_TEST_DATA"])


def run(program, args, directory):
    done = subprocess.run([program, *args], cwd=directory, capture_output=True)
    return done.stdout.decode(), done.stderr.decode(), done.returncode


def paltex_run(args, name, directory):
    """paltex's texture (None when refused), standard output and error, and status."""
    out_file = Path(directory) / "out.TPL"
    out_file.unlink(missing_ok=True)
    out, err, status = run(PALTEX, [*args, name, "-o", "out.TPL"], directory)
    return (out_file.read_bytes() if status == 0 else None), out, err, status


# The same options as the command line's arguments and as keyword arguments.
OPTIONS = [
    ([], {}),
    (["-q"], {"quiet": True}),
    (["--colors", "16"], {"colors": 16}),
    (["--colors", "4", "--dither"], {"colors": 4, "dither": True}),
    (["--colors", "64", "--dither=ordered"], {"colors": 64, "dither": "ordered"}),
    (["--colors", "8", "--dither=diffusion", "--bits", "8"], {"colors": 8, "dither": "diffusion", "bits": 8}),
    (["--transparent", "FF0000"], {"transparent": "FF0000"}),
    (["--transparent", "00ff00"], {"transparent": 0x00FF00}),
    (["--keep-palette"], {"keep_palette": True}),
    (["--keep-palette", "--zero-transparent", "--bits", "8"], {"keep_palette": True, "zero_transparent": True,
                                                               "bits": 8}),
    (["--dither-alpha"], {"dither_alpha": True}),
    (["--colors", "16", "--dither-alpha"], {"colors": 16, "dither_alpha": True}),
    (["--keep-palette", "--trim-palette"], {"keep_palette": True, "trim_palette": True}),
    (["--alpha-threshold", "200"], {"alpha_threshold": 200}),
    (["--colors", "8", "--alpha-threshold", "20", "--dither-alpha"], {"colors": 8, "alpha_threshold": 20,
                                                                       "dither_alpha": True}),
    (["--keep-palette", "--alpha-threshold", "250"], {"keep_palette": True, "alpha_threshold": 250}),
    (["--colors", "6", "--pin", "#102030,#FF0000,#102030"], {"colors": 6, "pin": [0x102030, "#ff0000", "102030"]}),
    (["--colors", "3", "--pin", "#00FF00"], {"colors": 3, "pin": "#00FF00"}),
    (["--sort", "luma"], {"sort": "luma"}),
    (["--sort", "hue", "--transparent", "FF0000"], {"sort": "hue", "transparent": "FF0000"}),
    (["--colors", "12", "--sort", "appearance"], {"colors": 12, "sort": "appearance"}),
    (["--colors", "12", "--pin", "#FFFFFF", "--sort", "word"], {"colors": 12, "pin": ["#FFFFFF"], "sort": "word"}),
    # Options that cannot be run: status 2, nothing read.
    (["--colors", "300"], {"colors": 300}),
    (["--exact"], {"exact": True}),
    (["--dither"], {"dither": True}),
    (["--keep-palette", "--dither-alpha"], {"keep_palette": True, "dither_alpha": True}),
    (["--trim-palette"], {"trim_palette": True}),
    (["--alpha-threshold", "256"], {"alpha_threshold": 256}),
    (["--alpha-threshold", "-3"], {"alpha_threshold": -3}),
    (["--pin", "#000000"], {"pin": [0]}),
    (["--colors", "2", "--pin", "#000000,#FFFFFF,#FF0000"], {"colors": 2, "pin": [0, 0xFFFFFF, 0xFF0000]}),
    (["--sort", "brightness"], {"sort": "brightness"}),
    (["--keep-palette", "--sort", "luma"], {"keep_palette": True, "sort": "luma"}),
]

PICTURES = ["pil_rgba.png", "pil_p.png", "im_rgba_rle.tga", "pil_l16.png", "im_mapped.tga", "art_p.gif",
            "art_anim.gif", "im_interlaced.png", "pil_la.tga"]


def tga(width, height, pixels):
    """A 32-bit TGA of RGBA `pixels` (tuples, top row first), top-left origin."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    return header + b"".join(bytes((b, g, r, a)) for r, g, b, a in pixels)


def many_colours(width, height):
    return [((x * 37) % 256, (y * 53) % 256, (x * y) % 256, 255 if (x + y) % 7 else 40)
            for y in range(height) for x in range(width)]


@pytest.mark.parametrize("picture", PICTURES)
def test_converts_a_file_as_the_command_line_does(tmp_path, picture):
    data = (DATA / picture).read_bytes()
    (tmp_path / picture).write_bytes(data)
    for args, keywords in OPTIONS:
        expected = paltex_run(args, picture, tmp_path)
        result = paltex.convert(data, name=picture, **keywords)
        assert (result.texture, result.messages, result.notes, result.status) == expected, (picture, args)
        assert (result.reason == paltex.Reason.NONE) == (result.status == 0), (picture, args, result.reason)
        if result.status == 2:
            assert result.reason == paltex.Reason.BAD_OPTIONS, (picture, args)


def test_takes_a_forced_palette_as_the_command_line_does(tmp_path):
    palette = (DATA / "pil_p.png").read_bytes()
    (tmp_path / "pal.png").write_bytes(palette)
    picture = (DATA / "pil_rgba.png").read_bytes()
    (tmp_path / "pic.png").write_bytes(picture)
    for args, keywords in [([], {}), (["--exact"], {"exact": True}), (["--dither"], {"dither": True}),
                           (["-q"], {"quiet": True})]:
        expected = paltex_run(["-fp", "pal.png", *args], "pic.png", tmp_path)
        result = paltex.convert(picture, palette=palette, palette_name="pal.png", name="pic.png", **keywords)
        assert (result.texture, result.messages, result.notes, result.status) == expected, args


# A palette updated for the picture (--update-palette OLD), OLD's bytes given as palette: the
# command line's texture, lines and status, refusals too.
@pytest.mark.parametrize("old, picture", [("pil_p.png", "pil_rgba.png"), ("art_p.png", "art_p4.png"),
                                          ("art_p_trns9.png", "pil_la.tga")])
def test_updates_a_palette_as_the_command_line_does(tmp_path, old, picture):
    palette = (DATA / old).read_bytes()
    (tmp_path / old).write_bytes(palette)
    data = (DATA / picture).read_bytes()
    (tmp_path / picture).write_bytes(data)
    for args, keywords in [([], {}), (["--colors", "200"], {"colors": 200}), (["--colors", "9"], {"colors": 9}),
                           (["--zero-transparent", "-q"], {"zero_transparent": True, "quiet": True}),
                           (["--alpha-threshold", "60"], {"alpha_threshold": 60}),
                           (["--dither-alpha"], {"dither_alpha": True}),
                           # Refused with it.
                           (["--colors", "16", "--dither"], {"colors": 16, "dither": True}),
                           (["--colors", "16", "--pin", "#000000"], {"colors": 16, "pin": ["#000000"]}),
                           (["--sort", "luma"], {"sort": "luma"}),
                           (["--keep-palette"], {"keep_palette": True})]:
        expected = paltex_run(["--update-palette", old, *args], picture, tmp_path)
        result = paltex.convert(data, palette=palette, update_palette=True, palette_name=old, name=picture,
                                **keywords)
        assert (result.texture, result.messages, result.notes, result.status) == expected, args
    # Without the palette it updates, and beside -fp's.
    assert paltex.convert(data, update_palette=True).status == 2
    fp_too = paltex_run(["-fp", old, "--update-palette", old], picture, tmp_path)
    assert fp_too[3] == 2


def test_refuses_colours_to_pin_and_orders_it_cannot_read():
    for pin in [[], "", ["#12345"], ["#1234567"], ["#GG0000"], [-1], [2 ** 32], [True], [1.5], "#FF0000,"]:
        with pytest.raises(ValueError):
            paltex.convert(b"", colors=4, pin=pin)
    for sort in [3, True, b"luma"]:
        with pytest.raises(ValueError):
            paltex.convert(b"", sort=sort)
    # A number of more than 24 bits is no colour: the library refuses it.
    wide = paltex.convert(tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]), colors=4, pin=[0x1000000])
    assert (wide.status, wide.reason, wide.notes) == (2, paltex.Reason.BAD_OPTIONS,
                                                      "paltex: --pin takes colours as RRGGBB\nTry 'paltex --help'.\n")


def test_converts_pixels_in_memory_as_the_command_line_does_a_tga_of_them(tmp_path):
    width, height = 13, 7
    pixels = many_colours(width, height)
    (tmp_path / "pixels.tga").write_bytes(tga(width, height, pixels))
    rgba = b"".join(bytes(p) for p in pixels)
    padded = b"".join(rgba[4 * width * y:4 * width * (y + 1)] + b"\xAA" * 8 for y in range(height))
    inputs = [("bytes", rgba, {}), ("bytes, rows padded", padded, {"stride": 4 * width + 8}),
              ("bytearray", bytearray(rgba), {}), ("memoryview", memoryview(rgba), {})]
    for args, keywords in OPTIONS:
        expected = paltex_run(args, "pixels.tga", tmp_path)
        for what, data, layout in inputs:
            result = paltex.convert_pixels(data, width, height, name="pixels.tga", **layout, **keywords)
            assert (result.texture, result.messages, result.notes, result.status) == expected, (what, args)


def test_converts_numpy_arrays_and_pillow_images_as_their_bytes():
    numpy = pytest.importorskip("numpy")
    image_module = pytest.importorskip("PIL.Image")
    width, height = 9, 5
    pixels = many_colours(width, height)
    rgba = b"".join(bytes(p) for p in pixels)
    expected = paltex.convert_pixels(rgba, width, height, colors=8)
    array = numpy.frombuffer(rgba, dtype=numpy.uint8).reshape(height, width, 4)
    # A view of every other column of a wider array: rows far apart, pixels not side by side.
    wide = numpy.zeros((height, 2 * width, 4), dtype=numpy.uint8)
    wide[:, ::2] = array
    for what, data in [("array", array), ("view", wide[:, ::2]), ("flipped twice", array[::-1][::-1]),
                       ("image", image_module.frombytes("RGBA", (width, height), rgba))]:
        result = paltex.convert_pixels(data, colors=8)
        assert (result.texture, result.messages, result.status) == (expected.texture, expected.messages, 0), what
    # Three channels: opaque.
    opaque = paltex.convert_pixels(bytes(b for p in pixels for b in (*p[:3], 255)), width, height)
    assert paltex.convert_pixels(array[:, :, :3].copy()).texture == opaque.texture


def test_converts_indices_as_the_command_line_keeps_the_palette_of_a_colour_mapped_tga(tmp_path):
    width, height = 6, 4
    indices = bytes((x * 3 + y) % 5 for y in range(height) for x in range(width))
    entries = [(255, 0, 0, 255), (0, 0, 0, 0), (10, 200, 30, 255), (9, 9, 250, 255), (255, 255, 0, 255),
               (1, 2, 3, 255)]
    header = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, len(entries), 32, 0, 0, width, height, 8, 0x28)
    colour_map = b"".join(bytes((b, g, r, a)) for r, g, b, a in entries)
    (tmp_path / "mapped.tga").write_bytes(header + colour_map + indices)
    palette = b"".join(bytes(e) for e in entries)
    for args, keywords in [([], {}), (["-q", "--bits", "8"], {"quiet": True, "bits": 8}),
                           (["--zero-transparent"], {"zero_transparent": True}),
                           (["--transparent", "FF0000"], {"transparent": "#ff0000"}),
                           (["--trim-palette"], {"trim_palette": True}),
                           (["--trim-palette", "--bits", "2"], {"trim_palette": True, "bits": 2}),
                           (["--alpha-threshold", "256"], {"alpha_threshold": 256})]:
        expected = paltex_run(["--keep-palette", *args], "mapped.tga", tmp_path)
        result = paltex.convert_indexed(indices, palette, width, height, name="mapped.tga", **keywords)
        assert (result.texture, result.messages, result.notes, result.status) == expected, args


@pytest.mark.parametrize("picture", ["art_p.png", "art_p4.png", "art_p_trns9.png", "im_interlaced.png",
                                     "im_palette.png", "pil_p.png"])
def test_keeps_the_palette_of_a_pillow_image_as_the_command_line_keeps_the_png_s(tmp_path, picture):
    image_module = pytest.importorskip("PIL.Image")
    (tmp_path / picture).write_bytes((DATA / picture).read_bytes())
    with image_module.open(DATA / picture) as image:
        image.load()
        for args, keywords in [([], {}), (["--zero-transparent", "--bits", "8"], {"zero_transparent": True, "bits": 8}),
                               (["--colors", "4"], {"colors": 4}), (["--trim-palette"], {"trim_palette": True}),
                               (["--alpha-threshold", "200"], {"alpha_threshold": 200}),
                               (["--sort", "luma"], {"sort": "luma"}), (["--pin", "#000000"], {"pin": ["#000000"]})]:
            expected = paltex_run(["--keep-palette", *args], picture, tmp_path)
            result = paltex.convert_pixels(image, keep_palette=True, name=picture, **keywords)
            assert (result.texture, result.messages, result.notes, result.status) == expected, args


def test_refuses_pixels_that_make_no_picture():
    refused = paltex.convert_pixels(b"", 0, 3, name="empty")
    assert (refused.texture, refused.status) == (None, 2)
    assert refused.notes.startswith("paltex: empty: a picture of 0 x 3 pixels has none")
    with pytest.raises(ValueError, match="do not hold"):
        paltex.convert_pixels(bytes(4 * 5), 3, 2)
    with pytest.raises(ValueError, match="do not hold"):
        paltex.convert_indexed(bytes(5), bytes(8), 3, 2)
    with pytest.raises(ValueError):
        paltex.convert(b"", dither="sideways")
    outside = paltex.convert_indexed(bytes([0, 2]), bytes(8), 2, 1, name="px")
    assert (outside.status, outside.messages) == (
        1, "Error : px has palette index 2 at pixel (1, 0), outside its palette of 2 entries\n")


# Each refusal with its reason, beside the words that stay as they are.
REFUSALS = [
    ("300 colours", lambda: tga(30, 10, [(x * 8, y * 8, 7, 255) for y in range(10) for x in range(30)]), {},
     "TOO_MANY_COLORS"),
    ("true colour, palette kept", lambda: tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]), {"keep_palette": True},
     "NO_PALETTE_OF_ITS_OWN"),
    ("outside the palette, exact", lambda: tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]),
     {"palette": b"GIMP Palette\n0 0 0\n255 255 255\n", "exact": True}, "NOT_IN_PALETTE"),
    ("too short a header", lambda: b"\x00\x00\x02\x00", {}, "TRUNCATED"),
    ("a PNG cut short", lambda: (DATA / "pil_p.png").read_bytes()[:100], {}, "TRUNCATED"),
    ("a JPEG", lambda: b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", {},
     "UNKNOWN_KIND"),
    ("no pixels", lambda: tga(3, 0, []), {}, "NO_PIXELS"),
    ("colors 1", lambda: tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]), {"colors": 1}, "BAD_OPTIONS"),
    ("converted", lambda: tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]), {}, "NONE"),
]


def test_gives_the_reason_of_indices_it_cannot_keep():
    entries = bytes([1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255, 5, 0, 0, 255])
    assert paltex.convert_indexed(bytes(range(5)), entries, 5, 1, bits=2).reason is paltex.Reason.TOO_MANY_ENTRIES
    assert paltex.convert_indexed(bytes([0, 2]), entries[:8], 2, 1).reason is paltex.Reason.DAMAGED
    assert paltex.convert_indexed(bytes(range(5)), entries, 5, 1).reason is paltex.Reason.NONE


@pytest.mark.parametrize("what, picture, keywords, reason", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_gives_each_refusal_its_reason(what, picture, keywords, reason):
    expected = paltex.Reason[reason]
    result = paltex.convert(picture(), **keywords)
    assert result.reason is expected, what
    assert isinstance(result.reason, paltex.Reason) and str(result.reason) != "unknown reason"
    if expected == paltex.Reason.NONE:
        assert result.status == 0
        return
    assert result.status != 0 and (result.messages + result.notes) != ""
    with pytest.raises(paltex.Refused) as refused:
        paltex.convert(picture(), check=True, **keywords)
    assert refused.value.reason is expected and refused.value.result == result


def test_gives_the_reason_of_a_texture_it_cannot_show():
    texture = paltex.convert(tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)])).texture
    for bytes_, reason in [(texture, paltex.Reason.NONE), (texture[:10], paltex.Reason.TRUNCATED),
                           (bytes([7]) + texture[1:], paltex.Reason.DAMAGED)]:
        assert paltex.render(bytes_).reason is reason
        assert paltex.describe(bytes_).reason is reason
    with pytest.raises(paltex.Refused) as refused:
        paltex.render(texture[:10], check=True)
    assert refused.value.reason is paltex.Reason.TRUNCATED


def test_raises_a_refusal_only_when_asked():
    broken = b"\x00\x00\x02\x00"
    result = paltex.convert(broken, name="broken.tga")
    assert result.status == 1 and result.texture is None and result.messages.startswith("Error : ")
    with pytest.raises(paltex.Refused) as refused:
        paltex.convert(broken, name="broken.tga", check=True)
    assert refused.value.status == 1 and refused.value.result == result
    with pytest.raises(paltex.Refused) as bad:
        paltex.convert(broken, colors=1, check=True)
    assert bad.value.status == 2
    assert paltex.render(broken).status == 1
    with pytest.raises(paltex.Refused):
        paltex.describe(broken, check=True)
    assert paltex.convert((DATA / "pil_rgba.png").read_bytes(), check=True).status == 0


@pytest.mark.parametrize("picture", ["pil_rgba.png", "im_mapped.tga", "art_p.gif"])
def test_renders_and_describes_as_tpl2png_does(tmp_path, picture):
    texture = paltex.convert((DATA / picture).read_bytes(), colors=16).texture
    (tmp_path / "t.TPL").write_bytes(texture)
    out, _, status = run(TPL2PNG, ["--info", "--json", "t.TPL"], tmp_path)
    described = paltex.describe(texture, name="t.TPL")
    assert (described.json, described.status) == (out, 0)
    assert described.info["width"] == paltex.render(texture).width
    # The rendering's pixels are those of tpl2png's PNG: a texture of them converts alike.
    image_module = pytest.importorskip("PIL.Image")
    assert run(TPL2PNG, ["-o", "t.png", "t.TPL"], tmp_path)[2] == 0
    with image_module.open(tmp_path / "t.png") as png:
        shown = png.convert("RGBA").tobytes()
    rendered = paltex.render(texture, check=True)
    assert rendered.rgba == shown
    assert rendered.to_pil().tobytes() == shown


def test_converts_on_eight_threads_at_once_with_the_results_of_one():
    width, height = 256, 192
    rgba = b"".join(bytes(p[:3]) + b"\xff" for p in many_colours(width, height))
    pictures = [(DATA / name).read_bytes() for name in PICTURES] * 3
    jobs = [("file", data, {"colors": 32, "dither": "ordered"}) for data in pictures]
    jobs += [("pixels", rgba, {"colors": c, "dither": True}) for c in (16, 64, 200)] * 4

    def one(job):
        kind, data, keywords = job
        if kind == "file":
            return paltex.convert(data, **keywords)
        return paltex.convert_pixels(data, width, height, **keywords)

    alone = [one(job) for job in jobs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(one, jobs))
    assert together == alone
    assert any(result.status == 0 for result in alone)


def test_says_what_it_is():
    assert paltex.version() == "1.0.0"


# Sets of pictures and options: the textures, lines and statuses of paltex --shared, picture by
# picture (the run puts each picture's name before its lines).
@pytest.mark.parametrize("names, args, keywords", [
    (["pil_rgba.png", "art_anim.gif"], ["--colors", "32", "--dither"], {"colors": 32, "dither": True}),
    (["pil_rgba.png", "pil_la.tga"], ["--colors", "32", "--dither-alpha"], {"colors": 32, "dither_alpha": True}),
    (["pil_p.png", "im_mapped.tga"], [], {}),
    (["a.tga", "broken.tga", "b.tga"], ["--transparent", "0000FF"], {"transparent": "0000FF"}),
    (["pil_rgba.png", "pil_la.tga"], ["--colors", "16", "--pin", "#000000,#FFFFFF", "--alpha-threshold", "90"],
     {"colors": 16, "pin": ["#000000", 0xFFFFFF], "alpha_threshold": 90}),
    (["a.tga", "pil_p.png"], ["--colors", "5", "--pin", "#FF0000,#00FF00,#0000FF"],
     {"colors": 5, "pin": "#FF0000,#00FF00,#0000FF"}),
])
def test_converts_several_pictures_with_one_palette_as_the_shared_run_does(tmp_path, names, args, keywords):
    made = {"a.tga": tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]),
            "b.tga": tga(1, 2, [(0, 255, 0, 255), (255, 255, 255, 0)]),
            "broken.tga": b"\0\0\2\0"}
    pictures = [made[n] if n in made else (DATA / n).read_bytes() for n in names]
    for name, data in zip(names, pictures):
        (tmp_path / name).write_bytes(data)
    (tmp_path / "out").mkdir()
    out, err, status = run(PALTEX, [*args, "--shared", "-j", "1", "-d", "out", *names], tmp_path)
    results = paltex.shared(pictures, names=names, **keywords)
    assert "".join(f"{n}: {line}" for n, r in zip(names, results) for line in r.messages.splitlines(True)) == out
    assert "".join(r.notes for r in results) == err
    assert (status == 0) == all(r.status == 0 for r in results)
    for name, result in zip(names, results):
        texture = tmp_path / "out" / (Path(name).stem + ".TPL")
        assert result.texture == (texture.read_bytes() if texture.exists() else None), name
    if status != 0:
        with pytest.raises(paltex.Refused):
            paltex.shared(pictures, names=names, check=True, **keywords)


# Refusals of the whole run, which paltex --shared says once, before any picture: every result
# holds its lines.
@pytest.mark.parametrize("args, keywords", [
    (["--colors", "3", "--pin", "#FF0000,#00FF00,#0000FF"], {"colors": 3, "pin": "#FF0000,#00FF00,#0000FF"}),
    (["--sort", "luma"], {"sort": "luma"}),
    (["--trim-palette"], {"trim_palette": True}),
    (["--alpha-threshold", "256"], {"alpha_threshold": 256}),
])
def test_refuses_the_run_as_the_shared_run_does_in_every_result(tmp_path, args, keywords):
    pictures = [tga(2, 1, [(255, 0, 0, 255), (0, 0, 255, 255)]), tga(1, 2, [(0, 255, 0, 255), (255, 255, 255, 0)])]
    names = ["a.tga", "b.tga"]
    for name, data in zip(names, pictures):
        (tmp_path / name).write_bytes(data)
    out, err, status = run(PALTEX, [*args, "--shared", "-d", ".", *names], tmp_path)
    assert status != 0 and not list(tmp_path.glob("*.TPL"))
    results = paltex.shared(pictures, names=names, **keywords)
    assert [(r.texture, r.messages, r.notes, r.status) for r in results] == [(None, out, err, status)] * 2


def test_refuses_pictures_of_too_many_colours_together_in_every_result():
    first = tga(200, 1, [(i * 8 % 256, i // 32 * 8, 8, 255) for i in range(200)])
    second = tga(100, 1, [(i * 8 % 256, i // 32 * 8, 72, 255) for i in range(100)])
    refused = paltex.shared([first, second])
    assert [r.status for r in refused] == [1, 1]
    assert all(r.texture is None and "Number of colors : 257" in r.messages for r in refused)
    reduced = paltex.shared([first, second], colors=64)
    assert [r.status for r in reduced] == [0, 0]
    assert reduced[0].texture[-512:] == reduced[1].texture[-512:]


# Every frame of a picture: the textures, lines and statuses of paltex --frames, frame by frame
# (the run puts each frame's name, NAME[k], before its lines).
@pytest.mark.parametrize("name, args, keywords", [
    ("art_anim.gif", [], {}),
    ("art_anim.gif", ["--colors", "4", "--dither"], {"colors": 4, "dither": True}),
    ("art_anim.gif", ["--keep-palette"], {"keep_palette": True}),
    ("art_anim.gif", ["--transparent", "000000", "-q"], {"transparent": "000000", "quiet": True}),
    ("art_p.png", [], {}),
    ("art_anim.gif", ["--colors", "6", "--alpha-threshold", "30", "--dither-alpha"],
     {"colors": 6, "alpha_threshold": 30, "dither_alpha": True}),
    ("art_anim.gif", ["--keep-palette", "--trim-palette"], {"keep_palette": True, "trim_palette": True}),
    ("art_anim.gif", ["--colors", "8", "--pin", "#000000,#FFFF00"], {"colors": 8, "pin": [0, "#ffff00"]}),
])
def test_converts_every_frame_as_the_frames_run_does(tmp_path, name, args, keywords):
    data = (DATA / name).read_bytes()
    (tmp_path / name).write_bytes(data)
    (tmp_path / "out").mkdir()
    out, err, status = run(PALTEX, [*args, "--frames", "-d", "out", name], tmp_path)
    assert status == 0, out
    results = paltex.convert_frames(data, name=name, **keywords)
    assert "".join(f"{name}[{k}]: {line}" for k, r in enumerate(results) for line in r.messages.splitlines(True)) == out
    assert "".join(r.notes for r in results) == err
    stem = Path(name).stem
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [f"{stem}_{k}.TPL" for k in range(len(results))]
    for k, result in enumerate(results):
        assert result.status == 0
        assert result.texture == (tmp_path / "out" / f"{stem}_{k}.TPL").read_bytes(), k


@pytest.mark.parametrize("args, keywords", [
    (["--sort", "luma"], {"sort": "luma"}),
    (["--trim-palette"], {"trim_palette": True}),
    (["--alpha-threshold", "300"], {"alpha_threshold": 300}),
    (["--keep-palette", "--dither-alpha"], {"keep_palette": True, "dither_alpha": True}),
])
def test_refuses_the_options_the_frames_run_refuses(tmp_path, args, keywords):
    data = (DATA / "art_anim.gif").read_bytes()
    (tmp_path / "art_anim.gif").write_bytes(data)
    out, err, status = run(PALTEX, [*args, "--frames", "-d", ".", "art_anim.gif"], tmp_path)
    assert status == 2, err
    results = paltex.convert_frames(data, name="art_anim.gif", **keywords)
    assert [(r.texture, r.messages, r.notes, r.status) for r in results] == [(None, out, err, status)]


def test_refuses_a_frame_that_cannot_be_read_in_the_last_result():
    assert [r.status for r in paltex.convert_frames(b"GIF89a\2\0", name="broken.gif")] == [1]
    refused = paltex.convert_frames(b"GIF89a\2\0", name="broken.gif")[0]
    assert refused.texture is None and refused.messages.startswith("Error : broken.gif")
    assert refused.reason == paltex.Reason.TRUNCATED
    with pytest.raises(paltex.Refused):
        paltex.convert_frames(b"GIF89a\2\0", check=True)
    bad = paltex.convert_frames((DATA / "art_anim.gif").read_bytes(), colors=1)[0]
    assert bad.status == 2 and bad.reason == paltex.Reason.BAD_OPTIONS
