#!/usr/bin/env python3
# Asks the kernel to load a position-independent executable at a 2 MiB
# boundary: sets the alignment of its first loadable segment (file offset
# and address 0, so any power of two is consistent with it) to 2 MiB.
# The kernel aligns the load address to the largest segment alignment and
# still picks it at random. With the image's start at a boundary, the
# start-up code and read-only data (its first 2 MiB) and the writable
# segment (which the link script starts on a boundary) each need one page
# table, and every page table costs start-up a fault and its set-up.
# Linking with a 2 MiB page size would instead pad the file to 2 MiB
# between segments.
#
#   loadalign.py EXECUTABLE
import struct
import sys

PT_LOAD = 1
ALIGN = 0x200000


def main():
    path = sys.argv[1]
    with open(path, 'r+b') as f:
        header = f.read(64)
        if header[:4] != b'\x7fELF' or header[4] != 2 or header[5] != 1:
            sys.exit('%s: not a 64-bit little-endian ELF file' % path)
        phoff, = struct.unpack_from('<Q', header, 0x20)
        phentsize, phnum = struct.unpack_from('<HH', header, 0x36)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            ptype, _, offset, vaddr = struct.unpack('<IIQQ', f.read(24))
            if ptype != PT_LOAD:
                continue
            if offset != 0 or vaddr != 0:
                sys.exit('%s: the first loadable segment does not start the file' % path)
            f.seek(phoff + i * phentsize + 48)
            f.write(struct.pack('<Q', ALIGN))
            return
        sys.exit('%s: no loadable segment' % path)


if __name__ == '__main__':
    main()
