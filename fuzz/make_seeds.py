#!/usr/bin/env python3
"""Writes the committed seed corpora in fuzz/corpus/<target>/ (run again after changing it; the test fixtures
under paravonix-core/tests/data supply the real documents)."""
import io
import json
import os
import struct
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
data = os.path.join(root, 'paravonix-core', 'tests', 'data')


def fixture(*parts):
    with open(os.path.join(data, *parts), 'rb') as f:
        return f.read()


def seeds(target, items):
    d = os.path.join(here, 'corpus', target)
    # Only its own seeds are written: inputs that once found a fault stay beside them.
    os.makedirs(d, exist_ok=True)
    for name, content in items.items():
        if isinstance(content, str):
            content = content.encode('utf-8')
        with open(os.path.join(d, name), 'wb') as f:
            f.write(content)


def compound_file(streams):
    """A version-3 compound file: one FAT sector, one directory sector, streams of 4096 bytes or more (so no
    mini stream is needed)."""
    ss = 512
    free, end, fatsect = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
    body = b''
    fat = [fatsect, end]
    entries = []
    sector = 2
    for name, content in streams:
        content = content + b'\0' * (-len(content) % ss)
        n = len(content) // ss
        entries.append((name, sector, len(content)))
        for i in range(n):
            fat.append(sector + i + 1 if i + 1 < n else end)
        sector += n
        body += content
    fat += [free] * (ss // 4 - len(fat))

    def direntry(name, typ, child, right, start, size):
        raw = name.encode('utf-16-le') + b'\0\0'
        return (raw.ljust(64, b'\0') + struct.pack('<HBB', len(raw), typ, 1) +
                struct.pack('<III', free, right, child) + b'\0' * 16 + b'\0' * 4 + b'\0' * 16 +
                struct.pack('<IQ', start, size))

    dirs = [direntry('Root Entry', 5, 1, free, end, 0)]
    for i, (name, start, size) in enumerate(entries):
        dirs.append(direntry(name, 2, free, i + 2 if i + 1 < len(entries) else free, start, size))
    while len(dirs) < 4:
        dirs.append(b'\0' * 64 + struct.pack('<HBB', 0, 0, 0) + struct.pack('<III', free, free, free) + b'\0' * 48)
    header = (bytes.fromhex('D0CF11E0A1B11AE1') + b'\0' * 16 + struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) +
              b'\0' * 6 + struct.pack('<IIIIIIIII', 0, 1, 1, 0, 4096, end, 0, end, 0) +
              struct.pack('<I', 0) + struct.pack('<I', free) * 108)
    return header + struct.pack('<%dI' % (ss // 4), *fat) + b''.join(dirs) + body


def ppt_record(ver_inst, typ, body):
    return struct.pack('<HHI', ver_inst, typ, len(body)) + body


def small_ppt():
    slide_text = ppt_record(0, 4000, 'Hello slide ✓'.encode('utf-16-le')) + ppt_record(0, 4008, b'Second line')
    slide_list = ppt_record(0xF, 4080, ppt_record(0, 1011, b'\0' * 20) + slide_text)
    doc = ppt_record(0xF, 1000, slide_list) + ppt_record(0, 0x1234, b'\0' * 4096)
    return compound_file([('PowerPoint Document', doc)])


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', method) as z:
        for name, content in entries:
            # A fixed time keeps the seeds the same from one run to the next.
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), content, compress_type=method)
    return buf.getvalue()


docx_xml = ('<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
            '<w:body><w:p><w:r><w:t>Hello &amp; world</w:t></w:r><w:r><w:tab/><w:t xml:space="preserve"> two</w:t>'
            '</w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body>'
            '</w:document>')
small_docx = zip_bytes([('[Content_Types].xml', '<Types/>'), ('word/document.xml', docx_xml),
                        ('word/footnotes.xml', '<w:footnotes><w:footnote><w:p><w:r><w:t>note</w:t></w:r></w:p>'
                         '</w:footnote></w:footnotes>')])
small_pptx = zip_bytes([('ppt/presentation.xml', '<p:presentation/>'),
                        ('ppt/slides/slide1.xml', '<p:sld><a:p><a:r><a:t>Slide one</a:t></a:r></a:p></p:sld>'),
                        ('ppt/slides/slide2.xml', '<p:sld><a:p><a:r><a:t>Slide two</a:t></a:r></a:p></p:sld>'),
                        ('ppt/notesSlides/notesSlide1.xml', '<p:notes><a:t>notes</a:t></p:notes>')])
