/* paltex: pictures into palettised textures, as a C library.
 *
 * The library does what the paltex command line does for one picture, on bytes in memory: it
 * reads a picture file's bytes (PNG, GIF, every common TGA), converts it with the options the command
 * line has, and gives the texture file's bytes, the lines paltex would print and the exit status
 * it would give. It converts pixels already in memory too (RGBA, or indices with their palette),
 * as a file of them. It also renders a texture into RGBA pixels and describes it, as tpl2png does.
 * It comes static (libpaltex.a) and shared (libpaltex.so.1, which exports these functions alone).
 *
 * It touches no file, prints nothing and keeps no global state: calls may run on several
 * threads at once, each with its own arguments. Every call returns a paltex_error; what it
 * allocates for a result is freed with the function named beside it.
 *
 * A call needs at most 64 KiB of its caller's stack, whatever the picture and the options: its
 * tables are on the heap, and the threads it runs parts of a conversion on have stacks of their
 * own. A thread of 128 KiB (musl's default) is enough.
 *
 *     paltex_options options;
 *     paltex_options_init(&options);
 *     options.colors = 16;
 *     paltex_result result;
 *     if (paltex_convert(bytes, size, &options, &result) == PALTEX_OK) { ... result.texture ... }
 *     else if (result.reason == PALTEX_REASON_TOO_MANY_COLORS) { ... convert again with colors = 256 ... }
 *     else fputs(result.messages, stdout);
 *     paltex_result_free(&result);
 */
#ifndef PALTEX_H
#define PALTEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The functions libpaltex.so exports; the rest of the library is hidden in it. */
#if defined(__GNUC__) && !defined(_WIN32)
#define PALTEX_API __attribute__((visibility("default")))
#else
#define PALTEX_API
#endif

#define PALTEX_VERSION_MAJOR 1
#define PALTEX_VERSION_MINOR 0
#define PALTEX_VERSION_PATCH 0

typedef enum paltex_error {
    PALTEX_OK = 0,
    PALTEX_ERROR_REFUSED = 1,      /* the picture, texture or palette was refused: see the result's messages */
    PALTEX_ERROR_BAD_OPTIONS = 2,  /* options that cannot go together or out of their range; nothing was read */
    PALTEX_ERROR_NO_MEMORY = 3,    /* not even the result could be allocated */
    PALTEX_ERROR_NULL = 4          /* a pointer the call needs is NULL */
} paltex_error;

/* What an error code means, in a few words. Never NULL: any int is taken, a number that is no
 * paltex_error too ("unknown error code"). */
PALTEX_API const char* paltex_error_message(int error);

/* Why a picture, a texture or a palette was refused, or options could not be run: the `reason`
 * of a result, beside the messages, which say it in full and stay as they are. The numbers
 * never change (a reason added takes the next number), so that they may be stored and sent. */
typedef enum paltex_reason {
    PALTEX_REASON_NONE = 0,                  /* nothing was refused */
    PALTEX_REASON_TOO_MANY_COLORS = 1,       /* more colours than a texture or the palette given holds
                                                (colors reduces a picture of more than 256) */
    PALTEX_REASON_NOT_IN_PALETTE = 2,        /* exact: colours the palette does not hold */
    PALTEX_REASON_NO_PALETTE_OF_ITS_OWN = 3, /* keep_palette: the picture has no palette of its own */
    PALTEX_REASON_TRANSPARENT_ENTRY = 4,     /* a transparent entry that cannot be entry 0, or none where
                                                one is needed */
    PALTEX_REASON_DAMAGED = 5,               /* bytes that break the rules of their kind */
    PALTEX_REASON_TRUNCATED = 6,             /* a file that ends before its data does */
    PALTEX_REASON_UNKNOWN_KIND = 7,          /* not a kind of file paltex reads */
    PALTEX_REASON_TOO_LARGE = 8,             /* more pixels than paltex takes */
    PALTEX_REASON_NO_MEMORY = 9,             /* not enough memory */
    PALTEX_REASON_BAD_OPTIONS = 10,          /* options that cannot go together or out of their range */
    PALTEX_REASON_NO_PIXELS = 11,            /* a picture or texture of width or height 0 */
    PALTEX_REASON_CANNOT_READ = 12,          /* (command lines) a file that cannot be opened or read */
    PALTEX_REASON_CANNOT_WRITE = 13,         /* an output that cannot be made or written */
    PALTEX_REASON_FILE_CHANGED = 14,         /* (command lines) a file that changed while it was read */
    PALTEX_REASON_OUTPUT_CLASH = 15,         /* (command lines) an output that would replace an input */
    PALTEX_REASON_NOT_A_PALETTE = 16,        /* the palette's bytes hold no palette paltex reads */
    PALTEX_REASON_FRAMES_DIFFER = 17,        /* keep_palette of a GIF's frames of different tables */
    PALTEX_REASON_PINS_BEYOND_COLORS = 18,   /* pinned colours beyond the room colors leaves */
    PALTEX_REASON_NOT_A_TEXTURE = 19,        /* a picture given where a texture file is read */
    PALTEX_REASON_TOO_MANY_ENTRIES = 20      /* a palette kept or given of more entries than the texture
                                                holds (bits, trim_palette) */
} paltex_reason;

