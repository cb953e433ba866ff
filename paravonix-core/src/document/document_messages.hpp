#pragma once
// Every user-facing text of the document readers and their containers, in one place.
// Placeholders: "{}" takes the next argument, "{0}" takes argument 0 without moving the counter.
#include <initializer_list>
#include <string>
#include <string_view>

namespace paravonix::core::docmsg {

// Document packages (ZIP)
inline constexpr std::string_view kPackageRead = "无法读取文档压缩包 / Cannot read document package: {}";
inline constexpr std::string_view kPackageTooManyEntries = "文档压缩包条目数超过安全上限 {} / Document package has too many entries";
inline constexpr std::string_view kEntryOver32 = "文档内部文件超过 32MB: {} / Document entry exceeds 32MB: {0}";
inline constexpr std::string_view kTotalOver64 = "文档解压后 XML 总大小超过 64MB 安全上限 ({}) / Total decompressed XML exceeds 64MB limit ({0})";

// Compound files (OLE2)
inline constexpr std::string_view kOleNotValid = "不是有效的 OLE2/CFBF 复合文档 / Not a valid OLE2/CFBF compound file";
inline constexpr std::string_view kOleByteOrder = "不支持的 OLE2 字节序 / Unsupported OLE2 byte order";
inline constexpr std::string_view kOleSectorShift = "无效的 OLE2 扇区大小位移: {} / Invalid OLE2 sector shift: {0}";
inline constexpr std::string_view kOleIncompleteHeader = "OLE2 文件头不完整 / Incomplete OLE2 header";
inline constexpr std::string_view kOleMiniShift = "无效的 OLE2 Mini 扇区位移: {} / Invalid OLE2 mini-sector shift: {0}";
inline constexpr std::string_view kOleDifatOob = "OLE2 DIFAT 扇区越界 / OLE2 DIFAT sector out of bounds";
inline constexpr std::string_view kOleDifatCycle = "OLE2 DIFAT 链存在循环 / Cycle detected in OLE2 DIFAT chain";
inline constexpr std::string_view kOleFatTooMany = "OLE2 FAT 扇区数量超过文件上限 / OLE2 FAT sector count exceeds file size";
inline constexpr std::string_view kOleFatInvalid = "OLE2 FAT 扇区表无效 / Invalid OLE2 FAT sector table";
inline constexpr std::string_view kOleOffsetOverflow = "OLE2 扇区偏移溢出 / OLE2 sector offset overflow";
inline constexpr std::string_view kOleTruncatedFile = "OLE2 文件被截断或扇区越界 / Truncated OLE2 compound file";
inline constexpr std::string_view kOleSectorOob = "OLE2 扇区索引越界 / OLE2 sector index out of bounds";
inline constexpr std::string_view kOleFatCycle = "OLE2 FAT 扇区链存在循环 / Cycle detected in OLE2 FAT chain";
inline constexpr std::string_view kOleTruncatedSector = "OLE2 扇区数据被截断 / Truncated OLE2 sector data";
inline constexpr std::string_view kOleChainOver32 = "OLE2 内部流超过 32MB 安全上限 / OLE2 stream exceeds 32MB limit";
inline constexpr std::string_view kOleMissingStream = "OLE2 容器中缺少 {} 流 / OLE2 container is missing the {0} stream";
inline constexpr std::string_view kOleStreamOver32 = "OLE2 内部流超过 32MB: {} / OLE2 stream exceeds 32MB: {0}";
inline constexpr std::string_view kOleNoRoot = "OLE2 缺少 Root Entry / Missing OLE2 Root Entry";
inline constexpr std::string_view kOleMiniOob = "OLE2 MiniFAT 扇区越界 / OLE2 MiniFAT sector out of bounds";
inline constexpr std::string_view kOleMiniCycle = "OLE2 MiniFAT 链存在循环 / Cycle detected in OLE2 MiniFAT chain";

// Dispatch and clean-up
inline constexpr std::string_view kTruncationLine = "\n\n[截断：提取文本超过 800 万字符 / truncated at 8,000,000 characters]";
inline constexpr std::string_view kNoteDocx = "Word 正文（已提取表格、页眉页脚与批注，按接受修订处理，不含图片） / Word body (tables, headers/footers & comments included; revisions accepted; images excluded)";
inline constexpr std::string_view kNoteDoc = "Word 97-2003 (.doc) 正文（不含页眉页脚、批注与图片） / Legacy Word (.doc) body text; headers, footers, comments, and images are not included";
inline constexpr std::string_view kNotePptx = "演示文稿幻灯片正文与备注（不含图片与版式） / Slide text & speaker notes; pictures and layout are not included";
inline constexpr std::string_view kNotePpt = "PowerPoint 97-2003 (.ppt) 幻灯片正文（不含图片与版式） / Legacy PowerPoint (.ppt) slide text; pictures and layout are not included";
inline constexpr std::string_view kNoteOdt = "ODT 正文（不含图片） / ODT body text; images are not included";
inline constexpr std::string_view kNoteOdp = "ODP 幻灯片正文（不含图片） / ODP slide text; images are not included";
inline constexpr std::string_view kNoteRtf = "RTF 正文（不含图片与页眉页脚） / RTF body text; images and headers are not included";
inline constexpr std::string_view kNotePdf = "PDF 文本层（支持输入密码解密；不含图片与版式；扫描件需先做 OCR） / PDF text layer (supports password decryption; scans require OCR first)";

// Word
inline constexpr std::string_view kOfficeMissingPart = "压缩包中缺少 {} / Office package is missing {0}";
inline constexpr std::string_view kDocFibTruncated = "Word (.doc) FIB 文件头不完整 / Word (.doc) FIB header is truncated";
inline constexpr std::string_view kDocWord95 = "不支持 Word 6.0/95 旧版格式，请另存为 .docx / Word 6.0/95 format is not supported; please save as .docx";
inline constexpr std::string_view kDocNotValid = "不是有效的 Word 97-2003 (.doc) 文档 / Not a valid Word 97-2003 (.doc) document";
inline constexpr std::string_view kDocEncrypted = "加密 Word (.doc) 文档，无法提取正文 / Encrypted Word (.doc) document cannot be extracted";
inline constexpr std::string_view kDocClxOutside = "Word (.doc) Clx 文本表超出流长度 / Word (.doc) Clx table exceeds table stream";
inline constexpr std::string_view kDocNoPcdt = "Word (.doc) 中缺少文本片表 (Pcdt) / Missing piece table (Pcdt) in Word (.doc)";
inline constexpr std::string_view kDocPrcTruncated = "Word (.doc) Clx Prc 结构被截断 / Truncated Word (.doc) Clx Prc entry";
inline constexpr std::string_view kDocPrcOob = "Word (.doc) Clx Prc 超出边界 / Word (.doc) Clx Prc out of bounds";
inline constexpr std::string_view kDocPcdtTruncated = "Word (.doc) Clx Pcdt 结构被截断 / Truncated Word (.doc) Clx Pcdt header";
inline constexpr std::string_view kDocPlcPcdInvalid = "Word (.doc) PlcPcd 文本片表格式无效 / Invalid Word (.doc) PlcPcd piece table";
inline constexpr std::string_view kDocClxCorrupt = "Word (.doc) Clx 文本表结构损坏 / Corrupt Word (.doc) Clx structure";

// OpenDocument
inline constexpr std::string_view kOdfMissingContent = "ODF 压缩包中缺少 content.xml / ODF package is missing content.xml";

// Presentations
inline constexpr std::string_view kPptxNoSlides = "演示文稿中没有幻灯片正文 / Presentation has no slide text";
inline constexpr std::string_view kPptNoText = "演示文稿 (.ppt) 中没有可提取的幻灯片正文 / Legacy presentation (.ppt) has no extractable slide text";
inline constexpr std::string_view kPptSlideHeading = "--- Slide {} ---";
inline constexpr std::string_view kPptNotesLabel = "[Notes] ";
inline constexpr std::string_view kDocxHeaders = "\n\n--- Headers ---\n";
inline constexpr std::string_view kDocxFooters = "\n\n--- Footers ---\n";
inline constexpr std::string_view kDocxComments = "\n\n--- Comments ---\n";

// RTF
inline constexpr std::string_view kRtfNotValid = "不是有效的 RTF / Not a valid RTF document";

// PDF
inline constexpr std::string_view kPdfEncryptedMarker = "[PARAVONIX_PDF_ENCRYPTED]";
inline constexpr std::string_view kPdfTooLarge = "PDF 超过 64MB 正文提取安全上限，请改用十六进制对比 / PDF exceeds 64MB extraction limit; use Hex Compare";
inline constexpr std::string_view kPdfNotValid = "不是有效的 PDF / Not a valid PDF";
inline constexpr std::string_view kPdfEncrypted = "{} PDF 已加密，请输入打开密码 / This PDF is encrypted; enter its password to unlock";
inline constexpr std::string_view kPdfWrongPassword = "{} PDF 密码不正确，请重新输入 / Incorrect PDF password, please try again";
inline constexpr std::string_view kPdfTooMany = "当前有过多 PDF 正在后台解析，请稍后重试 / Too many PDF extractions in progress; please retry shortly";
inline constexpr std::string_view kPdfSpawnFailed = "无法启动 PDF 解析线程 / Failed to spawn PDF worker: {}";
inline constexpr std::string_view kPdfNoTextLayer = "PDF 中没有可提取的文本层，可能是扫描件。请改用十六进制对比，或先做 OCR / 另存为 DOCX。 / This PDF has no extractable text layer (it may be a scan).";
inline constexpr std::string_view kPdfReaderError = "无法从 PDF 提取文本层（可能是扫描件或无文本）: {} / Could not extract a PDF text layer (it may be a scan)";
inline constexpr std::string_view kPdfUnsupported = "PDF 使用了当前引擎尚未支持的编码（例如部分中文预定义 CMap）。请另存为 DOCX，或改用十六进制对比。 / This PDF encoding is not supported yet. Save as DOCX or open Hex Compare.";
inline constexpr std::string_view kPdfWorkerGone = "PDF 解析工作线程意外中止 / PDF worker terminated unexpectedly";
inline constexpr std::string_view kPdfTimeout = "PDF 解析超时（超过 {} 秒，文件可能构造畸形或过于复杂）。请另存为 DOCX 或改用十六进制对比 / PDF extraction timed out after {0}s (malformed or overly complex PDF). Save as DOCX or use Hex Compare.";

// Fills "{}" with the next argument and "{N}" with argument N (the counter stays).
inline std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{') {
      std::size_t j = i + 1;
      std::size_t n = 0;
      bool digits = false;
      while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') n = n * 10 + static_cast<std::size_t>(tmpl[j++] - '0'), digits = true;
      if (j < tmpl.size() && tmpl[j] == '}') {
        const std::size_t k = digits ? n : next++;
        if (k < args.size()) out.append(*(args.begin() + k));
        i = j;
        continue;
      }
    }
    out.push_back(tmpl[i]);
  }
  return out;
}

}  // namespace paravonix::core::docmsg
