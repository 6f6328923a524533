"""Binary property lists laid out by hand, as the benchmarks build theirs."""
import struct


def binary_list(objects, offset_size=None):
    """Header, `objects` (each its bytes, references of one byte, the first the
    root), offset table and trailer. Offsets of `offset_size` bytes, else of one
    where the table starts below 256 and of four beyond."""
    out = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(out))
        out += obj
    table = len(out)
    size = offset_size or (1 if table < 256 else 4)
    for offset in offsets:
        out += offset.to_bytes(size, "big")
    out += b"\0" * 6 + bytes([size, 1]) + struct.pack(">QQQ", len(objects), 0, table)
    return bytes(out)
