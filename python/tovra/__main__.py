"""python3 -m tovra: tovra streams on the command line, for pipes, scripts and many files.

    python3 -m tovra compress [--level N | --optimal] [--threads N] [-o OUT] [FILE]
    python3 -m tovra decompress [-o OUT] [FILE]
    python3 -m tovra compress|decompress [-r] [-j N] [-q] [--level N ...] FILE|FOLDER ...
    python3 -m tovra levels [FILE ...]

With one FILE (- , the default, standing for standard input) the result
goes to standard output unless -o names a file, which is then saved as the
program saves (a temporary file beside it that takes its place). With
several, or with -r (which takes folders, and everything under them), each
file is saved as the program saves it, under the program's default name:
compressed in place (FILE.DEC to FILE), expanded to FILE with its extension
replaced by .DEC; -j files at a time, one progress bar for the whole batch
on a terminal. levels prints, for each stream, the levels among 0..3 that
make exactly it.
"""

import argparse
import contextlib
import os
import shutil
import stat
import sys

import tovra

from ._file import _goes_back
from ._tovra import _save_files

_PIECE = 1 << 20


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m tovra",
        description="Compress, decompress and identify tovra streams.",
    )
    parser.add_argument("--version", action="version", version=f"tovra {tovra.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="command")

    compress = commands.add_parser("compress", help="compress FILE (or standard input), or many files")
    level = compress.add_mutually_exclusive_group()
    level.add_argument("--level", "-l", type=int, choices=range(4), default=2, help="level 0..3 (default 2)")
    level.add_argument("--optimal", action="store_true", help="the smallest stream there is (tovra.OPTIMAL)")
    compress.add_argument("--threads", "-T", type=_count, default=1, help="threads per file (0: every CPU)")
    decompress = commands.add_parser("decompress", help="decompress FILE (or standard input), or many files")
    for command, what in ((compress, "input"), (decompress, "stream's")):
        command.add_argument("-o", "--output", help="the output file of a single input (default: standard output)")
        command.add_argument("-r", "--recursive", action="store_true",
                             help="take folders, and every file under them; save each file as the program does")
        command.add_argument("-j", "--jobs", type=_count, default=0,
                             help="files worked on at once (default and 0: every CPU the process may use)")
        command.add_argument("-q", "--quiet", action="store_true", help="no progress bar (failures are still reported)")
        command.add_argument("inputs", nargs="*", default=[], metavar="FILE",
                             help=f"the {what} file, - for standard input; several are each saved")

    levels = commands.add_parser("levels", help="print the levels that make each stream")
    levels.add_argument("inputs", nargs="*", default=["-"], help="streams' files, - for standard input")
    return parser


def _count(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"not a count: {text}")
    return value


def _source(name):
    if name == "-":
        return contextlib.nullcontext(sys.stdin.buffer)
    return open(name, "rb")


def _system_name(name):
    # The program's file layer reads the standard input where it stands.
    return "/dev/stdin" if name == "-" else name


def _level(args):
    return tovra.OPTIMAL if args.optimal else args.level


def _compress(args):
    name = args.inputs[0]
    if args.output is not None and args.output != "-":
        tovra.compress_file(_system_name(name), args.output, _level(args), args.threads)
        return
    out = sys.stdout.buffer
    if out.isatty():
        raise _Refused("compressed data is not written to a terminal: use -o FILE or a redirect")
    in_order = not _goes_back(out)
    with _source(name) as src, tovra.open(out, "wb", _level(args), threads=args.threads, in_order=in_order) as dst:
        shutil.copyfileobj(src, dst, _PIECE)
    out.flush()


def _decompress(args):
    name = args.inputs[0]
    if args.output is not None and args.output != "-":
        tovra.decompress_file(_system_name(name), args.output)
        return
    out = sys.stdout.buffer
    with _source(name) as src, tovra.open(src, "rb") as stream:
        shutil.copyfileobj(stream, out, _PIECE)
    out.flush()


def _levels(args):
    failed = False
    for name in args.inputs:
        try:
            with _source(name) as src:
                found = tovra.stream_levels(src.read())
        except (OSError, tovra.TovraError) as e:
            _report(name, e)
            failed = True
            continue
        print(f"{name}: {' '.join(str(k) for k in sorted(found)) or 'none'}", flush=True)
    return 1 if failed else 0


# ---- many files ---------------------------------------------------------------

_SEPARATORS = "/\\:" if os.name == "nt" else "/"


def default_output(name, decompress):
    """The name the program saves a file's result under: compressed in
    place, or to the name without a .DEC extension (in any case); expanded
    to the name with its extension, if any, replaced by .DEC."""
    start = max(name.rfind(c) for c in _SEPARATORS) + 1
    dot = name.rfind(".", start)
    if decompress:
        return (name[:dot] if dot >= 0 else name) + ".DEC"
    if dot >= 0 and name[dot:].upper() == ".DEC":
        return name[:dot]
    return name


class _Job:
    def __init__(self, name, size):
        self.name = name
        self.output = None
        self.size = size


def _gather(inputs, recursive, decompress, fail):
    """The batch's files, each once, with their outputs; fail(name, why)
    is told of each name that cannot be taken."""
    jobs = []
    seen = set()

    def add(name, st):
        if (st.st_dev, st.st_ino) in seen:
            return  # named twice, or also found in a folder
        seen.add((st.st_dev, st.st_ino))
        jobs.append(_Job(name, st.st_size))

    for name in inputs:
        try:
            st = os.stat(name)
        except OSError as e:
            fail(name, e)
            continue
        if not stat.S_ISDIR(st.st_mode):
            add(name, st)
        elif not recursive:
            fail(name, "is a folder (-r takes folders)")
        else:
            walk = os.walk(name, onerror=lambda e: fail(e.filename, e))
            for folder, subfolders, files in walk:
                subfolders.sort()
                for file in sorted(files):
                    path = os.path.join(folder, file)
                    try:
                        st = os.lstat(path)
                    except OSError as e:
                        fail(path, e)
                        continue
                    # Links, which may lead out of the folder, and FIFOs and
                    # devices are left alone, as gzip -r leaves them.
                    if stat.S_ISREG(st.st_mode):
                        add(path, st)
    return _outputs(jobs, decompress, fail)


def _place(name):
    """What a name stands for, to tell when two names are one file."""
    try:
        st = os.stat(name)
        return ("file", st.st_dev, st.st_ino)
    except OSError:
        folder, base = os.path.split(os.path.abspath(name))
        return ("name", os.path.normcase(os.path.realpath(folder)), base)


def _outputs(jobs, decompress, fail):
    """Gives each job its output, and takes out, reported, those whose
    output is another job's output or input: which was done first would
    decide what is left."""
    inputs = {}
    for job in jobs:
        job.output = default_output(job.name, decompress)
        inputs[_place(job.name)] = job
    claims = {}
    for job in jobs:
        claims.setdefault(_place(job.output), []).append(job)
    kept = []
    for job in jobs:
        if not os.path.basename(job.output):
            fail(job.name, "has no name to be saved under once .DEC is taken off")
            continue
        place = _place(job.output)
        owner = inputs.get(place)
        sharing = [o for o in claims[place] if o is not job]
        if owner is not None and owner is not job:
            fail(job.name, f"would be saved as {_shown(job.output)}, over {_shown(owner.name)}, another file of this run")
            continue
        if sharing:
            fail(job.name, f"would be saved as {_shown(job.output)}, as {_shown(sharing[0].name)} would be too")
            continue
        kept.append(job)
    return kept


def _shown(name):
    """A name as it is shown on a terminal: control characters as ?, so
    that a name cannot send the terminal commands."""
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in os.fsdecode(name))


