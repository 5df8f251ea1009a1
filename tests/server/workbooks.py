# Workbooks for the results-import tests, made at test time with Debian's python3-openpyxl, or part
# by part with zipfile where a case needs what openpyxl does not write (shared strings, phonetic
# runs, a DTD, a bomb). The test runs a snippet after these with the file to write as argv[1].
import io, struct, sys, zipfile, openpyxl
path = sys.argv[1]
MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PKG = 'http://schemas.openxmlformats.org/package/2006/relationships'
def cell(ref, v):
    if isinstance(v, int) and not isinstance(v, bool):
        return '<c r="%s"><v>%d</v></c>' % (ref, v)
    if isinstance(v, float):
        return '<c r="%s"><v>%r</v></c>' % (ref, v)
    return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, v)
def rows(table, first=1):
    out = ''
    for n, r in enumerate(table, first):
        out += '<row r="%d">%s</row>' % (n, ''.join(cell('%s%d' % ('ABCDEFGH'[i], n), v) for i, v in enumerate(r) if v is not None))
    return out
def raw(sheet_data, shared=None, head='', method=zipfile.ZIP_DEFLATED, extra=0):
    z = zipfile.ZipFile(path, 'w', method)
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (PKG, REL))
    z.writestr('xl/workbook.xml', '<?xml version="1.0"?>%s<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="成绩" sheetId="1" r:id="rId1"/><sheet name="其他" sheetId="2" r:id="rId3"/></sheets></workbook>' % (head, MAIN, REL))
    rels = '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId3" Type="%s/worksheet" Target="/xl/worksheets/sheet2.xml"/>' % (REL, REL)
    if shared is not None:
        rels += '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % REL
        z.writestr('xl/sharedStrings.xml', '<?xml version="1.0"?><sst xmlns="%s">%s</sst>' % (MAIN, ''.join('<si>%s</si>' % s for s in shared)))
    z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0"?><Relationships xmlns="%s">%s</Relationships>' % (PKG, rels))
    z.writestr('xl/worksheets/sheet1.xml', '<?xml version="1.0"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (MAIN, sheet_data))
    z.writestr('xl/worksheets/sheet2.xml', '<?xml version="1.0"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (MAIN, rows([['KH', 'kc'], ['201806000001', '第二个工作表']])))
    for k in range(extra):
        z.writestr('customXml/item%d.xml' % k, '')
    z.close()
def book(table, title='Sheet1'):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = title
    for r in table:
        ws.append(r)
    wb.save(path)
