/*
 * Checks the XML parser by its result code, the place it reports and a one-line dump of the tree
 * it builds. Text cases are mainly rows in tables that ExpectParses runs one by one; file cases
 * write bytes into a scratch folder and parse them from there, which brings in decoding and file
 * errors. An error either gives the empty node or, as with an unclosed element, still returns the
 * tree read so far. Places are compared exactly, so a change in where the parser notices an error
 * shows up here.
 */
#include "xml/xml_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "support/test_support.h"
#include "unit/xml/xml_tree_dump.h"

namespace {

// One input with everything expected of it. Lines and columns count from 1; 0 and 0 stand for no
// place, as on success or when the wanted first tag is not found.
struct ParseRow {
  const char* text;
  // Null or an empty name asks for the whole result; another name is sought in the tree without
  // regard to case.
  const char* firstTag;
  int error;
  int line;
  int column;
  const char* tree;  // DumpTree of the result; "" for EmptyNode
};

void ExpectParses(const ParseRow& row) {
  XmlResults results;
  XmlNode node = ParseXmlText(row.text, row.firstTag, &results);
  EXPECT_EQ(results.error, row.error) << row.text;
  EXPECT_EQ(results.line, row.line) << row.text;
  EXPECT_EQ(results.column, row.column) << row.text;
  EXPECT_EQ(DumpTree(node), row.tree) << row.text;
  // An element picked out of a larger tree must come back detached, with this handle as its only
  // reference.
  if (!IsEmpty(node)) {
    EXPECT_EQ(node.Data()->parent, nullptr) << row.text;
    EXPECT_EQ(node.Data()->referenceCount, 1) << row.text;
  }
}

TEST(XmlParserTest, StartTagsAndAttributes) {
  const ParseRow rows[] = {
      {"<a b=c d e=\"f g\" h='i'/>", nullptr, 0, 0, 0, "a[b=c d e=f g h=i]"},
      {"<a b c>x</a>", nullptr, 0, 0, 0, "a[b c]{\"x\"}"},
      {"<a b></a>", nullptr, 0, 0, 0, "a[b]"},
      {"<a b=\"\"/>", nullptr, 0, 0, 0, "a[b=]"},
      {"<  a\n/>", nullptr, 0, 0, 0, "a"},
      {"<a x=\"1&lt;2\"/>", nullptr, 0, 0, 0, "a[x=1<2]"},
      {"<a x=\"y>", nullptr, 1, 1, 9, "a[x=\" y]"},  // an unterminated quote is a value of its own
      {"<a/b c/d=e/f/>", nullptr, 0, 0, 0, "a/b[c/d=e/f]"},
      {"<>", nullptr, 4, 1, 3, ""},
      {"<?>", nullptr, 4, 1, 4, ""},
      {"<a =1/>", nullptr, 8, 1, 5, ""},
      {"<a \"b\"/>", nullptr, 8, 1, 7, ""},
      {"<a b=/>", nullptr, 8, 1, 8, ""},
      {"<a b \"c\"/>", nullptr, 8, 1, 9, ""},
      {"<a>\n\t<b c=>\n</a>", nullptr, 8, 2, 8, ""},
  };
  for (const ParseRow& row : rows) {
    ExpectParses(row);
  }
}

TEST(XmlParserTest, EndTagsCloseMatchingElementsAndWarnAboutTheOthers) {
  // An end tag that matches an open element also closes what is still open inside it, which gives
  // code 1 and keeps the tree. If elements are open but none has that name, the result is code 6
  // and the empty node. With nothing open, the parse ends there with code 1 and keeps what was
  // read, so the c element of that row is missing from the tree.
  const ParseRow rows[] = {
      {"<r><i>x</r>", nullptr, 1, 1, 12, "r{i{\"x\"}}"},
      {"<r><i><j></R >tail", nullptr, 1, 1, 15, "#document{r{i{j}},\"tail\"}"},
      {"<r><i>\n</r><s/>", nullptr, 1, 2, 5, "#document{r{i},s}"},
      {"<a></b>", nullptr, 6, 1, 8, ""},
      {"<a><b>", nullptr, 1, 1, 7, "a{b}"},
      {"<a>text", nullptr, 1, 1, 8, "a{\"text\"}"},
      {"<a/></b><c/>", nullptr, 1, 1, 9, "a"},
      {"<ab></a>", nullptr, 6, 1, 9, ""},
      {"<a></ab>", nullptr, 6, 1, 9, ""},
      {"<a></A\t>", nullptr, 0, 0, 0, "a"},
      {"<abCd></abcD><abc></abd>", nullptr, 6, 1, 25, ""},  // case differs after the first bytes
      {"</>", nullptr, 5, 1, 4, ""},
      {"<a></a b>", nullptr, 5, 1, 9, ""},
      {"<a></a", nullptr, 5, 1, 7, ""},
  };
  for (const ParseRow& row : rows) {
    ExpectParses(row);
  }
}

TEST(XmlParserTest, TextsAreTrimmedDecodedAndJoinedAcrossComments) {
  // A comment between two texts is dropped and the texts are joined; at the start or before an
  // element it is kept, and an empty one vanishes but leaves the texts separate. Numeric
  // references may be 1 to 255 and become UTF-8: 233 turns into the bytes C3 A9. Zero or a
  // malformed number gives code 12, a larger number code 13.
  const ParseRow rows[] = {
      {"<a> \t\r\n </a>", nullptr, 0, 0, 0, "a"},
      {"<a>  one  two \n</a>", nullptr, 0, 0, 0, "a{\"one  two\"}"},
      {"<a>&amp;&AMP;&lt;&gt;&quot;&Apos;</a>", nullptr, 0, 0, 0, "a{\"&&<>\"'\"}"},
      {"<a>&#65;&#x41;&#X41;&#x00041;</a>", nullptr, 0, 0, 0, "a{\"AAAA\"}"},
      {"<a>&#233;&#xFF;&#128;</a>", nullptr, 0, 0, 0, "a{\"\xC3\xA9\xC3\xBF\xC2\x80\"}"},
      {"<a>one<!-- c -->two</a>", nullptr, 0, 0, 0, "a{\"onetwo\"}"},
      {"<a>one<!--c-->two<!--d-->three</a>", nullptr, 0, 0, 0, "a{\"onetwothree\"}"},
      {"<a>one<!--c--><b/>two</a>", nullptr, 0, 0, 0, "a{\"one\",<!--|c|-->,b,\"two\"}"},
      {"<a><!--c-->two</a>", nullptr, 0, 0, 0, "a{<!--|c|-->,\"two\"}"},
      {"<a>one<![CDATA[c]]>two</a>", nullptr, 0, 0, 0, "a{\"one\",<![CDATA[|c|]]>,\"two\"}"},
      {"<a>one<!---->two</a>", nullptr, 0, 0, 0, "a{\"one\",\"two\"}"},
      {"<a>x=\"y\" > /> ' </a>", nullptr, 0, 0, 0, "a{\"x=\"y\" > /> '\"}"},
      {"<a>&foo;</a>", nullptr, 12, 1, 11, ""},
      {"<a>&amp</a>", nullptr, 12, 1, 10, ""},
      {"<a>&#12</a>", nullptr, 12, 1, 10, ""},
      {"<a>&#1x;</a>", nullptr, 12, 1, 11, ""},
      {"<a>&#;</a>", nullptr, 12, 1, 9, ""},
      {"<a>&#0;</a>", nullptr, 12, 1, 10, ""},
      {"<a>&#x0;</a>", nullptr, 12, 1, 11, ""},
      {"<a>&#256;</a>", nullptr, 13, 1, 12, ""},
      {"<a>&#99999999999999999999;</a>", nullptr, 13, 1, 29, ""},
      {"<a>&#300;&zz;</a>", nullptr, 12, 1, 16, ""},
      {"<a>&#300;&#1z;</a>", nullptr, 13, 1, 17, ""},
      {"<a x=\"&#256;\"/>", nullptr, 13, 1, 14, ""},
      {"<a x=\"\xC3\xA9\xE2\x82\xAC\">&zz;</a>", nullptr, 12, 1, 17, ""},
  };
  // An error in a text is placed after the start of the tag that follows: with &foo; the text ends
  // at column 8, the next two characters take 9 and 10, and 11 is reported. Columns count
  // characters, not bytes, as the last row shows: its two accented and currency characters take
  // five bytes but two columns.
  for (const ParseRow& row : rows) {
    ExpectParses(row);
  }
}

TEST(XmlParserTest, ClearSectionsAreKeptVerbatim) {
  // Upper-case PRE is a verbatim section, while in lower case it is an ordinary element. A DOCTYPE
  // with a bracketed part ends at the closing bracket pair, so the declaration inside does not cut
  // it short. An unclosed section is reported just past its opening, not at the end of the text:
  // in the comment row that is 3 + 4 characters, so column 8.
  const ParseRow rows[] = {
      {"<a><![CDATA[ <b> &x; </b> ]]></a>", nullptr, 0, 0, 0, "a{<![CDATA[| <b> &x; </b> |]]>}"},
      {"<a><PRE> <b>\n x</PRE></a>", nullptr, 0, 0, 0, "a{<PRE>| <b>\n x|</PRE>}"},
      {"<a><pre>x</pre></a>", nullptr, 0, 0, 0, "a{pre{\"x\"}}"},
      {"<!DOCTYPE r><r/>", nullptr, 0, 0, 0, "#document{<!DOCTYPE| r|>,r}"},
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "r", 0, 0, 0, "r"},
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", nullptr, 0, 0, 0,
       "#document{<!DOCTYPE| r [<!ELEMENT r ANY>|]>,r}"},
      {"<a><!-- x</a>", nullptr, 7, 1, 8, ""},
      {"<a><![CDATA[x</a>", nullptr, 7, 1, 13, ""},
      {"<!DOCTYPE r [<x>", nullptr, 7, 1, 10, ""},
      {"<!DOCTYPE r", nullptr, 7, 1, 10, ""},
  };
  for (const ParseRow& row : rows) {
    ExpectParses(row);
  }
}

