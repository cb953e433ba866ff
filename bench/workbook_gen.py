"""Writes a 100,000-row x 4-column workbook with openpyxl (argv[1]), or with "read" times openpyxl's read-only
load iterating every row of it and prints the seconds."""
import sys, time
import openpyxl

if sys.argv[1] == "read":
    t0 = time.perf_counter()
    wb = openpyxl.load_workbook(sys.argv[2], read_only=True)
    n = 0
    for row in wb.active.iter_rows(values_only=True):
        n += 1
    wb.close()
    print(f"{time.perf_counter() - t0:.3f} {n}")
else:
    # The normal writer is used; short cells keep the sheet part under the 16 MiB entry cap.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(100000):
        ws.append([i % 100, chr(97 + i % 26), i % 10, i % 2 == 0])
    wb.save(sys.argv[1])
