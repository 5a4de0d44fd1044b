#!/usr/bin/python3
"""Writes the reference files of tests/data/: spectra from the definitions of the spectrum
(numpy's double-precision FFT), envelopes of band-passed signals (scipy's Hilbert transform),
kurtosis and skewness (scipy.stats) and cepstra (numpy). Needs Debian's python3-numpy and
python3-scipy; the tests only read the files this writes and never run Python.

    /usr/bin/python3 make_reference.py   # rewrites data/*.txt beside this script

File format (text): "key value" lines up to "wave:", then the samples one per line, then
"lines:" and the expected lines one per line. Floats are written with 9 significant digits,
which round-trip single precision.
"""
import math
import os

import numpy as np
import scipy.signal
import scipy.stats

HERE = os.path.dirname(os.path.abspath(__file__))
G = 386.08858267716533
ORDER_FACTOR = {
    (101, 102): (1, 1000.0), (101, 103): (2, 1e6), (102, 101): (-1, 1000.0), (102, 103): (1, 1000.0),
    (103, 102): (-1, 1000.0), (103, 101): (-2, 1e6), (111, 112): (1, G), (111, 113): (2, G * 1000),
    (112, 111): (-1, G), (112, 113): (1, 1000.0), (113, 112): (-1, 1000.0), (113, 111): (-2, G * 1000),
}


def f32(x):
    return float(np.float32(x))