TEST(XmlParserTest, DeclarationsAndTheFirstTag) {
  // An xml declaration takes the elements after it as children, while an instruction inside an
  // element stays a sibling. The search for the first tag goes no deeper than the children of the
  // top node: y is found directly in r, but not inside x. Content before the declaration makes
  // #document the top node, so the wanted element lies one level too deep and code 11 results.
  const ParseRow rows[] = {
      {"<?xml version=\"1.0\"?>\n<nic_fw_package a=\"1\"/>", "NIC_FW_Package", 0, 0, 0,
       "nic_fw_package[a=1]"},
      {"<?xml version=\"1.0\" ?>\n<r/>", nullptr, 0, 0, 0, "?xml[version=1.0]{r}"},
      {"<?xml version=1.0?><r/>", nullptr, 0, 0, 0, "?xml[version=1.0]{r}"},
      {"<?xml standalone?><r/>", nullptr, 0, 0, 0, "?xml[standalone]{r}"},
      {"<a><?pi x=\"1\"?><b/></a>", nullptr, 0, 0, 0, "a{?pi[x=1],b}"},
      {"<!--c--><?xml version=\"1.0\"?><nic_fw_package/>", "nic_fw_package", 11, 0, 0, ""},
      {"text<?xml version=\"1.0\"?><nic_fw_package/>", "nic_fw_package", 11, 0, 0, ""},
      {"<r><x/><y a=\"1\"/></r>", "Y", 0, 0, 0, "y[a=1]"},
      {"<r><x><y/></x></r>", "y", 11, 0, 0, ""},
      {"<a/><b/>", "b", 0, 0, 0, "b"},
      {"<a/><b/>", "", 0, 0, 0, "#document{a,b}"},
      {"", nullptr, 2, 1, 1, "#document"},
      {"  just text ", nullptr, 2, 1, 13, "#document{\"just text\"}"},
      {"", "r", 11, 0, 0, ""},
      {"<r><i></r>", "r", 1, 1, 11, "r{i}"},
  };
  for (const ParseRow& row : rows) {
    ExpectParses(row);
  }
}

