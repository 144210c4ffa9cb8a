#!/usr/bin/python3
"""Runs the BC encoder benchmarks and prints their quality and speed table.

Usage: bc_table.py path/to/VorluneBenchmarks [repetitions]

Every case runs several times and the fastest run counts, which keeps the
figures steady on a busy machine. libsquish is built with OpenMP on Debian, so
it runs with OMP_NUM_THREADS=1 for its one-core figures. nvcompress times
itself (without reading and writing its files).
"""
import json
import os
import subprocess
import sys

FORMATS = {"7": "BC1", "11": "BC3", "13": "BC5"}
IMAGES = ["astronaut 256x256", "chelsea 250x170", "coffee 256x192"]


def run(binary, pattern, repetitions):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run(
        [binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
         "--benchmark_repetitions=%d" % repetitions, "--benchmark_min_time=0.2"],
        env=env, check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        time = b["real_time"]
        if name not in best or time < best[name]["real_time"]:
            best[name] = b
    return best


def arguments(name):
    parts = name.split("/")
    return {p.split(":")[0]: p.split(":")[1] for p in parts[1:] if ":" in p}


def main():
    binary = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    results = run(binary, "Encode(Vorlune|Squish)/", repetitions)
    results.update(run(binary, "EncodeNVCompress/", 1))
    rows = {}
    for name, b in results.items():
        a = arguments(name)
        if name.startswith("EncodeVorlune/"):
            coder = "Vorlune, 1 thread" if a["threads"] == "1" else "Vorlune, all threads"
        elif name.startswith("EncodeSquish/"):
            coder = "libsquish cluster fit" if a["cluster"] == "1" else "libsquish range fit"
        elif name.startswith("EncodeNVCompress/fast/"):
            coder = "nvcompress -fast"
        else:
            coder = "nvcompress"
        key = (FORMATS[a["format"]], coder)
        rows.setdefault(key, {})[int(a["image"])] = (b["PSNR"], b["real_time"] / 1000.0)
    print("| format | encoder | " + " | ".join("%s PSNR dB, ms" % i for i in IMAGES) + " |")
    print("|---|---|" + "---|" * len(IMAGES))
    order = ["Vorlune, 1 thread", "Vorlune, all threads", "libsquish range fit", "libsquish cluster fit", "nvcompress -fast", "nvcompress"]
    for fmt in ("BC1", "BC3", "BC5"):
        for coder in order:
            cells = rows.get((fmt, coder), {})
            text = ["%.2f, %.2f" % cells[i] if i in cells else "-" for i in range(len(IMAGES))]
            print("| %s | %s | %s |" % (fmt, coder, " | ".join(text)))

    scaling = run(binary, "EncodeVorluneScaling", repetitions)
    print()
    print("| format | threads | ms (2048x2048) | speed-up |")
    print("|---|---|---|---|")
    single = {}
    for name in sorted(scaling, key=lambda n: (int(arguments(n)["format"]), int(arguments(n)["threads"]))):
        a = arguments(name)
        ms = scaling[name]["real_time"]
        single.setdefault(a["format"], ms)
        print("| %s | %s | %.1f | %.2f |" % (FORMATS[a["format"]], a["threads"], ms, single[a["format"]] / ms))


if __name__ == "__main__":
    main()
