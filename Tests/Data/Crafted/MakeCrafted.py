#!/usr/bin/python3
"""Rebuilds the crafted files in this folder: the smallest inputs that showed
a fault in the readers, each made byte by byte (the JPEGs start from a tiny
grey image written by Pillow). Run from anywhere: python3 MakeCrafted.py

jpeg-undefined-huffman-table.jpg   its scan decodes with Huffman tables 2,
                                   which no DHT segment defines
jpeg-huffman-table-2.jpg           the same image with its tables defined as
                                   2: a valid file
gif-huge-canvas.gif                one texel coded on a 47656 x 3026 canvas
gif-small-canvas.gif               one texel coded on a 64 x 64 canvas
etc1s-2gib.ktx2                    a 65536 x 65536 BASISU_ETC1S image (2 GiB
                                   of ETC1 blocks) in 9-byte slices, the
                                   fewest bytes that can code that many blocks
etc1s-slices-too-short.ktx2        the same with 8-byte slices
etc1s-64mib.kel                    a 16384 x 8192 BASISU_ETC1S image in the
                                   version-3 container, 9-byte slices
hdr-run-length.hdr                 a 16 x 2 Radiance image in run-length
                                   scanlines, with runs and copied bytes
hdr-cut-inside-scanline.hdr        an 8 x 1 Radiance image whose file ends
                                   after the scanline's start: the decoder
                                   read zeros there for ever
hdr-flat-cut.hdr                   a 4 x 2 Radiance image of flat texels
                                   whose last texel is cut: the decoder read
                                   past the end of its input
pic-mixed-rgba.pic                 a 200 x 2 Softimage PIC image: mixed
                                   run-length RGB and pure run-length alpha
pic-mixed-cut.pic                  a 200 x 3 mixed run-length RGB image cut
                                   inside its second row: the decoder freed
                                   its image when the data ran out, then
                                   converted the null image to RGB
pic-uncompressed-cut.pic           a 4 x 4 uncompressed RGB image cut after
                                   its first texel byte (109 bytes)
pic-huge.pic                       252 bytes claiming 17999 x 21069 texels in
                                   mixed run-length RGB, 24 rows of runs
pic-no-channel.pic                 65535 x 8191 texels from a packet that
                                   names no channel, so reads no bytes
bmp-palette-in-header.bmp          a 5 x 3 1-bit palette BMP whose texel data
                                   offset is 0: the decoder reads no palette
                                   entries and looks texels up in its
                                   uncleared table
bmp-index-past-palette.bmp         a 3 x 2 8-bit BMP with 2 palette entries
                                   and a texel naming entry 5
bmp-palette-4bit.bmp               a 3 x 2 4-bit BMP with 3 palette entries,
                                   every texel naming one of them: valid
"""
import io
import os
import struct

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes(data))


# ---- JPEG --------------------------------------------------------------------

def jpeg_segments(data):
    """(marker, offset of the length field, length) of every segment up to
    the first scan's data."""
    at = 2
    while at + 4 <= len(data):
        assert data[at] == 0xFF
        marker = data[at + 1]
        length = struct.unpack_from(">H", data, at + 2)[0]
        yield marker, at + 2, length
        if marker == 0xDA:
            return
        at += 2 + length


def make_jpegs():
    buffer = io.BytesIO()
    Image.new("L", (8, 8), 128).save(buffer, "JPEG", quality=90)
    plain = bytearray(buffer.getvalue())
    undefined = bytearray(plain)
    both = bytearray(plain)
    for marker, at, length in jpeg_segments(plain):
        if marker == 0xDA:
            # Ns, then (component, DC table << 4 | AC table) per component.
            for i in range(plain[at + 2]):
                undefined[at + 4 + 2 * i] = 0x22
                both[at + 4 + 2 * i] = 0x22
        elif marker == 0xC4:
            table = at + 2
            while table < at + length:
                both[table] = (plain[table] & 0xF0) | 2
                table += 17 + sum(plain[table + 1:table + 17])
    write("jpeg-undefined-huffman-table.jpg", undefined)
    write("jpeg-huffman-table-2.jpg", both)


# ---- GIF ---------------------------------------------------------------------

def gif(width, height):
    """One black texel at the top left of a width x height canvas: a local
    two-colour table and the LZW codes clear, 0, end in 3 bits each."""
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, 0, 0, 0)
    data += b"\x2C" + struct.pack("<HHHHB", 0, 0, 1, 1, 0x80) + b"\x00\x00\x00\xFF\xFF\xFF"
    data += b"\x02" + b"\x02\x44\x01" + b"\x00" + b"\x3B"
    return data


# ---- BASISU_ETC1S --------------------------------------------------------------

def etc1s_global_data(slice_length):
    """BasisLZ global data for one image of one colour slice, with a byte each
    of endpoints, selectors (the two reserved bits clear) and tables."""
    head = struct.pack("<HHIIII", 1, 1, 1, 1, 1, 0)
    image = struct.pack("<IIIII", 0, 0, slice_length, 0, 0)
    return head + image + b"\x11\x24\x33"