small_odt = zip_bytes([('mimetype', 'application/vnd.oasis.opendocument.text'),
                       ('content.xml', '<office:document-content><office:body><office:text><text:p>Hello '
                        '<text:s text:c="3"/>odt<text:tab/>x</text:p><text:h>Head</text:h></office:text>'
                        '</office:body></office:document-content>')])

seeds('command_args_fuzz', {
    'diff': 'diff_texts_cmd\n' + json.dumps({'left': 'a\nb\n', 'right': 'a\nc\n', 'options': {
        'algorithm': 'patience', 'ignoreCase': True, 'ignoreWhitespace': 'all'}}),
    'apply': 'apply_unified_patch_cmd\n' + json.dumps({'original': 'a\n', 'patchText': '@@ -1 +1 @@\n-a\n+b\n',
                                                        'fileIndex': 0, 'options': {'fuzz': 1, 'maxOffset': None}}),
    'save': 'save_text_file_cmd\n' + json.dumps({'path': '/tmp/x', 'content': 'a', 'encoding': 'shift_jis',
                                                  'lineEnding': 'CRLF', 'withBom': False}),
    'session': 'upsert_session_cmd\n' + json.dumps({'session': {'id': '1', 'name': 'n', 'kind': 'textCompare',
                                                                 'optionsJson': {'x': [1, 2.5, None]}}}),
    'prefs': 'save_preferences_cmd\n' + json.dumps({'preferences': {'maxTextFileMb': 64, 'theme': 'dark'}}),
    'record': 'record_recent_cmd\n' + json.dumps({'kind': {'folderCompare': None}, 'leftPath': 'a',
                                                  'rightPath': 'b', 'basePath': None}),
    'array': 'merge_three_way_cmd\n["a", "b", "c"]',
    'dup': 'read_text_file_cmd\n{"path": "a", "path": "b", "encodingOverride": "\\u00e9\\ud83d\\ude00"}',
})

session_store = {'sessions': [{'id': 's1', 'name': 'Pair', 'kind': 'textCompare', 'folder': '默认分组',
                               'leftPath': '/a', 'rightPath': '/b', 'basePath': None, 'outputPath': None,
                               'pinned': True, 'notes': 'n', 'updatedAt': '2024-01-01T00:00:00Z',
                               'optionsJson': {'ignoreCase': True, 'n': 1.5e300}}],
                 'recents': [{'id': 'r1', 'kind': 'folderCompare', 'leftPath': 'x', 'rightPath': 'y',
                              'basePath': None, 'openedAt': '2024-01-01T00:00:00Z'}],
                 'preferences': {'locale': 'zh-CN', 'maxTextFileMb': 64, 'viewDefaults': {'textCompare': {}}},
                 'folderFilterPresets': [{'name': 'p', 'includeMasks': ['*.c'], 'excludeMasks': ['.git/'],
                                          'updatedAt': ''}]}
audit = {'seq': 1, 'timestamp': '2024-01-01T00:00:00Z', 'osUser': 'u', 'action': 'save_text', 'outcome': 'ok',
         'targets': ['/a'], 'detail': 'bytes=1, lines=1', 'prevHash': '0' * 64, 'entryHash': 'ab' * 32}
seeds('state_files_fuzz', {
    'sessions': b'\0' + json.dumps(session_store, indent=2, ensure_ascii=False).encode(),
    'policy': b'\1' + json.dumps({'organizationName': 'Org', 'maxTextFileMb': 32, 'lockedFields': ['theme'],
                                  'enableAuditLog': True, 'auditLogPath': '/var/log/pv'}).encode(),
    'window': b'\2' + json.dumps({'width': 1200, 'height': 800, 'x': -5, 'y': 10, 'maximized': False}).encode(),
    'audit': b'\3' + json.dumps(audit).encode(),
})

