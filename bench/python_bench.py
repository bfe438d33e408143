"""The Python module's time per call against the C library's own, and
against zlib at level 1 and lzma at preset 0, in one run; and the time per
4 KiB piece of its stream objects (tovra.Compressor and tovra.Decompressor)
against zlib's compressobj/decompressobj and lzma's LZMACompressor and
LZMADecompressor:

    cmake --preset bench && cmake --build --preset bench --target python_bench

or, with a bench build at hand,

    PYTHONPATH=build/bench/python:build/bench/bench python3 bench/python_bench.py [--rounds N] [--level L]

The C library's time is taken inside this process (tovra_bench_c, built
beside the module): a C caller's loop through one compressor into one
buffer, and for decompression the size found and the data decoded into one
buffer. Times are wall time, best of the rounds; each round times every
codec once on each input in turn, so that a slow spell of the machine falls
on all of them alike.
"""

import argparse
import lzma
import pathlib
import time
import zlib

import tovra
import tovra_bench_c

SAMPLE = pathlib.Path(__file__).resolve().parents[1] / "samples" / "river1.txt"


def per_call(call, arg, calls):
    start = time.perf_counter()
    for _ in range(calls):
        call(arg)
    return (time.perf_counter() - start) / calls


def per_piece(make, feed, end, pieces):
    """Seconds per piece of feeding the pieces, in turn, to a new object,
    and ending it: the object's making and end shared among the pieces."""
    start = time.perf_counter()
    obj = make()
    for piece in pieces:
        feed(obj, piece)
    end(obj)
    return (time.perf_counter() - start) / len(pieces)


def stream_objects(data, level, rounds):
    """Per 4 KiB piece of data, each object's compress and decompress time."""
    piece = 4096
    streams = {
        "tovra": tovra.compress(data, level),
        "zlib 1": zlib.compress(data, 1),
        "lzma 0": lzma.compress(data, preset=0),
    }
    table = {
        "tovra": (lambda: tovra.Compressor(level), tovra.Decompressor),
        "zlib 1": (lambda: zlib.compressobj(1), zlib.decompressobj),
        "lzma 0": (lambda: lzma.LZMACompressor(preset=0), lzma.LZMADecompressor),
    }
    ends = {"tovra": lambda d: d.flush(), "zlib 1": lambda d: d.flush(), "lzma 0": lambda d: None}
    best = {}
    for _ in range(rounds):
        for codec, (compressor, decompressor) in table.items():
            pieces = [data[k : k + piece] for k in range(0, len(data), piece)]
            stream = streams[codec]
            stream_pieces = [stream[k : k + piece] for k in range(0, len(stream), piece)]
            c = per_piece(compressor, lambda o, p: o.compress(p), lambda o: o.flush(), pieces)
            d = per_piece(decompressor, lambda o, p: o.decompress(p), ends[codec], stream_pieces)
            old = best.get(codec, (float("inf"), float("inf"), 0))
            best[codec] = (min(old[0], c), min(old[1], d), len(stream_pieces))
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--level", type=int, default=2, help="tovra's level (4: tovra.OPTIMAL)")
    args = parser.parse_args()

    text = tovra_bench_c.text(1 << 20, 1)
    inputs = [
        ("4 KiB of source-like text", text[:4096], 2000),
        ("4 KiB of river1.txt", SAMPLE.read_bytes()[:4096], 2000),
        ("1 MiB of source-like text", text, 4),
    ]
    level = args.level

    def codecs(data):
        packed = {
            "tovra": tovra.compress(data, level),
            "zlib 1": zlib.compress(data, 1),
            "lzma 0": lzma.compress(data, preset=0),
        }
        return packed, {
            "tovra, C library": (lambda d: None, lambda s: None),  # timed in C below
            "tovra, Python": (lambda d: tovra.compress(d, level), tovra.decompress),
            "zlib 1": (lambda d: zlib.compress(d, 1), zlib.decompress),
            "lzma 0": (lambda d: lzma.compress(d, preset=0), lzma.decompress),
        }

    best = {}
    empty = float("inf")
    for _ in range(args.rounds):
        empty = min(empty, per_call(len, b"x", 2000))
        for name, data, calls in inputs:
            packed, table = codecs(data)
            for codec, (compress, decompress) in table.items():
                stream = packed["tovra" if codec.startswith("tovra") else codec]
                if codec == "tovra, C library":
                    c = tovra_bench_c.compress(data, level, 1, calls)
                    d = tovra_bench_c.decompress(stream, 1, calls)
                else:
                    c = per_call(compress, data, calls)
                    d = per_call(decompress, stream, calls)
                old = best.get((name, codec), (float("inf"), float("inf"), 0))
                best[(name, codec)] = (min(old[0], c), min(old[1], d), len(stream))

    print(f"tovra {tovra.__version__}, level {level}; best of {args.rounds} rounds; "
          f"a Python loop's call of len() takes {empty * 1e9:.0f} ns")
    print()
    print("| input | codec | size % | compress µs | decompress µs | compress MB/s | decompress MB/s |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for name, data, _ in inputs:
        for codec in ("tovra, C library", "tovra, Python", "zlib 1", "lzma 0"):
            c, d, size = best[(name, codec)]
            print(f"| {name} | {codec} | {100 * size / len(data):.1f} | {c * 1e6:.2f} | {d * 1e6:.2f} | "
                  f"{len(data) / c / 1e6:.0f} | {len(data) / d / 1e6:.0f} |")
    print()
    objects = stream_objects(text, level, args.rounds)
    print()
    print(f"Stream objects on 1 MiB of source-like text in 4 KiB pieces ({len(text) // 4096} pieces of data; "
          "compress: µs per piece of data, the object made and flushed included; decompress: µs per 4 KiB "
          "piece of stream):")
    print()
    print("| codec | compress µs per piece | decompress µs per piece | pieces of stream |")
    print("|---|---:|---:|---:|")
    for codec, (c, d, n) in objects.items():
        print(f"| {codec} | {c * 1e6:.2f} | {d * 1e6:.2f} | {n} |")
    print()
    for name, data, _ in inputs:
        c_lib = best[(name, "tovra, C library")]
        python = best[(name, "tovra, Python")]
        print(f"{name}: the Python call over the C call, compress {(python[0] - c_lib[0]) * 1e6:+.2f} µs, "
              f"decompress {(python[1] - c_lib[1]) * 1e6:+.2f} µs")


if __name__ == "__main__":
    main()
