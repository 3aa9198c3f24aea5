"""Prints each entry of a ZIP archive as: name, newline, size, newline, then its bytes (or with --sizes,
the compressed size and a newline instead). Exits 1 if any entry fails its CRC check."""
import sys
import zipfile

sizes_only = "--sizes" in sys.argv[2:]
out = sys.stdout.buffer
with zipfile.ZipFile(sys.argv[1]) as archive:
    if archive.testzip() is not None:
        sys.exit(1)
    for info in archive.infolist():
        out.write(info.filename.encode() + b"\n" + str(info.file_size).encode() + b"\n")
        if sizes_only:
            out.write(str(info.compress_size).encode() + b"\n")
        else:
            out.write(archive.read(info))
