#!/usr/bin/env python3
"""Renders icons/tovrin.svg into the icon files the program and its packages use.

Run by hand after changing the logo; the outputs are committed. Needs libvips-tools.
32x32.rgba is the window icon as the program stores it: raw 8-bit RGBA rows, fully opaque.
"""
import struct
import subprocess
import tempfile
from pathlib import Path

icons = Path(__file__).resolve().parent.parent / "icons"
svg = icons / "tovrin.svg"


def render(size: int, out: Path) -> None:
    subprocess.run(["vips", "thumbnail", str(svg), f"{out}[strip]", str(size), "--size", "force"], check=True)


def flatten_to_rgba(png: Path, out: Path) -> None:
    with tempfile.TemporaryDirectory() as tmp:
        flat = Path(tmp) / "flat.v"
        subprocess.run(["vips", "flatten", str(png), str(flat), "--background", "30 21 51"], check=True)
        rgba = Path(tmp) / "rgba.v"
        subprocess.run(["vips", "bandjoin_const", str(flat), str(rgba), "255"], check=True)
        raw = Path(tmp) / "raw.raw"
        subprocess.run(["vips", "rawsave", str(rgba), str(raw)], check=True)
        data = raw.read_bytes()
    assert len(data) == 32 * 32 * 4, len(data)
    out.write_bytes(data)


for size, name in [(32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png"), (1024, "../frontend/public/app-icon.png")]:
    render(size, icons / name)
flatten_to_rgba(icons / "32x32.png", icons / "32x32.rgba")

png256 = (icons / "128x128@2x.png").read_bytes()
png128 = (icons / "128x128.png").read_bytes()
png32 = (icons / "32x32.png").read_bytes()

# ICO with PNG payloads.
entries = [(32, png32), (128, png128), (256, png256)]
header = struct.pack("<HHH", 0, 1, len(entries))
offset = 6 + 16 * len(entries)
directory = b""
for size, data in entries:
    directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
(icons / "icon.ico").write_bytes(header + directory + b"".join(d for _, d in entries))

# ICNS with PNG payloads: ic07 is 128x128, ic08 is 256x256.
chunks = b"".join(t + struct.pack(">I", len(d) + 8) + d for t, d in [(b"ic07", png128), (b"ic08", png256)])
(icons / "icon.icns").write_bytes(b"icns" + struct.pack(">I", len(chunks) + 8) + chunks)
