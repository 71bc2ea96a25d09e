#!/usr/bin/env python3
"""Renders the application icon drawing (ui/public/app-icon.svg) into the packaging icon set in
native/icons: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico.

Needs rsvg-convert (Debian package librsvg2-bin). The results are committed; run this again only
when the drawing changes.
"""
import pathlib
import struct
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "ui" / "public" / "app-icon.svg"
OUT = ROOT / "native" / "icons"

# Image sizes inside icon.ico, in the order the executable's icon group expects them.
ICO_SIZES = [32, 16, 24, 48, 64, 256]
# icns element types that hold PNG data, by pixel size.
ICNS_TYPES = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
              (b"ic09", 512)]


def render(size: int, scratch: pathlib.Path) -> bytes:
    target = scratch / f"{size}.png"
    subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format",
                    "png", "--output", str(target), str(SOURCE)], check=True)
    return target.read_bytes()


def ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        # A 256 px image is recorded as 0 in the one-byte width and height fields.
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(png),
                               offset + len(data))
        data += png
    return header + entries + data


def icns(images: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        sizes = sorted(set(ICO_SIZES) | {size for _, size in ICNS_TYPES} | {128})
        png = {size: render(size, scratch) for size in sizes}
    (OUT / "32x32.png").write_bytes(png[32])
    (OUT / "128x128.png").write_bytes(png[128])
    (OUT / "128x128@2x.png").write_bytes(png[256])
    (OUT / "icon.icns").write_bytes(icns([(kind, png[size]) for kind, size in ICNS_TYPES]))
    (OUT / "icon.ico").write_bytes(ico([(size, png[size]) for size in ICO_SIZES]))


if __name__ == "__main__":
    main()