TEST(XmlParserTest, ANullTextGivesCodeNine) {
  // Filled with 5s so that a field the parser leaves untouched is noticed.
  XmlResults results{5, 5, 5};
  EXPECT_TRUE(IsEmpty(ParseXmlText(nullptr, "r", &results)));
  EXPECT_EQ(results.error, XmlNullText);
  EXPECT_EQ(results.line, 0);
  EXPECT_EQ(results.column, 0);
  EXPECT_TRUE(IsEmpty(ParseXmlText(nullptr, nullptr, nullptr)));
}

TEST(XmlParserTest, AResultTestsTrueOnlyOnSuccessAndDescribesItsCode) {
  struct Row {
    const char* text;
    bool succeeded;
    const char* description;
  };
  // The second row still yields a tree, yet its result tests false: success means code 0 alone.
  const Row rows[] = {
      {"<a/>", true, "no error"},
      {"<a>", false, "unclosed element"},
      {"text", false, "no element"},
      {"<a></b>", false, "unmatched end tag"},
      {"<a>&foo;</a>", false, "bad entity"},
  };
  for (const Row& row : rows) {
    XmlResults results;
    ParseXmlText(row.text, nullptr, &results);
    EXPECT_EQ(static_cast<bool>(results), row.succeeded) << row.text;
    EXPECT_STREQ(results.Describe(), row.description) << row.text;
  }
  // A set drops duplicates, so its size shows that each of the 18 codes, 0 to 17, has a
  // description of its own.
  std::set<std::string> descriptions;
  for (int code = XmlOk; code <= XmlOutOfMemory; ++code) {
    XmlResults results{code, 0, 0};
    descriptions.insert(results.Describe());
  }
  EXPECT_EQ(descriptions.size(), static_cast<std::size_t>(XmlOutOfMemory + 1));
  EXPECT_EQ(descriptions.count("unknown error"), 0U);
  for (int code : {-1, XmlOutOfMemory + 1}) {
    XmlResults unknown{code, 0, 0};
    EXPECT_STREQ(unknown.Describe(), "unknown error") << code;
  }
}

