"""python3 -m tovra: tovra streams on the command line, for pipes and scripts.

    python3 -m tovra compress [--level N | --optimal] [--threads N] [-o OUT] [FILE]
    python3 -m tovra decompress [-o OUT] [FILE]
    python3 -m tovra levels [FILE ...]

FILE is read, - (the default) standing for standard input; the result goes
to standard output unless -o names a file, which is then saved as the
program saves (a temporary file beside it that takes its place). levels
prints, for each stream, the levels among 0..3 that make exactly it.
"""

import argparse
import contextlib
import os
import shutil
import sys

import tovra

from ._file import _goes_back

_PIECE = 1 << 20


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m tovra",
        description="Compress, decompress and identify tovra streams.",
    )
    parser.add_argument("--version", action="version", version=f"tovra {tovra.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="command")

    compress = commands.add_parser("compress", help="compress FILE (or standard input)")
    level = compress.add_mutually_exclusive_group()
    level.add_argument("--level", "-l", type=int, choices=range(4), default=2, help="level 0..3 (default 2)")
    level.add_argument("--optimal", action="store_true", help="the smallest stream there is (tovra.OPTIMAL)")
    compress.add_argument("--threads", "-T", type=_count, default=1, help="threads to use (0: every CPU)")
    compress.add_argument("-o", "--output", default="-", help="the output file (default: standard output)")
    compress.add_argument("input", nargs="?", default="-", help="the input file, - for standard input")

    decompress = commands.add_parser("decompress", help="decompress FILE (or standard input)")
    decompress.add_argument("-o", "--output", default="-", help="the output file (default: standard output)")
    decompress.add_argument("input", nargs="?", default="-", help="the stream's file, - for standard input")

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


def _compress(args):
    level = tovra.OPTIMAL if args.optimal else args.level
    if args.output != "-":
        tovra.compress_file(_system_name(args.input), args.output, level, args.threads)
        return
    out = sys.stdout.buffer
    if out.isatty():
        raise _Refused("compressed data is not written to a terminal: use -o FILE or a redirect")
    in_order = not _goes_back(out)
    with _source(args.input) as src, tovra.open(out, "wb", level, threads=args.threads, in_order=in_order) as dst:
        shutil.copyfileobj(src, dst, _PIECE)
    out.flush()


def _decompress(args):
    if args.output != "-":
        tovra.decompress_file(_system_name(args.input), args.output)
        return
    out = sys.stdout.buffer
    with _source(args.input) as src, tovra.open(src, "rb") as stream:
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


class _Refused(Exception):
    pass


def _report(name, error):
    print(f"tovra: {name}: {error}", file=sys.stderr)


def main(argv=None):
    """Runs the command line; returns the exit status."""
    args = _parser().parse_args(argv)
    try:
        if args.command == "levels":
            return _levels(args)
        (_compress if args.command == "compress" else _decompress)(args)
        return 0
    except BrokenPipeError:
        # The reader went away: what is still buffered goes nowhere.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except (OSError, tovra.TovraError, _Refused) as e:
        _report(args.input, e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
