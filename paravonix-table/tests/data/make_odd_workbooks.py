#!/usr/bin/python3
# Small hand-made workbooks for the reader tests, written into the folder given: XLSX parts with cells
# without a reference, phonetic runs and _xHHHH_ escapes, a DOCTYPE, and ODS sheets with repeated cells.
import os
import sys
import zipfile

out = sys.argv[1]
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'

def xlsx(name, sheet, shared=None, doctype=""):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", f'<workbook {NS} {REL}><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        if shared is not None:
            z.writestr("xl/sharedStrings.xml", f"<sst {NS}>{shared}</sst>")
        z.writestr("xl/worksheets/sheet1.xml", f'{doctype}<worksheet {NS}><sheetData>{sheet}</sheetData></worksheet>')

xlsx("odd.xlsx",
     '<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="str"><v>x_x000D_y</v></c></row>'
     '<row><c t="n"><v>1.5</v></c><c r="C2" t="b"><v>1</v></c></row>'
     '<row r="5"><c t="e"><v>#SPILL!</v></c><c t="inlineStr"><is><t>in</t><rPh><t>skip</t></rPh></is></c></row>',
     shared='<si><t>漢字</t><rPh sb="0" eb="1"><t>かんじ</t></rPh></si><si><r><t>ri</t></r><r><t>ch</t></r></si>')
# Sheet targets in the forms writers use: from the workbook's folder, from the package root, with "." and ".."
# steps, and one that climbs above the root (a part stands where stripping its ".." would lead).
def xlsx_targets(name, sheets):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", f'<workbook {NS} {REL}><sheets>' + "".join(
            f'<sheet name="{s}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i, (s, _, _) in enumerate(sheets)) + '</sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + "".join(
                       f'<Relationship Id="rId{i + 1}" Type="worksheet" Target="{t}"/>' for i, (_, t, _) in enumerate(sheets)) +
                   '</Relationships>')
        for s, _, part in sheets:
            z.writestr(part, f'<worksheet {NS}><sheetData><row><c t="inlineStr"><is><t>{s}</t></is></c></row></sheetData></worksheet>')

xlsx_targets("targets.xlsx", [("Plain", "worksheets/a.xml", "xl/worksheets/a.xml"),
                              ("Root", "/xl/worksheets/b.xml", "xl/worksheets/b.xml"),
                              ("Dots", "./worksheets/../worksheets/./c.xml", "xl/worksheets/c.xml"),
                              ("Up", "../top/d.xml", "top/d.xml"),
                              ("Out", "../../e.xml", "e.xml")])
xlsx("doctype.xlsx", "<row><c><v>1</v></c></row>",
     doctype='<?xml version="1.0"?><!DOCTYPE lol [<!ENTITY a "aaaaaaaaaa">]>')

ODS_HEAD = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">'
            '<office:body><office:spreadsheet>')
ODS_TAIL = '</office:spreadsheet></office:body></office:document-content>'

def ods(name, tables):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", ODS_HEAD + tables + ODS_TAIL)

# LibreOffice style: empty cells repeated to the last column and empty rows repeated far down.
ods("repeat.ods",
    '<table:table table:name="T">'
    '<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell>'
    '<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>'
    '<table:table-cell table:number-columns-repeated="16381"/></table:table-row>'
    '<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="string"><text:p>r</text:p>'
    '<text:p>two<text:s text:c="2"/>x</text:p></table:table-cell>'
    '<table:table-cell calcext:value-type="error" office:value-type="string" office:string-value=""><text:p>#DIV/0!</text:p></table:table-cell></table:table-row>'
    '<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>'
    '</table:table>')
# One value repeated over 5000 columns: counted before it is expanded, so the column limit speaks.
ods("wide.ods",
    '<table:table table:name="W"><table:table-row>'
    '<table:table-cell table:number-columns-repeated="5000" office:value-type="float" office:value="1"/>'
    '</table:table-row></table:table>')

# A cell that takes the used range past a limit, then 50,000 cells the reader never needs to read.
def col_name(c):
    s = ""
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s

def past_limit(name, row, col):
    filler = "".join(f'<row r="{r}">' + "".join(f'<c r="{col_name(c)}{r}"><v>1</v></c>' for c in range(1, 501)) + "</row>"
                     for r in range(row + 1, row + 101))
    xlsx(name, f'<row r="1"><c r="A1"><v>1</v></c></row><row r="{row}"><c r="{col_name(col)}{row}"><v>2</v></c></row>' + filler)

past_limit("tall.xlsx", 600000, 1)
xlsx("wide.xlsx", '<row r="1"><c r="A1"><v>1</v></c><c r="GJH1"><v>2</v></c></row>' + "".join(
    f'<row r="{r}">' + "".join(f'<c r="{col_name(c)}{r}"><v>1</v></c>' for c in range(1, 501)) + "</row>" for r in range(2, 102)))
past_limit("cells.xlsx", 2500, 4096)
