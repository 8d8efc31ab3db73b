// The calls of the paltex package (web/paltex.js in the source tree).

/** The options of the command line, in camelCase; each one left out is the command line's default. */
export interface ConvertOptions {
  /** --colors: 2 to 256. */
  colors?: number;
  /** --dither: true or 'diffusion', 'ordered', or false. */
  dither?: boolean | 'diffusion' | 'ordered';
  /** -fp: the bytes of a texture or palette file. */
  palette?: Uint8Array;
  /** The palette file's name, in messages. */
  paletteName?: string;
  /** --exact. */
  exact?: boolean;
  /** --bits: 2, 4 or 8. */
  bits?: number;
  /** --transparent: 'RRGGBB', '#RRGGBB' or 0xRRGGBB. */
  transparent?: string | number;
  /** -q. */
  quiet?: boolean;
  /** The picture's name, in messages (and the texture's kind of file: .png, .tga, .gif). */
  name?: string;
  /** --keep-palette. */
  keepPalette?: boolean;
  /** --zero-transparent. */
  zeroTransparent?: boolean;
  /** --trim-palette. */
  trimPalette?: boolean;
  /** --alpha-threshold: 1 to 255. */
  alphaThreshold?: number;
  /** --dither-alpha. */
  ditherAlpha?: boolean;
  /** --pin: '#RRGGBB,#RRGGBB,...', or an array of '#RRGGBB' or 0xRRGGBB. */
  pin?: string | (string | number)[];
  /** --sort. */
  sort?: 'appearance' | 'luma' | 'hue' | 'word';
  /** --update-palette: with palette, that palette updated for the picture. */
  updatePalette?: boolean;
}

/** What paltex writes, prints and returns for the picture. */
export interface Conversion {
  /** The texture file's bytes; null when the picture is refused. */
  texture: Uint8Array | null;
  /** paltex's standard output. */
  messages: string;
  /** paltex's standard error. */
  notes: string;
  /** paltex's exit status: 0, 1 for a refused picture, 2 for options it refuses. */
  status: number;
  /** Why it was refused, by the core's name for it ('too_many_colors', 'truncated', 'bad_options', ...;
   * the C library's paltex_reason in lower case without PALTEX_REASON_); 'none' when converted. */
  reason: string;
}

/** RGBA pixels, 4 bytes each, top row first. */
export interface Pixels {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** Converts a picture file's bytes as paltex converts the file. */
export function convert(bytes: Uint8Array | ArrayBuffer | ArrayBufferView | number[], options?: ConvertOptions): Promise<Conversion>;
/** Converts several picture files with one palette, as paltex --shared converts them: a conversion a picture, in their order. */
export function convertShared(pictures: { bytes: Uint8Array | ArrayBuffer | ArrayBufferView | number[]; name?: string }[], options?: ConvertOptions): Promise<Conversion[]>;
/** The texture as tpl2png shows it; rejects with tpl2png's message for a texture it refuses, the
 * Error's `reason` naming why as a Conversion's does (so do describe, preview and paletteFile). */
export function render(texture: Uint8Array | number[], name?: string): Promise<Pixels>;
/** What `tpl2png --info --json` prints of the texture: the JSON line, newline included. */
export function describe(texture: Uint8Array | number[], name?: string): Promise<string>;
/** The pixels paltex converts for a picture file. */
export function readPicture(bytes: Uint8Array | number[], name?: string): Promise<Pixels>;
/** The PNG tpl2png writes of the texture, its bytes: indexed, or as --rgba; each pixel scale x scale (1 to 64). */
export function preview(texture: Uint8Array | number[], options?: { rgba?: boolean; scale?: number }, name?: string): Promise<Uint8Array>;
/** The palette file tpl2png --palette writes of the texture, its bytes, of the kind a file name's extension says
 * ('png', 'gpl', 'pal', 'act', 'hex', 'ase'); `title` names the palette where the kind holds a name. */
export function paletteFile(texture: Uint8Array | number[], kind: string, title?: string, name?: string): Promise<Uint8Array>;
/** A PNG of RGBA pixels, by paltex's own encoder. */
export function encodePng(pixels: Pixels): Promise<Uint8Array>;
/** paltex's limits for a picture. */
export const limits: { maxSide: number; maxPixels: number };
