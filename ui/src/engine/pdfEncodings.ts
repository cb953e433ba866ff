// Glyph names of simple PDF fonts and the standard single-byte encodings, as text.

// Names of the standard Latin set and those TeX's fonts use, with their characters; a name that is one
// letter or digit is that character, and "uniXXXX" / "uXXXX" name the code point.
const NAMES: Record<string, string> = {}
const add = (pairs: string) => {
  for (const p of pairs.trim().split(/\s+/)) {
    const [name, hex] = p.split(':')
    NAMES[name] = String.fromCodePoint(parseInt(hex, 16))
  }
}
add(`AE:c6 Aacute:c1 Acircumflex:c2 Adieresis:c4 Agrave:c0 Aring:c5 Atilde:c3 Ccedilla:c7 Eacute:c9 Ecircumflex:ca
Edieresis:cb Egrave:c8 Eth:d0 Euro:20ac Iacute:cd Icircumflex:ce Idieresis:cf Igrave:cc Lslash:141 Ntilde:d1 OE:152
Oacute:d3 Ocircumflex:d4 Odieresis:d6 Ograve:d2 Oslash:d8 Otilde:d5 Scaron:160 Thorn:de Uacute:da Ucircumflex:db
Udieresis:dc Ugrave:d9 Yacute:dd Ydieresis:178 Zcaron:17d aacute:e1 acircumflex:e2 acute:b4 adieresis:e4 ae:e6
agrave:e0 ampersand:26 aring:e5 asciicircum:5e asciitilde:7e asterisk:2a at:40 atilde:e3 backslash:5c bar:7c
braceleft:7b braceright:7d bracketleft:5b bracketright:5d breve:2d8 brokenbar:a6 bullet:2022 caron:2c7 ccedilla:e7
cedilla:b8 cent:a2 circumflex:2c6 colon:3a comma:2c copyright:a9 currency:a4 dagger:2020 daggerdbl:2021 degree:b0
dieresis:a8 divide:f7 dollar:24 dotaccent:2d9 dotlessi:131 dotlessj:237 eacute:e9 ecircumflex:ea edieresis:eb
egrave:e8 eight:38 ellipsis:2026 emdash:2014 endash:2013 equal:3d eth:f0 exclam:21 exclamdown:a1 five:35 florin:192 four:34 fraction:2044 germandbls:df grave:60 greater:3e guillemotleft:ab
guillemotright:bb guilsinglleft:2039 guilsinglright:203a hungarumlaut:2dd hyphen:2d iacute:ed icircumflex:ee
idieresis:ef igrave:ec less:3c logicalnot:ac lslash:142 macron:af minus:2212 mu:b5 multiply:d7 nine:39 ntilde:f1
numbersign:23 oacute:f3 ocircumflex:f4 odieresis:f6 oe:153 ogonek:2db ograve:f2 one:31 onehalf:bd onequarter:bc
onesuperior:b9 ordfeminine:aa ordmasculine:ba oslash:f8 otilde:f5 paragraph:b6 parenleft:28 parenright:29 percent:25
period:2e periodcentered:b7 perthousand:2030 plus:2b plusminus:b1 question:3f questiondown:bf quotedbl:22
quotedblbase:201e quotedblleft:201c quotedblright:201d quoteleft:2018 quoteright:2019 quotesinglbase:201a
quotesingle:27 registered:ae ring:2da scaron:161 section:a7 semicolon:3b seven:37 six:36 slash:2f space:20
sterling:a3 thorn:fe three:33 threequarters:be threesuperior:b3 tilde:2dc trademark:2122 two:32 twosuperior:b2
uacute:fa ucircumflex:fb udieresis:fc ugrave:f9 underscore:5f yacute:fd ydieresis:ff yen:a5 zcaron:17e zero:30
nbspace:a0 sfthyphen:ad visiblespace:2423 arrowright:2192 arrowleft:2190 arrowup:2191 arrowdown:2193 arrowboth:2194
arrowdblright:21d2 arrowdblleft:21d0 arrowdblboth:21d4 lessequal:2264 greaterequal:2265 notequal:2260 similar:223c
approxequal:2248 equivalence:2261 element:2208 infinity:221e radical:221a asteriskmath:2217 diamondmath:22c4
minusplus:2213 circleplus:2295 circlemultiply:2297 angbracketleft:27e8 angbracketright:27e9 propersubset:2282
propersuperset:2283 intersection:2229 union:222a universal:2200 existential:2203 logicaland:2227 logicalor:2228
emptyset:2205 partialdiff:2202 summation:2211 product:220f integral:222b prime:2032 openbullet:25e6 dotmath:22c5
Gamma:393 Delta:394 Theta:398 Lambda:39b Xi:39e Pi:3a0 Sigma:3a3 Upsilon:3a5 Phi:3a6 Psi:3a8 Omega:3a9 alpha:3b1
beta:3b2 gamma:3b3 delta:3b4 epsilon:3b5 zeta:3b6 eta:3b7 theta:3b8 iota:3b9 kappa:3ba lambda:3bb nu:3bd xi:3be
omicron:3bf pi:3c0 rho:3c1 sigma:3c3 tau:3c4 upsilon:3c5 phi:3c6 chi:3c7 psi:3c8 omega:3c9 epsilon1:3f5 theta1:3d1
pi1:3d6 rho1:3f1 sigma1:3c2 phi1:3d5`)

