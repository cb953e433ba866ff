#!/usr/bin/python3
# Makes the date fixtures of the table tests: dates.fods (the source, with the CSV twin dates.csv) converted
# by LibreOffice (soffice --headless --convert-to) to dates.xlsx, dates.xls and dates.ods, and in the 1904
# date system to dates1904.xlsx and dates1904.xls; dates.xlsb and dates1904.xlsb are written here over the
# package of book.xlsb (LibreOffice writes no XLSB), with built-in and custom date formats.
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
source = open(os.path.join(here, "dates.fods"), encoding="utf-8").read()
null_1904 = '<table:calculation-settings><table:null-date table:date-value="1904-01-01"/></table:calculation-settings>'

with tempfile.TemporaryDirectory() as tmp:
    profile = "-env:UserInstallation=file://" + tmp + "/profile"
    for name, null in (("dates", ""), ("dates1904", null_1904)):
        fods = os.path.join(tmp, name + ".fods")
        open(fods, "w", encoding="utf-8").write(source.replace("NULLDATE", null))
        for fmt in ("xlsx", "xls", "ods") if name == "dates" else ("xlsx", "xls"):
            subprocess.run(["soffice", profile, "--headless", "--convert-to", fmt, "--outdir", tmp, fods],
                           check=True, stdout=subprocess.DEVNULL)
            shutil.copy(os.path.join(tmp, name + "." + fmt), os.path.join(here, name + "." + fmt))


def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out


def record(kind, body=b""):
    return varint(kind) + varint(len(body)) + body


def wide(s):
    return struct.pack("<I", len(s)) + s.encode("utf-16-le")


def records(data):
    pos = 0
    while pos < len(data):
        start = pos
        kind = shift = 0
        while True:
            b = data[pos]
            pos += 1
            kind |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80 or shift == 14:
                break
        size = shift = 0
        for _ in range(4):
            b = data[pos]
            pos += 1
            size |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                break
        yield kind, data[start:pos], data[pos:pos + size]
        pos += size


# (label, 1900 serial, style): styles 1-4 are custom formats, 5-8 built-in ones.
custom = [(164, "yyyy\\-mm\\-dd"), (165, "yyyy\\-mm\\-dd\\ hh:mm:ss"), (166, "hh:mm:ss.0"), (167, "[$-409]h:mm AM/PM")]
builtin = [14, 22, 21, 46]
rows = [
    ("date", 34197, 5),
    ("date-time", 35586 + 45000 / 86400, 6),
    ("date-time at midnight", 45292, 2),
    ("date holding a time", 45351.25, 1),
    ("time", 45000 / 86400, 7),
    ("time with a fraction", 45000.5 / 86400, 3),
    ("elapsed", 1 + 44100 / 86400, 8),
    ("number", 34197, 0),
]
dates = {"date", "date-time", "date-time at midnight", "date holding a time"}
template = zipfile.ZipFile(os.path.join(here, "book.xlsb"))
for name, shift in (("dates", 0), ("dates1904", 1462)):
    parts = {n: template.read(n) for n in template.namelist()}
    wb = b""
    for kind, head, body in records(parts["xl/workbook.bin"]):
        if kind == 0x99:  # BrtWbProp: f1904 is its first bit
            flags = struct.unpack("<I", body[:4])[0] & ~1 | (1 if shift else 0)
            body = struct.pack("<I", flags) + body[4:]
        wb += record(kind, body)
    parts["xl/workbook.bin"] = wb
    st = b""
    cell_xf = None
    skip = False
    for kind, head, body in records(parts["xl/styles.bin"]):
        if kind == 0x267:  # the formats, rewritten
            st += record(0x267, struct.pack("<I", len(custom)))
            for fid, code in custom:
                st += record(0x2C, struct.pack("<H", fid) + wide(code))
            skip = True
            continue
        if kind == 0x268:
            skip = False
        if kind == 0x269:  # the cell styles, rewritten from the template's one
            skip = True
            continue
        if kind == 0x2F and skip and cell_xf is None:
            cell_xf = body
            continue
        if kind == 0x26A:
            fmts = [0] + [f for f, _ in custom] + builtin
            st += record(0x269, struct.pack("<I", len(fmts)))
            for f in fmts:
                st += record(0x2F, cell_xf[:2] + struct.pack("<H", f) + cell_xf[4:])
            skip = False
        if not skip:
            st += record(kind, body)
    parts["xl/styles.bin"] = st
    sheet = b""
    row_hdr = None
    for kind, head, body in records(parts["xl/worksheets/sheet2.bin"]):
        if kind == 0x00 and row_hdr is None:
            row_hdr = body
    for kind, head, body in records(parts["xl/worksheets/sheet2.bin"]):
        if kind == 0x94:  # BrtWsDim
            body = struct.pack("<IIII", 0, len(rows), 0, 1)
        if kind in (0x00, 0x06):
            continue
        if kind == 0x92:
            cells = [("what", "value", None)] + rows
            for r, (label, serial, style) in enumerate(cells):
                sheet += record(0x00, struct.pack("<I", r) + row_hdr[4:])
                sheet += record(0x06, struct.pack("<II", 0, 0) + wide(label))
                if style is None:
                    sheet += record(0x06, struct.pack("<II", 1, 0) + wide(serial))
                else:
                    value = serial - shift if label in dates else serial
                    sheet += record(0x05, struct.pack("<II", 1, style) + struct.pack("<d", value))
        sheet += record(kind, body)
    parts["xl/worksheets/sheet1.bin"] = sheet
    with zipfile.ZipFile(os.path.join(here, name + ".xlsb"), "w", zipfile.ZIP_DEFLATED) as out:
        for n in template.namelist():
            out.writestr(n, parts[n])