// Names and values are looked through eight bytes at a time: each byte that
// may end one must be found in every place of a word, and no look may reach
// past the text (it lies in a block of its exact size here).
TEST(XmlParserTest, NamesAndValuesEndRightWhereverTheirLastByteLies) {
  struct Piece {
    const char* text;
    const char* decoded;  // in a value
  };
  const Piece pieces[] = {{"", ""},   {"&amp;", "&"},           {"'", "'"},      {"?", "?"},
                          {"/", "/"}, {"\xC3\xA9", "\xC3\xA9"}, {"\x80", "\x80"}};
  for (const Piece& piece : pieces) {
    // Lengths 0 to 16 move the piece through two whole words and one byte beyond.
    for (std::size_t before = 0; before <= 16; ++before) {
      std::string head(before, 'n');
      // Entities go into values only. The closing e keeps a slash or question mark away from the
      // end of the name: with 2 before and a slash, the name is nnn/e and the value nn/v.
      std::string name = "n" + head + (piece.text[0] == '&' ? "" : piece.text) + "e";
      std::string text = "<" + name + " " + name + "=\"" + head + piece.text + "v\"/>";
      // A std::string may own spare bytes behind its end, which could hide a read too far from a
      // memory checker.
      std::unique_ptr<char[]> exact(new char[text.size() + 1]);
      std::memcpy(exact.get(), text.c_str(), text.size() + 1);
      XmlResults results;
      XmlNode node = ParseXmlText(exact.get(), nullptr, &results);
      EXPECT_EQ(results.error, XmlOk) << text;
      EXPECT_EQ(DumpTree(node), name + "[" + name + "=" + head + piece.decoded + "v]") << text;
    }
  }
}

TEST(XmlParserTest, AZeroByteInsideACharacterEndsTheText) {
  // E2 announces a character of three bytes. Taking the zero for its second byte would carry the
  // parser past the end and into the b element.
  const char text[] = "<a>x\xE2\0<b/>";
  XmlResults results;
  XmlNode node = ParseXmlText(text, nullptr, &results);
  EXPECT_EQ(results.error, XmlUnclosedElement);
  EXPECT_EQ(DumpTree(node), "a{\"x\xE2\"}");
}

