#!/usr/bin/env python3
# SortZipDirectory.py ARCHIVE: rewrites the central directory of a zip
# archive (no comment, no zip64) with its records in byte order of their
# names; the members' data stay where they are. The engine's archive reader
# adds each directory's entries without searching when they come in order.
import struct
import sys

path = sys.argv[1]
with open(path, 'rb') as f:
    data = bytearray(f.read())
end = len(data) - 22
if end < 0 or data[end:end + 4] != b'PK\x05\x06':
    sys.exit('%s: no end record where expected (a comment or zip64?)' % path)
count, size, offset = struct.unpack_from('<HII', data, end + 10)
records = []
at = offset
for _ in range(count):
    if data[at:at + 4] != b'PK\x01\x02':
        sys.exit('%s: bad central directory record at %d' % (path, at))
    name_len, extra_len, comment_len = struct.unpack_from('<HHH', data, at + 28)
    length = 46 + name_len + extra_len + comment_len
    records.append((bytes(data[at + 46:at + 46 + name_len]), bytes(data[at:at + length])))
    at += length
if at != offset + size:
    sys.exit('%s: central directory size mismatch' % path)
records.sort(key=lambda r: r[0])
data[offset:offset + size] = b''.join(r[1] for r in records)
with open(path, 'wb') as f:
    f.write(data)
