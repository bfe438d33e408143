"""tovra.open and TovraFile: a stream read or written as a file object."""

import builtins
import io
import operator
import os
import threading

from ._tovra import Compressor, _decompressor_to_the_end

try:
    import fcntl
except ImportError:  # no such module where there are no file status flags
    fcntl = None

_READ_MODES = {"r": "rb", "rb": "rb"}
_WRITE_MODES = {"w": "wb", "wb": "wb", "x": "xb", "xb": "xb"}

# The pieces read from the source at a time, the reader's buffer, and the
# pieces read and dropped to seek forward.
_PIECE = 256 << 10
_BUFFER = 64 << 10
_SKIP = 1 << 20


def _write_all(fp, data):
    """Writes all of data, going on where a raw file wrote part of it."""
    written = fp.write(data)
    if isinstance(written, int) and 0 <= written < len(data):
        view = memoryview(data)[written:]
        while view:
            written = fp.write(view)
            if not isinstance(written, int) or written >= len(view):
                break
            if written <= 0:
                raise OSError("the target took none of what was written")
            view = view[written:]


def _goes_back(fp):
    """Whether the header can be written at the stream's start at the end."""
    mode = getattr(fp, "mode", "")
    if isinstance(mode, str) and "a" in mode:
        return False
    try:
        if not fp.seekable():
            return False
    except (AttributeError, OSError, ValueError):
        return False
    if fcntl is not None:
        try:
            # Writes to a file opened for appending land at its end,
            # wherever it was sought to.
            if fcntl.fcntl(fp.fileno(), fcntl.F_GETFL) & os.O_APPEND:
                return False
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            pass
    return True


class _Decoder(io.RawIOBase):
    """A stream's data, decoded from a file object as it is read, in pieces
    of the reader's size: memory holds a piece of the stream and the
    decoder's own, whatever the stream expands to."""

    def __init__(self, fp):
        self._fp = fp
        # The file is one stream, read as tovra.decompress reads bytes.
        self._decompressor = _decompressor_to_the_end(False)
        self._ended = False  # the source is all read

    def readable(self):
        return True

    def _read(self, size):
        d = self._decompressor
        while not d.eof:
            if self._ended:
                data = d.flush(size)
            elif d.needs_input:
                piece = self._fp.read(_PIECE)
                if piece is None:
                    raise BlockingIOError("the source has nothing to read now")
                if not piece:
                    self._ended = True
                    continue
                data = d.decompress(piece, size)
            else:
                data = d.decompress(b"", size)
            if data:
                return data
        return b""

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as target:
            data = self._read(len(target))
            target[: len(data)] = data
        return len(data)

    def readall(self):
        parts = []
        while data := self._read(-1):
            parts.append(data)
        return b"".join(parts)

    def close(self):
        self._decompressor = None
        super().close()


