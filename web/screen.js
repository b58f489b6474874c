// Drawing ZX81 character codes as the ZX81 draws them: 8 by 8 pixels each,
// from the ROM's own bitmaps when the user has given the ROM, else from a
// stand-in drawn for this page in the ZX81's manner.  Codes 0x80 and up are the
// inverse of the code 0x80 below.

// The 64 bitmaps (8 bytes each, top row first, bit 7 the left pixel).
export function romFont(rom) {
    return rom.slice(0x1E00, 0x1E00 + 64 * 8);
}

// The stand-in's characters, codes 11 ("") to 63 (Z), drawn for this page
// in the ZX81's manner (strokes one pixel wide on an 8 by 8 grid, the top
// row and the left column blank): eight rows each, top row first, as hex.
const kDrawn = [
    '0024240000000000', '001C227820207E00', '00103E5038147C10', '0000100000100000', '003C420408000800', '0008101010100800',
    '0020101010102000', '0000100804081000', '0000040810080400', '0000007C007C0000', '000010107C101000', '000000007C000000',
    '000028107C102800', '0000020408102000', '0000080000080810', '0000000000080810', '0000000000181800', '003C464A52623C00',
    '0018280808083E00', '003C42023C407E00', '003C420C02423C00', '00081828487E0800', '007E407C02423C00', '003C407C42423C00',
    '007E020408101000', '003C423C42423C00', '003C42423E023C00', '003C42427E424200', '007C427C42427C00', '003C424040423C00',
    '0078444242447800', '007E407C40407E00', '007E407C40404000', '003C42404E423C00', '0042427E42424200', '003E080808083E00',
    '0002020242423C00', '0044487048444200', '0040404040407E00', '0042665A42424200', '004262524A464200', '003C424242423C00',
    '007C42427C404000', '003C4242524A3C00', '007C42427C444200', '003C403C02423C00', '007C101010101000', '0042424242423C00',
    '0042424242241800', '00424242425A2400', '0042241818244200', '0044281010101000', '007E040810207E00',
];

// The stand-in font: the space, the block graphics and greys drawn as their
// pixels, the rest from kDrawn.
export function standInFont() {
    const font = new Uint8Array(64 * 8);
    for (let code = 0; code < 64; ++code) {
        const row = (y) => code * 8 + y;
        if (code >= 1 && code <= 7) {
            // Quarter blocks: bit 0 top left, bit 1 top right, bit 2 bottom left.
            for (let y = 0; y < 8; ++y) {
                const top = y < 4;
                font[row(y)] = (top && (code & 1) ? 0xF0 : 0) | (top && (code & 2) ? 0x0F : 0) |
                               (!top && (code & 4) ? 0xF0 : 0);
            }
        } else if (code >= 8 && code <= 10) {
            // Greys: a checkerboard over the whole, the lower or the upper half.
            for (let y = 0; y < 8; ++y) {
                const shaded = code === 8 || (code === 9 ? y >= 4 : y < 4);
                font[row(y)] = shaded ? (y % 2 ? 0x55 : 0xAA) : 0;
            }
        } else if (code >= 11) {
            for (let y = 0; y < 8; ++y) font[row(y)] = parseInt(kDrawn[code - 11].substr(y * 2, 2), 16);
        }
    }
    return font;
}

// Draws rows of 32 codes (codes.length / 32 of them) onto the canvas, which
// is made as tall as they need (at least minRows rows); black on white.
export function drawCodes(canvas, codes, font, minRows = 24) {
    const rows = Math.max(minRows, Math.ceil(codes.length / 32));
    if (canvas.width !== 256) canvas.width = 256;
    if (canvas.height !== rows * 8) canvas.height = rows * 8;
    const ctx = canvas.getContext('2d');
    const picture = ctx.createImageData(256, rows * 8);
    const pixels = new Uint32Array(picture.data.buffer);
    pixels.fill(0xFFFFFFFF);
    for (let i = 0; i < codes.length; ++i) {
        const code = codes[i];
        const inverse = code & 0x80 ? 0xFF : 0;
        const bitmap = (code & 0x3F) * 8;
        if ((code & 0x7F) >= 0x40) continue;  // no character: left blank
        const x0 = (i % 32) * 8, y0 = Math.floor(i / 32) * 8;
        for (let y = 0; y < 8; ++y) {
            const bits = font[bitmap + y] ^ inverse;
            if (!bits) continue;
            const at = (y0 + y) * 256 + x0;
            for (let x = 0; x < 8; ++x) if (bits & (0x80 >> x)) pixels[at + x] = 0xFF000000;
        }
    }
    ctx.putImageData(picture, 0, 0);
}

// Draws a picture the ZX81's video made: width by height pixels, one byte
// each, a grey level (black ink, white paper, grey where a frame had no
// picture).
export function drawPicture(canvas, pixels, width, height) {
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const ctx = canvas.getContext('2d');
    const picture = ctx.createImageData(width, height);
    const rgba = new Uint32Array(picture.data.buffer);
    for (let i = 0; i < width * height; ++i) rgba[i] = (0xFF000000 | pixels[i] << 16 | pixels[i] << 8 | pixels[i]) >>> 0;
    ctx.putImageData(picture, 0, 0);
}

// One code as a small canvas, for the palette's buttons.
export function codeCanvas(code, font, scale = 2) {
    const canvas = document.createElement('canvas');
    canvas.width = 8;
    canvas.height = 8;
    canvas.style.width = canvas.style.height = `${8 * scale}px`;
    const ctx = canvas.getContext('2d');
    const picture = ctx.createImageData(8, 8);
    const pixels = new Uint32Array(picture.data.buffer);
    for (let y = 0; y < 8; ++y) {
        const bits = font[(code & 0x3F) * 8 + y] ^ (code & 0x80 ? 0xFF : 0);
        for (let x = 0; x < 8; ++x) pixels[y * 8 + x] = bits & (0x80 >> x) ? 0xFF000000 : 0xFFFFFFFF;
    }
    ctx.putImageData(picture, 0, 0);
    return canvas;
}