seeds('shell_input_fuzz', {
    'ping': b'\0PING',
    'open': b'\0' + json.dumps({'type': 'openCompare', 'token': 't', 'args': {
        'kind': 'folderCompare', 'leftPath': '/a', 'rightPath': '/b', 'basePath': None,
        'outputPath': None}}).encode(),
    'notice': b'\0' + json.dumps({'type': 'shellNotice', 'token': 't', 'message': 'hi'}).encode(),
    'instance': b'\1' + json.dumps({'port': 4242, 'token': 'abc', 'pid': 77}).encode(),
    'uris': b'\2file:///tmp/a%20b.txt\nfile://localhost/etc/x\nhttp://h/x\nfile:///%E4%B8%AD\n',
    'kept': b'\3' + json.dumps({'args': {'left': None, 'right': 'own', 'options': {}}, 'kept': {'left': 1, 'right': 9}}).encode(),
    'after': b'\3' + json.dumps({'args': {'left': None, 'right': None}, 'after': {'left': 'a', 'right': 'a'}}).encode(),
})

patches = {
    'plain': '--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\n',
    'git': ('diff --git a/x.txt b/x.txt\nnew file mode 100644\nindex 0000000..e69de29\n--- /dev/null\n'
            '+++ b/x.txt\t2024-01-01\n@@ -0,0 +1,2 @@ section\n+one\n+two\n\\ No newline at end of file\n'
            'diff --git a/y b/y\ndeleted file mode 100644\n--- a/y\n+++ /dev/null\n@@ -1 +0,0 @@\n-gone\n'),
    'multi': '--- a\n+++ b\n@@ -1,2 +1,2 @@\n-1\n+2\n x\n@@ -10,0 +11 @@\n+add\n',
    'crlf': '--- "a/q q"\r\n+++ "b/q\\tq"\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n',
}
seeds('patch_parse_fuzz', patches)
seeds('patch_apply_fuzz', {
    'basic': b'\x02a\nb\nd\n\0' + patches['plain'].encode(),
    'eof': b'\x00a\nb\0--- a/f\n+++ b/f\n@@ -2 +1,0 @@\n-b\n\\ No newline at end of file\n',
    'reverse': b'\x12a\nc\nd\n\0' + patches['plain'].encode(),
    'ws': b'\x0ba  b\r\nx\r\n\0--- a\n+++ b\n@@ -1,2 +1,2 @@\n a b\n-x\n+y\n',
    'offset': b'\x25z\nz\nz\na\nb\nd\n\0' + patches['multi'].encode(),
})
seeds('patch_roundtrip_fuzz', {
    'eof0': b'\x00a\nb\0a\n',
    'eof1': b'\x01a\nb\nc\0a\nb\nc\n',
    'mid3': b'\x02' + b'\n'.join(b'l%d' % i for i in range(20)) + b'\0' + b'\n'.join(
        b'l%d' % i for i in range(20) if i % 7) + b'\n',
    'empty': b'\x00\0x\ny',
})

seeds('zip_fuzz', {
    'deflate': zip_bytes([('a.txt', 'hello ' * 50), ('dir/', ''), ('b/c.bin', bytes(range(256)))]),
    'stored': zip_bytes([('s.txt', 'stored text'), ('中.txt', 'utf8 name')], zipfile.ZIP_STORED),
    'docx': small_docx,
})
seeds('ole2_fuzz', {'ppt': small_ppt(), 'doc': fixture('documents', 'word.doc')})
seeds('office_zip_fuzz', {'docx': b'\0' + small_docx, 'pptx': b'\1' + small_pptx, 'odt': b'\2' + small_odt,
                          'odp': b'\3' + fixture('documents', 'slides.odp'),
                          'docx_real': b'\0' + fixture('documents', 'word.docx')})
seeds('office_ole_fuzz', {'doc': b'\0' + fixture('documents', 'word.doc'), 'ppt': b'\1' + small_ppt(),
                          'doc_rtf': b'\0{\\rtf1 hi}', 'doc_html': b'\0<html><body>x</body></html>'})
seeds('markup_fuzz', {'rtf': b'\0' + fixture('documents', 'word.rtf'), 'rtf936': b'\0' +
                      fixture('documents', 'cp936.rtf'), 'html': b'\1' + fixture('documents', 'word.html'),
                      'wordxml': b'\2' + fixture('documents', 'word2003.xml')})

labels = ['', 'utf-8', 'utf-16le', 'utf-16be', 'gb18030', 'gbk', 'big5', 'shift_jis', 'euc-jp', 'iso-2022-jp',
          'euc-kr', 'windows-1252', 'iso-8859-2', 'koi8-r', 'x-user-defined', 'replacement', 'macintosh',
          'windows-874']
