#!/bin/sh
# Regenerates the document fixtures with the real tools (LibreOffice, qpdf, ImageMagick, img2pdf).
# The outputs are committed so that the tests need none of these tools.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
cp word_source.fodt "$tmp/word.fodt"
cp slides_source.fodp "$tmp/slides.fodp"
(cd "$tmp" &&
  for f in docx doc odt rtf html pdf; do soffice --headless --convert-to $f word.fodt; done &&
  soffice --headless --convert-to 'xml:MS Word 2003 XML' word.fodt &&
  for f in pptx ppt odp; do soffice --headless --convert-to $f slides.fodp; done)
for f in docx doc odt rtf html pdf; do cp "$tmp/word.$f" .; done
cp "$tmp/word.xml" word2003.xml
for f in pptx ppt odp; do cp "$tmp/slides.$f" .; done
qpdf --encrypt secret owner1 256 -- word.pdf word_enc_secret.pdf
qpdf --encrypt "" owner1 256 -- word.pdf word_enc_empty.pdf
convert -size 300x120 xc:white -fill black -draw "rectangle 20,20 120,60" "$tmp/scan.png"
img2pdf "$tmp/scan.png" -o scan.pdf
# A code-page 936 RTF: the GBK bytes written as \'xx escapes.
python3 - <<'PY'
body = '你好，世界。中文 RTF'.encode('gbk')
esc = ''.join("\\'%02x" % b if b > 127 else chr(b) for b in body)
open('cp936.rtf', 'w').write('{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\\f0 ' + esc + '\\par Line two\\par}')
PY
rm -rf "$tmp"