def etc1s_ktx2(width, height, slice_length):
    dfd_offset = 80 + 24
    # Total size, then one block: vendor and type 0, version 2 and block size
    # 40, colour model ETC1S (163), primaries BT.709, transfer sRGB, 4x4x1
    # texel blocks, no bytes per plane (supercompressed), one sample.
    dfd = struct.pack("<IIIBBBBBBBB8B", 44, 0, 2 | 40 << 16, 163, 1, 2, 0, 3, 3, 0, 0, *([0] * 8))
    dfd += struct.pack("<IIII", 0x3F << 24, 0, 0, 0xFFFFFFFF)
    assert len(dfd) == 44
    kvd_offset = dfd_offset + len(dfd)
    sgd_offset = (kvd_offset + 7) // 8 * 8
    global_data = etc1s_global_data(slice_length)
    level_offset = sgd_offset + len(global_data)
    header = bytes([0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A])
    header += struct.pack("<IIIIIIIIIIIIIQQ", 0, 1, width, height, 0, 0, 1, 1, 1, dfd_offset, len(dfd),
                          kvd_offset, 0, sgd_offset, len(global_data))
    index = struct.pack("<QQQ", level_offset, slice_length, 0)
    data = header + index + dfd + bytes(sgd_offset - kvd_offset) + global_data
    return data + bytes(range(1, slice_length + 1))


def etc1s_kel(width, height, slice_length):
    global_data = etc1s_global_data(slice_length)
    block = struct.pack("<III", 0x034C454B, 7, len(global_data)) + global_data
    # Version, flags, pixel format BASISU_ETC1S (51), linear, unsigned byte
    # norm, height, width, depth, members, faces, MIP levels, meta data.
    header = struct.pack("<IIQIIIIIIIII", 0x034C454B, 0, 51, 0, 0, height, width, 1, 1, 1, 1, len(block))
    return header + block + bytes(range(1, slice_length + 1))


# ---- Radiance HDR --------------------------------------------------------------

HDR_HEADER = b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"


def hdr_run_length_row(components):
    """One run-length scanline: 2, 2, the width big-endian, then each of the
    four components as (count, bytes) packets: a count above 128 repeats one
    byte count - 128 times, a smaller one is followed by that many bytes."""
    width = len(components[0])
    row = bytes([2, 2, width >> 8, width & 0xFF])
    for values in components:
        at = 0
        while at < len(values):
            run = 1
            while at + run < len(values) and values[at + run] == values[at] and run < 127:
                run += 1
            if run >= 3:
                row += bytes([128 + run, values[at]])
                at += run
            else:
                end = at
                while end < len(values) and end - at < 128 and \
                        not (end + 2 < len(values) and values[end] == values[end + 1] == values[end + 2]):
                    end += 1
                row += bytes([end - at]) + bytes(values[at:end])
                at = end
    return row


def hdr_run_length():
    """16 x 2 grey texels, a mantissa m with exponent 129 giving m / 128:
    the first row 1.0 throughout, the second 0.25, 0.5, 0.75, 1.0 repeated."""
    rows = [[[128] * 16, [128] * 16, [128] * 16, [129] * 16]]
    quarters = [(i % 4 + 1) * 32 for i in range(16)]
    rows.append([quarters, quarters, quarters, [129] * 16])
    return HDR_HEADER + b"-Y 2 +X 16\n" + b"".join(hdr_run_length_row(r) for r in rows)


# ---- Softimage PIC --------------------------------------------------------------

PIC_RED, PIC_GREEN, PIC_BLUE, PIC_ALPHA = 0x80, 0x40, 0x20, 0x10
PIC_UNCOMPRESSED, PIC_PURE, PIC_MIXED = 0, 1, 2


def pic(width, height, packets, rows):
    """A 104-byte big-endian header (signature, version 3.71, comment,
    "PICT", width, height, ratio 1.0, both fields, padding), the chain of
    (coding, channel mask) packets, then row by row each packet's channels.
    rows[y][x] is an (r, g, b, a) texel. Runs of two or more equal texels are
    coded as runs, the texels between them copied."""
    data = struct.pack(">If80s4sHHfHH", 0x5380F634, 3.71, b"", b"PICT", width, height, 1.0, 3, 0)
    for i, (coding, mask) in enumerate(packets):
        data += bytes([1 if i + 1 < len(packets) else 0, 8, coding, mask])
    for row in rows:
        for coding, mask in packets:
            values = [bytes(t[c] for c in range(4) if mask & (0x80 >> c)) for t in row]

            def run_at(x, longest):
                run = 1
                while run < longest and x + run < width and values[x + run] == values[x]:
                    run += 1
                return run

            x = 0
            while x < width:
                if coding == PIC_UNCOMPRESSED:
                    data += values[x]
                    x += 1
                elif coding == PIC_PURE:
                    run = run_at(x, 255)
                    data += bytes([run]) + values[x]
                    x += run
                else:
                    run = run_at(x, 65535)
                    if run > 128:
                        data += bytes([128]) + struct.pack(">H", run) + values[x]
                    elif run >= 2:
                        data += bytes([127 + run]) + values[x]
                    else:
                        run = 1
                        while run < 128 and x + run < width and run_at(x + run, 2) < 2:
                            run += 1
                        data += bytes([run - 1]) + b"".join(values[x:x + run])
                    x += run
    return data


