#!/usr/bin/env python3
"""Builds a minimal 64-bit Windows executable (PE32+) whose resource
section holds the images of an .ico file as RT_ICON resources (ids 1..n)
and one RT_GROUP_ICON named by the second argument listing them.

    makepe.py icons.ico GROUPNAME out.exe
"""
import struct
import sys


def ico_images(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert reserved == 0 and kind == 1
    images = []
    for i in range(count):
        w, h, colours, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append(((w, h, colours, planes, bpp), data[offset:offset + size]))
    return images


def build(ico, group, out):
    images = ico_images(ico)
    rva_base, raw_base = 0x1000, 0x200
    # Directory tree: root (2 types) -> icon ids / group name -> language -> data entry.
    n = len(images)

    def directory(named, ids):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, named, ids)

    root = 0
    icon_dir = root + 16 + 2 * 8
    group_dir = icon_dir + 16 + n * 8
    lang_dirs = group_dir + 16 + 8
    data_entries = lang_dirs + (n + 1) * (16 + 8)
    name_off = data_entries + (n + 1) * 16
    name = group.encode("utf-16-le")
    blobs_off = (name_off + 2 + len(name) + 7) & ~7
    blob = b""
    offsets = []
    for _, bits in images:
        offsets.append(blobs_off + len(blob))
        blob += bits + b"\0" * ((-len(bits)) % 8)
    grp = struct.pack("<HHH", 0, 1, n)
    for i, ((w, h, colours, planes, bpp), bits) in enumerate(images):
        grp += struct.pack("<BBBBHHIH", w, h, colours, 0, planes, bpp, len(bits), i + 1)
    offsets.append(blobs_off + len(blob))
    blob += grp

    rsrc = directory(0, 2)
    rsrc += struct.pack("<II", 3, 0x80000000 | icon_dir)
    rsrc += struct.pack("<II", 14, 0x80000000 | group_dir)
    rsrc += directory(0, n)
    for i in range(n):
        rsrc += struct.pack("<II", i + 1, 0x80000000 | (lang_dirs + i * 24))
    rsrc += directory(1, 0)
    rsrc += struct.pack("<II", 0x80000000 | name_off, 0x80000000 | (lang_dirs + n * 24))
    for i in range(n + 1):
        rsrc += directory(0, 1) + struct.pack("<II", 0x409, data_entries + i * 16)
    sizes = [len(bits) for _, bits in images] + [len(grp)]
    for i in range(n + 1):
        rsrc += struct.pack("<IIII", rva_base + offsets[i], sizes[i], 0, 0)
    rsrc += struct.pack("<H", len(group)) + name
    rsrc += b"\0" * (blobs_off - len(rsrc)) + blob
    rsrc += b"\0" * ((-len(rsrc)) % 0x200)

    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 0xF0, 0x22)
    opt = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0, 0, len(rsrc), 0, 0, 0x140000000,
                      0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, rva_base + len(rsrc), raw_base, 0, 2, 0x8160,
                      0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    dirs = [(0, 0)] * 16
    dirs[2] = (rva_base, len(rsrc))
    opt += b"".join(struct.pack("<II", *d) for d in dirs)
    assert len(opt) == 0xF0
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), rva_base, len(rsrc), raw_base, 0, 0, 0, 0, 0x40000040)
    head = dos + coff + opt + section
    head += b"\0" * (raw_base - len(head))
    with open(out, "wb") as f:
        f.write(head + rsrc)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        build(f.read(), sys.argv[2], sys.argv[3])