// Ligatures come out as their letters, as text extractors write them and as a search for the word expects.
Object.assign(NAMES, { ff: 'ff', fi: 'fi', fl: 'fl', ffi: 'ffi', ffl: 'ffl' })

/** The text of a glyph name, or null when the name says nothing. */
export function glyphText(name: string): string | null {
  const base = name.split('.')[0]
  const known = NAMES[base]
  if (known !== undefined) return known
  if (/^[A-Za-z0-9]$/.test(base)) return base
  let m = /^uni((?:[0-9A-F]{4})+)$/.exec(base)
  if (m) {
    const units = m[1].match(/.{4}/g)!.map((h) => parseInt(h, 16))
    return units.every((u) => u < 0xd800 || u > 0xdfff) ? String.fromCharCode(...units) : null
  }
  m = /^u([0-9A-F]{4,6})$/.exec(base)
  if (m) {
    const cp = parseInt(m[1], 16)
    return cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff) ? String.fromCodePoint(cp) : null
  }
  // Ligatures and composites named by their parts, as "f_f_i".
  if (base.includes('_')) {
    const parts = base.split('_').map(glyphText)
    return parts.every((p) => p !== null) ? parts.join('') : null
  }
  return null
}

// The standard encoding of Type 1 fonts: the printable ASCII names, except the two quotes, and its upper half.
const STANDARD_UPPER = `a1:exclamdown a2:cent a3:sterling a4:fraction a5:yen a6:florin a7:section a8:currency a9:quotesingle
aa:quotedblleft ab:guillemotleft ac:guilsinglleft ad:guilsinglright ae:fi af:fl b1:endash b2:dagger b3:daggerdbl
b4:periodcentered b6:paragraph b7:bullet b8:quotesinglbase b9:quotedblbase ba:quotedblright bb:guillemotright
bc:ellipsis bd:perthousand bf:questiondown c1:grave c2:acute c3:circumflex c4:tilde c5:macron c6:breve c7:dotaccent
c8:dieresis ca:ring cb:cedilla cd:hungarumlaut ce:ogonek cf:caron d0:emdash e1:AE e3:ordfeminine e8:Lslash e9:Oslash
ea:OE eb:ordmasculine f1:ae f5:dotlessi f8:lslash f9:oslash fa:oe fb:germandbls`

export type Encoding = (string | null)[]

function standard(): Encoding {
  const enc: Encoding = new Array(256).fill(null)
  for (let c = 0x20; c < 0x7f; c++) enc[c] = String.fromCharCode(c)
  enc[0x27] = '\u2019'
  enc[0x60] = '\u2018'
  for (const p of STANDARD_UPPER.trim().split(/\s+/)) {
    const [hex, name] = p.split(':')
    enc[parseInt(hex, 16)] = NAMES[name]
  }
  return enc
}

function decoded(label: string): Encoding {
  const enc: Encoding = new Array(256).fill(null)
  const d = new TextDecoder(label)
  for (let c = 0x20; c < 0x100; c++) {
    const t = d.decode(new Uint8Array([c]))
    // Codes the encoding leaves without a character decode as C1 controls or the replacement character.
    enc[c] = c !== 0x7f && !/[\u0080-\u009f\ufffd]/.test(t) ? t : null
  }
  return enc
}

const cache = new Map<string, Encoding>()
/** A named base encoding; anything else is the standard encoding. */
export function baseEncoding(name: string | null): Encoding {
  const key = name === 'WinAnsiEncoding' || name === 'MacRomanEncoding' ? name : 'StandardEncoding'
  let enc = cache.get(key)
  if (!enc) {
    enc = key === 'WinAnsiEncoding' ? decoded('windows-1252') : key === 'MacRomanEncoding' ? decoded('macintosh') : standard()
    cache.set(key, enc)
  }
  return enc.slice()
}

/** Applies a /Differences array: a number sets the next code, each name fills it and moves on. */
export function applyDifferences(enc: Encoding, differences: string): void {
  let code = -1
  for (const m of differences.matchAll(/(\d+)|\/([^\s/[\]()<>]+)/g)) {
    if (m[1] !== undefined) code = parseInt(m[1], 10)
    else if (code >= 0 && code < 256) enc[code++] = glyphText(m[2])
  }
}

/** The built-in encoding of a Type 1 font program's clear-text part: "dup <code> /<name> put" lines. */
export function programEncoding(cleartext: string): Encoding | null {
  if (/\/Encoding\s+StandardEncoding\s+def/.test(cleartext)) return baseEncoding('StandardEncoding')
  const enc: Encoding = new Array(256).fill(null)
  let found = false
  for (const m of cleartext.matchAll(/dup\s+(\d+)\s*\/([^\s/[\]()<>{}]+)\s+put/g)) {
    const code = parseInt(m[1], 10)
    if (code < 256) {
      enc[code] = glyphText(m[2])
      found = true
    }
  }
  return found ? enc : null
}
