#!/usr/bin/python3
"""CopyChannels against NumPy doing the same work, side by side in one run, on
4096 x 4096 textures: an in-place Red/Blue swap of RGBA8 texels and an RGBA16
to RGBA8 copy. The channel copy runs on the calling thread; NumPy is single
threaded too. Prints the median of several runs and the ratio NumPy / Vorlune
(above 1: the channel copy is faster).

Run with the module built: PYTHONPATH=build/Python /usr/bin/python3 Benchmarks/channel_copy_numpy.py"""
import statistics
import time

import numpy as np

import VorlunePy as vp

SIZE = 4096
RUNS = 7
CH = vp.ChannelName
RGBA8 = 0x0808080861626772
RGBA16 = 0x1010101061626772


def median_ms(fn):
    fn()
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main():
    rng = np.random.default_rng(1)
    rgba8 = rng.integers(0, 256, size=(SIZE, SIZE, 4), dtype=np.uint8)
    rgba16 = rng.integers(0, 65536, size=(SIZE, SIZE, 4), dtype=np.uint16)

    swap_texture = vp.KELTexture(vp.KELTextureHeader(RGBA8, SIZE, SIZE, colourSpace=vp.ColourSpace.Linear),
                                 rgba8.ravel())
    source16 = vp.KELTexture(vp.KELTextureHeader(RGBA16, SIZE, SIZE, colourSpace=vp.ColourSpace.Linear,
                                                 channelType=vp.VariableType.UnsignedShortNorm),
                             rgba16.view(np.uint8).ravel())
    destination8 = vp.KELTexture(vp.KELTextureHeader(RGBA8, SIZE, SIZE, colourSpace=vp.ColourSpace.Linear))
    swap_to = np.array([CH.Red, CH.Blue], np.int32)
    swap_from = np.array([CH.Blue, CH.Red], np.int32)
    all_channels = np.array([CH.Red, CH.Green, CH.Blue, CH.Alpha], np.int32)

    def vorlune_swap():
        assert swap_texture.CopyChannels(swap_texture, swap_to, swap_from)

    def vorlune_16_to_8():
        assert destination8.CopyChannels(source16, all_channels, all_channels)

    numpy_swap_data = rgba8.copy()
    numpy_destination = np.empty((SIZE, SIZE, 4), np.uint8)

    def numpy_swap_plain():
        # A plain exchange of two channels, no arithmetic.
        red = numpy_swap_data[..., 0].copy()
        numpy_swap_data[..., 0] = numpy_swap_data[..., 2]
        numpy_swap_data[..., 2] = red

    def numpy_swap_arithmetic():
        # The same arithmetic as the channel copy: v * 255 / 255 in single
        # precision, truncated.
        swapped = numpy_swap_data[..., [2, 0]].astype(np.float32) * np.float32(255) / np.float32(255)
        numpy_swap_data[..., [0, 2]] = swapped.astype(np.uint8)

    def numpy_16_to_8():
        scaled = rgba16.astype(np.float32) * np.float32(255) / np.float32(65535)
        numpy_destination[...] = scaled.astype(np.uint8)

    # Both sides give the same bytes.
    vorlune_16_to_8()
    numpy_16_to_8()
    assert np.array_equal(destination8.GetTextureData(), numpy_destination.ravel())

    rows = [
        ("RGBA8 swap Red/Blue in place (NumPy plain exchange)", vorlune_swap, numpy_swap_plain),
        ("RGBA8 swap Red/Blue in place (NumPy same arithmetic)", vorlune_swap, numpy_swap_arithmetic),
        ("RGBA16 -> RGBA8, four channels", vorlune_16_to_8, numpy_16_to_8),
    ]
    print(f"{'case':55} {'Vorlune ms':>11} {'NumPy ms':>9} {'ratio':>6}")
    for name, ours, theirs in rows:
        ours_ms = median_ms(ours)
        theirs_ms = median_ms(theirs)
        print(f"{name:55} {ours_ms:11.1f} {theirs_ms:9.1f} {theirs_ms / ours_ms:6.2f}")


if __name__ == "__main__":
    main()
