"""tovra: the TOVRA LZSS stream format for Python, over libtovra.

The stream format is described in doc/format.md of tovra's sources. Levels
0 to 3 give the program's exact streams; tovra.OPTIMAL gives the smallest
stream there is for the data.

    import tovra

    packed = tovra.compress(b"data " * 1000, level=2)
    assert tovra.decompress(packed) == b"data " * 1000
    assert 2 in tovra.stream_levels(packed)

    with tovra.open("notes.tov", "wb") as f:
        f.write(b"a line\\n")
    with tovra.open("notes.tov", "rb") as f:
        for line in f:
            print(line)

    tovra.compress_file("notes.txt", "notes.tov", level=tovra.OPTIMAL)

    d = tovra.Decompressor()              # a stream in pieces, as bz2's
    data = d.decompress(piece, max_length=1 << 20)

tovra.Compressor makes a stream from pieces the same way.

Failures of the format are tovra.TovraError, whose status is the
library's name for them ("TOVRA_ERROR_TRUNCATED").
"""

from ._tovra import (
    OPTIMAL,
    Compressor,
    Decompressor,
    TovraError,
    __version__,
    compress,
    compress_file,
    decompress,
    decompress_file,
    decompressed_size,
    stream_levels,
)
from ._file import TovraFile, open

__all__ = [
    "OPTIMAL",
    "Compressor",
    "Decompressor",
    "TovraError",
    "TovraFile",
    "__version__",
    "compress",
    "compress_file",
    "decompress",
    "decompress_file",
    "decompressed_size",
    "open",
    "stream_levels",
]
