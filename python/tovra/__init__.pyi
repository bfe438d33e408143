import io
from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer
from typing import IO, Final, Literal, overload

__version__: str
OPTIMAL: Final[int]

class TovraError(Exception):
    status: str | None
    code: int | None

def compress(data: ReadableBuffer, level: int = 2, threads: int = 1) -> bytes: ...
def decompress(data: ReadableBuffer) -> bytes: ...
def decompressed_size(data: ReadableBuffer) -> int: ...
def stream_levels(data: ReadableBuffer) -> frozenset[int]: ...
def compress_file(src: StrOrBytesPath, dst: StrOrBytesPath, level: int = 2, threads: int = 1) -> None: ...
def decompress_file(src: StrOrBytesPath, dst: StrOrBytesPath) -> None: ...

_BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb"]
_TextMode = Literal["rt", "wt", "xt"]

class TovraFile(io.BufferedIOBase):
    name: str | bytes
    mode: str
    def __init__(
        self,
        filename: StrOrBytesPath | IO[bytes],
        mode: _BinaryMode = "rb",
        level: int = 2,
        *,
        threads: int = 1,
        in_order: bool = False,
    ) -> None: ...
    @property
    def closed(self) -> bool: ...
    def readable(self) -> bool: ...
    def writable(self) -> bool: ...
    def seekable(self) -> bool: ...
    def tell(self) -> int: ...
    def fileno(self) -> int: ...
    def close(self) -> None: ...
    def flush(self) -> None: ...
    def read(self, size: int | None = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def readinto(self, b: WriteableBuffer) -> int: ...
    def readinto1(self, b: WriteableBuffer) -> int: ...
    def readline(self, size: int | None = -1) -> bytes: ...
    def peek(self, size: int = 0) -> bytes: ...
    def write(self, data: ReadableBuffer) -> int: ...

@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: _BinaryMode = "rb",
    level: int = 2,
    *,
    threads: int = 1,
    in_order: bool = False,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> TovraFile: ...
@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: _TextMode,
    level: int = 2,
    *,
    threads: int = 1,
    in_order: bool = False,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> io.TextIOWrapper: ...
@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: str,
    level: int = 2,
    *,
    threads: int = 1,
    in_order: bool = False,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> TovraFile | io.TextIOWrapper: ...