/* What a reason means, in a few words. Never NULL: any int is taken, a number that is no
 * paltex_reason too ("unknown reason"). */
PALTEX_API const char* paltex_reason_message(int reason);

/* The library's version, "1.0.0". */
PALTEX_API const char* paltex_version(void);

typedef enum paltex_dither {
    PALTEX_DITHER_NONE = 0,
    PALTEX_DITHER_DIFFUSION = 1, /* --dither: error diffusion */
    PALTEX_DITHER_ORDERED = 2    /* --dither=ordered: an 8 x 8 threshold matrix */
} paltex_dither;

typedef enum paltex_sort {
    PALTEX_SORT_AS_MADE = 0,     /* --sort not given: a built palette by first appearance, a reduced one by
                                    colour word (by first appearance where the picture's colours fit) */
    PALTEX_SORT_APPEARANCE = 1,  /* --sort appearance */
    PALTEX_SORT_LUMA = 2,        /* --sort luma */
    PALTEX_SORT_HUE = 3,         /* --sort hue */
    PALTEX_SORT_WORD = 4         /* --sort word */
} paltex_sort;

/* The command line's options for one picture. Fill with paltex_options_init first. The enum
 * fields (dither, sort) are read as the int they hold: a number that is none of their values
 * gives PALTEX_ERROR_BAD_OPTIONS with the reason PALTEX_REASON_BAD_OPTIONS, as any option out
 * of its range does. */
typedef struct paltex_options {
    int colors;                /* --colors N (2 to 256); 0 refuses a picture of more than 256 colours */
    paltex_dither dither;      /* --dither: with colors or a palette */
    const uint8_t* palette;    /* -fp: the bytes of a texture or palette file (GIMP, JASC-PAL, ACT, .ase,
                                  .aco, .hex, PNG, GIF, colour-mapped TGA) whose palette is taken;
                                  NULL: none */
    size_t palette_size;
    const char* palette_name;  /* how the messages name the palette; NULL: "palette.TPL" */
    int exact;                 /* --exact: with a palette, refuse colours it does not hold */
    int bits;                  /* --bits: the narrowest index width, 2, 4 or 8 (with keep_palette, the
                                  width itself); 0: not given, 2 at least */
    int has_transparent;       /* --transparent: pixels of transparent_rgb are transparent too */
    uint32_t transparent_rgb;  /* 0xRRGGBB; above 0xFFFFFF refused as bad options */
    int quiet;                 /* -q: leave out the lines that say all went well */
    const char* name;          /* how the messages name the picture; NULL: "picture" */
    int keep_palette;          /* --keep-palette: an indexed picture's own palette and indices */
    int zero_transparent;      /* --zero-transparent: entry 0 of the palette is the transparent entry */
    int trim_palette;          /* --trim-palette: with keep_palette, the entries behind the last one a
                                  pixel uses are dropped */
    int alpha_threshold;       /* --alpha-threshold: pixels of alpha below it (1 to 255) are transparent;
                                  0: not given, 128 */
    const uint32_t* pinned;    /* --pin: with colors, colours (0xRRGGBB) kept as the first entries, in
                                  this order (a repeated one once), of the one palette too with
                                  paltex_convert_shared; NULL: none */
    size_t pinned_count;
    paltex_sort sort;          /* --sort: the order of a built or reduced palette */
    int update_palette;        /* --update-palette: palette (OLD) is updated for the picture, each colour
                                  it holds keeping its entry, rather than forced on it; with colors,
                                  at most that many entries, new colours reduced into the free ones */
    int dither_alpha;          /* --dither-alpha: pixels of alpha 1 to 254 on either side of the cut
                                  (alpha_threshold) by an 8 x 8 pattern, as many opaque as their alpha
                                  says; refused with keep_palette */
} paltex_options;

/* The defaults: the palette built from the picture, no dithering, bits not given (2 at least). */
PALTEX_API void paltex_options_init(paltex_options* options);