class _Bar:
    """The program's progress bar, one for the whole batch: 50 cells filled
    with stars as the bytes of the files done grow towards their total."""

    LABEL = "Progress: ["
    CELLS = 50

    def __init__(self, stream, total):
        self._stream = stream
        self._total = total
        self._done = 0
        self._drawn = 0
        self._draw()

    def _draw(self):
        # The bar, then back to its first cell, as the program draws it,
        # and the stars drawn so far.
        self._stream.write(f"{self.LABEL}{' ' * self.CELLS}]\r\x1b[{len(self.LABEL)}C{'*' * self._drawn}")
        self._stream.flush()

    def advance(self, size):
        self._done += size
        cells = self.CELLS if self._total == 0 else self._done * self.CELLS // self._total
        if cells > self._drawn:
            self._stream.write("*" * (cells - self._drawn))
            self._stream.flush()
            self._drawn = cells

    def interrupt(self, line):
        """Writes a line below the bar, and the bar again under it."""
        self._stream.write("\n" + line + "\n")
        self._draw()

    def end(self):
        self._stream.write("\n")
        self._stream.flush()


def _jobs_default():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _batch(args):
    decompress = args.command == "decompress"
    bar = None
    failed = []

    def fail(name, why):
        failed.append(name)
        line = f"tovra: {_shown(name)}: {why}"
        if bar is not None:
            bar.interrupt(line)
        else:
            print(line, file=sys.stderr, flush=True)

    jobs = _gather(args.inputs, args.recursive, decompress, fail)
    if not args.quiet and sys.stderr.isatty():
        bar = _Bar(sys.stderr, sum(job.size for job in jobs))

    def done(index, failure):
        if failure is not None:
            fail(jobs[index].name, failure)
        if bar is not None:
            bar.advance(jobs[index].size)

    try:
        # The saves run on the library's side, the interpreter's lock let go,
        # so that many small files are not held up by it.
        _save_files([(job.name, job.output) for job in jobs], not decompress,
                    _level(args) if not decompress else 2, getattr(args, "threads", 1),
                    args.jobs or _jobs_default(), done)
    except KeyboardInterrupt:
        # The files under way were finished (each is saved whole or not at
        # all); those not begun are left as they are.
        if bar is not None:
            bar.end()
        print("tovra: interrupted", file=sys.stderr)
        return 130
    if bar is not None:
        bar.end()
    return 1 if failed else 0


