/*
 * Compares the writer's text with exact expected strings, both in memory through ToXmlText and on
 * disk through WriteXmlFile. Trees are built by hand in BuildReport or parsed from short texts, so
 * the parsed cases depend on the parser too. The flag passed to both functions chooses between one
 * item per line with tabs and no added whitespace. The file tests also cover what only a file
 * gets: the byte order mark, the declaration line and the result codes.
 */
#include "xml/xml_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "xml/xml_parser.h"

namespace {

// The quotes in product_id and the backslash in device_id are deliberate: the first must be
// escaped on output, the second must pass through unchanged.
XmlNode BuildReport() {
  XmlNode root = CreateRoot("kalvo_rom_discovery");
  AppendAttribute(root, "version", "4.0.0.15");
  const char* values[][2] = {{"type", "RIVOVA_NIC"},
                             {"device_id", "PCI\\VEN_14E4"},
                             {"macaddress", "00:10:18:AA"},
                             {"product_id", "P3P \"dual\""},
                             {"firmware_id", "1.2.3"}};
  for (const auto& [name, value] : values) {
    XmlNode child = CreateRoot(name);
    AppendAttribute(child, "value", value);
    AppendChild(root, child);
  }
  return root;
}

// Shared by the in-memory and the file test, so it must stay in step with BuildReport, including
// the line break after the last tag.
constexpr char ReportText[] =
    "<kalvo_rom_discovery version=\"4.0.0.15\">\n"
    "\t<type value=\"RIVOVA_NIC\"/>\n"
    "\t<device_id value=\"PCI\\VEN_14E4\"/>\n"
    "\t<macaddress value=\"00:10:18:AA\"/>\n"
    "\t<product_id value=\"P3P &quot;dual&quot;\"/>\n"
    "\t<firmware_id value=\"1.2.3\"/>\n"
    "</kalvo_rom_discovery>\n";

TEST(XmlWriterTest, RendersTheReportWithOneTabPerLevel) {
  EXPECT_EQ(ToXmlText(BuildReport(), true), ReportText);
  EXPECT_EQ(ToXmlText(BuildReport(), false),
            "<kalvo_rom_discovery version=\"4.0.0.15\"><type value=\"RIVOVA_NIC\"/>"
            "<device_id value=\"PCI\\VEN_14E4\"/><macaddress value=\"00:10:18:AA\"/>"
            "<product_id value=\"P3P &quot;dual&quot;\"/><firmware_id value=\"1.2.3\"/>"
            "</kalvo_rom_discovery>");
}

// An element whose only content is one text stays on one line, as with <a>text</a>; with more
// items, each gets its own line, one tab deeper. Text directly under the document node is also
// indented by a tab, while elements there are not. An empty value keeps its quotes and a missing
// one stays a bare name. All five predefined entities are decoded on reading and escaped again on
// writing, but &#10; comes back as a plain line break.
TEST(XmlWriterTest, RendersParsedTreesFormattedAndUnformatted) {
  struct Row {
    const char* parsed;
    const char* formatted;
    const char* unformatted;
  };
  const Row rows[] = {
      {"<r a=\"\" b/>", "<r a=\"\" b/>\n", "<r a=\"\" b/>"},
      {"<r><a>text</a></r>", "<r>\n\t<a>text</a>\n</r>\n", "<r><a>text</a></r>"},
      {"<r>one<c/>two</r>", "<r>\n\tone\n\t<c/>\n\ttwo\n</r>\n", "<r>one<c/>two</r>"},
      {"<r x=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</r>",
       "<r x=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</r>\n",
       "<r x=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</r>"},
      {"<r><![CDATA[<&>]]><b>t</b><!--c--></r>",
       "<r>\n\t<![CDATA[<&>]]>\n\t<b>t</b>\n\t<!--c-->\n</r>\n",
       "<r><![CDATA[<&>]]><b>t</b><!--c--></r>"},
      {"<r><!DOCTYPE d [<x>]><PRE>p</PRE></r>", "<r>\n\t<!DOCTYPE d [<x>]>\n\t<PRE>p</PRE>\n</r>\n",
       "<r><!DOCTYPE d [<x>]><PRE>p</PRE></r>"},
      {"<?xml version=\"1.0\"?><r>t<c/></r>", "<?xml version=\"1.0\"?>\n<r>\n\tt\n\t<c/>\n</r>\n",
       "<?xml version=\"1.0\"?><r>t<c/></r>"},
      {"<r><?pi x=\"1\"?></r>", "<r>\n\t<?pi x=\"1\"?>\n</r>\n", "<r><?pi x=\"1\"?></r>"},
      {"t<a/>", "\tt\n<a/>\n", "t<a/>"},
      {"<r>a&#10;b</r>", "<r>a\nb</r>\n", "<r>a\nb</r>"},
  };
  for (const Row& row : rows) {
    XmlResults results;
    XmlNode node = ParseXmlText(row.parsed, nullptr, &results);
    // A row that does not parse stops the test here, since comparing its output would say nothing
    // about the writer.
    ASSERT_EQ(results.error, 0) << row.parsed;
    EXPECT_EQ(ToXmlText(node, true), row.formatted) << row.parsed;
    EXPECT_EQ(ToXmlText(node, false), row.unformatted) << row.parsed;
  }
}

TEST(XmlWriterTest, TheEmptyNodeRendersAsNothing) { EXPECT_EQ(ToXmlText(EmptyNode, true), ""); }

// The input is not compared with the first output, because unquoted and single-quoted values come
// out in double quotes. From then on nothing may change: with formatting on, the added tabs and
// line breaks must not pile up in the texts on each pass.
TEST(XmlWriterTest, WriteParseWriteReachesAFixedPoint) {
  const char* text =
      "<?xml version=\"1.0\"?><!--top--><nic_fw_package><nic><nic venid=14E4 rom=\"1.2.3\" "
      "fwFile='a&amp;b.bin'/>note<!--x-->more<![CDATA[ raw <text> ]]></nic></nic_fw_package>";
  for (bool format : {true, false}) {
    std::string first = ToXmlText(ParseXmlText(text, nullptr, nullptr), format);
    std::string second = ToXmlText(ParseXmlText(first.c_str(), nullptr, nullptr), format);
    EXPECT_EQ(first, second);
  }
}

using XmlFileWriterTest = ScratchTest;

// The declaration line is the file writer's addition; ToXmlText gives the same report without it.
TEST_F(XmlFileWriterTest, WritesByteOrderMarkDeclarationLineAndDocument) {
  EXPECT_EQ(WriteXmlFile(BuildReport(), "report.xml", true), XmlOk);
  EXPECT_EQ(ReadFileText("report.xml"),
            std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + ReportText);
}

TEST_F(XmlFileWriterTest, ATreeThatStartsWithADeclarationGetsNoSecondOne) {
  const char* text = "<?xml version=\"1.0\"?><r/>";
  EXPECT_EQ(WriteXmlFile(ParseXmlText(text, nullptr, nullptr), "declared.xml", false), XmlOk);
  EXPECT_EQ(ReadFileText("declared.xml"), std::string("\xEF\xBB\xBF") + text);
  // A nameless document that begins with text gets no declaration line either, only the byte order
  // mark.
  XmlNode document = ParseXmlText("t<?pi a=\"1\"?><s/>", nullptr, nullptr);
  ASSERT_EQ(NodeName(document), nullptr);
  EXPECT_EQ(WriteXmlFile(document, "nameless.xml", false), XmlOk);
  EXPECT_EQ(ReadFileText("nameless.xml"), "\xEF\xBB\xBFt<?pi a=\"1\"?><s/>");
}

TEST_F(XmlFileWriterTest, FailuresAreCodes) {
  // Writing nothing counts as success and must not leave an empty file behind.
  EXPECT_EQ(WriteXmlFile(EmptyNode, "none.xml", true), XmlOk);
  EXPECT_FALSE(std::filesystem::exists("none.xml"));
  // Missing folders are not created on the way.
  EXPECT_EQ(WriteXmlFile(BuildReport(), "no-such-folder/report.xml", true), XmlCannotCreate);
}

}  // namespace
