#!/usr/bin/python3
"""zelvik3-pc serve driven with PyVISA (pyvisa-py) against the simulated scope
over its pseudo-terminal: identification, settings and their queries, a
waveform of each channel in volts against the applied signal, the
measurements, the error queue, the guide's example as written, and the end.

The simulator's signals: 0 V on both channels until the test has read the
scope's zero at its settings, then a 1 kHz sine of 2 Vpp about +0.5 V on A
and a 5 kHz square of 1 Vpp about -0.2 V on B.

Usage: scpi_pyvisa_test.py SIM PC GUIDE
"""
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

import numpy as np
import pyvisa

SIM, PC, GUIDE = sys.argv[1:4]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def read_line_starting(proc, start, limit_s):
    """The rest of the first stderr line of `proc` that starts with `start`."""
    deadline = time.monotonic() + limit_s
    seen = b""
    while time.monotonic() < deadline:
        r, _, _ = select.select([proc.stderr], [], [], 0.2)
        if not r:
            continue
        chunk = os.read(proc.stderr.fileno(), 4096)
        if not chunk:
            break
        seen += chunk
        for line in seen.decode(errors="replace").splitlines(keepends=True):
            if line.startswith(start) and line.endswith("\n"):
                return line[len(start):].strip(), seen
    raise SystemExit(f"no line '{start}' in time: {seen!r}")


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x85) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def frame(code, data):
    f = bytes([0x5B, code, len(data)]) + bytes(data)
    return f + bytes([crc8(f)])


def read_exactly(fd, n, limit_s=5):
    out = b""
    deadline = time.monotonic() + limit_s
    while len(out) < n and time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            out += os.read(fd, n - len(out))
    return out


def open_raw(pty):
    fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def data_request(n, channel):
    size = n << 6
    return frame(0x30, [size >> 16, (size >> 8) & 0xFF, size & 0xFF, channel])


# What the test sends the scope itself, before the server runs: PC mode, the
# settings of the zero reading, and the data requests.
STOP = frame(0x50, [0])
SETTINGS = [STOP, frame(0x20, [6, 6]), frame(0x10, [2, 2]), frame(0x25, [9])]  # 1 V/div, DC, 200us/div
FAST = frame(0x25, [0])  # 250ns/div: the capture itself is negligible
COUNTS = (1024, 4096)
SENT = [frame(0x81, [0x5A, 0xA5]), *SETTINGS, FAST, data_request(1000, 0), data_request(1000, 1),
        *(data_request(n, 0) for n in COUNTS)]
# A byte none of them holds: sent alone (the scope drops it) it turns the
# simulator's signals on.
MARKER = min(set(range(256)) - {b for f in SENT for b in f})