typedef struct paltex_result {
    uint8_t* texture;    /* the texture file's bytes; NULL unless status is 0 */
    size_t texture_size;
    char* messages;      /* paltex's lines on standard output, NUL-terminated ("" when none) */
    char* notes;         /* its lines on standard error, NUL-terminated ("" when none) */
    int status;          /* the exit status paltex gives: 0 converted, 1 refused, 2 bad options */
    int reason;          /* a paltex_reason: why it was refused, PALTEX_REASON_NONE when converted */
} paltex_result;

/* Converts the picture file held in `picture` (`size` bytes). PALTEX_OK with the texture, or
 * PALTEX_ERROR_REFUSED or PALTEX_ERROR_BAD_OPTIONS with the reason in messages or notes. Free
 * the result with paltex_result_free, whatever the code (but PALTEX_ERROR_NULL). */
PALTEX_API paltex_error paltex_convert(const uint8_t* picture, size_t size, const paltex_options* options,
                                       paltex_result* result);
PALTEX_API void paltex_result_free(paltex_result* result);

/* Converts `count` picture files with one palette for them all, as paltex --shared converts
 * them: picture i is the `sizes[i]` bytes at `pictures[i]`, named `names[i]` in its messages
 * (`names` or an entry of it NULL: options->name, or "picture"). The palette holds the
 * pictures' own colours in order of first appearance across them, in the order given, or with
 * options->colors the colours chosen for all of them together; the pictures are read for it
 * one at a time. `results[i]` (an array of `count`) gets picture i's texture, messages, notes
 * and status as paltex_result does; a picture that cannot be read is left out of the palette
 * and refused in its own result. When the pictures have more than 256 colours together and no
 * options->colors was given, every result is refused with the lines paltex prints once.
 * options->palette, keep_palette and the options they need are refused as bad options, as
 * the command line refuses them with --shared. PALTEX_OK when every picture was converted,
 * else PALTEX_ERROR_REFUSED, PALTEX_ERROR_BAD_OPTIONS or PALTEX_ERROR_NO_MEMORY. Free each
 * result with paltex_result_free, whatever the code (but PALTEX_ERROR_NULL). */
PALTEX_API paltex_error paltex_convert_shared(const uint8_t* const* pictures, const size_t* sizes,
                                              const char* const* names, size_t count,
                                              const paltex_options* options, paltex_result* results);

/* Converts every frame of the picture file held in `picture` (`size` bytes) as paltex --frames
 * converts them, into *results, an array of *count results (frame k's in (*results)[k]): a
 * GIF's frames composed on the screen as a viewer shows them, any other picture as its one
 * frame. Every frame has one palette: the GIF's own with options->keep_palette (one colour table
 * and transparent entry for every frame, else refused), options->palette's, or else the one built
 * over every frame (with options->colors, reduced for them all together), as paltex_convert_shared
 * makes it for pictures. Each result holds that frame's texture, the lines paltex --frames
 * prints of it without the "NAME[k]: " in front of each (the messages name the frame as NAME[k],
 * NAME options->name or "picture"), its notes and status; "Force Palette mode activated" is the
 * first frame's first line, as paltex prints it once. Every frame read is converted, one refused
 * or not (paltex writes no texture once one is refused); a frame that cannot be read is the last
 * result, refused with the reason. Options refused before any frame is read, and frames with more
 * than 256 colours together and no options->colors, give one result holding the lines paltex
 * prints of the run. options->pinned leads that one palette, as --pin does with --frames;
 * options->sort and update_palette are refused as bad options, as the command line refuses them
 * with --frames. PALTEX_OK when every frame was converted, else
 * PALTEX_ERROR_REFUSED, PALTEX_ERROR_BAD_OPTIONS or PALTEX_ERROR_NO_MEMORY (no results then).
 * Free the results with paltex_results_free, whatever the code (but PALTEX_ERROR_NULL). */
PALTEX_API paltex_error paltex_convert_frames(const uint8_t* picture, size_t size, const paltex_options* options,
                                              paltex_result** results, size_t* count);
/* Frees each of the `count` results and the array itself, as paltex_convert_frames gives them. */
PALTEX_API void paltex_results_free(paltex_result* results, size_t count);

/* Converts `width` x `height` RGBA pixels held in memory (4 bytes each: red, green, blue, alpha;
 * alpha below 128 transparent), top row first, each row `stride` bytes after the one above it
 * (at least 4 * width; the bytes past a row's end are not read), as paltex converts a 32-bit TGA
 * of the same pixels: the same options, texture, messages, notes and status. A width or height
 * of 0, a stride shorter than a row, or rows that would reach past the end of memory give
 * PALTEX_ERROR_BAD_OPTIONS (status 2, the reason in notes, nothing read); a picture larger than
 * paltex converts is refused as paltex refuses a PNG of its size. Free the result with
 * paltex_result_free, whatever the code (but PALTEX_ERROR_NULL). */
