// Feeds arbitrary bytes to the XML file reader, ParseXmlFile, as a file in the
// scratch folder: as they are and, when they are UTF-8 text without zero
// bytes, also as UTF-16 little-endian with a byte-order mark and without one.
// Whatever the reader takes for UTF-8 or converts from UTF-16 must give what
// ParseXmlText gives for that text (less a UTF-8 byte-order mark): the same
// code, line, column and tree. The three files ask for no first tag and for
// each of the two first tags the program uses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "xml/xml_parser.h"
#include "xml_tree_equal.h"

namespace {

constexpr const char* FileName = "input.xml";

// The code points of strict UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF), or nothing.
std::optional<std::vector<std::uint32_t>> DecodeUtf8(const std::string& text) {
  std::vector<std::uint32_t> codePoints;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    std::uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint == 0 || codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return std::nullopt;
    }
    codePoints.push_back(codePoint);
    i += length;
  }
  return codePoints;
}

std::string Utf16Bytes(const std::vector<std::uint32_t>& codePoints, bool byteOrderMark) {
  std::string bytes = byteOrderMark ? "\xFF\xFE" : "";
  auto put = [&bytes](std::uint32_t unit) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  };
  for (std::uint32_t codePoint : codePoints) {
    if (codePoint < 0x10000) {
      put(codePoint);
    } else {
      put(0xD800 + ((codePoint - 0x10000) >> 10));
      put(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
  }
  return bytes;
}

// The reader's rule for UTF-16 without a mark: zero bytes at half or more of
// the odd offsets.
bool ReadAsUtf16(const std::string& bytes) {
  std::size_t zeros = 0;
  for (std::size_t i = 1; i < bytes.size(); i += 2) zeros += bytes[i] == '\0' ? 1 : 0;
  return bytes.size() >= 2 && zeros * 2 >= bytes.size() / 2;
}

XmlNode ParseAsFile(const std::string& bytes, const char* firstTag, XmlResults& results) {
  WriteScratchFile(FileName, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return ParseXmlFile(FileName, firstTag, &results);
}

void CheckSameAsText(const std::string& bytes, const std::string& text, const char* firstTag,
                     const char* encoding) {
  XmlResults fromFile;
  const XmlNode fileTree = ParseAsFile(bytes, firstTag, fromFile);
  XmlResults fromText;
  const XmlNode textTree = ParseXmlText(text.c_str(), firstTag, &fromText);
  const bool sameTree = fileTree.Data() == nullptr || textTree.Data() == nullptr
                            ? fileTree.Data() == textTree.Data()
                            : SameTree(fileTree.Data(), textTree.Data());
  if (fromFile.error != fromText.error || fromFile.line != fromText.line ||
      fromFile.column != fromText.column || !sameTree) {
    BrokenProperty(std::string(encoding) + " file read differs from the text: code " +
                   std::to_string(fromFile.error) + " at " + std::to_string(fromFile.line) + ":" +
                   std::to_string(fromFile.column) + ", text code " +
                   std::to_string(fromText.error) + " at " + std::to_string(fromText.line) + ":" +
                   std::to_string(fromText.column));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInput input;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<std::uint32_t>> codePoints = DecodeUtf8(bytes);
  if (!codePoints || bytes.empty()) {
    XmlResults results;
    ParseAsFile(bytes, nullptr, results);
    return 0;
  }
  const std::string text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  const std::vector<std::uint32_t> textPoints(codePoints->begin() + (text.size() < bytes.size()),
                                              codePoints->end());
  CheckSameAsText(bytes, text, nullptr, "UTF-8");
  CheckSameAsText(Utf16Bytes(textPoints, true), text, "nic_fw_package", "UTF-16 with mark");
  const std::string unmarked = Utf16Bytes(textPoints, false);
  if (ReadAsUtf16(unmarked) && !unmarked.starts_with("\xFF\xFE")) {
    CheckSameAsText(unmarked, text, "kalvo_rom_discovery", "UTF-16 without mark");
  }
  return 0;
}
