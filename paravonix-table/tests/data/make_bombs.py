#!/usr/bin/python3
# Writes the three workbook bombs of the loader test into the folder given: too many entries, a large
# declared size, and an entry that declares 1 kB but inflates to far more.
import os
import struct
import sys
import zipfile

out = sys.argv[1]
with zipfile.ZipFile(os.path.join(out, "many.xlsx"), "w") as z:
    for i in range(50001):
        z.writestr(f"e{i}", b"")
with zipfile.ZipFile(os.path.join(out, "big.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        chunk = b"\0" * (1 << 20)
        for _ in range(700):
            f.write(chunk)
# The liar: a real workbook whose sheet inflates to 64 MiB while its headers declare 1 kB.
sheet = b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' + b" " * (64 << 20) + b"</sheetData></worksheet>"
liar = os.path.join(out, "liar.xlsx")
with zipfile.ZipFile(liar, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml", '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets><sheet name="S" sheetId="1"/></sheets></workbook>')
    z.writestr("xl/worksheets/sheet1.xml", sheet)
data = bytearray(open(liar, "rb").read())
real = len(sheet)
# Patch every 32-bit size field that holds the real uncompressed size of the sheet.
pos = 0
needle = struct.pack("<I", real)
while True:
    pos = data.find(needle, pos)
    if pos < 0:
        break
    data[pos:pos + 4] = struct.pack("<I", 1024)
    pos += 4
open(liar, "wb").write(bytes(data))
