"""Bazel rules that convert pictures with paltex and render textures with tpl2png.

Each conversion is one action whose inputs (the picture, the palette file) and output (the
texture) are declared, so that Bazel runs it in its sandbox and caches it locally or in a
remote cache: paltex's textures are the same bytes on every machine, so a cache hit is the
texture the action would write. Nothing here downloads anything; the programs come as tool
labels.

    load("//bazel:paltex.bzl", "paltex_texture", "paltex_shared_textures", "tpl2png_preview")

    paltex_texture(
        name = "hero",                  # writes hero.TPL
        src = "art/hero.png",
        palette = "art/level1.gpl",     # optional: -fp
        options = ["--dither"],         # further paltex options
        paltex = "//tools:paltex",
    )
"""

def _options_file_free(options, rule_name):
    for option in options:
        if option in ("-o", "--output", "-d", "--directory", "-fp", "--force-palette", "--depfile", "--manifest"):
            fail("%s: %s names files; the rule declares them itself" % (rule_name, option))
        if option.startswith("@"):
            fail("%s: argument files are not declared inputs: %s" % (rule_name, option))

def _paltex_texture_impl(ctx):
    _options_file_free(ctx.attr.options, ctx.label.name)
    out = ctx.outputs.out if ctx.outputs.out else ctx.actions.declare_file(ctx.label.name + ".TPL")
    inputs = [ctx.file.src]
    args = ctx.actions.args()
    args.add("-q")
    if ctx.file.palette:
        args.add("-fp", ctx.file.palette)
        inputs.append(ctx.file.palette)
    args.add_all(ctx.attr.options)
    args.add("-o", out)
    args.add("--")
    args.add(ctx.file.src)
    ctx.actions.run(
        executable = ctx.executable.paltex,
        arguments = [args],
        inputs = inputs,
        outputs = [out],
        mnemonic = "PaltexTexture",
        progress_message = "Converting %s" % ctx.file.src.short_path,
    )
    return [DefaultInfo(files = depset([out]))]

paltex_texture = rule(
    implementation = _paltex_texture_impl,
    doc = "One picture converted into a texture (NAME.TPL unless `out` names it).",
    attrs = {
        "src": attr.label(allow_single_file = True, mandatory = True, doc = "the picture: PNG, GIF or TGA"),
        "palette": attr.label(allow_single_file = True, doc = "the palette for -fp: a texture or a palette file"),
        "options": attr.string_list(doc = "further paltex options: --colors N, --dither, --bits N, ..."),
        "out": attr.output(doc = "the texture's name; NAME.TPL by default"),
        "paltex": attr.label(executable = True, cfg = "exec", mandatory = True, allow_files = True,
                             doc = "the paltex program"),
    },
)

def _stem(path):
    base = path.rsplit("/", 1)[-1]
    return base.rsplit(".", 1)[0] if "." in base else base

def _paltex_shared_textures_impl(ctx):
    _options_file_free(ctx.attr.options, ctx.label.name)
    outs = []
    for src in ctx.files.srcs:
        outs.append(ctx.actions.declare_file("%s/%s.TPL" % (ctx.label.name, _stem(src.path))))
    args = ctx.actions.args()
    args.add_all(["-q", "--shared"])
    args.add_all(ctx.attr.options)
    args.add("-d", outs[0].dirname)
    args.add("--")
    args.add_all(ctx.files.srcs)
    ctx.actions.run(
        executable = ctx.executable.paltex,
        arguments = [args],
        inputs = ctx.files.srcs,
        outputs = outs,
        mnemonic = "PaltexSharedTextures",
        progress_message = "Converting %d pictures with one palette for %s" % (len(outs), ctx.label),
    )
    return [DefaultInfo(files = depset(outs))]

paltex_shared_textures = rule(
    implementation = _paltex_shared_textures_impl,
    doc = "Pictures converted with one palette for all (paltex --shared), in one action: NAME/STEM.TPL each.",
    attrs = {
        "srcs": attr.label_list(allow_files = True, mandatory = True, allow_empty = False,
                                doc = "the pictures, in the order of their colours' first appearance"),
        "options": attr.string_list(doc = "further paltex options: --colors N, --bits N, ..."),
        "paltex": attr.label(executable = True, cfg = "exec", mandatory = True, allow_files = True,
                             doc = "the paltex program"),
    },
)

def _tpl2png_preview_impl(ctx):
    out = ctx.outputs.out if ctx.outputs.out else ctx.actions.declare_file(ctx.label.name + ".png")
    args = ctx.actions.args()
    if ctx.attr.rgba:
        args.add("--rgba")
    if ctx.attr.scale != 1:
        args.add("--scale", str(ctx.attr.scale))
    args.add("-o", out)
    args.add("--")
    args.add(ctx.file.src)
    ctx.actions.run(
        executable = ctx.executable.tpl2png,
        arguments = [args],
        inputs = [ctx.file.src],
        outputs = [out],
        mnemonic = "Tpl2pngPreview",
        progress_message = "Rendering %s" % ctx.file.src.short_path,
    )
    return [DefaultInfo(files = depset([out]))]

tpl2png_preview = rule(
    implementation = _tpl2png_preview_impl,
    doc = "A texture rendered as a PNG (NAME.png unless `out` names it).",
    attrs = {
        "src": attr.label(allow_single_file = True, mandatory = True, doc = "the texture: a .TPL or a rule's one"),
        "scale": attr.int(default = 1, doc = "enlarge each pixel to N x N (1 to 64)"),
        "rgba": attr.bool(default = False, doc = "an RGBA PNG instead of the indexed one"),
        "out": attr.output(doc = "the PNG's name; NAME.png by default"),
        "tpl2png": attr.label(executable = True, cfg = "exec", mandatory = True, allow_files = True,
                              doc = "the tpl2png program"),
    },
)