enc_files = {'cs.iso88592': 'iso-8859-2', 'cs.utf16le': 'utf-16le', 'ja.eucjp': 'euc-jp', 'ja.sjis': 'shift_jis',
             'ja2.iso2022jp': 'iso-2022-jp', 'ko.euckr': 'euc-kr', 'ru.cp1251': '', 'ru.utf16bom': '',
             'zh.gb18030': 'gb18030', 'zh_tw.big5': 'big5', 'zh.txt': 'utf-8'}
items = {name: bytes([labels.index(label)]) + fixture('encoding', name) for name, label in enc_files.items()}
items['mixed_eol'] = b'\0a\r\nb\rc\n\xff\xfe'
seeds('text_decode_fuzz', items)

seeds('structured_format_fuzz', {
    'json': b'\0{"b": [1, 2.5, -0.0, 1e300, "\\u00e9"], "a": {"z": null, "y": true}}',
    'json_sorted': b'\x08{"b":1,"a":{"d":[],"c":{}}}',
    'xml': b'\1<?xml version="1.0"?><r a="1"><!-- c --><x>t &amp; u</x><![CDATA[<z>]]><y/></r>',
    'lines': b'\2b\na\r\nc  \n\nb\n',
    'unique': b'\4b\nA\na\nb\n',
    'trim': b'\5  x  \n\ty\t\n',
})
seeds('settings_import_fuzz', {'flt': b'\0' + fixture('import_compat', 'Team.FLT'),
                               'project': b'\1' + fixture('import_compat', 'sources.WinMerge'),
                               'bc': b'\2' + fixture('import_compat', 'BCSessions.xml')})
seeds('git_output_fuzz', {'log': 'abc123\x1fabc\x1fAuthor Name\x1f2024-01-01 10:00\x1fSubject line\n\0'
                                 'def456\x1fdef\x1f\x1f\x1f\0\0\x1f\x1f\x1f\x1f\x1f',
                          'filters': 'local\0filter.evil.clean\nsh x\0global\0filter.lfs.process\ngit-lfs\0'
                                     'worktree\0filter.e=v.il.smudge\0local\0filter.evil.required\0local\0filter.x\0'})
seeds('virtual_path_fuzz', {'git': 'git::/repo::HEAD~1::src/a.txt', 'git_wt': 'git::/r::WORKING_TREE::a::b',
                            'archive': '/tmp/a.zip!/dir/../f.txt', 'nested': 'C:\\x\\a.tar.gz!/b\\c/./d',
                            'rel': 'a//b/./c/'})


# Targets whose input is several files: length-prefixed parts (fuzz_input.hpp's take_part).
def part(b):
    if isinstance(b, str):
        b = b.encode('utf-8')
    return struct.pack('<H', len(b)) + b


def corpus_file(target, name):
    with open(os.path.join(here, 'corpus', target, name), 'rb') as f:
        return f.read()


def tar_bytes(entries, gz=False):
    import gzip
    import tarfile
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as t:
        for name, content in entries:
            info = tarfile.TarInfo(name)
            info.size, info.mtime = len(content), 1704067200
            t.addfile(info, io.BytesIO(content))
    raw = buf.getvalue()
    return gzip.compress(raw, mtime=0) if gz else raw


def gz_bytes(content):
    import gzip
    return gzip.compress(content, mtime=0)


zip_a = zip_bytes([('a.txt', b'alpha\n'), ('dir/b.txt', b'beta\n'), ('dir/sub/', b'')])
zip_b = zip_bytes([('a.txt', b'alpha\n'), ('dir/b.txt', b'BETA\n'), ('c.txt', b'new\n')], zipfile.ZIP_STORED)
tar_a = tar_bytes([('a.txt', b'alpha\n'), ('dir/b.txt', b'beta\n')])
tgz_b = tar_bytes([('a.txt', b'alpha\n'), ('dir/c.txt', b'beta\n')], gz=True)
seven = corpus_file('sevenz_archive_fuzz', 'basic.7z')


def zip_marked_encrypted(z):
    # Bit 0 of the flags in every local and central header: entries a listing cannot open.
    b = bytearray(z)
    for sig, at in ((b'PK\x03\x04', 6), (b'PK\x01\x02', 8)):
        i = b.find(sig)
        while i >= 0:
            b[i + at] |= 1
            i = b.find(sig, i + 4)
    return bytes(b)