def _names_among(parser, extra):
    """The names that stood after options (argparse takes only those before
    the first): FILE -j 4 FILE, as other tools take them."""
    names = []
    for k, arg in enumerate(extra):
        if arg == "--":
            return names + extra[k + 1 :]
        if arg.startswith("-") and arg != "-":
            parser.error(f"unrecognized arguments: {' '.join(extra[k:])}")
        names.append(arg)
    return names


class _Refused(Exception):
    pass


def _report(name, error):
    print(f"tovra: {_shown(name)}: {error}", file=sys.stderr)


def main(argv=None):
    """Runs the command line; returns the exit status."""
    parser = _parser()
    args, extra = parser.parse_known_args(argv)
    if args.command == "levels":
        if extra:
            parser.error(f"unrecognized arguments: {' '.join(extra)}")
        return _levels(args)
    args.inputs += _names_among(parser, extra)
    args.inputs = args.inputs or ["-"]
    if len(args.inputs) > 1 or args.recursive:
        if args.output is not None:
            parser.error("-o names the output of a single input: several are each saved under their own name")
        if "-" in args.inputs:
            parser.error("standard input (-) is read alone, not among several files")
        return _batch(args)
    try:
        (_compress if args.command == "compress" else _decompress)(args)
        return 0
    except BrokenPipeError:
        # The reader went away: what is still buffered goes nowhere.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except (OSError, tovra.TovraError, _Refused) as e:
        _report(args.inputs[0], e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
