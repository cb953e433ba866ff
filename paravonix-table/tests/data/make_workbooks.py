#!/usr/bin/python3
# Makes the workbook fixtures of the table tests and their CSV twin. Run with Debian's python3 (openpyxl).
# book.xlsx comes from openpyxl; book.xls and book.ods are LibreOffice's conversions of it
# (soffice --headless --convert-to xls|ods), book.xlsb is written by SheetJS (make_xlsb.mjs).
import datetime
import os
import shutil
import subprocess
import sys

import openpyxl

here = os.path.dirname(os.path.abspath(__file__))
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
rows = [
    ["id", "int", "float", "bool", "date", "error", "empty", "text"],
    [1, 42, 0.00000025, True, datetime.date(2024, 1, 1), "=1/0", None, "héllo, \"q\""],
    [2, -7, 1e20, False, datetime.date(2024, 1, 2), "=NA()", None, "two\nlines"],
    [3, 0, 2.5, True, datetime.date(2024, 1, 3), "=1/0", None, ""],
]
for r, row in enumerate(rows):
    for c, v in enumerate(row):
        if v is None:
            continue
        cell = ws.cell(row=3 + r, column=3 + c, value=v)
        if isinstance(v, datetime.date):
            # Kept as a plain serial so every writer stores the same number.
            cell.value = (v - datetime.date(1899, 12, 30)).days
# Formula cells carry no cached value from openpyxl; errors are written as error cells instead.
for r in (4, 6):
    ws.cell(row=r, column=8).value = "#DIV/0!"
    ws.cell(row=r, column=8).data_type = "e"
ws.cell(row=5, column=8).value = "#N/A"
ws.cell(row=5, column=8).data_type = "e"
second = wb.create_sheet("Second")
second["A1"] = "only"
second["A2"] = "x"
xlsx = os.path.join(here, "book.xlsx")
wb.save(xlsx)

twin = [
    ["id", "int", "float", "bool", "date", "error", "empty", "text"],
    ["1", "42", "0.00000025", "true", "2024-01-01", "#Div0", "", "héllo, \"q\""],
    ["2", "-7", "100000000000000000000", "false", "2024-01-02", "#NA", "", "two\nlines"],
    ["3", "0", "2.5", "true", "2024-01-03", "#Div0", "", ""],
]
import csv
with open(os.path.join(here, "book.csv"), "w", newline="", encoding="utf-8") as f:
    csv.writer(f, lineterminator="\n").writerows(twin)

soffice = shutil.which("soffice")
if soffice and "--no-convert" not in sys.argv:
    for fmt in ("xls", "ods"):
        subprocess.run([soffice, "--headless", "--convert-to", fmt, "--outdir", here, xlsx], check=True)