# kinds byte: left kind in bits 0-2, right kind in bits 3-5 (zip, tar, tar.gz, 7z, gz, tgz).
seeds('archive_compare_fuzz', {
    'zip-zip': bytes([0 | 0 << 3, 0]) + part('dir/b.txt') + part(zip_a) + zip_b,
    'zip-tar-renames': bytes([0 | 1 << 3, 3 | 8]) + part('a.txt') + part(zip_a) + tar_a,
    'tar-tgz-crc': bytes([1 | 5 << 3, 2]) + part('./dir\\b.txt') + part(tar_a) + tgz_b,
    '7z-7z-sha': bytes([3 | 3 << 3, 3]) + part('a.txt') + part(seven) + seven,
    'gz-gz-rules': bytes([4 | 4 << 3, 4]) + part('left') + part(gz_bytes(b'one\ntwo\n')) + gz_bytes(b'one\n2\n'),
    'zip-7z-depth': bytes([0 | 3 << 3, 32 | 16]) + part('../a.txt') + part(zip_a) + seven,
    'zip-zip-encrypted': bytes([0 | 0 << 3, 0]) + part('dir/b.txt') + part(zip_marked_encrypted(zip_a)) +
                         zip_marked_encrypted(zip_b),
})

seeds('image_metadata_fuzz', {
    'jpg-png': part(corpus_file('exif_fuzz', 'tagged.jpg')) + corpus_file('exif_fuzz', 'tagged.png'),
    'tif-webp': part(corpus_file('exif_fuzz', 'tagged.tif')) + corpus_file('exif_fuzz', 'tagged.webp'),
    'gif-jpg': part(corpus_file('image_gif_fuzz', 'trans.gif')) + corpus_file('image_jpeg_fuzz', 'rgb.jpg'),
    'jpg-jpg': part(corpus_file('exif_fuzz', 'tagged.jpg')) + corpus_file('image_jpeg_fuzz', 'progressive.jpg'),
})

many = ''.join('line %d\n' % i for i in range(450)).encode()
seeds('large_text_window_fuzz', {
    # shape: bit 0 asks for its own window length (200 after the clamp), the high nibble is the window index.
    'three-windows': bytes([0x11, 0x80]) + part(many) + many.replace(b'line 300', b'LINE 300'),
    'crlf': bytes([0x00, 0x80]) + part('a\r\nb\r\nc') + b'a\r\nB\r\nc\r\n',
    'utf16le-bom': bytes([0x20, 0x01]) + part(b'\xff\xfe' + 'x\ny\n'.encode('utf-16-le')) + b'x\ny\n',
    'gb18030': bytes([0x01, 0x03]) + part('中文\n'.encode('gb18030')) + '中文\n'.encode(),
    'cr-only': bytes([0x00, 0x80]) + part('a\rb\rc\r') + b'a\nb\nc\n',
})


def hex_seed(page, off, loff, roff, flags, left, patches, right):
    head = struct.pack('<HHHHB', page, off, loff, roff, flags)
    return head + part(left) + part(b''.join(struct.pack('<HB', o, v) for o, v in patches)) + right


seeds('hex_page_patch_fuzz', {
    'page': hex_seed(16, 0, 0, 4, 0x23, b'0123456789abcdef' * 3, [(1, 0x41), (2, 0x42)], b'0123456789ABCDEF' * 2),
    'past-end': hex_seed(64, 8, 40, 0, 0x10, b'short', [(5, 1), (9, 2), (5, 3)], b'other file'),
    'refused': hex_seed(32, 0, 0, 0, 0x01, b'abc', [(0, 0x7a)], b'abc'),
    'empty': hex_seed(0, 0xffff, 0, 0, 0xf0, b'', [(0, 0xff)], b''),
})

account = json.dumps({'sub': 'u1', 'name': 'Name', 'email': 'a@example.invalid', 'role': 'user',
                      'accessToken': 'at', 'refreshToken': 'rt', 'expiresAt': 1})
profiles = json.dumps([{'id': 'p1', 'name': 'one', 'protocol': 'sftp', 'host': '127.0.0.1', 'port': 22,
                        'username': 'me', 'basePath': '/srv'},
                       {'id': 'rem-0123456789', 'name': 'two', 'protocol': {'s3': None}, 'host': 'h',
                        'bucket': 'b', 'region': 'r', 'pathStyle': True}])
