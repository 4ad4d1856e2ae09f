"""What the SoapySDR tests in Python share: the printed checks and the simulator's carriers.

Imported by soapy_python_test.py and soapy_gnuradio_test.py (from their own folder).
"""
import numpy

RATE = 2e6
CENTRE = 100e6
# The simulator's air (sim/signal_source.cpp): the strong tone and the weak one.
STRONG_HZ = 100.2e6
WEAK_HZ = 99.7e6
FFT_SIZE = 2048
WEAK_ABOVE_MEDIAN_DB = 15.0

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def spectrum_db(samples):
    """Averaged power spectrum, centre bin in the middle."""
    rows = len(samples) // FFT_SIZE
    segs = samples[: rows * FFT_SIZE].reshape(rows, FFT_SIZE) * numpy.hanning(FFT_SIZE)
    power = numpy.mean(numpy.abs(numpy.fft.fft(segs, axis=1)) ** 2, axis=0)
    return 10 * numpy.log10(numpy.fft.fftshift(power) + 1e-30)


def bin_of(offset_hz):
    return int(round(offset_hz / RATE * FFT_SIZE)) + FFT_SIZE // 2


def check_carriers(samples):
    """The strong carrier is the peak, the weak one stands above the floor (tuned to CENTRE)."""
    power_db = spectrum_db(samples)
    bin_hz = RATE / FFT_SIZE
    peak_offset = (int(numpy.argmax(power_db)) - FFT_SIZE // 2) * bin_hz
    check(abs(peak_offset - (STRONG_HZ - CENTRE)) <= 2 * bin_hz,
          f"strongest carrier at {peak_offset / 1e3:+.1f} kHz, expected {(STRONG_HZ - CENTRE) / 1e3:+.1f}")
    weak = bin_of(WEAK_HZ - CENTRE)
    weak_db = float(numpy.max(power_db[weak - 2: weak + 3])) - float(numpy.median(power_db))
    check(weak_db >= WEAK_ABOVE_MEDIAN_DB,
          f"weak carrier at {(WEAK_HZ - CENTRE) / 1e3:+.1f} kHz stands {weak_db:.1f} dB above the floor")