def step(flavour, overlap, m):
    table = {0: m, 25: m - (m // 2) // 2, 50: m // 2, 75: (m // 2) // 2}
    s = table.get(overlap, m if flavour == "qxe" else m - (m // 2) // 2)
    return max(s, 1)


def window(kind, m):
    i = np.arange(m // 2 + (m % 2))
    c = np.cos(2 * np.pi * i / (m - 1))
    if kind == 2:
        v, gain = 0.5 * (1 - c), f32(math.sqrt(8 / 3))
    else:
        v, gain = 0.54 - 0.46 * c, f32(1 / math.sqrt(0.3974))
    half = (v.astype(np.float32) * np.float32(gain)).astype(np.float64)
    w = np.zeros(m)
    w[: len(half)] = half
    w[m - len(half):] = half[::-1]
    return w


def spectrum(case, wave):
    flavour = case["flavour"]
    n, lines = case["samples"], case["lines"]
    m = int(lines * 2.56)
    assert m & (m - 1) == 0 and m <= n, "the cases keep their line count"
    fmax, fmin = case["fmax"], case["fmin"]
    df = f32(f32(fmax) / f32(lines)) if flavour == "qxe" else fmax / lines
    if flavour == "qxe":
        k1 = max(1, math.ceil(f32(f32(fmin) / f32(df))))
    else:
        k1 = max(1, math.ceil(fmin / df))
    k2 = lines
    if case["waveband"]:
        q = (lambda f: f32(f32(f) / f32(df))) if flavour == "qxe" else (lambda f: f / df)
        k1 = max(k1, math.ceil(q(case["wave_low"])))
        k2 = min(k2, math.floor(q(case["wave_high"])))
    s = step(flavour, case["overlap"], m)
    frames = min(max(1, case["avg_count"]), (n - m) // s + 1)
    w = np.ones(m) if case["window"] == 1 else window(case["window"], m)
    acc = None
    for f in range(frames):
        x = wave[f * s: f * s + m].astype(np.float64) * w
        p = np.abs(np.fft.fft(x)[1: lines + 1]) ** 2
        if acc is None:
            acc = p / frames if case["avg_type"] == 1 else p
        elif case["avg_type"] == 1:
            acc = acc + p / frames
        elif case["avg_type"] == 2:
            a = f32(case["attenuation"])
            acc = a * p + (1 - a) * acc
        elif case["avg_type"] == 3:
            acc = np.maximum(acc, p)
    out = np.sqrt(acc) * math.sqrt(2) / m
    idx = np.arange(1, lines + 1)
    out[(idx < k1) | (idx > k2)] = 0.0
    src, dst = case["wave_unit"], case["unit"]
    if src != dst:
        order, factor = ORDER_FACTOR[(src, dst)]
        w_ = 2 * np.pi * idx * df
        out = out * {1: factor / w_, 2: factor / w_ ** 2, -1: w_ / factor, -2: w_ ** 2 / factor}[order]
    return out


CASES = [
    # Hann, linear averaging of 4 frames at 50 %.
    dict(name="zelt_hann_linear", flavour="zelt", samples=640, lines=100, fmax=1000.0, fmin=0.0, window=2,
         avg_type=1, avg_count=4, attenuation=0.0, overlap=50, wave_unit=101, unit=101, waveband=False,
         wave_low=0.0, wave_high=1000.0, seed=1),
    # Hamming, exponential averaging; an overlap of 33 steps by a whole frame in this library.
    dict(name="qxe_hamming_exponential", flavour="qxe", samples=700, lines=100, fmax=500.0, fmin=0.0, window=3,
         avg_type=2, avg_count=2, attenuation=0.3, overlap=33, wave_unit=102, unit=102, waveband=False,
         wave_low=0.0, wave_high=500.0, seed=2),
    # Rectangular, peak hold; overlap 33 steps by three quarters of a frame; acceleration to velocity
    # from 20 Hz.
    dict(name="zelt_rect_peak_velocity", flavour="zelt", samples=640, lines=100, fmax=1000.0, fmin=20.0, window=1,
         avg_type=3, avg_count=3, attenuation=0.0, overlap=33, wave_unit=101, unit=102, waveband=False,
         wave_low=0.0, wave_high=1000.0, seed=3),
    # Hann, velocity to displacement, limited to the wave's own band.
    dict(name="qxe_hann_displacement_band", flavour="qxe", samples=512, lines=100, fmax=2000.0, fmin=0.0,
         window=2, avg_type=1, avg_count=3, attenuation=0.0, overlap=75, wave_unit=102, unit=103, waveband=True,
         wave_low=100.0, wave_high=1500.0, seed=4),
]


def make_wave(case):
    rng = np.random.default_rng(case["seed"])
    n = case["samples"]
    fs = 2.56 * case["fmax"]
    t = np.arange(n) / fs
    x = 0.3 * rng.standard_normal(n)
    for k, a in ((0.1, 2.0), (0.37, 1.0), (0.61, 0.5)):
        x += a * np.sin(2 * np.pi * k * case["fmax"] * t + rng.uniform(0, 2 * np.pi))
    return (x + 0.25).astype(np.float32)


def fmt(v):
    return "%.9g" % v


def main():
    out_dir = os.path.join(HERE, "data")
    os.makedirs(out_dir, exist_ok=True)
    for case in CASES:
        wave = make_wave(case)
        lines = spectrum(case, wave)
        with open(os.path.join(out_dir, "spectrum_%s.txt" % case["name"]), "w") as f:
            for key in ("flavour", "samples", "lines", "fmax", "fmin", "window", "avg_type", "avg_count",
                        "attenuation", "overlap", "wave_unit", "unit", "waveband", "wave_low", "wave_high"):
                v = case[key]
                f.write("%s %s\n" % (key, int(v) if isinstance(v, bool) else v))
            f.write("wave:\n")
            f.writelines(fmt(v) + "\n" for v in wave)
            f.write("lines:\n")
            f.writelines(fmt(v) + "\n" for v in lines)

    write_envelopes(out_dir)
    write_statistics(out_dir)
    write_cepstra(out_dir)
    write_trends(out_dir)
    write_regressions(os.path.join(HERE, "..", "..", "CurveMath", "tests", "data"))


def write_case(path, keys, wave, result):
    with open(path, "w") as f:
        for key, v in keys:
            f.write("%s %s\n" % (key, v))
        f.write("wave:\n")
        f.writelines(fmt(v) + "\n" for v in wave)
        f.write("lines:\n")
        f.writelines(fmt(v) + "\n" for v in result)


def envelope(wave, dt, f1, f2, src, dst):
    """|hilbert| of the band f1 .. f2 of the wave zero-padded to a power of two, after the unit
    conversion in the frequency domain; the first n values."""
    n = len(wave)
    p = 1 << (n - 1).bit_length()
    x = np.zeros(p)
    x[:n] = wave
    bins = np.fft.fft(x)
    df = 1.0 / (p * dt)
    k = np.arange(1, p // 2)
    if src != dst:
        order, factor = ORDER_FACTOR[(src, dst)]
        g = 6.28318530717959 * k * df
        h = g ** 2 / factor if abs(order) == 2 else g / factor
        mult = {1: -1j / h, 2: -1 / h, -1: 1j * h, -2: -h}[order]
        bins[k] *= mult
        bins[p - k] = np.conj(bins[k])
        bins[0] = 0
    bins[p // 2] = 0
    if f1 > 0:
        bins[0] = 0
    out = (k * df < f1) | (k * df > f2)
    bins[k[out]] = 0
    bins[p - k[out]] = 0
    banded = np.fft.ifft(bins).real
    return np.abs(scipy.signal.hilbert(banded))[:n]


def write_envelopes(out_dir):
    # A 1 kHz carrier modulated at 30 Hz beside a 100 Hz tone outside the band, velocity in mm/s.
    for name, n, dst in (("velocity", 1024, 102), ("displacement_1000", 1000, 103)):
        dt = 1.0 / 5120
        t = np.arange(n) * dt
        wave = ((1 + 0.5 * np.cos(2 * np.pi * 30 * t)) * np.sin(2 * np.pi * 1000 * t)
                + 0.3 * np.sin(2 * np.pi * 100 * t) + 0.2).astype(np.float32)
        env = envelope(wave.astype(np.float64), dt, 500.0, 1500.0, 102, dst)
        write_case(os.path.join(out_dir, "envelope_%s.txt" % name),
                   (("dt", repr(dt)), ("f1", 500.0), ("f2", 1500.0), ("from", 102), ("to", dst)), wave, env)


def write_statistics(out_dir):
    rng = np.random.default_rng(7)
    wave = (rng.gamma(2.0, 1.0, 1003) - 1.5).astype(np.float32)
    x = wave.astype(np.float64)
    keys = (("kurtosis", fmt(scipy.stats.kurtosis(x, fisher=True, bias=True))),
            ("skewness", fmt(scipy.stats.skew(x, bias=True))),
            ("rms", fmt(math.sqrt(np.mean(x * x)))), ("mean", fmt(np.mean(x))))
    write_case(os.path.join(out_dir, "statistics_gamma.txt"), keys, wave, [])


def spectrum_cepstrum(lines, fmin, fmax):
    n = len(lines)
    df = fmax / n
    d = max(1, math.ceil(fmin / df))
    g = 1 << (math.ceil(2.56 * n) - 1).bit_length()
    buf = np.zeros(g, dtype=complex)
    v = 40 * np.log10(np.maximum(lines, 1e-30))
    i = np.arange(n)
    buf[d + i] += v
    c = np.fft.fft(buf).real / g
    c[1:] *= 2
    return c[: g // 2]


def wave_cepstrum(wave, lines, overlap, averages, window):
    m = lines * 256 // 100
    s = (100 - overlap) * m // 100
    w = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(m) / m)) * 1.632993161855452 if window == 2 else np.ones(m)
    acc = np.zeros(m)
    for f in range(averages):
        acc += np.abs(np.fft.fft(wave[f * s: f * s + m] * w) / m) ** 2
    v = 20 * np.log10(np.maximum(acc / averages, 1e-30))
    c = np.fft.fft(v).real / m
    c[1:] *= 2
    return c[: m // 2]


def write_cepstra(out_dir):
    # A family of harmonics of 50 Hz with falling amplitudes over a noise floor, 400 lines to 2 kHz.
    rng = np.random.default_rng(11)
    lines = 0.01 + 0.002 * rng.random(400)
    for h in range(1, 40):
        lines[h * 10 - 1] += 1.0 / h
    lines = lines.astype(np.float32)
    for name, fmin in (("spectrum", 0.0), ("spectrum_from_100", 100.0)):
        c = spectrum_cepstrum(lines.astype(np.float64), fmin, 2000.0)
        write_case(os.path.join(out_dir, "cepstrum_%s.txt" % name), (("fmin", fmin), ("fmax", 2000.0)), lines, c)
    # A waveform: 1024 samples of pulses every 32 samples through a decaying resonance, plus noise.
    n = 1024
    x = 0.05 * rng.standard_normal(n)
    for start in range(0, n, 32):
        k = np.arange(n - start)
        x[start:] += np.exp(-k / 6.0) * np.sin(2 * np.pi * 0.2 * k)
    wave = x.astype(np.float32)
    c = wave_cepstrum(wave.astype(np.float64), 100, 50, 4, 2)
    write_case(os.path.join(out_dir, "cepstrum_wave.txt"),
               (("lines", 100), ("overlap", 50), ("averages", 4), ("window", 2)), wave, c)


def write_trends(out_dir):
    """A noisy trend with outliers: the line fit (scipy.stats.linregress, numpy for the residual
    deviation), the prediction with outliers dropped, the runs statistic of the residuals and
    Pearson's r (scipy.stats.pearsonr). x in "wave:", y in "lines:", both single-precision values
    taken as doubles."""
    rng = np.random.default_rng(11)
    n = 61
    x = np.sort(rng.uniform(0, 400, n)).astype(np.float32).astype(np.float64)
    y = (3.5 + 0.02 * x + 0.4 * rng.standard_normal(n)).astype(np.float32).astype(np.float64)
    y[[7, 30, 52]] += (6.0, -5.0, 7.0)
    y = y.astype(np.float32).astype(np.float64)
    fit = scipy.stats.linregress(x, y)
    s = math.sqrt(np.sum((y - fit.intercept - fit.slope * x) ** 2) / (n - 2))
    # The prediction: band 2 s, at most 20 % outliers, limit 20, refit on the kept points.
    keep = np.abs(x * fit.slope + fit.intercept - y) < 2.0 * s
    second = scipy.stats.linregress(x[keep], y[keep])
    s2 = math.sqrt(np.sum((y[keep] - second.intercept - second.slope * x[keep]) ** 2) / (keep.sum() - 2))
    limit = 20.0
    crossing = (limit - second.intercept) / second.slope
    # Runs of the first fit's residuals against 0.
    residual = y - (fit.intercept + fit.slope * x)
    up = residual > 0
    runs = 1 + int(np.sum(up[1:] != up[:-1]))
    n1, n2 = int(up.sum()), int((~up).sum())
    mu = 2.0 * n1 * n2 / n + 1
    var = 2.0 * n1 * n2 * (2.0 * n1 * n2 - n) / (n * n * (n - 1))
    r = scipy.stats.pearsonr(x, y)[0]
    d = lambda v: "%.17g" % v
    keys = (("intercept", d(fit.intercept)), ("slope", d(fit.slope)), ("intercept_error", d(fit.intercept_stderr)),
            ("slope_error", d(fit.stderr)), ("correlation", d(abs(fit.rvalue))), ("deviation", d(s)),
            ("mean_x", d(np.mean(x))), ("mean_y", d(np.mean(y))), ("kept", int(keep.sum())),
            ("limit", limit), ("band", 2.0), ("share", 0.2), ("trend_intercept", d(second.intercept)),
            ("trend_slope", d(second.slope)), ("trend_deviation", d(s2)), ("crossing", d(crossing)),
            ("runs_z", d((runs - mu) / math.sqrt(var))), ("pearson", d(r)))
    write_case(os.path.join(out_dir, "trend_outliers.txt"), keys, x, y)



def write_regressions(out_dir):
    """Random trends for the trend calculators: x (seconds from the first point, multiples of
    0.25 s, exact in single precision) in "wave:", the single-precision values in "lines:"; the
    line by scipy.stats.linregress and the residual figures (F, R2, R, Durbin-Watson, SEE) by
    numpy, all in double precision."""
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(68)
    for name, n, a0, a1, noise in (("rising", 240, 12.0, 0.03, 0.8), ("falling", 37, -4.0, -0.05, 4.0)):
        steps = np.round(rng.uniform(0.5, 20.0, n - 1) * 4) / 4
        x = np.concatenate(([0.0], np.cumsum(steps))).astype(np.float32).astype(np.float64)
        y = (a0 + a1 * x + noise * rng.standard_normal(n)).astype(np.float32).astype(np.float64)
        fit = scipy.stats.linregress(x, y)
        e = y - (fit.intercept + fit.slope * x)
        sse = float(np.sum(e ** 2))
        sst = float(np.sum((y - np.mean(y)) ** 2))
        f = (n - 2) * (sst - sse) / sse
        r2 = (sst - sse) / sst
        dw = float(np.sum(np.diff(e) ** 2)) / sse
        see = math.sqrt(sse / (n - 2))
        d = lambda v: "%.17g" % v
        keys = (("intercept", d(fit.intercept)), ("slope", d(fit.slope)), ("F", d(f)), ("R2", d(r2)),
                ("R", d(math.sqrt(r2))), ("DW", d(dw)), ("SEE", d(see)), ("mean_x", d(np.mean(x))),
                ("sxx", d(float(np.sum((x - np.mean(x)) ** 2)))))
        write_case(os.path.join(out_dir, "regression_%s.txt" % name), keys, x, y)


if __name__ == "__main__":
    main()