PALTEX_API paltex_error paltex_convert_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride,
                                            const paltex_options* options, paltex_result* result);

/* Converts an indexed picture held in memory as paltex --keep-palette converts an indexed
 * file of it: `width` x `height` indices, a byte each, rows `stride` bytes apart (at least
 * width), and its palette of `entries` entries (1 to 256) at `palette`, 4 bytes each (red,
 * green, blue, alpha; alpha below 128 a transparent entry). The texture keeps the palette and
 * the indices; options.keep_palette is taken as set, and the options it refuses (colors, dither,
 * palette) are refused as the command line refuses them with --keep-palette. An index past
 * the palette refuses the picture. Sizes as paltex_convert_rgba's. */
PALTEX_API paltex_error paltex_convert_indexed(const uint8_t* indices, uint32_t width, uint32_t height, size_t stride,
                                               const uint8_t* palette, size_t entries, const paltex_options* options,
                                               paltex_result* result);

typedef struct paltex_image {
    uint32_t width;
    uint32_t height;
    uint8_t* rgba;   /* width * height pixels, top row first, 4 bytes each: red, green, blue, alpha */
    char* message;   /* the line that says why it was refused; NULL on success */
    int reason;      /* a paltex_reason: why it was refused, PALTEX_REASON_NONE on success */
} paltex_image;

/* The pixels paltex converts for the picture file held in `picture` (`size` bytes): a PNG, a GIF
 * (its first frame on its screen) or a TGA read by the readers paltex_convert reads it with,
 * into `image`; or, with PALTEX_ERROR_REFUSED, the words paltex prints when it refuses the file,
 * in the image's message. `name` names the picture in the message (NULL: "picture"). Free with
 * paltex_image_free. */
PALTEX_API paltex_error paltex_read_picture(const uint8_t* picture, size_t size, const char* name, paltex_image* image);

/* Renders the texture file held in `texture` as tpl2png shows it: each entry widened to 8 bits
 * a channel, index 0 fully transparent when the texture's transparency flag is set. `name` names
 * the texture in the message (NULL: "texture.TPL"). Free with paltex_image_free. */
PALTEX_API paltex_error paltex_render(const uint8_t* texture, size_t size, const char* name, paltex_image* image);
PALTEX_API void paltex_image_free(paltex_image* image);

typedef struct paltex_file {
    uint8_t* bytes;  /* the file's bytes; NULL unless the call gave PALTEX_OK */
    size_t size;
    char* message;   /* the line that says why it was refused; NULL on success */
    int reason;      /* a paltex_reason: why it was refused, PALTEX_REASON_NONE on success */
} paltex_file;

/* The PNG tpl2png writes of the texture file held in `texture`, byte for byte (its Software
 * text and digest chunk included): indexed, the texture's own indices and palette, or with
 * `rgba` set the RGBA picture tpl2png --rgba writes; each pixel enlarged to scale x scale as
 * by --scale (1 to 64). `name` names the texture in the message (NULL: "texture.TPL"). A scale
 * out of its range gives PALTEX_ERROR_BAD_OPTIONS, with the reason in the message and nothing
 * read. Free with paltex_file_free. */
PALTEX_API paltex_error paltex_preview(const uint8_t* texture, size_t size, const char* name, int rgba,
                                       uint32_t scale, paltex_file* file);

/* The palette file tpl2png --palette writes of the texture, byte for byte, in the format
 * `kind` names as the extension of that file's name does, with or without its dot, in any
 * letter case: "png" (the swatch), "gpl", "pal", "act", "hex" or "ase". `title` names the
 * palette in the formats that hold a name, as tpl2png takes the palette file's name without
 * its folder and extension (NULL: "palette"). Another kind gives PALTEX_ERROR_BAD_OPTIONS,
 * the kinds it takes in the message. Free with paltex_file_free. */
PALTEX_API paltex_error paltex_palette_file(const uint8_t* texture, size_t size, const char* name, const char* kind,
                                            const char* title, paltex_file* file);
PALTEX_API void paltex_file_free(paltex_file* file);

/* What `tpl2png --info --json` prints of the texture file: one JSON object and a newline, into
 * *json; or the reason it was refused, into *message (the other is NULL). Free both with
 * paltex_free. A texture it refuses is one paltex_render refuses too, whose image's reason
 * says why as a number. */
PALTEX_API paltex_error paltex_describe(const uint8_t* texture, size_t size, const char* name, char** json,
                                        char** message);
PALTEX_API void paltex_free(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* PALTEX_H */