def pic_rows(width, height):
    """A run of 150 texels (long-form in mixed coding), then runs of three
    between stretches of changing texels; alpha counts along the row."""
    def texel(x, y):
        if x < 150:
            return (40 * y + 1, 40 * y + 11, 40 * y + 21, 255)
        if (x // 3) % 2 == 0:
            return (100 + x // 3, 120 + x // 3, 140 + x // 3, x // 40 * 50)
        return ((x * 29 + y * 7) & 255, (x * 29 + y * 7 + 13) & 255, (x * 29 + y * 7 + 26) & 255, x // 40 * 50)
    return [[texel(x, y) for x in range(width)] for y in range(height)]


def pic_with_size(data, width, height):
    return data[:92] + struct.pack(">HH", width, height) + data[96:]


def pic_huge():
    """Rows of one long run each (128, the count, r, g, b): 24 of them fill
    252 bytes, where 21069 rows need 6 bytes each."""
    data = pic_with_size(pic(1, 1, [(PIC_MIXED, PIC_RED | PIC_GREEN | PIC_BLUE)], [[(0, 0, 0, 0)]])[:108],
                         17999, 21069)
    data += (bytes([128]) + struct.pack(">H", 17999) + bytes([10, 20, 30])) * 24
    assert len(data) == 252
    return data


# ---- BMP ---------------------------------------------------------------------

def palette_bmp(bits, width, rows, entries, data_offset=None):
    """A BMP with a 40-byte information header and a palette (entry i is the
    colour 10i + 1, 10i + 2, 10i + 3); rows of texel indices top down."""
    row_bytes = (width * bits + 7) // 8
    padded = (row_bytes + 3) // 4 * 4
    offset = 14 + 40 + 4 * entries
    data = bytearray()
    for row in reversed(rows):
        packed = bytearray(padded)
        for x, index in enumerate(row):
            packed[x * bits // 8] |= index << (8 - bits - x * bits % 8)
        data += packed
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset if data_offset is None else data_offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, len(rows), 1, bits, 0, len(data), 2835, 2835, entries, 0)
    palette = b"".join(bytes([10 * i + 3, 10 * i + 2, 10 * i + 1, 0]) for i in range(entries))
    return header + info + palette + bytes(data)

if __name__ == "__main__":
    make_jpegs()
    write("gif-huge-canvas.gif", gif(47656, 3026))
    write("gif-small-canvas.gif", gif(64, 64))
    write("etc1s-2gib.ktx2", etc1s_ktx2(65536, 65536, 9))
    write("etc1s-slices-too-short.ktx2", etc1s_ktx2(65536, 65536, 8))
    write("etc1s-64mib.kel", etc1s_kel(16384, 8192, 9))
    write("hdr-run-length.hdr", hdr_run_length())
    write("hdr-cut-inside-scanline.hdr", HDR_HEADER + b"-Y 1 +X 8\n" + bytes([2, 2, 0, 8]))
    write("hdr-flat-cut.hdr", HDR_HEADER + b"-Y 2 +X 4\n" + bytes([128, 64, 32, 129] * 8)[:-3])
    RGB = PIC_RED | PIC_GREEN | PIC_BLUE
    write("pic-mixed-rgba.pic", pic(200, 2, [(PIC_MIXED, RGB), (PIC_PURE, PIC_ALPHA)], pic_rows(200, 2)))
    mixed = pic(200, 3, [(PIC_MIXED, RGB)], pic_rows(200, 3))
    write("pic-mixed-cut.pic", mixed[:len(mixed) * 1 // 2])
    write("pic-uncompressed-cut.pic", pic(4, 4, [(PIC_UNCOMPRESSED, RGB)], pic_rows(4, 4))[:109])
    write("pic-huge.pic", pic_huge())
    write("pic-no-channel.pic", pic_with_size(pic(1, 1, [(PIC_UNCOMPRESSED, 0)], [[(0, 0, 0, 0)]]), 65535, 8191)
          + b"\0")
    write("bmp-palette-in-header.bmp", palette_bmp(1, 5, [[0, 1, 1, 0, 1], [1, 0, 1, 1, 0], [0, 0, 1, 1, 1]], 2, 0))
    write("bmp-index-past-palette.bmp", palette_bmp(8, 3, [[0, 1, 1], [1, 5, 0]], 2))
    write("bmp-palette-4bit.bmp", palette_bmp(4, 3, [[0, 1, 2], [2, 2, 1]], 3))