class TovraFile(io.BufferedIOBase):
    """A tovra stream read or written as a binary file object.

    TovraFile(filename, mode="rb", level=2, *, threads=1, in_order=False)

    filename is a name (str, bytes or os.PathLike), opened and closed here,
    or a binary file object to read from or write to, left open. mode is
    "rb" (or "r") to read the stream's data, "wb" (or "w") or "xb" (or "x")
    to write a stream; level and threads are those of tovra.compress.

    Memory stays bounded both ways: data is compressed as it is written and
    decoded as it is read. The header holds the payload's size, which is
    known only at the end, so a written stream's target must be able to go
    back to where the stream starts (a file, io.BytesIO); another target
    (a pipe, a socket, a file opened for appending) raises
    io.UnsupportedOperation unless in_order is true, which has the library
    hold the stream in memory and write it, header first, at close. A
    reader seeks as gzip's does: forward by reading, backward by reading
    again from the stream's start.
    """

    def __init__(self, filename, mode="rb", level=2, *, threads=1, in_order=False):
        self._fp = None
        self._closefp = False
        self._buffer = None
        self._compressor = None
        self._position = 0
        if mode in _READ_MODES:
            reading = True
        elif mode in _WRITE_MODES:
            reading = False
        else:
            raise ValueError(f"invalid mode: {mode!r} (rb, wb or xb)")
        if isinstance(filename, (str, bytes, os.PathLike)):
            fp = builtins.open(filename, _READ_MODES.get(mode) or _WRITE_MODES[mode])
            self._closefp = True
            self.name = os.fspath(filename)
        elif hasattr(filename, "read" if reading else "write"):
            fp = filename
            self.name = getattr(filename, "name", "")
        else:
            raise TypeError(
                "filename must be a str, bytes or os.PathLike name, or a file object "
                f"that can {'read' if reading else 'write'}, not {type(filename).__name__}"
            )
        self.mode = "rb" if reading else "wb"
        try:
            if reading:
                self._open_reader(fp)
            else:
                self._open_writer(fp, level, threads, in_order)
        except BaseException:
            if self._closefp:
                fp.close()
            raise
        self._fp = fp

    def _open_reader(self, fp):
        # Where the stream starts, for seeking back, where the source can.
        try:
            self._start = fp.tell() if fp.seekable() else None
        except (AttributeError, OSError, ValueError):
            self._start = None
        self._read_from_start(fp)

    def _read_from_start(self, fp):
        self._buffer = io.BufferedReader(_Decoder(fp), buffer_size=_BUFFER)
        self._position = 0

    def _open_writer(self, fp, level, threads, in_order):
        self._in_order = bool(in_order)
        if not self._in_order and not _goes_back(fp):
            raise io.UnsupportedOperation(
                "the target cannot go back to write the stream's header at its start "
                "once the stream is done (it cannot seek, or it appends); pass "
                "in_order=True to have the stream written in order at close, held in "
                "memory until then"
            )
        compressor = Compressor(level, threads, in_order=self._in_order)
        # Writes from several threads go into the stream whole, one after another.
        self._lock = threading.Lock()
        self._failure = None
        if not self._in_order:
            self._start = fp.tell()
            # The stream's first bytes stand for its header until close: a
            # file left by a process killed meanwhile is cut short to every
            # reader, never a whole stream.
            _write_all(fp, compressor.compress(b""))
        self._compressor = compressor

    # ---- state ----------------------------------------------------------

    @property
    def closed(self):
        """True once the file is closed."""
        return self._fp is None

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self):
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation("File not open for reading")

    def _check_writing(self):
        self._check_open()
        if self._compressor is None:
            raise io.UnsupportedOperation("File not open for writing")

    def readable(self):
        """Whether the file was opened for reading."""
        self._check_open()
        return self._buffer is not None

    def writable(self):
        """Whether the file was opened for writing."""
        self._check_open()
        return self._compressor is not None

    def seekable(self):
        """For a reader, whether its source can go back to where the stream
        starts: seek() then goes anywhere in the data, as gzip's does. A
        writer cannot seek."""
        self._check_open()
        return self._buffer is not None and self._start is not None

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves to a position in the data: forward by reading on, backward
        by reading again from the stream's start (which a source that
        cannot seek refuses, io.UnsupportedOperation). SEEK_END reads to the
        end first, since the data's size is known only there. A position
        past the end stops at the end. Returns the new position."""
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation("a stream being written cannot seek")
        offset = operator.index(offset)
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            while self._counted(self._buffer.read(_SKIP)):
                pass
            target = self._position + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        if target < self._position:
            if self._start is None:
                raise io.UnsupportedOperation("the source cannot go back to the stream's start")
            self._buffer.close()
            self._fp.seek(self._start)
            self._read_from_start(self._fp)
        while self._position < target and self._counted(self._buffer.read(min(_SKIP, target - self._position))):
            pass
        return self._position

    def tell(self):
        """The position in the data: bytes read or written so far."""
        self._check_open()
        return self._position

    def fileno(self):
        """The file descriptor of the underlying file."""
        self._check_open()
        return self._fp.fileno()

    def close(self):
        """Ends the file: a written stream is completed (its last bytes and
        its header written); the underlying file is closed if it was opened
        here. Where writing the stream failed, the first failure is raised
        again (the stream is left incomplete, and reads as cut short).
        Closing again does nothing."""
        fp = self._fp
        if fp is None:
            return
        try:
            if self._compressor is not None:
                self._finish_writing(fp)
            elif self._buffer is not None:
                self._buffer.close()
        except BaseException:
            if self._closefp:
                try:
                    fp.close()
                except Exception:
                    pass  # what went wrong first is what is raised
            raise
        finally:
            self._fp = None
            self._buffer = None
            self._compressor = None
        if self._closefp:
            fp.close()

    def _finish_writing(self, fp):
        with self._lock:
            compressor = self._compressor
            self._compressor = None
            if self._failure is not None:
                raise self._failure
            try:
                _write_all(fp, compressor.flush())
                if not self._in_order:
                    end = fp.tell()
                    fp.seek(self._start)
                    _write_all(fp, compressor.header)
                    fp.seek(end)
            except BaseException as e:
                self._failure = e
                raise

    def flush(self):
        """Flushes the underlying file. The stream itself is complete only
        once the file is closed."""
        self._check_open()
        if self._compressor is not None and hasattr(self._fp, "flush"):
            self._fp.flush()

    # ---- reading ----------------------------------------------------------

    def _counted(self, data):
        self._position += len(data)
        return data

    def read(self, size=-1):
        """Reads up to size bytes of the data (all the rest for -1 or None)."""
        self._check_reading()
        return self._counted(self._buffer.read(size))

    def read1(self, size=-1):
        """Reads up to size bytes with at most one decoding step."""
        self._check_reading()
        return self._counted(self._buffer.read1(size))

    def readinto(self, b):
        """Reads into a writable bytes-like object; returns how many bytes."""
        self._check_reading()
        n = self._buffer.readinto(b)
        self._position += n
        return n

    def readinto1(self, b):
        """readinto with at most one decoding step."""
        self._check_reading()
        n = self._buffer.readinto1(b)
        self._position += n
        return n

    def readline(self, size=-1):
        """Reads one line of the data, up to size bytes."""
        self._check_reading()
        return self._counted(self._buffer.readline(size))

    def peek(self, size=0):
        """Returns data ahead without reading it (at least one byte unless
        at the end)."""
        self._check_reading()
        return self._buffer.peek(size)

    # ---- writing ----------------------------------------------------------

    def write(self, data):
        """Compresses a bytes-like object into the stream; returns its size.
        Where a write fails, that failure is raised again by every later
        write and by close."""
        self._check_writing()
        with memoryview(data) as view:
            size = view.nbytes
        with self._lock:
            self._check_writing()  # again: another thread may have closed it
            if self._failure is not None:
                raise self._failure
            try:
                _write_all(self._fp, self._compressor.compress(data))
            except BaseException as e:
                self._failure = e
                raise
            self._position += size
        return size


def open(filename, mode="rb", level=2, *, threads=1, in_order=False, encoding=None, errors=None, newline=None):
    """Opens a tovra stream as a file object, as gzip.open and lzma.open do.

    filename: a name, or a binary file object. mode: "rb" or "wb" ("r",
    "w", "x", "xb" too) for a TovraFile, or "rt", "wt", "xt" for text
    through io.TextIOWrapper with encoding, errors and newline. level,
    threads and in_order: see TovraFile.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
        binary_mode = mode.replace("t", "")
    else:
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError(f"argument '{name}' not supported in binary mode")
        binary_mode = mode
    binary = TovraFile(filename, binary_mode, level, threads=threads, in_order=in_order)
    if "t" in mode:
        return io.TextIOWrapper(binary, io.text_encoding(encoding), errors, newline)
    return binary