seeds('workspace_files_fuzz', {
    'legacy-account': b'\0' + account.encode(),
    'vault-raw': b'\1' + b'PVVLT02\0' + bytes(76),
    'vault-sealed': b'\2' + account.encode(),
    'profiles': b'\3' + profiles.encode(),
    'profile-secret': b'\4' + part(profiles) + json.dumps({'password': 'pw', 'sessionToken': 't'}).encode(),
    'shell-batch': b'\5' + json.dumps({'startedMs': 1, 'paths': ['/a', '/b c']}).encode(),
})

left_text = b'one\ntwo\nthree\n'
right_text = b'one\nTWO\nthree\nfour\n'
patch_text = (b'--- left.txt\n+++ left.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n')
csv_l = b'id,name\n1,a\n2,b\n'
csv_r = b'id,name\n1,a\n2,B\n3,c\n'


def cli_seed(mode, shape, rules, left, right, third=b''):
    return bytes([mode, shape]) + part(rules) + part(left) + part(right) + third


# mode bits 0-2 (mod 6): 0 report, 1 exit code, 2 merge, 3 patch apply, 4 folder report, 5 sync. shape: extension in bits 0-2,
# kind in bits 3-5, report in bits 6-7 (stdout, html, patch, csv).
seeds('cli_run_fuzz', {
    'report-stdout': cli_seed(0, 0, '', left_text, right_text),
    'report-html-rules': cli_seed(0, 1 << 6, 'ignore-case,ignore-ws,unimportant=^t', left_text, right_text),
    'report-patch': cli_seed(0, 2 << 6, 'patience', left_text, right_text),
    'table-csv': cli_seed(0, 1 | 3 << 3 | 3 << 6, 'key=id', csv_l, csv_r),
    'hex': cli_seed(0, 6 | 4 << 3, '', b'\0\1\2\3', b'\0\1\9\3\4'),
    'exit-code': cli_seed(1, 0, '', left_text, left_text),
    'merge-markers': cli_seed(2, 0, '', b'one\nL\nthree\n', b'one\nR\nthree\n', left_text),
    'merge-ours': cli_seed(2 | 1 << 3, 0, '', b'one\nL\nthree\n', b'one\nR\nthree\n', left_text),
    'apply-patch': cli_seed(3, 0, '', left_text, b'', patch_text),
    'apply-reverse-dry': cli_seed(3 | 0x20 | 0x40, 0, '', b'one\n2\nthree\n', b'', patch_text),
    'folder-report': cli_seed(4 | 0x08, 1 << 6, 'sha256', left_text, right_text, b'g\n'),
    'sync-update': cli_seed(5, 0, '', left_text, right_text, b'g\n'),
    'sync-mirror-plan': cli_seed(5 | 2 << 4 | 0x08, 0, 'crc32', left_text, right_text, b'g\n'),
})