class XmlFileTest : public ScratchTest {
 protected:
  // Each call overwrites the file and results_, so the results must be checked before the next
  // call.
  XmlNode Parse(const std::string& bytes, const char* firstTag = "r") {
    EXPECT_TRUE(WriteFileText("in.xml", bytes));
    return ParseXmlFile("in.xml", firstTag, &results_);
  }
  XmlResults results_{7, 7, 7};
};

// Puts the low byte first: U+20AC becomes AC 20. Characters beyond U+FFFF are already two units in
// the string and need no step of their own.
std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST_F(XmlFileTest, ReadsUtf8WithOrWithoutByteOrderMark) {
  EXPECT_EQ(DumpTree(Parse("\xEF\xBB\xBF<r a=\"\xC3\xA9\"/>")), "r[a=\xC3\xA9]");
  EXPECT_EQ(results_.error, 0);
  EXPECT_EQ(results_.line, 0);
  EXPECT_EQ(DumpTree(Parse("<r>\n<i></r>")), "r{i}");
  EXPECT_EQ(results_.error, XmlUnclosedElement);
  EXPECT_EQ(results_.line, 2);
  EXPECT_EQ(results_.column, 8);
}

TEST_F(XmlFileTest, ReadsUtf16LittleEndianWithOrWithoutByteOrderMark) {
  std::u16string text = u"<r a=\"\u00E9\u20AC\U0001F600\">\n<i></r>";
  // Without the mark the encoding has to be recognised from the bytes of the text itself.
  for (const std::string& bytes : {"\xFF\xFE" + Utf16(text), Utf16(text)}) {
    EXPECT_EQ(DumpTree(Parse(bytes)), "r[a=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80]{i}");
    EXPECT_EQ(results_.error, XmlUnclosedElement);
    EXPECT_EQ(results_.line, 2);
    EXPECT_EQ(results_.column, 8);
  }
  // The extra byte is half a unit at the end of the file; it must not spoil the tree.
  EXPECT_EQ(DumpTree(Parse(Utf16(u"<r/>") + "x")), "r");
}

TEST_F(XmlFileTest, ALoneSurrogateInUtf16GivesCodeFourteen) {
  std::u16string text = u"<r/>";
  // The first half of a pair with nothing after it. The markup before it is complete, yet the
  // whole file is refused.
  text += static_cast<char16_t>(0xD800);
  EXPECT_TRUE(IsEmpty(Parse("\xFF\xFE" + Utf16(text))));
  EXPECT_EQ(results_.error, XmlBadUtf16);
  EXPECT_EQ(results_.line, 0);
}

TEST_F(XmlFileTest, FileFailuresHaveTheirOwnCodesAndNoPlace) {
  struct Row {
    const char* bytes;  // null: no file at all
    int error;
  };
  // An empty file has a code of its own, while an empty text with a wanted name gives the
  // first-tag code.
  const Row rows[] = {
      {nullptr, XmlCannotOpen}, {"", XmlEmptyFile}, {"just text", XmlFirstTagNotFound}};
  for (const Row& row : rows) {
    XmlNode node;
    if (row.bytes == nullptr) {
      node = ParseXmlFile("missing.xml", "r", &results_);
    } else {
      node = Parse(row.bytes);
    }
    EXPECT_TRUE(IsEmpty(node)) << row.error;
    EXPECT_EQ(results_.error, row.error);
    EXPECT_EQ(results_.line, 0);
    EXPECT_EQ(results_.column, 0);
  }
}

// A folder must not be read by a size it does not have, and opening a pipe
// would wait for ever for a writer.
// Its size is learnt by reading, not from a position that means nothing.
TEST_F(XmlFileTest, AFolderCannotBeOpened) {
  // If the folder were not created, the open would fail as for a missing file and the test would
  // pass without showing anything.
  ASSERT_TRUE(CurrentPlatform().CreateFolder("folder.xml"));
  EXPECT_TRUE(IsEmpty(ParseXmlFile("folder.xml", "r", &results_)));
  EXPECT_EQ(results_.error, XmlCannotOpen);
}

}  // namespace