def straight_on_the_line(pty, repeat):
    """The zero of each channel at 1 V/div, DC, while 0 V is applied, in
    volts; and the seconds per data request straight over the serial line,
    without the program: what the line and the scope allow."""
    fd = open_raw(pty)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:  # the scope answers once it has started
        os.write(fd, SENT[0])
        if read_exactly(fd, 6, 0.5):
            break
    time.sleep(0.1)  # late answers to earlier requests
    termios.tcflush(fd, termios.TCIFLUSH)

    def command(f):
        os.write(fd, f)
        got = read_exactly(fd, len(f))
        assert got[1] == f[1] + 0x40, f"the scope refused {f.hex()}: {got.hex()}"

    def capture(n, channel):
        os.write(fd, data_request(n, channel))
        got = read_exactly(fd, 16 + n)
        assert len(got) == 16 + n, f"capture of {n}: {len(got)} bytes"
        return np.frombuffer(got[15:15 + n], dtype=np.uint8)

    for f in SETTINGS:
        command(f)
    zero = {ch + 1: (capture(1000, ch).astype(float) - 129).mean() * 0.04 for ch in (0, 1)}
    command(FAST)
    times = {}
    for n in COUNTS:
        spent = []
        for _ in range(repeat + 1):
            t = time.perf_counter()
            capture(n, 0)
            spent.append(time.perf_counter() - t)
        times[n] = sorted(spent[1:])[repeat // 2]
    os.write(fd, bytes([MARKER]))
    os.close(fd)
    return zero, times


def main():
    work = tempfile.mkdtemp(prefix="zelvik3-scpi-")
    script = ("signal a dc 0 0 0\nsignal b dc 0 0 0\n"
              f"wait-until trace uart rx 0x{MARKER:02x} within 120s\n"
              "signal a sine 1k 2 0.5\nsignal b square 5k 1 -0.2\nwait 600s\n")
    sim = subprocess.Popen([SIM, "--headless", "--serial", "pty", "--script", "-"],
                           stdin=subprocess.PIPE, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    sim.stdin.write(script.encode())
    sim.stdin.close()
    pty, _ = read_line_starting(sim, "serial: ", 30)
    zero, line_only = straight_on_the_line(pty, 5)

    serve = subprocess.Popen([PC, "--port", pty, "--state", os.path.join(work, "state"), "serve",
                              "--listen", "127.0.0.1:0"], stderr=subprocess.PIPE,
                             stdout=subprocess.DEVNULL)
    where, _ = read_line_starting(serve, "listening on ", 30)
    host, port = where.rsplit(":", 1)
    check(host == "127.0.0.1", f"listening on {where}")

    rm = pyvisa.ResourceManager("@py")
    s = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET", read_termination="\n",
                         write_termination="\n", timeout=15000)
    idn = s.query("*IDN?").split(",")
    check(len(idn) == 4 and idn[0] == "Zelvik3" and idn[2] == pty.replace(",", "-")
          and idn[3].startswith("zelvik3-pc "), f"*IDN? {idn}")

    # Settings and their queries, in the forms a script uses.
    for setting, query, answer in [
        (":CHANnel1:SCALe 0.5", ":CHAN1:SCAL?", 0.5),
        (":chan1:scal 300mV", ":CHANNEL1:SCALE?", 0.2),
        (":CHAN2:SCAL 2", ":CHAN2:SCAL?", 2.0),
        (":CHAN1:COUP AC", ":CHAN1:COUP?", "AC"),
        (":CHAN1:COUPLING dc", ":CHAN1:COUP?", "DC"),
        (":CHAN2:DISP OFF", ":CHAN2:DISP?", "0"),
        (":CHAN2:DISPLAY ON", ":CHAN2:DISP?", "1"),
        (":TIMebase:SCALe 1ms", ":TIM:SCAL?", 1e-3),
        (":TRIG:SOUR CHAN2", ":TRIGGER:SOURCE?", "CHAN2"),
        (":TRIG:SLOP NEG", ":TRIG:SLOP?", "NEG"),
        (":TRIG:MODE RISE", ":TRIG:MODE?", "RISE"),
        (":TRIG:SOUR OFF", ":TRIG:SOUR?", "OFF"),
        (":WAV:FORM WORD", ":WAV:FORM?", "WORD"),
        (":WAV:POIN 4096", ":WAV:POIN?", "4096"),
    ]:
        s.write(setting)
        got = s.query(query)
        ok = abs(float(got) - answer) < 1e-12 if isinstance(answer, float) else got == answer
        check(ok, f"{setting} then {query}: {got}")
    check(s.query(":SYST:ERR?") == '0,"No error"', "no error after the settings")

    # The error queue after bad commands; the connection stays.
    bad = [(":CHAN1:SCALE 1000", -222), (":BOGUS:CMD", -113), (":CHAN1:SCAL 1x2", -131),
           (":CHAN1:SCAL abc", -120), (":CHAN9:SCAL 1", -114), (":TRIG:SOUR CHAN1", -221),
           (":WAV:FORM FLOAT", -224), (":CHAN1:SCAL", -109)]
    for cmd, _ in bad:
        s.write(cmd)
    for cmd, code in bad:
        e = s.query(":SYST:ERR?")
        check(int(e.split(",")[0]) == code, f"{cmd}: {e}")
    check(s.query(":SYST:ERR?") == '0,"No error"', "the queue emptied")

    # Wait for the signals.
    s.write(":CHAN1:SCAL 1;COUP DC;:CHAN2:SCAL 1;COUP DC;:TIM:SCAL 200us;:WAV:POIN 1000;FORM BYTE")
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline and float(s.query(":MEAS:VPP? CHAN1")) < 1:
        time.sleep(0.2)

    # One capture of both channels; each read in every format.
    s.write(":SING")
    step = 0.04  # 1 V/div
    for ch, (freq, vpp, offset, wave) in {1: (1e3, 2.0, 0.5, "sine"),
                                          2: (5e3, 1.0, -0.2, "square")}.items():
        s.write(f":WAV:SOUR CHAN{ch};FORM BYTE")
        pre = s.query_ascii_values(":WAV:PRE?")
        check(len(pre) == 10 and pre[0] == 0 and pre[2] == 1000 and pre[3] == 1,
              f"preamble {pre}")
        codes = s.query_binary_values(":WAV:DATA?", datatype="B", container=np.array)
        volts = (codes - pre[9]) * pre[7] + pre[8]
        t = (np.arange(len(codes)) - pre[6]) * pre[4] + pre[5]
        check(abs(pre[7] - step) < 1e-12 and abs(pre[4] - 8e-6) < 1e-15, f"scales {pre}")
        s.write(":WAV:FORM WORD")
        words = s.query_binary_values(":WAV:DATA?", datatype="H", is_big_endian=True,
                                      container=np.array)
        pre_w = s.query_ascii_values(":WAV:PRE?")
        s.write(":WAV:FORM ASC")
        ascii_volts = np.array(s.query_ascii_values(":WAV:DATA?"))
        check(np.allclose((words - pre_w[9]) * pre_w[7] + pre_w[8], volts, atol=1e-9),
              f"channel {ch}: WORD gives the volts of BYTE")
        check(np.allclose(ascii_volts, volts, atol=1e-9), f"channel {ch}: ASCii gives them too")

        # Against the applied signal: frequency from the phase of the DFT bin,
        # amplitude and offset within the scope's resolution.
        spectrum = np.abs(np.fft.rfft(volts - volts.mean()))
        f_peak = np.argmax(spectrum) / (len(volts) * pre[4])
        check(abs(f_peak - freq) / freq < 0.01, f"channel {ch} frequency {f_peak}")
        if wave == "sine":
            amp = 2 * abs(np.sum(volts * np.exp(-2j * np.pi * freq * t))) / len(volts)
            check(abs(2 * amp - vpp) <= 2 * step, f"channel {ch} Vpp {2 * amp}")
        else:
            high = volts[volts > volts.mean()].mean()
            low = volts[volts < volts.mean()].mean()
            check(abs(high - low - vpp) <= 2 * step, f"channel {ch} Vpp {high - low}")
        check(abs(volts.mean() - zero[ch] - offset) <= 1.5 * step,
              f"channel {ch} offset {volts.mean() - zero[ch]} (zero {zero[ch]})")

        # The measurements, the program's own analysis of this capture.
        m = {k: float(s.query(f":MEAS:{k}? CHAN{ch}"))
             for k in ("FREQ", "PER", "VPP", "VMAX", "VMIN", "VAV", "VRMS", "DUTY")}
        check(abs(m["FREQ"] - freq) / freq < 0.01, f"channel {ch} :MEAS:FREQ? {m['FREQ']}")
        check(abs(m["PER"] * freq - 1) < 0.01, f"channel {ch} :MEAS:PER? {m['PER']}")
        for k, v in (("VPP", np.ptp(volts)), ("VMAX", volts.max()), ("VMIN", volts.min()),
                     ("VAV", volts.mean()), ("VRMS", np.sqrt(np.mean(volts ** 2)))):
            check(abs(m[k] - v) < 1e-5, f"channel {ch} :MEAS:{k}? {m[k]} against {v}")
        middle = (volts.max() + volts.min()) / 2
        duty = 100 * np.mean(volts > middle) / np.mean(volts != middle)
        check(abs(m["DUTY"] - duty) < 3, f"channel {ch} :MEAS:DUTY? {m['DUTY']} against {duty}")
    s.write(":RUN")

    # Throughput: :WAVeform:DATA? against the same requests straight on the line.
    s.write(":TIM:SCAL 250ns;:WAV:FORM BYTE;SOUR CHAN1")
    for n in COUNTS:
        s.write(f":WAV:POIN {n}")
        spent = []
        for _ in range(6):
            t0 = time.perf_counter()
            got = s.query_binary_values(":WAV:DATA?", datatype="B", container=np.array)
            spent.append(time.perf_counter() - t0)
            check(len(got) == n, f"{n} points: {len(got)}")
        through = sorted(spent[1:])[2]
        wire = (n + 16) * 10 / 921600
        print(f"throughput: :WAVeform:DATA? of {n} points {through * 1e3:.1f} ms, the same "
              f"request straight on the line {line_only[n] * 1e3:.1f} ms ({wire * 1e3:.1f} ms of "
              f"bytes at 921600 baud): {100 * (through / line_only[n] - 1):+.1f} %", flush=True)
    s.close()

    # The guide's example as written (the port aside), headless.
    text = open(GUIDE).read()
    example = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    example = example.replace("::5025::", f"::{port}::")
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, "-c", example], cwd=work, env=env, capture_output=True,
                         text=True, timeout=120)
    check(run.returncode == 0 and run.stdout.startswith("Zelvik3,"),
          f"the guide's example: {run.returncode} {run.stdout} {run.stderr}")
    png = os.path.join(work, "zelvik3.png")
    check(os.path.exists(png) and open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
          "the example wrote its plot")

    # The end: the scope leaves PC mode.
    serve.send_signal(signal.SIGTERM)
    _, rest = serve.communicate(timeout=20)
    check(serve.returncode == 0, f"serve ended with {serve.returncode}: {rest!r}")
    # Out of PC mode the scope answers no stop frame; in PC mode at once.
    fd = open_raw(pty)
    os.write(fd, STOP)
    answer = read_exactly(fd, 5, 1.0)
    os.close(fd)
    check(answer == b"", f"after serve the scope still answered a stop: {answer.hex()}")
    sim.kill()
    sim.wait()
    subprocess.run(["rm", "-rf", work])
    if failures:
        print(f"{len(failures)} failed", flush=True)
        sys.exit(1)
    print("all passed", flush=True)


if __name__ == "__main__":
    main()
