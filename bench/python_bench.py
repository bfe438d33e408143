"""The Python module's time per call against the C library's own, and
against zlib at level 1 and lzma at preset 0, in one run:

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
    for name, data, _ in inputs:
        c_lib = best[(name, "tovra, C library")]
        python = best[(name, "tovra, Python")]
        print(f"{name}: the Python call over the C call, compress {(python[0] - c_lib[0]) * 1e6:+.2f} µs, "
              f"decompress {(python[1] - c_lib[1]) * 1e6:+.2f} µs")


if __name__ == "__main__":
    main()