def sftp_str(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack('>I', len(b)) + b


def sftp_name(entries):
    """A NAME payload after its id: (name, is_dir, size, mtime) each."""
    body = struct.pack('>I', len(entries))
    for name, is_dir, size, mtime in entries:
        attrs = struct.pack('>IQI', 0x1 | 0x4 | 0x8, size, (0o40755 if is_dir else 0o100644)) + struct.pack('>II', mtime, mtime)
        body += sftp_str(name) + sftp_str(name) + attrs
    return body


def sftp_status(code, msg=''):
    return struct.pack('>I', code) + sftp_str(msg) + sftp_str('')


# header byte: 0 STATUS, 1 HANDLE, 2 DATA, 3 NAME, 6 VERSION, 7 raw bytes; bit 7 answers under a wrong id.
def ans(kind, body, wrong=False):
    return bytes([kind | (0x80 if wrong else 0)]) + part(body)


version = ans(6, struct.pack('>I', 3))
handle = ans(1, sftp_str('h1'))
eof = ans(0, sftp_status(1, 'EOF'))
ok = ans(0, sftp_status(0))
walk = (handle + ans(3, sftp_name([('a', True, 0, 1), ('f.txt', False, 5, 2)])) + eof + ok +
        handle + ans(3, sftp_name([('b', True, 0, 3), ('g', False, 1, 4)])) + eof + ok +
        handle + eof + ok)
seeds('sftp_session_fuzz', {
    # operation byte: bits 0-2 the operation, bit 3 its variant, bits 4-6 its number, bit 7 the version exchange first.
    'walk': bytes([0x80]) + version + walk,
    'walk-depth1': bytes([0x08 | 0x10]) + walk,
    'test': bytes([2]) + handle + ans(3, sftp_name([('.', True, 0, 0), ('..', True, 0, 0), ('x', False, 1, 1)])) +
            eof + ok,
    'read': bytes([3]) + handle + ans(2, sftp_str('hello')) + ans(0, sftp_status(1)) + ok,
    'read-wrong-id': bytes([3]) + handle + ans(2, sftp_str('hello'), wrong=True) + ans(0, sftp_status(1)) + ok,
    'read-capped': bytes([3 | 8]) + handle + ans(2, sftp_str('x' * 200)) + ans(0, sftp_status(1)) + ok,
    'write-parents': bytes([4 | 8 | 0x20]) + ok + ans(0, sftp_status(4, 'exists')) + handle + ok + ok + ok,
    'write-fails': bytes([4 | 0x10]) + handle + ans(0, sftp_status(3, 'denied')) + ok,
    'delete-dir': bytes([5 | 8]) + ans(0, sftp_status(0)),
    'mkdir': bytes([6]) + ans(0, sftp_status(11, 'exists')),
    'raw-framing': bytes([7]) + ans(7, struct.pack('>IB', 0xffffffff, 101)),
})


def edit(row, col, toks):
    return bytes([row, col, len(toks)] + toks)


# shape: extension in bits 0-1 (csv, tsv, txt, CSV), header in bit 2, delimiter option in bits 3-5; flags bit 0 lets
# values hold line breaks. Value tokens: 0 a, 1 B, 2 ",", 3 ";", 4 tab, 5 '"', 6 "'", 7 space, 8 1, 9 é, 10 中,
# 11 "|", 12 "=", 13 LF, 14 CRLF.
seeds('csv_cell_edit_fuzz', {
    'header-quotes': bytes([4, 0]) + part('id,name\n1,"a, b"\n2,c\n') + edit(1, 1, [1, 2, 5]) + edit(2, 0, [9]),
    'crlf-blank-lines': bytes([4, 1]) + part('id,name\r\n1,a\r\n\r\n2,b\r\n') + edit(2, 1, [0, 13, 1]),
    'bom-semicolon': bytes([2 << 3, 0]) + part(b'\xef\xbb\xbfa;b\n1;2\n') + edit(2, 1, [10, 3]),
    'tsv': bytes([1, 0]) + part('a\tb\n1\t2') + edit(1, 3, [4, 7, 8]),
    'no-final-newline': bytes([0, 0]) + part('x,y\n1,2') + edit(2, 0, [12, 8]) + edit(2, 0, [11]),
    'row-zero-refused': bytes([0, 0]) + part('x\n') + edit(1, 0, [0]) + edit(0, 0, [1]),
    'latin1': bytes([0, 0]) + part(b'caf\xe9,1\nb,2\n') + edit(1, 1, [9]),
    # An empty last field edited beside columns appended after it, among more edits than a small sort handles.
    'empty-last-field-many-edits': bytes([0, 0]) + part('k,\n' + ''.join('r%d,x\n' % r for r in range(2, 12))) +
    b''.join(edit(r, c, [0, 8]) for r in range(2, 12) for c in (0, 1)) + edit(1, 1, [1]) + edit(1, 3, [12]),
})

# shape: file name in bits 0-2 (csv, tsv, json, xlsx, xls, xlsb, ods, txt), header in bit 3, delimiter option in
# bits 4-6.
seeds('table_file_load_fuzz', {
    'csv': bytes([8]) + part('') + corpus_file('table_csv_fuzz', 'book.csv'),
    'csv-semicolon': bytes([2 << 4]) + part('') + b'a;b\n1;"2;3"\n',
    'tsv': bytes([1 | 8]) + part('') + b'a\tb\n1\t2\n',
    'json': bytes([2 | 8]) + part('') + corpus_file('table_json_fuzz', 'mixed.json'),
    'xlsx': bytes([3 | 8]) + part('') + corpus_file('workbook_xlsx_fuzz', 'book.xlsx'),
    'xlsx-odd-sheet': bytes([3]) + part('Sheet2') + corpus_file('workbook_xlsx_fuzz', 'odd.xlsx'),
    'xls': bytes([4 | 8]) + part('') + corpus_file('workbook_xls_fuzz', 'book.xls'),
    'xlsb': bytes([5 | 8]) + part('') + corpus_file('workbook_xlsb_fuzz', 'book.xlsb'),
    'ods': bytes([6 | 8]) + part('no such sheet') + corpus_file('workbook_ods_fuzz', 'repeat.ods'),
    'txt-tab-word': bytes([7 | 5 << 4]) + part('') + b'x\ty\n',
})


def http_ans(status_index, body, raw=False, close=False):
    return bytes([status_index | (8 if raw else 0) | (16 if close else 0)]) + part(body)


def propfind(own, members):
    rows = ['<d:response><d:href>%s/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>'
            '</d:prop></d:propstat></d:response>' % own]
    for name, is_dir in members:
        rt = '<d:collection/>' if is_dir else ''
        rows.append('<d:response><d:href>%s/%s%s</d:href><d:propstat><d:prop><d:resourcetype>%s</d:resourcetype>'
                    '<d:getcontentlength>3</d:getcontentlength><d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT'
                    '</d:getlastmodified></d:prop></d:propstat></d:response>' % (own, name, '/' if is_dir else '', rt))
    return '<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">' + ''.join(rows) + '</d:multistatus>'


def s3_page(keys, token=None):
    items = ''.join('<Contents><Key>%s</Key><Size>3</Size><LastModified>2024-01-01T00:00:00.000Z</LastModified>'
                    '</Contents>' % k for k in keys)
    more = ('<IsTruncated>true</IsTruncated><NextContinuationToken>%s</NextContinuationToken>' % token if token
            else '<IsTruncated>false</IsTruncated>')
    return '<?xml version="1.0"?><ListBucketResult>' + items + more + '</ListBucketResult>'


# operation byte: bit 0 S3, bits 1-3 the operation (0/1 list, 2 test, 3 read, 4 write, 5 delete file, 6 delete
# folder, 7 mkdir), bits 4-7 the variant (bit 4: a depth for the listing, or parent folders for the write; bit 7: a
# base path). Answer statuses: 0 200, 1 207, 2 204, 3 404, 4 403, 5 500, 6 307, 7 201.
seeds('remote_http_fuzz', {
    'dav-walk': bytes([0]) + http_ans(1, propfind('/dav', [('a', True), ('f.txt', False)])) +
                http_ans(1, propfind('/dav/a', [('g', False)])),
    'dav-walk-depth': bytes([0x10]) + http_ans(1, propfind('/dav', [('a', True)])),
    'dav-test': bytes([2 << 1]) + http_ans(1, propfind('/dav', [('x', False)])),
    'dav-read': bytes([3 << 1]) + http_ans(0, 'abc'),
    'dav-read-redirect': bytes([3 << 1]) + http_ans(6, ''),
    'dav-write-parents': bytes([4 << 1 | 0x10]) + http_ans(7, '') + http_ans(3, '') + http_ans(7, ''),
    'dav-delete': bytes([5 << 1]) + http_ans(2, ''),
    'dav-raw': bytes([3 << 1]) + http_ans(0, b'HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nshort', raw=True),
    's3-pages': bytes([1]) + http_ans(0, s3_page(['a/f.txt', 'b/'], 'tok')) + http_ans(0, s3_page(['c/d/e.txt'])),
    's3-depth-base': bytes([1 | 0x10 | 0x80]) + http_ans(0, s3_page(['base/x/y/z.txt', 'base/top.txt'])),
    's3-test': bytes([1 | 2 << 1]) + http_ans(0, s3_page(['k'])),
    's3-read-403': bytes([1 | 3 << 1]) + http_ans(4, '<Error><Code>AccessDenied</Code></Error>'),
    's3-delete-head-403': bytes([1 | 5 << 1]) + http_ans(4, '') + http_ans(2, ''),
    's3-delete-folder': bytes([1 | 6 << 1]) + http_ans(0, s3_page(['a/'])) + http_ans(2, ''),
    's3-mkdir-500': bytes([1 | 7 << 1]) + http_ans(5, '<Error><Code>InternalError</Code></Error>', close=True),
})
